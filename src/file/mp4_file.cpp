// Opening a recording: the checks, the system header search, the key-frame
// probe, the totals from the file's tail and the key-frame index.
#include "file/mp4_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "file/head_check.h"
#include "file/positioned_read.h"

namespace tavro {

using Guard = std::lock_guard<platform::RecursiveMutex>;

CMP4File::CMP4File()
    : m_nHeadLen(kSysHeadSize),
      m_nFrameHeadLen(kFrameHeadSize),
      m_pFileRefCallBack(nullptr),
      m_nFileRefUser(0),
      m_nPort(0),
      m_bOpen(0),
      m_bIndexed(0),
      m_nKeyCount(0),
      m_KeyIndex{},
      m_nTotalFrames(0),
      m_nTotalTime(0),
      m_FirstHead{},
      m_SysHead{},
      m_hEndWnd(0),
      m_nEndMsg(0),
      m_bEndPosted(0),
      m_nFileSize(0) {}

CMP4File::~CMP4File() = default;

void CMP4File::SetFileRefCallBack(TavroFileRefCallBack callback, TAVRO_USER user) {
  Guard lock(m_hMutex);
  m_pFileRefCallBack = callback;
  m_nFileRefUser = user;
}

void CMP4File::SetFileEndMsg(TAVRO_HWND window, uint32_t message) {
  Guard lock(m_hMutex);
  m_hEndWnd = window;
  m_nEndMsg = message;
}

void CMP4File::SetDamageHook(FileDamageHook hook, void *user) {
  Guard lock(m_hMutex);
  m_pDamageHook = hook;
  m_pDamageUser = user;
}

void CMP4File::Report(FileDamageKind kind, FileReaderKind reader, uint64_t position,
                      uint64_t bytes, const FrameHead *head) {
  if (!m_pDamageHook) return;
  FileDamage damage{kind, reader, position, bytes, head ? *head : FrameHead{}};
  m_pDamageHook(damage, m_pDamageUser);
}

void CMP4File::ClearIndexAndTotals() {
  m_bIndexed = 0;
  m_nKeyCount = 0;
  m_nTotalFrames = 0;
  m_nTotalTime = 0;
  m_FirstHead = FrameHead{};
  m_bEndPosted = 0;
  m_nDataStart = 0;
  m_nSysHeadEnd = 0;
  ForgetReaderMemory();
  m_nIndexDamageCount = 0;
  std::vector<FileDamage>().swap(m_IndexDamage);
  // The memory goes back with the entries.
  std::vector<KeyFramePos>().swap(m_KeyIndex);
}

TAVRO_BOOL CMP4File::Open(const char *name, uint32_t port) {
  Guard lock(m_hMutex);
  if (m_bOpen) return 1;
  m_nPort = port;
  ClearIndexAndTotals();

  if (!name || !m_hVideoFile.open_read(name)) return FailOpen();
  // The size in full: a file of 4 GiB or more must not pass as its low
  // 32 bits.
  const uint64_t size = m_hVideoFile.size();
  if (size < kMinFileSize || size > kMaxFileSize) return FailOpen();
  m_nFileSize = static_cast<uint32_t>(size);

  uint64_t data_start = 0;
  if (!FindSysHead(&data_start)) return FailOpen();
  m_nSysHeadEnd = static_cast<uint32_t>(data_start);

  const ProbeResult probe = ProbeKeyFrames(data_start);
  if (probe.key_frames >= 1) data_start = probe.first_key_pos;
  m_nDataStart = static_cast<uint32_t>(data_start);
  if (probe.key_frames < 2) {
    if (!m_hAudioFile.open_read(name)) return FailOpen();
    OpenShort(data_start);
    return 1;
  }

  if (!m_hAudioFile.open_read(name) || !m_hIndexFile.open_read(name)) return FailOpen();
  SeekClamped(m_hVideoFile, data_start);
  SeekClamped(m_hAudioFile, data_start);
  m_nTotalFrames = 500;  // provisional, until the tail has been read
  if (!ScanFirstLast(data_start) || m_nTotalFrames == 0) return FailOpen();

  if (!BuildIndex(data_start)) return FailOpen();
  // The index starts at the first key frame; an empty one means the file
  // changed under the reader since the probe.
  if (m_nKeyCount == 0) return FailOpen();
  SeekClamped(m_hVideoFile, data_start);
  SeekClamped(m_hAudioFile, data_start);

  m_bIndexed = 1;
  m_bOpen = 1;
  CallFileRefCallBack();
  return 1;
}

TAVRO_BOOL CMP4File::FailOpen() {
  m_hVideoFile.close();
  m_hAudioFile.close();
  m_hIndexFile.close();
  m_bOpen = 0;
  ClearIndexAndTotals();
  return 0;
}

void CMP4File::CallFileRefCallBack() {
  // Called with the lock held: the port's other users of the reader wait
  // until the caller has seen the index.
  if (m_pFileRefCallBack) m_pFileRefCallBack(m_nPort, m_nFileRefUser);
}

bool CMP4File::FindSysHead(uint64_t *data_start) {
  // Non-overlapping blocks: a code straddling two blocks, or starting in a
  // block's last four bytes, is not found. Recorders write the header at
  // byte 0, where this never matters.
  uint8_t block[kSearchBlock];
  uint64_t pos = 0;
  for (;;) {
    uint32_t got = 0;
    if (!ReadAt(m_hVideoFile, pos, block, kSearchBlock, &got) || got == 0) return false;
    const int32_t p = FindStartCode(block, got, kSysHeadStartCode);
    if (p >= 0) {
      pos += static_cast<uint64_t>(p);
      break;
    }
    pos += got;
  }
  uint32_t got = 0;
  if (!ReadAt(m_hVideoFile, pos, &m_SysHead, m_nHeadLen, &got) || got < m_nHeadLen) return false;
  *data_start = pos + m_nHeadLen;
  return true;
}

bool CMP4File::ReadHeadAt(platform::File &file, uint64_t pos, FrameHead *head) {
  uint32_t got = 0;
  return ReadAt(file, pos, head, m_nFrameHeadLen, &got) && got == m_nFrameHeadLen;
}

// Walks the first frames by their start codes until a second key frame shows
// that the file can be indexed. A file with fewer than two key frames gets
// its totals here, from the last whole header the walk read.
CMP4File::ProbeResult CMP4File::ProbeKeyFrames(uint64_t data_start) {
  ProbeResult result;
  FrameHead first{};  // first key frame
  // The last header read and the one before it, with their positions.
  FrameHead last{}, before{};
  uint64_t last_pos = 0, before_pos = 0;
  bool have_last = false, have_before = false;
  // The header the totals count to, when the walk ends.
  const FrameHead *end_head = nullptr;
  uint64_t end_pos = 0;

  uint8_t block[kSearchBlock];
  uint64_t search = data_start;
  for (;;) {
    uint32_t got = 0;
    if (!ReadAt(m_hVideoFile, search, block, kSearchBlock, &got) || got == 0) {
      if (have_last) end_head = &last, end_pos = last_pos;
      break;
    }
    const int32_t p = FindStartCode(block, got, kFrameHeadStartCode);
    if (p < 0) {
      search += got;
      continue;
    }
    const uint64_t q = search + static_cast<uint64_t>(p);
    FrameHead head;
    if (!ReadHeadAt(m_hVideoFile, q, &head)) {
      // A header cut by the end of the file: count to the last whole one.
      if (have_last) end_head = &last, end_pos = last_pos;
      break;
    }
    before = last, before_pos = last_pos, have_before = have_last;
    last = head, last_pos = q, have_last = true;
    if (IsKeyFrame(head)) {
      if (++result.key_frames == 1) {
        first = head;
        result.first_key_pos = q;
      } else {
        return result;  // two key frames: the file gets a full index
      }
    }
    // The search resumes nLength bytes after the header's start, which is
    // 36 bytes before the next header: its start code is found there. A
    // zero length must still move on, or the walk would find this header
    // again forever.
    const uint64_t next = q + std::max<uint64_t>(head.nLength, 1);
    if (next > m_nFileSize) {
      // This frame runs past the end: count to the header before it.
      if (have_before) end_head = &before, end_pos = before_pos;
      break;
    }
    search = next;
  }

  // The first key frame found is the reference of a short open, as of a
  // full one. Totals count from it to a header at or after it; without
  // such a pair there is nothing to count and the totals stay 0.
  m_FirstHead = first;
  if (result.key_frames == 1 && end_head && end_pos >= result.first_key_pos) {
    m_nTotalFrames = FrameIndex(*end_head, first);
    m_nTotalTime = FrameTimeDiff(*end_head, first);
  }
  return result;
}

void CMP4File::OpenShort(uint64_t data_start) {
  SeekClamped(m_hVideoFile, data_start);
  SeekClamped(m_hAudioFile, data_start);
  // A placeholder index of zero entries: lookups answer with frame index 0,
  // time 0 and file position 0, and seeks go back to the start of the file.
  // The entries are zeros without being stored (KeyEntry).
  m_KeyIndex.clear();
  m_nKeyCount = static_cast<int32_t>(kShortOpenKeyFrames);
  m_bIndexed = 1;
  m_bOpen = 1;
  CallFileRefCallBack();
}

// Reads the first key frame's header and finds the file's last frame in its
// tail, without walking the whole file.
bool CMP4File::ScanFirstLast(uint64_t data_start) {
  const uint32_t type = m_SysHead.nStreamType;
  if (type != kStreamVideo && type != kStreamAudio && type != kStreamVideoAudio) {
    m_nTotalFrames = 0;
    return false;
  }
  if (!ReadHeadAt(m_hVideoFile, data_start, &m_FirstHead)) return false;

  const uint32_t buffer_size = std::min(m_nFileSize, kTailScanBytes);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[buffer_size]);
  if (!buffer) return false;
  const uint32_t tail_size =
      type == kStreamAudio ? std::min(buffer_size, kAudioTailScanBytes) : buffer_size;
  uint32_t got = 0;
  if (!ReadAt(m_hVideoFile, uint64_t{m_nFileSize} - tail_size, buffer.get(), tail_size, &got))
    return false;

  // Audio-only files count every frame; the others count video frames.
  const bool count_audio = type == kStreamAudio;
  FrameHead last{};
  bool have_last = false;
  uint64_t walk = 0;
  while (walk < got) {
    const int32_t p = FindStartCode(buffer.get() + walk, static_cast<uint32_t>(got - walk),
                                    kFrameHeadStartCode);
    if (p < 0) break;
    const uint64_t at = walk + static_cast<uint64_t>(p);
    if (at + m_nFrameHeadLen > got) break;
    FrameHead head;
    std::memcpy(&head, buffer.get() + at, sizeof head);
    if (count_audio || !IsAudioFrame(head)) {
      last = head;
      have_last = true;
    }
    const uint64_t next = at + m_nFrameHeadLen + head.nLength;
    if (next >= got) break;
    walk = next;
  }
  // Without a last header the totals would be made up: the open fails.
  if (!have_last) return false;
  m_nTotalFrames = FrameIndex(last, m_FirstHead);
  m_nTotalTime = FrameTimeDiff(last, m_FirstHead);
  return true;
}

// Walks the frames from the first key frame by their lengths, on a handle of
// its own, reading only headers. Where no header follows a payload, or a
// length runs past the end with frames after it, the walk searches on as
// the readers do (mp4_file_resync.cpp) and records what it stepped over,
// so the index covers every intact frame however damaged the file.
bool CMP4File::BuildIndex(uint64_t data_start) {
  uint64_t pos = data_start;
  // Asked anew only when the walk reaches it: a file still being written
  // grows meanwhile.
  uint64_t known_size = m_hIndexFile.size();
  // The last plausible header met and where it began.
  FrameHead last{};
  uint64_t last_pos = 0;
  bool have_last = false;
  // The last header the totals count (video frames, or every frame of a
  // sound-only file), when damage makes them come from this walk.
  FrameHead counted{};
  bool have_counted = false;
  const bool count_audio = m_SysHead.nStreamType == kStreamAudio;
  for (;;) {
    FrameHead head;
    if (!ReadHeadAt(m_hIndexFile, pos, &head)) break;
    if (head.nStartCode != kFrameHeadStartCode) {
      uint64_t found = 0;
      const uint64_t from = have_last && last_pos < pos ? last_pos + 1 : pos + 1;
      if (!SearchHead(m_hIndexFile, from, UINT64_MAX, have_last ? &last : nullptr, &found,
                      &head)) {
        RecordIndexDamage(FileDamageKind::IndexStopped, pos,
                          known_size > pos ? known_size - pos : 0);
        break;
      }
      if (found < pos)
        RecordIndexDamage(FileDamageKind::CutFrame, last_pos, pos - found, &last);
      else
        RecordIndexDamage(FileDamageKind::ForeignBytes, pos, found - pos);
      pos = found;
      if (pos + m_nFrameHeadLen > kLastReachablePosition) break;
    }
    if (m_KeyIndex.size() == kMaxKeyFrames) break;
    const uint64_t payload = pos + m_nFrameHeadLen;
    uint64_t next = payload + head.nLength;
    if (next > known_size) known_size = m_hIndexFile.size();
    uint64_t found = 0;
    FrameHead found_head;
    if (next > known_size &&
        SearchHead(m_hIndexFile, pos + 1, UINT64_MAX, have_last ? &last : nullptr, &found,
                   &found_head)) {
      // A length past the end, with frames after it: a damaged header,
      // whose frame is not indexed.
      const bool oversize =
          head.nLength > (IsAudioFrame(head) ? kMaxAudioPayload : kMaxVideoPayload);
      RecordIndexDamage(oversize ? FileDamageKind::OversizeFrame : FileDamageKind::CutFrame, pos,
                        oversize ? head.nLength : next - found, &head);
      pos = found;
      continue;
    }
    // Whole, but over what the readers deliver: they drop it, and the
    // index says so in the same words.
    if (head.nLength > (IsAudioFrame(head) ? kMaxAudioPayload : kMaxVideoPayload))
      RecordIndexDamage(FileDamageKind::OversizeFrame, pos, head.nLength, &head);
    if (IsKeyFrame(head)) {
      try {
        m_KeyIndex.push_back(KeyFramePos{FrameIndex(head, m_FirstHead),
                                         FrameTimeDiff(head, m_FirstHead),
                                         static_cast<uint32_t>(payload)});
      } catch (const std::bad_alloc &) {
        return false;
      }
    }
    if (PlausibleHead(head, nullptr)) {
      last = head, last_pos = pos, have_last = true;
      if (count_audio || !IsAudioFrame(head)) counted = head, have_counted = true;
    }
    if (next >= known_size) break;
    // Entries hold 32-bit positions: stop where they could not.
    if (next + m_nFrameHeadLen > kLastReachablePosition) break;
    pos = next;
  }
  m_nKeyCount = static_cast<int32_t>(m_KeyIndex.size());
  // The tail scan counts from the first header it finds in the file's
  // last bytes and stops at damage there; a walk that met damage knows the
  // last frame better.
  if (m_nIndexDamageCount > 0 && have_counted) {
    m_nTotalFrames = FrameIndex(counted, m_FirstHead);
    m_nTotalTime = FrameTimeDiff(counted, m_FirstHead);
  }
  return true;
}

TAVRO_BOOL CMP4File::Close() {
  Guard lock(m_hMutex);
  m_bOpen = 0;
  m_hVideoFile.close();
  m_hAudioFile.close();
  m_hIndexFile.close();
  ClearIndexAndTotals();
  return 1;
}

TAVRO_BOOL CMP4File::GetSysHead(void *dest) {
  Guard lock(m_hMutex);
  if (!m_bOpen || !dest) return 0;
  std::memcpy(dest, &m_SysHead, sizeof m_SysHead);
  return 1;
}

bool CMP4File::IsOpen() {
  Guard lock(m_hMutex);
  return m_bOpen != 0;
}
bool CMP4File::IsIndexed() {
  Guard lock(m_hMutex);
  return m_bIndexed != 0;
}
uint32_t CMP4File::TotalFrames() {
  Guard lock(m_hMutex);
  return m_nTotalFrames;
}
uint32_t CMP4File::TotalTime() {
  Guard lock(m_hMutex);
  return m_nTotalTime;
}
FrameHead CMP4File::FirstHead() {
  Guard lock(m_hMutex);
  return m_FirstHead;
}
SysHead CMP4File::SystemHead() {
  Guard lock(m_hMutex);
  return m_SysHead;
}
uint32_t CMP4File::FileSize() {
  Guard lock(m_hMutex);
  return m_nFileSize;
}
uint32_t CMP4File::KeyFrameCount() {
  Guard lock(m_hMutex);
  return m_nKeyCount > 0 ? static_cast<uint32_t>(m_nKeyCount) : 0;
}
bool CMP4File::KeyFrameAt(uint32_t i, KeyFramePos *out) {
  Guard lock(m_hMutex);
  if (!out || m_nKeyCount <= 0 || i >= static_cast<uint32_t>(m_nKeyCount)) return false;
  *out = KeyEntry(i);
  return true;
}
bool CMP4File::EndPosted() {
  Guard lock(m_hMutex);
  return m_bEndPosted != 0;
}
uint32_t CMP4File::VideoReadPosition() {
  Guard lock(m_hMutex);
  return m_hVideoFile.position();
}
uint32_t CMP4File::AudioReadPosition() {
  Guard lock(m_hMutex);
  return m_hAudioFile.position();
}

}  // namespace tavro
