// Finding a frame by the recorder's clock: the key-frame index narrows the
// search to one group of pictures, whose headers are then read on the
// index's own handle, so neither reader moves and no payload is read.
#include <mutex>

#include "file/mp4_file.h"
#include "file/positioned_read.h"

namespace tavro {

namespace {

using Guard = std::lock_guard<platform::RecursiveMutex>;

}  // namespace

bool CMP4File::FrameAtClock(uint32_t second, uint32_t microsecond, uint32_t *frame_index) {
  Guard lock(m_hMutex);
  if (!frame_index || !m_bOpen || !m_bIndexed || m_KeyIndex.empty()) return false;
  const uint64_t clock = StampUs(second, microsecond);
  if (clock <= FrameStampUs(m_FirstHead)) {
    *frame_index = 0;
    return true;
  }
  // The last key frame whose time in the index (ms after the first key
  // frame, each microsecond value divided on its own) is at or before the
  // clock's; its own header then decides to the microsecond.
  const int64_t clock_ms = (int64_t{second} - int64_t{m_FirstHead.nSecond}) * 1000 +
                           int64_t{microsecond / 1000} - int64_t{m_FirstHead.nMicrosecond / 1000};
  size_t entry = 0;
  for (size_t i = 1; i < m_KeyIndex.size() && int64_t{m_KeyIndex[i].nTime} <= clock_ms; ++i) entry = i;
  FrameHead head;
  for (;;) {
    const uint64_t pos = uint64_t{m_KeyIndex[entry].nFilePos} - m_nFrameHeadLen;
    if (ReadHeadAt(m_hIndexFile, pos, &head) && head.nStartCode == kFrameHeadStartCode &&
        FrameStampUs(head) <= clock)
      break;
    if (entry == 0) {
      *frame_index = 0;
      return true;
    }
    --entry;
  }
  // From that key frame on, the last video frame stamped at or before the
  // clock. The walk stops at the first frame past the clock, at the end of
  // the file, or where no header follows a payload.
  uint32_t best = FrameIndex(head, m_FirstHead);
  uint64_t pos = uint64_t{m_KeyIndex[entry].nFilePos} + head.nLength;
  const uint64_t size = m_hIndexFile.size();
  while (pos + m_nFrameHeadLen <= size && ReadHeadAt(m_hIndexFile, pos, &head) &&
         head.nStartCode == kFrameHeadStartCode) {
    if (IsVideoFrame(head)) {
      if (FrameStampUs(head) > clock) break;
      best = FrameIndex(head, m_FirstHead);
    }
    pos += m_nFrameHeadLen + uint64_t{head.nLength};
  }
  *frame_index = best;
  return true;
}

bool CMP4File::ClockOfFrame(uint32_t frame_index, FrameHead *out) {
  Guard lock(m_hMutex);
  if (!out || !m_bOpen || !m_bIndexed || m_KeyIndex.empty()) return false;
  // The last key frame at or before the index whose header reads true.
  size_t entry = 0;
  for (size_t i = 1; i < m_KeyIndex.size() && m_KeyIndex[i].nFrameIndex <= frame_index; ++i) entry = i;
  FrameHead head;
  for (;;) {
    const uint64_t pos = uint64_t{m_KeyIndex[entry].nFilePos} - m_nFrameHeadLen;
    if (ReadHeadAt(m_hIndexFile, pos, &head) && head.nStartCode == kFrameHeadStartCode) break;
    if (entry == 0) return false;
    --entry;
  }
  // From there, the video frames up to the index (or the last one before
  // the end of the file or a missing header).
  FrameHead best = head;
  uint64_t pos = uint64_t{m_KeyIndex[entry].nFilePos} + head.nLength;
  const uint64_t size = m_hIndexFile.size();
  while (FrameIndex(best, m_FirstHead) < frame_index && pos + m_nFrameHeadLen <= size &&
         ReadHeadAt(m_hIndexFile, pos, &head) && head.nStartCode == kFrameHeadStartCode) {
    if (IsVideoFrame(head)) {
      if (FrameIndex(head, m_FirstHead) > frame_index) break;
      best = head;
    }
    pos += m_nFrameHeadLen + uint64_t{head.nLength};
  }
  *out = best;
  return true;
}

}  // namespace tavro
