// Reading frames from an open recording, positioning the two readers, the
// key-frame lookups and the end-of-file notice.
#include <algorithm>
#include <mutex>

#include "file/mp4_file.h"
#include "file/positioned_read.h"
#include "platform/window.h"

namespace tavro {

using Guard = std::lock_guard<platform::RecursiveMutex>;

// What tells the video reader from the audio reader: its handle (whose
// position is its read position), the frames it delivers and their limit.
struct CMP4File::ReaderSide {
  platform::File *file;
  FileReaderKind kind;
  bool audio;
  uint32_t payload_limit;
};

TAVRO_BOOL CMP4File::ReadVideoFrame(uint32_t *width, uint32_t *height, uint8_t *buffer,
                                    uint32_t *length, FrameHead *head) {
  const ReaderSide side{&m_hVideoFile, FileReaderKind::Video, false, kMaxVideoPayload};
  return ReadFrame(side, width, height, buffer, length, head);
}

TAVRO_BOOL CMP4File::ReadAudioFrame(uint32_t *length, uint8_t *buffer, FrameHead *head) {
  const ReaderSide side{&m_hAudioFile, FileReaderKind::Audio, true, kMaxAudioPayload};
  return ReadFrame(side, nullptr, nullptr, buffer, length, head);
}

bool CMP4File::PastEnd(platform::File &file, uint64_t pos) {
  // The size found at open is the usual answer; a file that is still being
  // written may have grown since, so only a position past both is the end.
  return pos >= m_nFileSize && pos >= file.size();
}

TAVRO_BOOL CMP4File::EndReached() {
  if (m_hEndWnd && m_nEndMsg && !m_bEndPosted) {
    m_bEndPosted = 1;
    // Posted, never sent: the reader does not wait for the window.
    platform::PostWindowMessage(m_hEndWnd, m_nEndMsg, m_nPort, 0);
  }
  return 0;
}

// Reads the frame header at pos, or, when the bytes there are not one, the
// next header after them. False at the end of the file. On success the
// handle stands right after the header, which begins at *head_pos.
bool CMP4File::Resynchronise(const ReaderSide &side, uint64_t pos, uint64_t *head_pos,
                             FrameHead *head) {
  platform::File &file = *side.file;
  uint32_t got = 0;
  if (!ReadAt(file, pos, head, m_nFrameHeadLen, &got) || got == 0) return false;
  const bool has_code = got >= 4 && head->nStartCode == kFrameHeadStartCode;
  if (got == m_nFrameHeadLen && has_code) {
    *head_pos = pos;
    return true;
  }
  if (got < m_nFrameHeadLen) {
    // The file ends inside these bytes: a header cut short, or foreign bytes.
    if (has_code)
      Report(FileDamageKind::CutFrame, side.kind, pos, m_nFrameHeadLen - got);
    else
      Report(FileDamageKind::ForeignBytes, side.kind, pos, got);
    return false;
  }
  // The search starts after the bytes already read, so a header beginning
  // within them is lost: the reader goes on from the one after it.
  uint8_t block[kSearchBlock];
  uint64_t search = pos + m_nFrameHeadLen;
  for (;;) {
    if (!ReadAt(file, search, block, kSearchBlock, &got) || got == 0) {
      Report(FileDamageKind::ForeignBytes, side.kind, pos, search - pos);
      return false;
    }
    const int32_t p = FindStartCode(block, got, kFrameHeadStartCode);
    if (p >= 0) {
      const uint64_t found = search + static_cast<uint64_t>(p);
      Report(FileDamageKind::ForeignBytes, side.kind, pos, found - pos);
      if (!ReadAt(file, found, head, m_nFrameHeadLen, &got) || got < m_nFrameHeadLen ||
          head->nStartCode != kFrameHeadStartCode) {
        Report(FileDamageKind::CutFrame, side.kind, found, m_nFrameHeadLen - got);
        return false;
      }
      *head_pos = found;
      return true;
    }
    search += got;
  }
}

TAVRO_BOOL CMP4File::ReadFrame(const ReaderSide &side, uint32_t *width, uint32_t *height,
                               uint8_t *buffer, uint32_t *length, FrameHead *head) {
  Guard lock(m_hMutex);
  if (!m_bOpen) return 0;
  if (length) *length = 0;
  platform::File &file = *side.file;

  // The next header of this reader's kind; the other kind's frames are passed
  // over by their lengths, without reading their payloads.
  uint64_t pos = file.position();
  uint64_t head_pos = 0;
  FrameHead frame;
  for (;;) {
    if (!Resynchronise(side, pos, &head_pos, &frame)) return EndReached();
    if (IsAudioFrame(frame) == side.audio) break;
    const uint64_t next = head_pos + m_nFrameHeadLen + frame.nLength;
    if (PastEnd(file, next)) {
      SeekClamped(file, next);
      return EndReached();
    }
    pos = next;
  }

  if (frame.nLength > side.payload_limit) {
    // Dropped without its payload: the next call resynchronises past it.
    Report(FileDamageKind::OversizeFrame, side.kind, head_pos, frame.nLength, &frame);
    return 0;
  }
  if (head) *head = frame;
  if (!side.audio && IsKeyFrame(frame)) {
    if (width) *width = frame.wWidth;
    if (height) *height = frame.wHeight;
  }

  const uint64_t payload = head_pos + m_nFrameHeadLen;
  uint32_t got = 0;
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
  if (with_audio && m_SysHead.nStreamType == kStreamVideoAudio) SeekClamped(m_hAudioFile, header);
  return 1;
}

void CMP4File::SyncAudioPos() {
  Guard lock(m_hMutex);
  if (!m_bOpen) return;
  SeekClamped(m_hAudioFile, m_hVideoFile.position());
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
