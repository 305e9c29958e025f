// Finding the frames again after damage: the search for the next plausible
// header, the check that a frame's length does not run over the next
// frame, and the reader's record of what it stepped over.
//
// Recorders lose power and cards fail, so damage is the normal case for
// this reader. The rule everywhere: lose no intact frame. A search starts
// at the byte after the first byte of the last header met, never after the
// 36 bytes read where a header was expected, since the next frame may
// begin within them; and a start code counts only when the header behind
// it is plausible (see head_check.h), so one inside a payload or in the
// damaged bytes themselves does not derail the reader.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "file/head_check.h"
#include "file/mp4_file.h"
#include "file/positioned_read.h"

namespace tavro {

using Guard = std::lock_guard<platform::RecursiveMutex>;

bool CMP4File::SearchHead(platform::File &file, uint64_t from, uint64_t until,
                          const FrameHead *last, uint64_t *at, FrameHead *head) {
  uint8_t block[kResyncBlock];
  uint64_t pos = from;
  while (pos < until) {
    uint32_t got = 0;
    if (!ReadAt(file, pos, block, kResyncBlock, &got) || got < 4) return false;
    // The start code is 00 00 01 AB; its 01 is looked for first, which
    // passes over runs of zeros (preallocated or wiped space) quickly.
    for (uint32_t i = 2; i + 1 < got; ++i) {
      const void *one = std::memchr(block + i, 0x01, got - 1 - i);
      if (!one) break;
      i = static_cast<uint32_t>(static_cast<const uint8_t *>(one) - block);
      if (block[i - 2] != 0 || block[i - 1] != 0 || block[i + 1] != 0xAB) continue;
      const uint32_t start = i - 2;
      if (pos + start >= until) return false;
      FrameHead candidate;
      if (start + kFrameHeadSize <= got) {
        std::memcpy(&candidate, block + start, kFrameHeadSize);
      } else if (!ReadHeadAt(file, pos + start, &candidate)) {
        return false;  // a header cut by the end of the file
      }
      if (PlausibleHead(candidate, last)) {
        *at = pos + start;
        *head = candidate;
        return true;
      }
    }
    if (got < kResyncBlock) return false;
    // The blocks overlap by three bytes: a start code across two is found.
    pos += got - 3;
  }
  return false;
}

bool CMP4File::RunsOverNextFrame(platform::File &file, uint64_t head_pos, const FrameHead &frame,
                                 uint64_t *next_head) {
  const uint64_t end = head_pos + m_nFrameHeadLen + frame.nLength;
  uint32_t code = 0, got = 0;
  // The end of the file, or bytes not yet written there, say nothing.
  if (!ReadAt(file, end, &code, 4, &got) || got < 4 || code == kFrameHeadStartCode) return false;
  FrameHead next;
  return SearchHead(file, head_pos + 1, end, &frame, next_head, &next);
}

// Reads the frame header at pos, or, when the bytes there are none, finds
// the next plausible one from search_from on (the byte after the first
// byte of the last header this walk met, or pos + 1). False at the end of
// the file. On success the header begins at *head_pos.
bool CMP4File::Resynchronise(const ReaderSide &side, uint64_t pos, uint64_t search_from,
                             const FrameHead *last, uint64_t *head_pos, FrameHead *head) {
  platform::File &file = *side.file;
  uint32_t got = 0;
  if (!ReadAt(file, pos, head, m_nFrameHeadLen, &got) || got == 0) return false;
  const bool has_code = got >= 4 && head->nStartCode == kFrameHeadStartCode;
  if (got == m_nFrameHeadLen && has_code) {
    *head_pos = pos;
    return true;
  }
  if (got < m_nFrameHeadLen && search_from > pos) {
    // The file ends inside these bytes: a header cut short, or foreign bytes.
    if (has_code)
      Report(FileDamageKind::CutFrame, side.kind, pos, m_nFrameHeadLen - got);
    else
      Report(FileDamageKind::ForeignBytes, side.kind, pos, got);
    return false;
  }
  uint64_t found = 0;
  if (!SearchHead(file, search_from, UINT64_MAX, last, &found, head)) {
    const uint64_t size = std::max<uint64_t>(file.size(), pos);
    Report(FileDamageKind::ForeignBytes, side.kind, pos, size - pos);
    return false;
  }
  if (found < pos) {
    // The frame before ran over this one: its length is damaged, or its
    // payload cut short.
    Report(FileDamageKind::CutFrame, side.kind, search_from - 1, pos - found, last);
  } else {
    Report(FileDamageKind::ForeignBytes, side.kind, pos, found - pos);
  }
  *head_pos = found;
  return true;
}

void CMP4File::RecordIndexDamage(FileDamageKind kind, uint64_t position, uint64_t bytes,
                                 const FrameHead *head) {
  ++m_nIndexDamageCount;
  if (m_IndexDamage.size() < kMaxIndexDamage) {
    try {
      m_IndexDamage.push_back(FileDamage{kind, FileReaderKind::Index, position, bytes,
                                         head ? *head : FrameHead{}});
    } catch (const std::bad_alloc &) {
      // The count still says how many places there were.
    }
  }
  Report(kind, FileReaderKind::Index, position, bytes, head);
}

void CMP4File::ForgetReaderMemory() {
  m_VideoMemory = ReaderMemory{};
  m_AudioMemory = ReaderMemory{};
}

std::vector<FileDamage> CMP4File::IndexDamage() {
  Guard lock(m_hMutex);
  return m_IndexDamage;
}

uint32_t CMP4File::IndexDamageCount() {
  Guard lock(m_hMutex);
  return m_nIndexDamageCount;
}

}  // namespace tavro
