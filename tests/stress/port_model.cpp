#include "stress/port_model.h"

#include <algorithm>
#include <cstring>

namespace tavro::test {

namespace {

constexpr int32_t kMinSpeed = -4;
constexpr int32_t kMaxSpeed = 4;

}  // namespace

SpeedStep SpeedAfterSet(int32_t level, int32_t asked, int32_t open_mode, bool speed_ctrl) {
  if (open_mode == 2) return {0, level};  // paced by the queue: no speed control at all
  if (!speed_ctrl) return {1, level};     // accepted without effect
  if (asked < kMinSpeed || asked > kMaxSpeed) return {0, level};
  return {1, asked};
}

int32_t SpeedAfterFast(int32_t level) { return std::min(level + 1, kMaxSpeed); }
int32_t SpeedAfterSlow(int32_t level) { return std::max(level - 1, kMinSpeed); }

void PortModel::Reset(const TavroSysHead &stream_head) {
  *this = PortModel();  // the reset's Stop left no request
  sys_head_ = stream_head;
  sys_head_->nStreamType = 3;      // OpenStreamEx sets it
}

// ---- opening and closing ----

Predicted PortModel::OpenFile(const FileFacts &facts, int64_t got) {
  Predicted want;
  if (facts.opens == FileFacts::Opens::kYes) want = 1;
  if (facts.opens == FileFacts::Opens::kNo) want = 0;
  // The open closes first what was open, and that stops the port.
  if (opened_ || reader_open_) Stopped();
  opened_ = reader_open_ = got == 1;
  open_mode_ = 0;
  if (got == 1) {
    file_ = facts;
    if (facts.head_known)
      sys_head_ = facts.head;
    else
      sys_head_.reset();
  }
  return want;
}

Predicted PortModel::CloseFile() {
  // Also 1 for a recording left in the reader under a stream opened and
  // closed over it: closing it is the only way to release it.
  const bool open = opened_ || reader_open_;
  if (open) {
    opened_ = reader_open_ = false;
    Stopped();
  }
  return open ? 1 : 0;
}

Predicted PortModel::OpenStream(const TavroSysHead &head) {
  CloseStream();
  sys_head_ = head;
  if (head.nStartCode != 0xAA010000u) return 0;
  opened_ = buffer_open_ = true;
  return 1;
}

Predicted PortModel::OpenStreamEx(const TavroSysHead &head, uint32_t length, bool speed_ctrl) {
  CloseStream();
  // The bytes given replace the first ones of the header the port holds.
  length = std::min<uint32_t>(length, sizeof head);
  if (length == sizeof head) sys_head_ = head;
  if (sys_head_) {
    std::memcpy(&*sys_head_, &head, length);
    sys_head_->nStreamType = 3;
  }
  opened_ = buffer_open_ = true;
  speed_ctrl_ = speed_ctrl;
  return 1;
}

Predicted PortModel::CloseStream() {
  if (!opened_) return 0;
  opened_ = buffer_open_ = false;  // the play and sound threads keep running
  return 1;
}

Predicted PortModel::SetStreamOpenMode(int32_t mode) {
  open_mode_ = mode;
  return mode;
}

Predicted PortModel::InputData(uint32_t n) const {
  if (!opened_ || !buffer_open_) return 0;
  if (n < 36) return 1;  // ignored, before the buffer's room is looked at
  return std::nullopt;   // 0 while the buffer is full: the play thread empties it
}

Predicted PortModel::GetSourceBufferRemain() const {
  if (!opened_ || !buffer_open_) return 0;
  return std::nullopt;
}

Predicted PortModel::ResetSourceBuffer() const { return opened_ && buffer_open_ ? 1 : 0; }

// ---- playback control ----

void PortModel::Stopped() {
  play_thread_ = sound_thread_ = false;
  requests_ = Requests::kNone;
  speed_ = 0;
  fast_back_ = false;
  decode_cb_ = false;  // decode callbacks are registered again after a stop
  UpdatePermits();
}

void PortModel::ThreadStarted() { play_thread_ = true; }

Predicted PortModel::Play() {
  speed_ = 0;
  fast_back_ = false;
  ThreadStarted();
  UpdatePermits();
  return 1;
}

Predicted PortModel::FastBack() {
  if (open_mode_ != 0) return 1;  // files only: nothing happens
  fast_back_ = true;
  ThreadStarted();
  UpdatePermits();
  return 1;
}

Predicted PortModel::Stop() {
  Stopped();
  return 1;
}

Predicted PortModel::Fast() {
  speed_ = SpeedAfterFast(speed_);
  return 1;
}

Predicted PortModel::Slow() {
  speed_ = SpeedAfterSlow(speed_);
  return 1;
}

Predicted PortModel::SetPlaySpeed(int32_t level) {
  const SpeedStep s = SpeedAfterSet(speed_, level, open_mode_, speed_ctrl_);
  speed_ = s.level;
  return s.result;
}

Predicted PortModel::OneByOne() {
  if (!speed_ctrl_) return 1;
  if (open_mode_ == 2 || !play_thread_) return 0;
  const Predicted want = requests_ == Requests::kNone ? Predicted(1) : std::nullopt;
  requests_ = Requests::kUnknown;  // posted now, or one was pending
  return want;
}

Predicted PortModel::OneByOneBack() {
  if (open_mode_ != 0 || !play_thread_) return 0;
  const Predicted want = requests_ == Requests::kNone ? Predicted(1) : std::nullopt;
  requests_ = Requests::kUnknown;
  return want;
}

// ---- sound ----

Predicted PortModel::PlaySound() {
  sound_thread_ = true;
  UpdatePermits();
  return 1;
}

Predicted PortModel::StopSoundShare() {
  sound_thread_ = false;
  UpdatePermits();
  return 1;
}

// ---- callbacks ----

void PortModel::UpdatePermits() {
  // With no thread left nothing can be on its way: only what is registered
  // may come. Otherwise a callback unregistered a moment ago still may.
  const CallbackPermits now{display_cb_, decode_cb_, draw_cb_, fast_back_};
  if (!ThreadsMayRun()) {
    permits_ = now;
    return;
  }
  permits_.display |= now.display;
  permits_.decode |= now.decode;
  permits_.draw |= now.draw;
  permits_.fast_back_end |= now.fast_back_end;
}

void PortModel::WillRegister(bool display, bool decode, bool draw) {
  permits_.display |= display;
  permits_.decode |= decode;
  permits_.draw |= draw;
}

void PortModel::WillFastBack() {
  if (open_mode_ == 0) permits_.fast_back_end = true;
}

void PortModel::SetDisplayCallBack(bool on) {
  display_cb_ = on;
  UpdatePermits();
}

void PortModel::SetDecCallBack(bool on) {
  decode_cb_ = on;  // one switch for both: the other's stored pointer counts again
  UpdatePermits();
}

void PortModel::RigisterDrawFun(bool on) {
  draw_cb_ = on;
  UpdatePermits();
}

// ---- position and time ----

Predicted PortModel::SetPlayPos(int64_t got) {
  if (!Readable()) return 0;
  // It waits up to 40 ms for a pending request to be served, then gives up.
  const Predicted want = requests_ == Requests::kNone ? Predicted(1) : std::nullopt;
  // A seek at once when none was pending; otherwise one still is.
  if (got == 1) requests_ = Requests::kNone;
  return want;
}

// SetPlayedTimeEx and SetCurrentFrameNum: a value in range seeks at once
// without a play thread, or becomes a request once none is pending.
Predicted PortModel::GoTo(uint32_t value, uint32_t bound, int64_t got) {
  if (!Readable()) return 0;
  Predicted want;
  if (file_.totals_known) {
    if (value > bound) return 0;
    if (!play_thread_ || requests_ == Requests::kNone) want = 1;
  }
  if (play_thread_ && got == 1) requests_ = Requests::kUnknown;
  return want;
}

Predicted PortModel::SetPlayedTimeEx(uint32_t ms, int64_t got) {
  return GoTo(ms, file_.total_time_ms, got);
}

Predicted PortModel::SetCurrentFrameNum(uint32_t index, int64_t got) {
  return GoTo(index, file_.total_frames, got);
}

bool PortModel::PlayPosIsZero() const {
  if (!opened_ || open_mode_ != 0 || !reader_open_) return true;
  return file_.totals_known && file_.total_frames == 0;
}

Predicted PortModel::PlayedValue() const {
  if (!opened_ || !play_thread_) return 0;
  return std::nullopt;
}

Predicted PortModel::GetFileTotalFrames() const {
  if (!reader_open_ || open_mode_ != 0) return 0;
  if (file_.totals_known) return file_.total_frames;
  return std::nullopt;
}

Predicted PortModel::GetFileTime() const {
  if (!reader_open_ || open_mode_ != 0) return 0;
  if (file_.totals_known) return file_.total_time_ms / 1000;
  return std::nullopt;
}

PortModel::KeyFrameAnswer PortModel::KeyFrameLookup(uint32_t value, uint32_t mode,
                                                    Lookup lookup) const {
  if (!opened_ || open_mode_ != 0 || !reader_open_) return {0};
  if (!file_.totals_known || file_.key_interval == 0) return {};
  // The index: key frames at 0, g, 2g, ... up to the last frame. A value
  // beyond the totals is lowered to them.
  const uint32_t g = file_.key_interval;
  const uint32_t keys = file_.total_frames / g + 1;
  uint32_t k;
  if (mode == 1) {
    // By frame index the key frame at the value itself is at or before it.
    const uint32_t v = std::min(value, file_.total_frames);
    k = lookup == Lookup::kPrev ? v / g : v / g + 1;
  } else {
    // By time it is at or after it.
    const uint32_t t = std::min(value, file_.total_time_ms);
    const uint32_t span = g * file_.frame_ms;
    const uint32_t first_at_or_after = (t + span - 1) / span;
    k = lookup != Lookup::kPrev || first_at_or_after == 0 ? first_at_or_after : first_at_or_after - 1;
  }
  if (lookup == Lookup::kNextEx && k >= keys - 1) return {0};  // the last one is never the answer
  k = std::min(k, keys - 1);  // none found: the last one
  return {1, k * g, k * g * file_.frame_ms};
}

std::optional<TavroSysHead> PortModel::sys_head() const { return sys_head_; }

std::string PortModel::Describe() const {
  std::string s;
  s += opened_ ? "opened" : "closed";
  s += reader_open_ ? ", file in reader" : "";
  s += buffer_open_ ? ", buffer open" : "";
  s += ", mode " + std::to_string(open_mode_);
  s += speed_ctrl_ ? "" : ", no speed control";
  s += play_thread_ ? ", play thread" : "";
  s += sound_thread_ ? ", sound thread" : "";
  s += fast_back_ ? ", fast back" : "";
  s += ", speed " + std::to_string(speed_);
  s += requests_ == Requests::kNone ? ", no request" : "";
  return s;
}

}  // namespace tavro::test
