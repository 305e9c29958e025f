// Reading frames from an open recording, positioning the two readers, the
// key-frame lookups and the end-of-file notice.
#include <algorithm>
#include <mutex>

#include "file/head_check.h"
#include "file/mp4_file.h"
#include "file/positioned_read.h"
#include "platform/window.h"

namespace tavro {

using Guard = std::lock_guard<platform::RecursiveMutex>;

TAVRO_BOOL CMP4File::ReadVideoFrame(uint32_t *width, uint32_t *height, uint8_t *buffer,
                                    uint32_t *length, FrameHead *head) {
  const ReaderSide side{&m_hVideoFile,    FileReaderKind::Video, false,
                        kMaxVideoPayload, kMaxAudioPayload,      &m_VideoMemory};
  return ReadFrame(side, width, height, buffer, length, head);
}

TAVRO_BOOL CMP4File::ReadAudioFrame(uint32_t *length, uint8_t *buffer, FrameHead *head) {
  const ReaderSide side{&m_hAudioFile,    FileReaderKind::Audio, true,
                        kMaxAudioPayload, kMaxVideoPayload,      &m_AudioMemory};
  return ReadFrame(side, nullptr, nullptr, buffer, length, head);
}

bool CMP4File::PastEnd(platform::File &file, uint64_t pos) {
  // The size found at open is the usual answer; a file that is still being
  // written may have grown since, so only a position past both is the end.
  return pos >= m_nFileSize && pos >= file.size();
}

TAVRO_BOOL CMP4File::EndReached() {
  if (m_bEndHeld) {
    m_bEndPosted = 1;
    return 0;
  }
  if (m_hEndWnd && m_nEndMsg && !m_bEndPosted) {
    m_bEndPosted = 1;
    // Posted, never sent: the reader does not wait for the window.
    platform::PostWindowMessage(m_hEndWnd, m_nEndMsg, m_nPort, 0);
  }
  return 0;
}

void CMP4File::HoldEndNotice(bool hold) {
  Guard lock(m_hMutex);
  m_bEndHeld = hold;
}

void CMP4File::PostEndMessage() {
  Guard lock(m_hMutex);
  if (m_hEndWnd && m_nEndMsg) platform::PostWindowMessage(m_hEndWnd, m_nEndMsg, m_nPort, 0);
}

TAVRO_BOOL CMP4File::ReadFrame(const ReaderSide &side, uint32_t *width, uint32_t *height,
                               uint8_t *buffer, uint32_t *length, FrameHead *head) {
  Guard lock(m_hMutex);
  if (!m_bOpen) return 0;
  if (length) *length = 0;
  platform::File &file = *side.file;

  // The next header of this reader's kind; the other kind's frames are passed
  // over by their lengths, without reading their payloads. Where damage
  // interrupts the walk, the search compares candidates with the last
  // plausible header met.
  uint64_t pos = file.position();
  uint64_t search_from = pos + 1;
  ReaderMemory last = *side.memory;
  uint64_t head_pos = 0;
  FrameHead frame;
  for (;;) {
    if (!Resynchronise(side, pos, search_from, last.known ? &last.head : nullptr, &head_pos,
                       &frame))
      return EndReached();
    if (PlausibleHead(frame, nullptr)) last = ReaderMemory{true, frame};
    const uint64_t next = head_pos + m_nFrameHeadLen + frame.nLength;
    if (IsAudioFrame(frame) == side.audio) {
      uint64_t next_head = 0;
      if (frame.nLength <= side.payload_limit &&
          RunsOverNextFrame(file, head_pos, frame, &next_head)) {
        // Its payload was cut short (or its length damaged): the frame
        // holds part of the next one and is not delivered.
        Report(FileDamageKind::CutFrame, side.kind, head_pos, next - next_head, &frame);
        pos = next_head;
        search_from = pos + 1;
        continue;
      }
      break;
    }
    uint64_t found = 0;
    FrameHead found_head;
    if ((frame.nLength > side.other_limit || PastEnd(file, next)) &&
        SearchHead(file, head_pos + 1, UINT64_MAX, last.known ? &last.head : nullptr, &found,
                   &found_head)) {
      // A length no frame of that kind has, or one past the end with frames
      // after it: the header is damaged; the walk goes on from within it.
      if (frame.nLength > side.other_limit)
        Report(FileDamageKind::OversizeFrame, side.kind, head_pos, frame.nLength, &frame);
      else
        Report(FileDamageKind::CutFrame, side.kind, head_pos, next - found, &frame);
      pos = found;
      search_from = pos + 1;
      continue;
    }
    if (PastEnd(file, next)) {
      SeekClamped(file, next);
      return EndReached();
    }
    pos = next;
    search_from = head_pos + 1;
  }
  *side.memory = last;

  const uint64_t payload = head_pos + m_nFrameHeadLen;
  if (frame.nLength > side.payload_limit) {
    // Dropped without its payload; the next call goes on at the header
    // after it, found as after damage (its length may be what is damaged).
    Report(FileDamageKind::OversizeFrame, side.kind, head_pos, frame.nLength, &frame);
    uint64_t found = 0;
    FrameHead found_head;
    const bool next_found = SearchHead(file, head_pos + 1, UINT64_MAX,
                                       last.known ? &last.head : nullptr, &found, &found_head);
    SeekClamped(file, next_found ? found : payload);
    return 0;
  }
  if (head) *head = frame;
  if (!side.audio && IsKeyFrame(frame)) {
    if (width) *width = frame.wWidth;
    if (height) *height = frame.wHeight;
  }

  uint32_t got = 0;
  // The searches above may have left the handle anywhere.
  SeekClamped(file, payload);
  if (frame.nLength > 0 && !ReadAt(file, payload, buffer, frame.nLength, &got)) got = 0;
  if (got < frame.nLength) {
    Report(FileDamageKind::CutFrame, side.kind, head_pos, frame.nLength - got, &frame);
    if (side.audio) {
      // Not delivered; the next call meets the end of the file.
      return 0;
    }
    const uint64_t moved = payload + got + frame.nLength;
    SeekClamped(file, moved);
    if (PastEnd(file, moved)) return EndReached();
  }
  if (length) *length = got;
  return 1;
}

void CMP4File::Rewind() {
  Guard lock(m_hMutex);
  if (!m_bOpen) return;
  m_bEndPosted = 0;
  ForgetReaderMemory();
  // Right after the system header, which is byte 28 when the header is at
  // byte 0. A fixed byte 28 would not do for a header further in: the
  // readers would take the header's end for foreign bytes, and a frame
  // starting within the 36 bytes read there would be lost.
  SeekClamped(m_hVideoFile, m_nSysHeadEnd);
  SeekClamped(m_hAudioFile, m_nSysHeadEnd);
}

TAVRO_BOOL CMP4File::SeekKeyFrame(uint32_t value, uint32_t mode) {
  return SeekToKeyFrame(value, mode, true);
}

TAVRO_BOOL CMP4File::SeekVideoKeyFrame(uint32_t value, uint32_t mode) {
  return SeekToKeyFrame(value, mode, false);
}

TAVRO_BOOL CMP4File::SeekToKeyFrame(uint32_t value, uint32_t mode, bool with_audio) {
  Guard lock(m_hMutex);
  if (!m_bOpen) return 0;
  KeyFramePos entry;
  if (!GetPrevKeyFrame(value, mode, &entry)) return 0;
  // Entries of zeros (a file with fewer than two key frames) lead back to
  // the start of the data. Byte 0 would not do: the reader would take the
  // system header for foreign bytes, and the frame right after it, the
  // file's only key frame, would be lost in the resynchronisation.
  const uint64_t header = entry.nFilePos >= m_nFrameHeadLen
                              ? uint64_t{entry.nFilePos} - m_nFrameHeadLen
                              : uint64_t{m_nDataStart};
  SeekClamped(m_hVideoFile, header);
  m_VideoMemory = ReaderMemory{};
  if (with_audio && m_SysHead.nStreamType == kStreamVideoAudio) m_AudioMemory = ReaderMemory{};
  if (with_audio && m_SysHead.nStreamType == kStreamVideoAudio) SeekClamped(m_hAudioFile, header);
  return 1;
}

void CMP4File::SyncAudioPos() {
  Guard lock(m_hMutex);
  if (!m_bOpen) return;
  SeekClamped(m_hAudioFile, m_hVideoFile.position());
  m_AudioMemory = ReaderMemory{};
}

KeyFramePos CMP4File::KeyEntry(uint32_t i) const {
  return i < m_KeyIndex.size() ? m_KeyIndex[i] : KeyFramePos{};
}

uint32_t CMP4File::FindKeyEntry(uint32_t value, uint32_t mode, uint32_t entries) const {
  // A frame index counts a key frame at the value as at or before it; a
  // time counts it as at or after it.
  for (uint32_t i = 0; i < entries; ++i) {
    const KeyFramePos e = KeyEntry(i);
    if (mode == kLookupFrameIndex ? e.nFrameIndex > value : e.nTime >= value) return i;
  }
  return entries;
}

TAVRO_BOOL CMP4File::LookupKeyFrame(uint32_t value, uint32_t mode, bool previous,
                                    KeyFramePos *out) {
  if (!out) return 0;
  {
    Guard lock(m_hMutex);
    if (m_bOpen && m_bIndexed && m_nKeyCount > 0) {
      const uint32_t entries = static_cast<uint32_t>(m_nKeyCount);
      value = std::min(value, mode == kLookupFrameIndex ? m_nTotalFrames : m_nTotalTime);
      uint32_t i = FindKeyEntry(value, mode, entries);
      if (i == entries)
        i = entries - 1;
      else if (previous && i > 0)
        --i;
      *out = KeyEntry(i);
      return 1;
    }
  }
  platform::sleep_ms(kLookupFailWaitMs);
  return 0;
}

TAVRO_BOOL CMP4File::GetPrevKeyFrame(uint32_t value, uint32_t mode, KeyFramePos *out) {
  return LookupKeyFrame(value, mode, true, out);
}

TAVRO_BOOL CMP4File::GetNextKeyFrame(uint32_t value, uint32_t mode, KeyFramePos *out) {
  return LookupKeyFrame(value, mode, false, out);
}

TAVRO_BOOL CMP4File::GetKeyFrameEx(uint32_t value, uint32_t mode, KeyFramePos *out) {
  // The caller took the lock; every path below gives it back.
  if (!m_bIndexed) {
    Unlock();
    platform::sleep_ms(kLookupFailWaitMs);
    return 0;
  }
  value = std::min(value, mode == kLookupFrameIndex ? m_nTotalFrames : m_nTotalTime);
  const uint32_t entries = m_nKeyCount > 1 ? static_cast<uint32_t>(m_nKeyCount) - 1 : 0;
  const uint32_t i = FindKeyEntry(value, mode, entries);
  const bool found = i < entries && out;
  if (found) *out = KeyEntry(i);
  Unlock();
  return found ? 1 : 0;
}

}  // namespace tavro
