#include "clock_span.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "port_view.h"
#include "tavro_mp4play.h"

namespace tavro::play {

namespace {

constexpr uint32_t kFrameStartCode = 0xAB010000u;
constexpr uint32_t kSoundFrameType = 8;
constexpr uint64_t kHeadSize = sizeof(TavroFrameHead);
constexpr uint64_t kSysHeadSize = sizeof(TavroSysHead);

// A whole frame header at `at`, its payload inside the file; false past the
// end or at bytes that are not a frame.
bool ReadHead(int fd, uint64_t at, uint64_t file_size, TavroFrameHead &head) {
  if (at + kHeadSize > file_size) return false;
  if (pread(fd, &head, sizeof head, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof head))
    return false;
  return head.nStartCode == kFrameStartCode && at + kHeadSize + head.nLength <= file_size;
}

bool IsPicture(const TavroFrameHead &head) { return head.nFrameType != kSoundFrameType; }

// Walks the frames from `at` to the end of the file (or the first bytes
// that are not a frame): the first and the last picture's stamps.
bool WalkPictures(int fd, uint64_t at, uint64_t file_size, ClockSpan &span, bool want_first) {
  TavroFrameHead head{};
  bool any = false;
  while (ReadHead(fd, at, file_size, head)) {
    if (IsPicture(head)) {
      const uint64_t stamp = ClockUs(head.nSecond, head.nMicrosecond);
      if (want_first && !any) span.first_us = stamp;
      span.last_us = stamp;
      any = true;
    }
    at += kHeadSize + head.nLength;
  }
  return any;
}

}  // namespace

ClockSpan ReadClockSpan(uint32_t port, const std::string &path) {
  ClockSpan span;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return span;
  struct stat st {};
  const uint64_t size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  TavroKeyFramePos first{}, last{};
  TavroFrameHead head{};
  const bool indexed =
      TAVRO_MP4Play_GetKeyFramePos(port, 0, TAVRO_BY_FRAMENUM, &first) && first.nFilePos >= kHeadSize &&
      TAVRO_MP4Play_GetKeyFramePos(port, TAVRO_MP4Play_GetFileTotalFrames(port), TAVRO_BY_FRAMENUM, &last) &&
      last.nFilePos >= first.nFilePos && ReadHead(fd, first.nFilePos - kHeadSize, size, head) &&
      IsPicture(head);
  if (indexed) {
    span.first_us = ClockUs(head.nSecond, head.nMicrosecond);
    span.known = WalkPictures(fd, last.nFilePos - kHeadSize, size, span, false);
  } else {
    // Fewer than two key frames have no index: the frames from the system
    // header on, all of them.
    span.known = WalkPictures(fd, kSysHeadSize, size, span, true);
  }
  close(fd);
  span.known = span.known && span.last_us >= span.first_us;
  return span;
}

std::string ClockUsText(uint64_t us) {
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03u", static_cast<unsigned>(us / 1000 % 1000));
  return ClockText(static_cast<uint32_t>(us / 1000000)) + ms;
}

}  // namespace tavro::play
