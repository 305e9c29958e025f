#include "engine/play_thread.h"

#include "codec/video_decoder.h"
#include "engine/export_waits.h"
#include "engine/fast_back_loop.h"
#include "engine/group_loop.h"
#include "engine/live_loop.h"
#include "engine/normal_loop.h"
#include "engine/open_mode.h"
#include "engine/play_buffers.h"
#include "engine/play_port.h"
#include "engine/playback_control.h"
#include "engine/port_sleep.h"
#include "engine/reverse_play.h"
#include "engine/sync_group.h"
#include "engine/trick_loops.h"
#include "file/mp4_file.h"

namespace tavro {

namespace {

constexpr int64_t kPauseSleepMs = 40;
constexpr int64_t kIdleFastBackSleepMs = 4;

// A go-to, fast backward or backward play moves the reader and decodes
// from a key frame: a frame a member of a group read ahead is dropped, even
// where the reader comes to stand after it again (a step onto that very
// frame), since decoding it a second time would spoil the pictures after it.
void DropGroupAhead(PlayBuffers &b) { b.group.valid = false; }

void EnterTrickMode(PlayPort &port) {
  port.sound.Mute();
  port.bTrickMode = 1;
}

// One pass: the seven steps in their order, each testing its condition
// afresh. True when a body saw the stop flag and the thread must end.
bool RunPass(PlayPort &port, PlayBuffers &b) {
  // Out of its group since the last pass (or in decode-callback mode), a
  // member's frame read ahead goes to the decoder before any other.
  if (b.group.valid && !PacingGroup(port)) ShowLeftAhead(port, b);
  if (port.bGotoFrameReq.load() == 1) {
    DropGroupAhead(b);
    EnterTrickMode(port);
    port.mp4File.SeekKeyFrame(port.nGotoFrame.load(), kLookupFrameIndex);
    if (GotoFrameLoop(port, b) == 1) return true;
  }
  if (port.bGotoTimeReq.load() == 1) {
    DropGroupAhead(b);
    EnterTrickMode(port);
    port.mp4File.SeekKeyFrame(port.nGotoTime.load(), kLookupTime);
    if (GotoTimeLoop(port, b) == 1) return true;
  }
  if (port.bStepBackReq.load() == 1) {
    DropGroupAhead(b);
    EnterTrickMode(port);
    port.mp4File.SeekKeyFrame(port.nGotoFrame.load(), kLookupFrameIndex);
    port.bPause = 1;
    if (StepBackLoop(port, b) == 1) return true;
  }
  if (port.bStepReq.load() == 1) {
    ShowLeftAhead(port, b);  // the step reads the frame after it
    EnterTrickMode(port);
    if (StepLoop(port, b) == 1) return true;
  }
  if (port.bPause.load() == 1) {
    EnterTrickMode(port);
    // A request posted meanwhile ends the sleep and is served by the next
    // pass at once, without a redraw of the picture it replaces.
    port.stopSignal.SleepFor(port.bStop, kPauseSleepMs, [&port] { return RequestPending(port); });
    if (!RequestPending(port)) {
      // A member of a group shows what came due before the group paused.
      SyncGroup *group = PacingGroup(port);
      if (!group || !GroupCatchUp(port, b, *group)) PauseRefresh(port);
    }
  }
  if (port.bFastBack.load() == 1) {
    if (port.nOpenMode.load() == kOpenModeFile) {
      EnterTrickMode(port);
      DropGroupAhead(b);
      if (FastBackLoop(port, b) == 1) return true;
    } else {
      // Only a change of open mode during fast backward leads here; the
      // pass would otherwise run no body at all and spin.
      SleepUnlessStopped(port, kIdleFastBackSleepMs);
    }
  }
  if (port.bPause.load() == 0 && port.bFastBack.load() == 0) {
    if (port.nDirection.load() == -1 && port.nOpenMode.load() == kOpenModeFile) {
      DropGroupAhead(b);
      if (ReverseLoop(port, b) == 1) return true;
    } else {
      if (b.reverse.following) b.reverse.Clear();  // forward again: the pieces go
      port.bTrickMode = 0;
      // A live feed is not paced: it has a loop of its own.
      if (port.nOpenMode.load() == kOpenModeStreamLive) {
        LiveLoop(port, b);
      } else if (SyncGroup *group = PacingGroup(port)) {
        GroupLoop(port, b, *group);  // paced by the group's clock
      } else {
        NormalLoop(port, b);
      }
    }
  }
  return false;
}

}  // namespace

bool StartPlayThread(PlayPort &port) {
  return port.hPlayThread.start([&port] { PlayThreadProc(port); });
}

void PlayThreadProc(PlayPort &port) {
  const PortThreadMark mark(port.bStop);
  PlayBuffers b;
  if (!b.Allocate()) return;
  b.frequency = 1000000000u;  // the counter is the monotonic clock in ns
  port.videoDecoder.Create(kVideoCodecH264);
  b.head = FrameHead{};

  while (port.bStop.load() == 0)
    if (RunPass(port, b)) break;

  if (port.nOpenMode.load() != kOpenModeFile) port.buffer.ResetVideo();
  port.videoDecoder.Destroy();
}

}  // namespace tavro
