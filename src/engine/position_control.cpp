#include "engine/position_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/play_port.h"
#include "engine/play_requests.h"
#include "engine/playback_control.h"
#include "platform/kernel.h"

namespace tavro {

namespace {

bool Opened(const PlayPort &port) { return port.bOpened.load() == 1; }
bool ReadsFile(const PlayPort &port) { return port.nOpenMode.load() == kOpenModeFile; }
bool HasPlayThread(const PlayPort &port) { return port.hPlayThread.running(); }

// The frame that indexes and played times count from: the recording's
// first key frame, or the stream's first frame.
FrameHead Reference(PlayPort &port) {
  return ReadsFile(port) ? port.mp4File.FirstHead() : port.buffer.GetFirstHeader();
}

uint32_t StreamPlayedMs(const FrameHead &video, const FrameHead &first) {
  const uint32_t seconds = video.nSecond - first.nSecond;
  int64_t ms = int64_t{seconds} * 1000;
  ms -= first.nMicrosecond / 1000;
  ms += video.nMicrosecond / 1000;
  return ms <= 0 ? 0 : static_cast<uint32_t>(ms);
}

// The seeks made here at once drop the play thread's step-back pictures.
void SeekAtOnce(PlayPort &port, uint32_t value, uint32_t mode) {
  port.mp4File.SeekKeyFrame(value, mode);
  port.nSeekCount.fetch_add(1);
}

}  // namespace

// The frame index of a relative position: the product truncated toward
// zero to 64 bits, of which the low 32 bits count. Products beyond the
// 64-bit range are held at its ends instead of overflowing.
uint32_t PositionToFrame(uint32_t total, float position) {
  const double product = double(total) * double(position);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  int64_t n;
  if (product >= kLimit)
    n = std::numeric_limits<int64_t>::max();
  else if (product <= -kLimit)
    n = std::numeric_limits<int64_t>::min();
  else
    n = static_cast<int64_t>(product);
  return static_cast<uint32_t>(static_cast<uint64_t>(n));
}

uint32_t FileTotalFrames(PlayPort &port) {
  if (!port.mp4File.IsIndexed() || !ReadsFile(port)) return 0;
  return port.mp4File.TotalFrames();
}

uint32_t FileTimeSeconds(PlayPort &port) {
  if (!port.mp4File.IsIndexed() || !ReadsFile(port)) return 0;
  return port.mp4File.TotalTime() / 1000;
}

uint32_t PlayedTimeMs(PlayPort &port) {
  if (!Opened(port) || !HasPlayThread(port)) return 0;
  const FrameHead video = port.videoHead.get();
  if (video.nSecond == 0) return 0;
  if (!ReadsFile(port)) return StreamPlayedMs(video, port.buffer.GetFirstHeader());
  const uint32_t t = FrameTimeDiff(video, port.mp4File.FirstHead());
  return t > port.mp4File.TotalTime() ? 0 : t;
}

uint32_t PlayedOsdTime(PlayPort &port) {
  if (!Opened(port) || !HasPlayThread(port)) return 0;
  return port.videoHead.get().nSecond;
}

uint32_t CurrentFrameNum(PlayPort &port) {
  if (!Opened(port) || !HasPlayThread(port)) return 0;
  const uint32_t current = port.videoHead.get().nFrameNum;
  if (current == 0) return 0;
  const uint32_t reference = Reference(port).nFrameNum;
  return current < reference ? 0 : current - reference;
}

uint32_t CurrentFrameRate(PlayPort &port) {
  if (!Opened(port)) return 0;
  const uint32_t seconds = PlayedTimeMs(port) / 1000;
  const uint32_t frames = CurrentFrameNum(port);
  return seconds == 0 ? 0 : frames / seconds;
}

float PlayPosition(PlayPort &port) {
  if (!Opened(port) || !ReadsFile(port)) return 0.0f;
  const uint32_t current = port.videoHead.get().nFrameNum;
  const uint32_t reference = port.mp4File.FirstHead().nFrameNum;
  const uint32_t total = port.mp4File.TotalFrames();
  if (current < reference || total == 0) return 0.0f;
  // A frame past the totals found at open (a file still growing, a header
  // left from the recording opened before) is at the end, not beyond it.
  return static_cast<float>(std::min(1.0, double(current - reference) / double(total)));
}

TAVRO_BOOL SetPlayPosition(PlayPort &port, float position) {
  if (!Opened(port) || !port.mp4File.IsIndexed() || !ReadsFile(port)) return 0;
  if (std::isnan(position)) return 0;
  if (!WaitForNoRequest(port)) return 0;
  SeekAtOnce(port, PositionToFrame(port.mp4File.TotalFrames(), position), kLookupFrameIndex);
  return 1;
}

namespace {

// SetPlayedTimeEx and SetCurrentFrameNum: a value up to the bound either
// seeks at once (no play thread) or goes to the play thread as a request.
TAVRO_BOOL GoTo(PlayPort &port, uint32_t value, uint32_t bound, uint32_t mode, UWord &target, Word &flag) {
  if (value > bound) return 0;
  if (!HasPlayThread(port)) {
    SeekAtOnce(port, value, mode);
    return 1;
  }
  // Seen running a moment ago; PostRequest refuses if it has been stopped since.
  return PostRequest(port, flag, &target, value, kRequestWaitChecks);
}

bool CanGoTo(PlayPort &port) { return Opened(port) && ReadsFile(port) && port.mp4File.IsIndexed(); }

}  // namespace

TAVRO_BOOL SetPlayedTimeMs(PlayPort &port, uint32_t ms) {
  if (!CanGoTo(port)) return 0;
  return GoTo(port, ms, port.mp4File.TotalTime(), kLookupTime, port.nGotoTime, port.bGotoTimeReq);
}

TAVRO_BOOL SetCurrentFrame(PlayPort &port, uint32_t frame_index) {
  if (!CanGoTo(port)) return 0;
  return GoTo(port, frame_index, port.mp4File.TotalFrames(), kLookupFrameIndex, port.nGotoFrame,
              port.bGotoFrameReq);
}

TAVRO_BOOL KeyFrameBefore(PlayPort &port, uint32_t value, uint32_t mode, TavroKeyFramePos *out) {
  if (!out || !ReadsFile(port) || !Opened(port)) return 0;
  return port.mp4File.GetPrevKeyFrame(value, mode, out);
}

TAVRO_BOOL KeyFrameAfter(PlayPort &port, uint32_t value, uint32_t mode, TavroKeyFramePos *out) {
  if (!out || !ReadsFile(port) || !Opened(port)) return 0;
  return port.mp4File.GetNextKeyFrame(value, mode, out);
}

TAVRO_BOOL KeyFrameAfterEx(PlayPort &port, uint32_t value, uint32_t mode, TavroKeyFramePos *out) {
  if (!out || !ReadsFile(port) || !Opened(port)) return 0;
  port.mp4File.Lock();
  if (!port.mp4File.IsOpen()) {
    port.mp4File.Unlock();
    platform::sleep_ms(kLookupFailWaitMs);
    return 0;
  }
  return port.mp4File.GetKeyFrameEx(value, mode, out);  // releases the lock
}

TAVRO_BOOL CopySysHead(PlayPort &port, void *head, uint32_t *length) {
  if (!head || !length) return 0;
  const SysHead h = port.sysHead.get();
  std::memcpy(head, &h, kSysHeadSize);
  *length = kSysHeadSize;
  return 1;
}

}  // namespace tavro
