#include "engine/playback_control.h"

#include <mutex>

#include "engine/export_waits.h"
#include "engine/open_mode.h"
#include "engine/play_port.h"
#include "engine/play_thread.h"
#include "engine/sound_thread.h"
#include "platform/kernel.h"

namespace tavro {

namespace {

// A speed level away from normal holds a running sound thread; back at 0
// by whatever path, the sound plays again (ReleaseSound).
void HoldRunningSound(PlayPort &port) {
  if (port.hSoundThread.running()) HoldSound(port);
}

// A running play thread may hold the renderer through a display or draw
// callback that is itself waiting for this port's control lock, which the
// caller here holds: the renderer is then left to the thread, whose next
// presentation prepares it for hWnd (the lock of its surface builds what
// is missing or was made for another window). On the play thread itself a
// presentation may be half done: it is left alone there too.
void PrepareRenderer(PlayPort &port, TAVRO_HWND window) {
  std::unique_lock<std::recursive_mutex> draw(port.drawLock, std::defer_lock);
  if (!port.hPlayThread.running())
    draw.lock();
  else if (port.hPlayThread.is_current() || !draw.try_lock())
    return;
  port.draw.Init(window, port.nWidth.load(), port.nHeight.load());
}

void PrepareOutput(PlayPort &port, TAVRO_HWND window) {
  port.hWnd = window;
  PrepareRenderer(port, window);
  port.sound.Init(window);
}

// Stop, CloseFile and OpenFile wait for the play thread to end: on that
// thread (from one of its callbacks) they would wait forever.
bool OnOwnPlayThread(const PlayPort &port) { return port.hPlayThread.is_current(); }

}  // namespace

void ChooseSyncPort(PlayPort &port) {
  for (uint32_t i = 0; i < kMaxPorts; ++i) {
    PlayPort &other = Port(i);
    if (other.sysHead.get().nStreamType == kStreamVideoAudio && other.hSoundThread.running()) {
      Library().nSyncPort = static_cast<int32_t>(i);
      return;
    }
  }
  Library().nSyncPort = port.nPort.load();
}

TAVRO_BOOL OpenPortFile(PlayPort &port, const char *name) {
  if (OnOwnPlayThread(port)) return Refuse(port, TAVRO_ERROR_CALLBACK_THREAD);
  ControlLock lock(port);
  if (!lock) return Refuse(port, TAVRO_ERROR_THREAD_STOPPING);
  // Also closes a recording left in the reader after a stream was closed:
  // the reader would take this open for a success and keep the old file.
  const bool had_open = port.bOpened.load() != 0 || port.mp4File.IsOpen();
  if (!ClosePortFile(port) && had_open) return 0;  // a callback's thread gave up stopping it
  port.nOpenMode = kOpenModeFile;
  port.nDirection = 1;
  if (!port.mp4File.Open(name, static_cast<uint32_t>(port.nPort.load()))) return 0;
  SysHead head{};
  port.mp4File.GetSysHead(&head);
  port.sysHead.set(head);
  port.bOpened = 1;
  return 1;
}

TAVRO_BOOL ClosePortFile(PlayPort &port) {
  if (OnOwnPlayThread(port)) return Refuse(port, TAVRO_ERROR_CALLBACK_THREAD);
  ControlLock lock(port);
  if (!lock) return Refuse(port, TAVRO_ERROR_THREAD_STOPPING);
  // Closing a stream clears bOpened too; a recording still open in the
  // reader is closed all the same, or its file would stay open for good.
  if (port.bOpened.load() == 0 && !port.mp4File.IsOpen()) return 0;
  port.bOpened = 0;
  if (!StopPlay(port)) return 0;  // a callback's thread told to stop gave up
  port.mp4File.Close();
  return 1;
}

TAVRO_BOOL StartPlay(PlayPort &port, TAVRO_HWND window) {
  ControlLock lock(port);
  if (!lock) return Refuse(port, TAVRO_ERROR_THREAD_STOPPING);
  port.nSpeed = 0;
  ReleaseSound(port);
  PrepareOutput(port, window);
  port.bStop = 0;
  port.bPause = 0;
  port.bFastBack = 0;
  if (port.hPlayThread.running()) return 1;  // a running thread plays forward at its next pass
  port.videoHead.clear();
  port.audioHead.clear();
  if (!StartPlayThread(port)) return 0;
  ChooseSyncPort(port);
  return 1;
}

TAVRO_BOOL StopPlay(PlayPort &port) {
  if (OnOwnPlayThread(port)) return Refuse(port, TAVRO_ERROR_CALLBACK_THREAD);
  ControlLock lock(port);
  if (!lock) return Refuse(port, TAVRO_ERROR_THREAD_STOPPING);
  port.bStop = 1;
  port.stopSignal.Notify();
  if (port.hPlayThread.running() && !WaitForThreadEnd(port.hPlayThread))
    return Refuse(port, TAVRO_ERROR_THREAD_STOPPING);
  // A request the ended thread left unserved goes with it: the next Play
  // starts from the first frame, and SetPlayPos does not wait for a request
  // that no thread would serve.
  EndRequests(port);
  if (!EndSoundThread(port)) return Refuse(port, TAVRO_ERROR_THREAD_STOPPING);
  if (port.nOpenMode.load() == kOpenModeFile) port.mp4File.Rewind();
  port.bDecCallBack = 0;
  port.nSpeed = 0;
  port.nDirection = 1;
  port.bFastBack = 0;
  return 1;
}

TAVRO_BOOL SetPause(PlayPort &port, TAVRO_BOOL pause) {
  port.bPause = pause != 0 ? 1 : 0;
  return 1;
}

TAVRO_BOOL SpeedUp(PlayPort &port) {
  if (port.nOpenMode.load() == kOpenModeStreamLive) return 0;  // nothing paces a live feed
  const int32_t level = port.nSpeed.load();
  if (level >= 4) return 1;
  port.nSpeed = level + 1;
  if (level + 1 == 0)
    ReleaseSound(port);
  else if (level + 1 >= 1)
    HoldRunningSound(port);
  return 1;
}

TAVRO_BOOL SlowDown(PlayPort &port) {
  if (port.nOpenMode.load() == kOpenModeStreamLive) return 0;
  const int32_t level = port.nSpeed.load();
  if (level <= -4) return 1;
  port.nSpeed = level - 1;
  if (level - 1 == 0)
    ReleaseSound(port);
  else
    HoldRunningSound(port);
  return 1;
}

TAVRO_BOOL SetSpeedLevel(PlayPort &port, int32_t level) {
  if (IsLiveFeedMode(port.nOpenMode.load())) return 0;
  if (port.bSpeedCtrl.load() == 0) return 1;
  if (level < -4 || level > 4) return 0;
  port.nSpeed = level;
  if (level == 0) ReleaseSound(port);
  return 1;
}

TAVRO_BOOL RequestStep(PlayPort &port) {
  if (port.bSpeedCtrl.load() == 0) return 1;
  if (IsLiveFeedMode(port.nOpenMode.load())) return 0;
  return PostRequest(port, port.bStepReq, nullptr, 0, 0);
}

TAVRO_BOOL RequestStepBack(PlayPort &port) {
  if (port.nOpenMode.load() != kOpenModeFile) return 0;
  const uint32_t current = port.videoHead.get().nFrameNum;
  const uint32_t first = port.mp4File.FirstHead().nFrameNum;
  const uint32_t previous = current > first ? current - first - 1 : 0;
  return PostRequest(port, port.bStepBackReq, &port.nGotoFrame, previous, 0);
}

TAVRO_BOOL StartFastBack(PlayPort &port, TAVRO_HWND window, TAVRO_BOOL quick,
                         TavroFastBackEndCallBack end) {
  ControlLock lock(port);
  if (!lock) return Refuse(port, TAVRO_ERROR_THREAD_STOPPING);
  if (port.nOpenMode.load() != kOpenModeFile) return 1;
  PrepareOutput(port, window);
  port.bStop = 0;
  port.bPause = 0;
  port.bFastBackQuick = quick;
  port.pFastBackEnd = reinterpret_cast<void *>(end);
  port.bFastBack = 1;
  if (port.hPlayThread.running()) return 1;  // the running thread turns back at its next pass
  // The first step then lands on the key frame at or before the last frame.
  FrameHead head = port.videoHead.get();
  head.nFrameNum = port.mp4File.TotalFrames() + port.mp4File.FirstHead().nFrameNum;
  port.videoHead.set(head);
  if (!StartPlayThread(port)) return 0;
  ChooseSyncPort(port);
  return 1;
}

}  // namespace tavro
