/*
 * Turns pushed stream bytes into queued frames and hands them to the consumers. Feed is a
 * resumable parser: a header or payload that a block leaves unfinished stays in the members for
 * the following call, while FeedFrame bypasses that state and goes straight to QueueFrame. The
 * consumers win a semaphore count, then lock, then pop, so they must cope with a queue emptied in
 * between. Video bytes count towards the capacity and drive the source-buffer callback; audio is
 * limited by its lead over the video instead.
 */
#include "stream/buffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "stream/payload.h"

namespace tavro {

namespace {
using Lock = std::lock_guard<platform::RecursiveMutex>;

uint8_t *HeaderBytes(FrameHead &h) { return reinterpret_cast<uint8_t *>(&h); }
}  // namespace

CBuffer::CBuffer() = default;

CBuffer::~CBuffer() {
  Lock lock(m_cs);
  m_VideoQueue.Clear();
  m_AudioQueue.Clear();
  FreePayload(m_pPayload);
  m_pPayload = nullptr;
}

bool CBuffer::IsValidHeader(const FrameHead &h) {
  // The length bound also caps what StartPayload allocates: 204800 bytes pass, 204801 do not.
  return h.nStartCode == kFrameHeadStartCode && h.nLength <= kMaxParsedPayload;
}

int32_t CBuffer::Open() {
  Lock lock(m_cs);
  // A second Open leaves the running stream alone. The queues need no clearing below: frames enter
  // only while the buffer is open, and Close empties them.
  if (m_bOpen) return 1;
  m_NextHeader = FrameHead{};
  FreePayload(m_pPayload);
  m_pPayload = nullptr;
  m_nPayloadGot = 0;
  m_nHeaderGot = 0;
  m_bHeaderSplit = 0;
  m_bSplitAfterFrame = 0;
  m_nQueuedBytes = 0;
  m_bCallbackArmed = 1;
  m_bFirstFrame = 1;
  m_bOpen = 1;
  return 1;
}

void CBuffer::Close() {
  Lock lock(m_cs);
  if (!m_bOpen) return;
  // The resets do nothing on a closed buffer, so they have to run before m_bOpen is cleared.
  ResetVideo();
  ResetAudio();
  m_bOpen = 0;
  m_nQueuedBytes = 0;
  m_nPayloadGot = 0;
  m_nHeaderGot = 0;
  m_bHeaderSplit = 0;
  m_bSplitAfterFrame = 0;
  m_bCallbackArmed = 1;
  m_NextHeader = FrameHead{};
  FreePayload(m_pPayload);
  m_pPayload = nullptr;
}

// ---- parser ---------------------------------------------------------------

bool CBuffer::StartPayload() {
  FreePayload(m_pPayload);
  m_pPayload = AllocPayload(m_NextHeader.nLength);
  m_nPayloadGot = 0;
  if (!m_pPayload) {
    // A cleared header puts the parser back to searching; left in place, it would have the next
    // block copied to a null payload.
    m_NextHeader = FrameHead{};
    return false;
  }
  return true;
}

void CBuffer::DropFrame() {
  FreePayload(m_pPayload);
  m_pPayload = nullptr;
  m_NextHeader = FrameHead{};
  m_nPayloadGot = 0;
  m_nHeaderGot = 0;
  m_bHeaderSplit = 0;
  m_bSplitAfterFrame = 0;
}

void CBuffer::LoseSync() {
  DropFrame();
  m_bCallbackArmed = 1;
}

void CBuffer::QueueFrame(const FrameHead &header, uint8_t *payload) {
  if (m_bFirstFrame) {
    m_FirstHeader = header;
    m_bFirstFrame = 0;
  }
  if (IsAudioFrame(header)) {
    m_AudioQueue.AddTail({header, payload});
    // With 3 video frames queued, the 19th audio frame makes the lead 16, so the oldest audio
    // frame goes and 18 remain.
    if (m_AudioQueue.GetCount() - m_VideoQueue.GetCount() > kMaxAudioLead) {
      // One frame leaves as one came: the count stays as it was.
      FreePayload(m_AudioQueue.RemoveHead().payload);
    } else {
      m_hAudioSem.release(1);
    }
    return;
  }
  m_VideoQueue.AddTail({header, payload});
  // Only video is counted, so whatever takes a video frame out must subtract the same payload plus
  // 36.
  m_nQueuedBytes += static_cast<int32_t>(header.nLength + kFrameHeadSize);
  // At the maximum the frame is queued unannounced; a later frame's count
  // lets a consumer take it.
  m_hVideoSem.release(1);
}

void CBuffer::CommitFrame() {
  QueueFrame(m_NextHeader, m_pPayload);
  // The queue owns the block now; forgetting it here keeps a later StartPayload or DropFrame from
  // freeing it too.
  m_pPayload = nullptr;
  m_NextHeader = FrameHead{};
  m_nPayloadGot = 0;
}

InputResult CBuffer::Feed(const uint8_t *data, uint32_t n) {
  if (!data) return InputResult::kClosed;
  Lock lock(m_cs);
  if (!m_bOpen) return InputResult::kClosed;
  if (n < kFrameHeadSize) return InputResult::kIgnored;
  // The whole block is weighed before a byte is parsed, in 64 bits so the sum cannot wrap. With
  // 499000 bytes queued and a capacity of 500000, 1000 more fit and 1001 are refused.
  if (static_cast<int64_t>(m_nQueuedBytes) + n > static_cast<int64_t>(m_nCapacity))
    return InputResult::kFull;

  uint32_t p = 0;
  if (m_bHeaderSplit) {
    // The 36-byte minimum above guarantees that the missing part is all in this block. If 10
    // header bytes came earlier, 26 are taken here and the payload starts at offset 26.
    const uint32_t missing = kFrameHeadSize - m_nHeaderGot;
    std::memcpy(HeaderBytes(m_NextHeader) + m_nHeaderGot, data, missing);
    const bool after_frame = m_bSplitAfterFrame;
    m_nHeaderGot = 0;
    m_bHeaderSplit = 0;
    m_bSplitAfterFrame = 0;
    if (!IsValidHeader(m_NextHeader)) {
      // After a frame: what follows it in the block is dropped.
      // After the search: an oversized header, which is garbage.
      if (after_frame)
        DropFrame();
      else
        LoseSync();
      return InputResult::kAccepted;
    }
    if (!StartPayload()) return InputResult::kNoMemory;
    p = missing;
  }

  for (;;) {
    // The start code doubles as the parser's state: present, a payload is being received; cleared,
    // the search runs. A split header may hold the code too, which is why it was completed first.
    if (m_NextHeader.nStartCode == kFrameHeadStartCode) {
      // Receiving a payload. The header's length says where the frame ends,
      // so it is queued with its last byte: a live frame waits for nothing
      // that comes after it, and the last frame of a stream is not lost.
      const uint32_t need = m_NextHeader.nLength - m_nPayloadGot;
      uint32_t left = n - p;
      // With 700 of 1000 payload bytes received, a 200-byte block ends here at 900. A 400-byte
      // block instead gives 300 to finish the frame, and its other 100 start with the next header.
      if (need > left) {
        std::memcpy(m_pPayload + m_nPayloadGot, data + p, left);
        m_nPayloadGot += left;
        return InputResult::kAccepted;
      }
      if (need > 0) std::memcpy(m_pPayload + m_nPayloadGot, data + p, need);
      p += need;
      CommitFrame();
      left = n - p;
      if (left < kFrameHeadSize) {
        // The next header starts here and runs into the next block (or is
        // its first 36 bytes when the block ends with the frame).
        std::memcpy(HeaderBytes(m_NextHeader), data + p, left);
        m_nHeaderGot = left;
        m_bHeaderSplit = 1;
        m_bSplitAfterFrame = 1;
        return InputResult::kAccepted;
      }
      std::memcpy(&m_NextHeader, data + p, kFrameHeadSize);
      if (!IsValidHeader(m_NextHeader)) {
        DropFrame();
        return InputResult::kAccepted;
      }
      if (!StartPayload()) return InputResult::kNoMemory;
      p += kFrameHeadSize;
      continue;
    }

    // Searching.
    const int32_t k = FindStartCode(data + p, n - p, kFrameHeadStartCode);
    if (k < 0) {
      LoseSync();
      return InputResult::kAccepted;
    }
    // k counts from p, so it is turned into an offset in the block first.
    const uint32_t at = p + static_cast<uint32_t>(k);
    const uint32_t left = n - at;
    if (left < kFrameHeadSize) {
      // The header runs past the block: keep its start for the next block.
      std::memcpy(HeaderBytes(m_NextHeader), data + at, left);
      m_nHeaderGot = left;
      m_bHeaderSplit = 1;
      m_bSplitAfterFrame = 0;
      return InputResult::kAccepted;
    }
    std::memcpy(&m_NextHeader, data + at, kFrameHeadSize);
    if (!IsValidHeader(m_NextHeader)) {
      LoseSync();
      return InputResult::kAccepted;
    }
    if (!StartPayload()) return InputResult::kNoMemory;
    p = at + kFrameHeadSize;
  }
}

InputResult CBuffer::FeedFrame(const uint8_t *data, uint32_t n) {
  if (!data) return InputResult::kClosed;
  Lock lock(m_cs);
  if (!m_bOpen) return InputResult::kClosed;
  if (n < kFrameHeadSize) return InputResult::kIgnored;
  if (static_cast<int64_t>(m_nQueuedBytes) + n > static_cast<int64_t>(m_nCapacity))
    return InputResult::kFull;
  FrameHead header;
  std::memcpy(&header, data, kFrameHeadSize);
  // The size must match exactly: a 1000-byte payload needs n = 1036. The 64-bit sum keeps a huge
  // nLength from wrapping round to a matching n.
  if (header.nStartCode != kFrameHeadStartCode ||
      static_cast<uint64_t>(header.nLength) + kFrameHeadSize != n)
    return InputResult::kIgnored;
  uint8_t *payload = AllocPayload(header.nLength);
  if (!payload) return InputResult::kNoMemory;
  std::memcpy(payload, data + kFrameHeadSize, header.nLength);
  QueueFrame(header, payload);
  return InputResult::kAccepted;
}

// ---- consumers ------------------------------------------------------------

void CBuffer::CallbackCheck() {
  if (static_cast<uint32_t>(m_nQueuedBytes) > m_nThreshold || !m_bCallbackArmed ||
      !m_pSourceBufCallBack)
    return;
  // Disarmed before the call, so that arming done from inside the callback is not wiped out
  // afterwards.
  m_bCallbackArmed = 0;
  m_pSourceBufCallBack(m_nCallbackPort, static_cast<uint32_t>(m_nQueuedBytes), m_nCallbackUser,
                       m_nCallbackUser2);
}

int CBuffer::WaitFrame(platform::Semaphore &sem, const std::atomic<int32_t> *cancel) {
  if (!cancel) return sem.wait(kFrameWaitMs) ? 1 : 0;
  constexpr uint32_t kSliceMs = 10;
  // Slices of 10 ms bound how late a stop is noticed. The flag is read before each slice, so a
  // raised one wins even when a frame is ready.
  for (uint32_t waited = 0; waited < kFrameWaitMs; waited += kSliceMs) {
    if (cancel->load() != 0) return -1;
    if (sem.wait(std::min(kSliceMs, kFrameWaitMs - waited))) return 1;
  }
  return 0;
}

int32_t CBuffer::GetVideoFrame(FrameHead *header, uint32_t *width, uint8_t *buffer,
                               uint32_t *length, uint32_t *height,
                               const std::atomic<int32_t> *cancel) {
  const int waited = WaitFrame(m_hVideoSem, cancel);
  if (waited < 0) {
    *length = 0;
    return 0;
  }
  if (waited == 0) {
    *length = 0;
    Lock lock(m_cs);
    // With no frame to take, this is what still lets the source be asked for more data.
    CallbackCheck();
    return 0;
  }
  Lock lock(m_cs);
  if (m_VideoQueue.IsEmpty()) {  // a reset ran between the count and the lock
    *length = 0;
    return 0;
  }
  const _frame f = m_VideoQueue.RemoveHead();
  // The bytes come off before CallbackCheck, so the callback is told the reduced count and a feed
  // from inside it finds the room.
  m_nQueuedBytes -= static_cast<int32_t>(f.header.nLength + kFrameHeadSize);
  CallbackCheck();
  // FeedFrame does not apply the parser's length limit, so the size is checked before copying into
  // the caller's buffer. An oversized frame is consumed and lost.
  if (f.header.nLength > kMaxVideoPayload) {
    FreePayload(f.payload);
    *length = 0;
    return 0;
  }
  *header = f.header;
  if (IsKeyFrame(f.header)) {
    *width = f.header.wWidth;
    *height = f.header.wHeight;
  }
  std::memcpy(buffer, f.payload, f.header.nLength);
  *length = f.header.nLength;
  FreePayload(f.payload);
  return 1;
}

int32_t CBuffer::GetAudioFrame(FrameHead *header, uint8_t *buffer, uint32_t *length,
                               const std::atomic<int32_t> *cancel) {
  if (!m_bOpen) {
    platform::sleep_ms(kClosedAudioSleepMs);
    return 0;
  }
  // Timeout and cancellation look alike to the caller. Neither runs CallbackCheck, whose byte
  // count holds no audio.
  if (WaitFrame(m_hAudioSem, cancel) != 1) {
    *length = 0;
    return 0;
  }
  Lock lock(m_cs);
  if (m_AudioQueue.IsEmpty()) {
    *length = 0;
    return 0;
  }
  const _frame f = m_AudioQueue.RemoveHead();
  if (f.header.nLength > kMaxAudioPayload) {
    FreePayload(f.payload);
    *length = 0;
    return 0;
  }
  *header = f.header;
  std::memcpy(buffer, f.payload, f.header.nLength);
  *length = f.header.nLength;
  FreePayload(f.payload);
  return 1;
}

int32_t CBuffer::ResetVideo() {
  if (!m_bOpen) return 0;
  Lock lock(m_cs);
  while (!m_VideoQueue.IsEmpty()) {
    // Takes back one count per frame, so that consumers are not woken for frames that are gone.
    // The zero wait cannot hang when a consumer already holds the count.
    m_hVideoSem.wait(0);
    const _frame f = m_VideoQueue.RemoveHead();
    m_nQueuedBytes -= static_cast<int32_t>(f.header.nLength + kFrameHeadSize);
    FreePayload(f.payload);
  }
  return 1;
}

int32_t CBuffer::ResetAudio() {
  if (!m_bOpen) return 0;
  Lock lock(m_cs);
  while (!m_AudioQueue.IsEmpty()) {
    m_hAudioSem.wait(0);
    FreePayload(m_AudioQueue.RemoveHead().payload);
  }
  return 1;
}

int32_t CBuffer::GetVideoCount() {
  if (!m_bOpen) return 0;
  Lock lock(m_cs);
  // This can differ from the semaphore's count, for instance while a consumer is between its wait
  // and the lock.
  return m_VideoQueue.GetCount();
}

int32_t CBuffer::GetAudioCount() {
  if (!m_bOpen) return 0;
  Lock lock(m_cs);
  return m_AudioQueue.GetCount();
}

// ---- settings -------------------------------------------------------------

void CBuffer::SetCapacity(uint32_t bytes) {
  Lock lock(m_cs);
  // Lowering it below what is queued drops nothing; feeds just return kFull until enough video has
  // been taken or reset.
  m_nCapacity = bytes;
}

void CBuffer::SetSourceBufCallBack(int32_t port, TavroSourceBufCallBack fn, TAVRO_USER user,
                                   TAVRO_USER user2, uint32_t threshold) {
  Lock lock(m_cs);
  m_nCallbackPort = port;
  m_pSourceBufCallBack = fn;
  m_nCallbackUser = user;
  m_nCallbackUser2 = user2;
  // Nothing is called from here: the new settings count from the next CallbackCheck, and the armed
  // flag stays as it was.
  m_nThreshold = threshold;
}

void CBuffer::ArmCallbackIfOpen() {
  Lock lock(m_cs);
  // Allows another call after CallbackCheck has disarmed itself; a closed buffer is skipped, since
  // Open arms it anyway.
  if (m_bOpen) m_bCallbackArmed = 1;
}

int32_t CBuffer::GetQueuedBytes() {
  Lock lock(m_cs);
  return m_nQueuedBytes;
}

FrameHead CBuffer::GetFirstHeader() {
  Lock lock(m_cs);
  // The value outlives Close and Open until the next stream's first frame replaces it, and is all
  // zero before any frame.
  return m_FirstHeader;
}

}  // namespace tavro
