// tavro-info: what a recording holds, as the library's own reader sees it:
// the system header, the totals, the key-frame index, and the damage the
// readers meet while reading every frame, video and audio.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/container_format.h"
#include "common/terminal.h"
#include "damage_log.h"
#include "file/mp4_file.h"

namespace {

using namespace tavro;

// The statuses are spelled out in PrintUsage too, so change both together. They differ from those
// of tavro-mux, where 1 is a failure and 2 is bad usage.
constexpr int kExitClean = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitNotOpened = 2;
constexpr int kExitUsage = 3;

void PrintUsage(std::FILE *to) {
  std::fprintf(to,
               "usage: tavro-info FILE [--index]\n"
               "\n"
               "Prints the recording's system header, totals and key frames (the first and\n"
               "last, or all of them with --index), then reads every frame with the video\n"
               "and the audio reader and reports the damage they meet: foreign bytes, frames\n"
               "over the limits, a cut last frame.\n"
               "\n"
               "exit status: 0 clean, 1 damaged but readable, 2 does not open, 3 bad usage\n");
}

// Hours, minutes, seconds and milliseconds; hours are not wrapped into days. 3,725,042 ms gives 1,
// 62 % 60 = 2, 3725 % 60 = 5 and 42, printed as 1:02:05.042.
std::string Duration(uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu32 ":%02" PRIu32 ":%02" PRIu32 ".%03" PRIu32,
                ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

// The index position lies past the frame's header, so the header's size is taken off to print
// where the header starts. A position smaller than a header prints 0 instead of wrapping round to
// a huge number.
void PrintEntry(uint32_t i, const KeyFramePos &e) {
  std::printf("  %6" PRIu32 "  frame %8" PRIu32 "  %10" PRIu32 " ms  header at %10" PRIu64 "\n", i,
              e.nFrameIndex, e.nTime,
              e.nFilePos >= kFrameHeadSize ? uint64_t{e.nFilePos} - kFrameHeadSize : 0);
}

void PrintHeaders(CMP4File &reader, bool whole_index) {
  const SysHead sys = reader.SystemHead();
  std::printf("file size      %" PRIu32 " bytes\n", reader.FileSize());
  std::printf("system header  stream type %" PRIu32 " (%s), rest", sys.nStreamType,
              StreamTypeName(sys.nStreamType));
  for (uint8_t b : sys.reserved) std::printf(" %02x", b);
  std::printf("\n");
  const FrameHead first = reader.FirstHead();
  std::printf("first key frame number %" PRIu32 ", clock %" PRIu32 " s %06" PRIu32 " us, %ux%u\n",
              first.nFrameNum, first.nSecond, first.nMicrosecond, first.wWidth, first.wHeight);
  std::printf("totals         %" PRIu32 " frames after the first key frame, %" PRIu32 " ms (%s)\n",
              reader.TotalFrames(), reader.TotalTime(), Duration(reader.TotalTime()).c_str());

  const uint32_t count = reader.KeyFrameCount();
  KeyFramePos e{};
  // A file with fewer than two key frames gets a placeholder index of zeros.
  if (count == 0 || (reader.KeyFrameAt(0, &e) && e.nFilePos == 0)) {
    std::printf("key frames     fewer than two: no index\n");
    return;
  }
  std::printf("key frames     %" PRIu32 " indexed%s\n", count,
              count == kMaxKeyFrames ? " (the index is full)" : "");
  for (uint32_t i = 0; i < count; ++i) {
    // Without --index the entries between the first and the last are skipped, and the first one
    // skipped prints the dots for all of them. With 5 entries that gives 0, dots, 4; with 2 there
    // is nothing between and no dots.
    if (!whole_index && i != 0 && i != count - 1) {
      if (i == 1 && count > 2) std::printf("  ...\n");
      continue;
    }
    if (reader.KeyFrameAt(i, &e)) PrintEntry(i, e);
  }
}

// Progress on standard error while a reader walks the file, only when
// standard output is a terminal.
class Progress {
 public:
  Progress(const char *label, uint32_t size)
      : label_(label), size_(size), shown_(tools::stdout_is_terminal()) {}
  ~Progress() {
    // Blanks the progress line so that later output starts on a clean row. It stops one column
    // short of the width, since filling the last column could wrap to the next row. Nothing is
    // erased if nothing was drawn.
    if (shown_ && last_ >= 0) std::fprintf(stderr, "\r%*s\r", tools::stderr_columns() - 1, "");
  }
  void Update(uint32_t position) {
    if (!shown_ || size_ == 0) return;
    // Widened to 64 bits first, because position * 100 overflows 32 bits from 42,949,673 on. At
    // 1,500,000,000 of 3,000,000,000 bytes this gives 50.
    const int percent = static_cast<int>(uint64_t{position} * 100 / size_);
    // Called far more often than the percentage changes, so an equal value is not drawn again.
    if (percent == last_) return;
    last_ = percent;
    std::fprintf(stderr, "\r%s %3d%%", label_, percent > 100 ? 100 : percent);
    std::fflush(stderr);
  }

 private:
  const char *label_;
  uint32_t size_;
  bool shown_;
  int last_ = -1;
};

struct ReadTotals {
  uint64_t frames = 0, key_frames = 0, payload_bytes = 0;
};

// Reads with one reader until it has nothing more to give; a frame dropped
// for its size returns 0 too, but the reader goes on after it.
template <typename ReadOne>
ReadTotals ReadEvery(CMP4File &reader, const info::DamageLog &log, const char *label,
                     bool video, ReadOne read_one) {
  ReadTotals totals;
  Progress progress(label, reader.FileSize());
  for (;;) {
    // The log's count is the only sign that tells the two meanings of a 0 apart. If it rose during
    // this call, a frame was dropped and the loop goes on; if it stayed the same, the reader is
    // done. This works only while the log is hooked to this same reader.
    const uint64_t dropped_before = log.oversize_reports();
    FrameHead head{};
    uint32_t length = 0;
    if (read_one(&head, &length)) {
      ++totals.frames;
      totals.key_frames += IsKeyFrame(head);
      totals.payload_bytes += length;
      // Once every 256 frames is enough for a percentage and keeps the loop cheap. The position
      // must come from the reader being walked, hence the video flag.
      if ((totals.frames & 255) == 0)
        progress.Update(video ? reader.VideoReadPosition() : reader.AudioReadPosition());
      continue;
    }
    if (log.oversize_reports() == dropped_before) break;
  }
  return totals;
}

}  // namespace

int main(int argc, char **argv) {
  const char *path = nullptr;
  bool whole_index = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      PrintUsage(stdout);
      return kExitClean;
    }
    if (!std::strcmp(argv[i], "--index")) {
      whole_index = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      // A lone "-" does not come here: it has no second character and is taken as a path.
      std::fprintf(stderr, "tavro-info: unknown option '%s'\n", argv[i]);
      PrintUsage(stderr);
      return kExitUsage;
    } else if (path) {
      std::fprintf(stderr, "tavro-info: one file at a time\n");
      return kExitUsage;
    } else {
      path = argv[i];
    }
  }
  if (!path) {
    PrintUsage(stderr);
    return kExitUsage;
  }

  auto reader = std::make_unique<CMP4File>();  // large: its index is a fixed array
  info::DamageLog log;
  // Set before Open, so that whatever is reported from then on reaches the log. The hook gets the
  // log's plain address, so the log has to stay in place while the reader is used.
  reader->SetDamageHook(info::DamageLog::Hook, &log);
  if (!reader->Open(path, 0)) {
    // A file of another known format gets its own advice; the general list of causes below is for
    // files whose signature says nothing. Both end with the same exit status.
    if (const std::string other = tools::ForeignFormatMessage(path); !other.empty()) {
      std::fprintf(stderr, "tavro-info: %s\n", other.c_str());
      return kExitNotOpened;
    }
    std::fprintf(stderr,
                 "tavro-info: %s does not open as a recording (missing or unreadable, under "
                 "4,096 bytes or over 3,865,470,566, no system header, an unknown stream type, "
                 "or no last frame to count to)\n",
                 path);
    return kExitNotOpened;
  }
  std::printf("recording      %s\n", path);
  PrintHeaders(*reader, whole_index);

  // From the system header on: frames before the first key frame count too.
  reader->Rewind();
  // One buffer serves both walks in turn. The payloads are not looked at: the frames are read for
  // their counts and lengths, and for the damage met on the way.
  std::vector<uint8_t> buffer(kMaxVideoPayload);
  const ReadTotals video =
      ReadEvery(*reader, log, "video", true, [&](FrameHead *head, uint32_t *length) {
        uint32_t w = 0, h = 0;
        return reader->ReadVideoFrame(&w, &h, buffer.data(), length, head);
      });
  // Runs to its end after the video walk, into the same log, so a place both readers meet becomes
  // one line naming both.
  const ReadTotals audio =
      ReadEvery(*reader, log, "audio", false, [&](FrameHead *head, uint32_t *length) {
        return reader->ReadAudioFrame(length, buffer.data(), head);
      });
  std::printf("video frames   %" PRIu64 " read (%" PRIu64
              " key frames), %" PRIu64 " payload bytes\n",
              video.frames, video.key_frames, video.payload_bytes);
  std::printf("audio frames   %" PRIu64 " read, %" PRIu64 " payload bytes\n", audio.frames,
              audio.payload_bytes);
  reader->Close();

  // Decided only after both walks, because damage may first be met at the last frame. Damage is
  // reported on standard output with the rest and changes the exit status, though the totals above
  // it were printed as usual.
  if (log.empty()) {
    std::printf("damage         none\n");
    return kExitClean;
  }
  std::printf("damage\n");
  log.Print(stdout);
  return kExitDamaged;
}
