// What the owner thread of a private port knows of it. No other thread
// makes any call on such a port, so the state that the owner's own calls
// leave decides, exactly, the result of most calls: whether a file or a
// stream is open, the open mode, the speed level, whether a play thread
// exists, the registrations, the settings stored.
//
// The model predicts only what holds whatever the timing of the port's
// threads. What those threads change by themselves (the position, the
// picture size, a pause after a step, the end of a file, a stream running
// dry) it leaves alone, and where a result hangs on them (a request the
// play thread may or may not have served yet) it predicts nothing.
//
// Each call is told to the model after it returned, with its result: the
// model gives the result the interface defines for the state before the
// call (nothing when the state does not decide it), then moves to the
// state after it, learning from the result where it could not predict it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavro_mp4play.h"

namespace tavro::test {

// An exact result, or nothing when the state leaves a choice.
using Predicted = std::optional<int64_t>;

// What is known of a recording before it is opened.
struct FileFacts {
  enum class Opens { kYes, kNo, kMaybe };
  Opens opens = Opens::kMaybe;
  bool totals_known = false;  // the totals and key frames below hold
  uint32_t total_frames = 0;
  uint32_t total_time_ms = 0;
  uint32_t key_interval = 0;  // a key frame every this many frames, from index 0
  uint32_t frame_ms = 0;      // frame i is at i * frame_ms
  bool head_known = false;    // the system header below is the file's
  TavroSysHead head{};
};

// Callbacks of a private port that may come, by kind. A callback may come
// while it is registered and, once unregistered, until the port's threads
// have been waited for, since one may have been on its way.
struct CallbackPermits {
  bool display = false;
  bool decode = false;         // both decode callbacks, video and sound
  bool draw = false;
  bool fast_back_end = false;
};

class PortModel {
 public:
  // The state after the owner's reset sequence: Stop, OpenStreamEx with the
  // stream header and speed control on, CloseStream, CloseFile, StopRecord,
  // SetStreamOpenMode(-1), SetPicQuality(0), Pause(0), and the display,
  // decode and draw callbacks registered as null.
  void Reset(const TavroSysHead &stream_head);

  // ---- opening and closing ----
  Predicted OpenFile(const FileFacts &facts, int64_t got);
  Predicted CloseFile();
  Predicted OpenStream(const TavroSysHead &head);
  Predicted OpenStreamEx(const TavroSysHead &head, uint32_t length, bool speed_ctrl);
  Predicted CloseStream();
  Predicted SetStreamOpenMode(int32_t mode);
  Predicted GetStreamOpenMode() const { return open_mode_; }
  // A block of n bytes given to InputData.
  Predicted InputData(uint32_t n) const;
  Predicted GetSourceBufferRemain() const;
  Predicted ResetSourceBuffer() const;

  // ---- playback control ----
  Predicted Play();
  Predicted FastBack();
  Predicted Stop();
  Predicted Fast();
  Predicted Slow();
  Predicted SetPlaySpeed(int32_t level);
  // The level GetPlaySpeed must write.
  int32_t speed() const { return speed_; }
  Predicted OneByOne();
  Predicted OneByOneBack();

  // ---- sound ----
  Predicted PlaySound();
  Predicted StopSoundShare();

  // ---- callbacks ----
  // Before a registration that switches a callback on: from then on it may come.
  void WillRegister(bool display, bool decode, bool draw);
  void SetDisplayCallBack(bool on);
  void SetDecCallBack(bool on);
  void RigisterDrawFun(bool on);
  // Before FastBack: its end callback may come once it is stored.
  void WillFastBack();
  const CallbackPermits &permits() const { return permits_; }

  // ---- position and time ----
  Predicted SetPlayPos(int64_t got);
  Predicted SetPlayedTimeEx(uint32_t ms, int64_t got);
  Predicted SetCurrentFrameNum(uint32_t index, int64_t got);
  // GetPlayPos must give 0.0 when this is true.
  bool PlayPosIsZero() const;
  // GetPlayedTimeEx, GetCurrentFrameNum, GetPlayedOSDTime and
  // GetCurrentFrameRate read the play thread's frame: 0 without one.
  Predicted PlayedValue() const;
  Predicted GetFileTotalFrames() const;
  Predicted GetFileTime() const;
  // The key-frame lookups: the result, and the key frame's index and time
  // when the result is 1.
  enum class Lookup {
    kPrev,    // GetKeyFramePos: at or before the value
    kNext,    // GetNextKeyFramePos: after it, else the last key frame
    kNextEx,  // GetKeyFramePosEx: after it, but never the last key frame
  };
  struct KeyFrameAnswer {
    Predicted result;
    uint32_t index = 0, time_ms = 0;
  };
  KeyFrameAnswer KeyFrameLookup(uint32_t value, uint32_t mode, Lookup lookup) const;
  // The header GetSysHead must copy, when known.
  std::optional<TavroSysHead> sys_head() const;

  // ---- display settings ----
  void SetPicQuality(int32_t on) { pic_quality_ = on; }
  int32_t pic_quality() const { return pic_quality_; }

  // The state in a few words, for a report.
  std::string Describe() const;

 private:
  // Requests the port's play thread may still have to serve. Only the
  // owner's calls post them, and Stop drops those left unserved.
  enum class Requests {
    kNone,     // none is pending
    kUnknown,  // the play thread may or may not have served it yet
  };

  bool Readable() const { return opened_ && open_mode_ == 0 && reader_open_; }
  void Stopped();           // Stop has returned: no thread of the port runs
  void ThreadStarted();
  void UpdatePermits();
  Predicted GoTo(uint32_t value, uint32_t bound, int64_t got);
  bool ThreadsMayRun() const { return play_thread_ || sound_thread_; }

  bool opened_ = false;       // a file or a stream is open
  bool reader_open_ = false;  // the file reader holds a recording (and its index)
  FileFacts file_;            // what is known of that recording
  bool buffer_open_ = false;  // the stream's source buffer takes blocks
  int32_t open_mode_ = -1;
  bool speed_ctrl_ = true;
  bool play_thread_ = false;
  bool sound_thread_ = false; // may exist: other threads' sound exports end it too
  int32_t speed_ = 0;
  bool fast_back_ = false;
  Requests requests_ = Requests::kNone;
  std::optional<TavroSysHead> sys_head_;
  int32_t pic_quality_ = 0;
  bool display_cb_ = false, decode_cb_ = false, draw_cb_ = false;
  CallbackPermits permits_;
};

// The result of SetPlaySpeed and the level after it, for a level asked from
// a level held, as the interface defines them.
struct SpeedStep {
  int64_t result;
  int32_t level;
};
SpeedStep SpeedAfterSet(int32_t level, int32_t asked, int32_t open_mode, bool speed_ctrl);
int32_t SpeedAfterFast(int32_t level);
int32_t SpeedAfterSlow(int32_t level);

}  // namespace tavro::test
