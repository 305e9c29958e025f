// One player: its member objects and the port-state words that the exports
// and the port's threads share without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/sound.h"
#include "codec/audio_decoder.h"
#include "codec/video_decoder.h"
#include "engine/open_mode.h"
#include "engine/sound_hold.h"
#include "engine/stop_signal.h"
#include "file/format.h"
#include "file/mp4_file.h"
#include "platform/kernel.h"
#include "stream/buffer.h"
#include "stream/stream_recorder.h"
#include "tavro_mp4play.h"
#include "video/draw.h"
#include "video/shared_rect.h"

namespace tavro {

inline constexpr uint32_t kMaxPorts = 64;

// A 32-bit word written and read whole by several threads.
using Word = std::atomic<int32_t>;
using UWord = std::atomic<uint32_t>;
static_assert(sizeof(Word) == 4 && Word::is_always_lock_free);

// A 36- or 28-byte header that one thread writes and others read. Readers
// take a copy under the lock so they never see half of two headers.
template <typename Head>
class SharedHead {
 public:
  Head get() const {
    std::lock_guard<std::mutex> lock(m_);
    return h_;
  }
  void set(const Head &h) {
    std::lock_guard<std::mutex> lock(m_);
    h_ = h;
  }
  void clear() { set(Head{}); }

 private:
  mutable std::mutex m_;
  Head h_{};
};

struct PlayPort {
  // Member objects, in construction order, join here as their subsystems
  // are built: CDraw, CSound, CVideoDecoder, CAudioDecoder, CMP4File, CBuffer.
  CDraw draw;
  CSound sound;
  CVideoDecoder videoDecoder;
  CAudioDecoder audioDecoder;
  CMP4File mp4File;
  CBuffer buffer;  // source buffer and frame queues of a live stream
  // The port's recording file of a live stream (its g_hRecordFile entry):
  // kept with the port so that the port is all there is to release.
  CStreamRecorder recorder;

  // ---- port-state fields, in declaration order ----
  platform::Thread hPlayThread;
  platform::Thread hSoundThread;
  Word bStop{1};
  Word bSoundStop{1};
  SharedHead<SysHead> sysHead;
  std::atomic<TAVRO_HWND> hWnd{0};
  Word nSpeed{0};
  Word bPause{0};
  Word bTrickMode{1};
  std::atomic<void *> pDisplayCallBack{nullptr};
  std::atomic<void *> pDecCallBack{nullptr};
  std::atomic<void *> pDecCallBackEx{nullptr};
  Word bDecCallBack{0};
  Word bZoom{0};       // rcZoom is the source rectangle of every show
  SharedRect rcZoom;   // picture pixels
  std::atomic<TAVRO_HWND> hRegionWnd{0};
  Word bRegionWnd{0};  // pictures go to hRegionWnd instead of hWnd
  Word nOpenMode{kOpenModeNone};  // what the port reads: engine/open_mode.h
  Word bStepReq{0};
  Word bStepBackReq{0};
  Word bGotoFrameReq{0};
  Word bGotoTimeReq{0};
  UWord nGotoFrame{0};
  UWord nGotoTime{0};
  Word nPort{0};
  SharedHead<FrameHead> videoHead;
  SharedHead<FrameHead> audioHead;
  Word nWidth{352};
  Word nHeight{288};
  Word nLastError{0};
  Word nThrowBFrame{0};
  Word bPicQuality{0};
  Word bOpened{0};
  Word bFastBack{0};
  Word bFastBackQuick{0};
  std::atomic<void *> pFastBackEnd{nullptr};
  Word bSoundSuspended{0};
  Word bSpeedCtrl{1};
  // Counts the seeks the position exports make at once; the play thread
  // drops the pictures it keeps for stepping back when it changes.
  UWord nSeekCount{0};
  // 1 forward, -1 backward at full rate (SetPlayDirection); OpenFile and
  // Stop set it back to 1.
  Word nDirection{1};
  // The group of ports played in step that the port is in, 1 to 16, or 0
  // (SetSyncGroup; engine/sync_group.h).
  Word nSyncGroup{0};

  // Not a field of its own in the record: where bSoundSuspended says the
  // sound thread is held, this is the gate it is held at.
  SoundHold soundHold;

  // Not a field either: wakes the play thread's sleeps when Stop sets bStop.
  StopSignal stopSignal;

  // Counts the play threads' terms for the requests (engine/play_requests.h):
  // a request is posted under requestLock and only in the term in which its
  // export saw the play thread.
  UWord nRequestTerm{0};
  std::mutex requestLock;

  // Serialises the exports that start or end the port's threads (open,
  // close, play, stop, fast backward, the sound exports), so two callers
  // can never start two play threads or wait for one thread twice. The
  // threads take it only in an export called from a callback, through
  // ControlLock (engine/export_waits.h), and the exports that only set a
  // field do not take it at all.
  std::recursive_mutex control;

  // The renderer serves the play thread's presentation step and, on callers'
  // threads, Play, FastBack and RealeseDDraw: every use of `draw` other than
  // its callback registration holds this lock. The play thread holds it
  // through the display and draw callbacks, which may call exports that
  // wait for this port's control lock; so no one waits for it while holding
  // that lock: Play and FastBack leave a renderer busy with a running play
  // thread to that thread, and RealeseDDraw takes it only on a stopped port.
  std::recursive_mutex drawLock;

  // Sets the fields that have a value at load (the rest start at zero).
  void LoadDefaults(uint32_t port_number);
};

// The static table of 64 ports; it exists before any export can run.
PlayPort &Port(uint32_t port);
PlayPort *PortTable();

// The one port-number check of every export.
inline bool ValidPort(uint32_t port) { return port < kMaxPorts; }

// Library-wide values beside the table.
struct LibraryValues {
  Word nSyncPort{0};   // reference port of automatic synchronisation
  Word bAutoSync{0};
};
LibraryValues &Library();

}  // namespace tavro
