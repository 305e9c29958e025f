// CBuffer: a port's source buffer for live streams.
//
// Caller threads push stream bytes in (InputData, cut anywhere, or
// InputDataEx, one whole frame a call). The parser cuts them into frames by
// their 36-byte headers and queues video and audio frames separately; the
// play thread takes video frames and the sound thread audio frames. A frame
// is queued as soon as its last payload byte has arrived (its header's
// nLength says where it ends); the 36 bytes after it must be the next valid
// header, or the rest of that block is dropped and the parser searches.
//
// One re-entrant lock (m_cs) guards the parser and the queues. Each queue has
// a counting semaphore with one count per announced frame; consumers wait on
// it before they take the lock, so a waiting consumer never holds up a
// producer. The source-buffer callback runs on the play thread with m_cs
// held; because the lock is re-entrant it may feed the same port.
#pragma once

#include <atomic>
#include <cstdint>

#include "file/format.h"
#include "platform/kernel.h"
#include "stream/frame_queue.h"
#include "tavro_mp4play.h"

namespace tavro {

inline constexpr uint32_t kMaxParsedPayload = 204800;    // larger: treated as garbage
inline constexpr uint32_t kSourceBufferCapacity = 500000;
inline constexpr int32_t kMaxAudioLead = 15;              // audio frames beyond the video count
inline constexpr int32_t kMaxAnnouncedFrames = 5000;      // semaphore maximum of each queue
inline constexpr uint32_t kFrameWaitMs = 500;
inline constexpr uint32_t kClosedAudioSleepMs = 40;

// What became of a block offered to the buffer.
enum class InputResult {
  kAccepted,  // parsed (frames may have been committed or dropped)
  kIgnored,   // shorter than a header, or a whole frame that does not add up
  kClosed,    // the buffer is not open (or no data): refused
  kFull,      // no room: refused whole, nothing kept; offer it again
  kNoMemory,  // a payload block could not be obtained; the frame is lost
};
// The BOOL the input operations report: 1 unless refused or out of memory.
inline int32_t InputResultValue(InputResult r) {
  return r == InputResult::kAccepted || r == InputResult::kIgnored;
}

class CBuffer {
 public:
  CBuffer();
  virtual ~CBuffer();
  CBuffer(const CBuffer &) = delete;
  CBuffer &operator=(const CBuffer &) = delete;

  // Starts a new stream: the parser searches, the callback is armed, and the
  // next committed frame becomes the first header. Always 1.
  int32_t Open();
  // Empties both queues, drops a partly received frame and closes.
  void Close();

  // A block of stream bytes, cut anywhere (blocks under 36 bytes are
  // ignored).
  InputResult Feed(const uint8_t *data, uint32_t n);
  // Exactly one whole frame, queued at once. It never touches the frame the
  // parser is receiving.
  InputResult FeedFrame(const uint8_t *data, uint32_t n);
  int32_t InputData(const uint8_t *data, uint32_t n) { return InputResultValue(Feed(data, n)); }
  int32_t InputDataEx(const uint8_t *data, uint32_t n) { return InputResultValue(FeedFrame(data, n)); }

  // Takes the next video frame into buffer (kMaxVideoPayload bytes), waiting
  // up to 500 ms. A key frame also gives its picture size; other frames leave
  // *width and *height as they were. 0 and *length 0 when none came.
  // The wait ends early, with no frame, once *cancel (when given) is
  // nonzero: the consumer's stop flag, so stopping never waits it out.
  int32_t GetVideoFrame(FrameHead *header, uint32_t *width, uint8_t *buffer, uint32_t *length,
                        uint32_t *height, const std::atomic<int32_t> *cancel = nullptr);
  // Takes the next audio frame into buffer (kMaxAudioPayload bytes), waiting
  // up to 500 ms; on a closed buffer it sleeps 40 ms instead.
  int32_t GetAudioFrame(FrameHead *header, uint8_t *buffer, uint32_t *length,
                        const std::atomic<int32_t> *cancel = nullptr);

  // Drop the queued frames of one kind; the frame being received is kept.
  int32_t ResetVideo();
  int32_t ResetAudio();
  int32_t GetVideoCount();
  int32_t GetAudioCount();

  // Settings and readings of the stream exports, each under the lock.
  void SetCapacity(uint32_t bytes);
  void SetSourceBufCallBack(int32_t port, TavroSourceBufCallBack fn, TAVRO_USER user,
                            TAVRO_USER user2, uint32_t threshold);
  void ArmCallbackIfOpen();
  int32_t GetQueuedBytes();
  FrameHead GetFirstHeader();
  bool IsOpen() const { return m_bOpen.load() != 0; }

 private:
  static bool IsValidHeader(const FrameHead &h);
  // Waits up to kFrameWaitMs for a count of sem, looking at *cancel every
  // few ms. 1: counted; 0: timed out; -1: cancelled.
  static int WaitFrame(platform::Semaphore &sem, const std::atomic<int32_t> *cancel);
  // Moves the completed frame (m_NextHeader, m_pPayload) into its queue; a
  // header is expected next.
  void CommitFrame();
  void QueueFrame(const FrameHead &header, uint8_t *payload);
  // m_NextHeader is a new valid header: obtain its payload block.
  bool StartPayload();
  // The frame being received, if any, is dropped; the parser searches.
  void DropFrame();
  // Nothing usable in the rest of the block: search again, arm the callback.
  void LoseSync();
  void CallbackCheck();

  FrameHead m_FirstHeader{};
  std::atomic<int32_t> m_bOpen{0};  // read without m_cs by the takes and the loops
  int32_t m_nCallbackPort = 0;
  FrameQueue m_VideoQueue;
  FrameQueue m_AudioQueue;
  platform::Semaphore m_hVideoSem{0, kMaxAnnouncedFrames};
  platform::Semaphore m_hAudioSem{0, kMaxAnnouncedFrames};
  platform::RecursiveMutex m_cs;
  int32_t m_bCallbackArmed = 0;
  TavroSourceBufCallBack m_pSourceBufCallBack = nullptr;
  uint32_t m_nThreshold = kSourceBufferCapacity;
  TAVRO_USER m_nCallbackUser = 0;
  TAVRO_USER m_nCallbackUser2 = 0;
  uint32_t m_nCapacity = kSourceBufferCapacity;
  int32_t m_nQueuedBytes = 0;  // payload + 36 over the video queue
  FrameHead m_NextHeader{};    // the frame being received; all zero between frames
  uint8_t *m_pPayload = nullptr;
  uint32_t m_nPayloadGot = 0;
  int32_t m_bHeaderSplit = 0;
  uint32_t m_nHeaderGot = 0;
  // With m_bHeaderSplit: the split header follows a frame just queued (when
  // clear, it was found by the search). An invalid one drops the rest of the
  // block that completes it; only one found by the search loses the sync.
  int32_t m_bSplitAfterFrame = 0;
  int32_t m_bFirstFrame = 0;
};

}  // namespace tavro
