/*
 * Writes a system header and then the pushed blocks to a file, counting bytes offered and bytes
 * written. An open file and m_bStarted are separate states: a failed write in Append closes the
 * file but leaves m_bStarted set, so later blocks raise only the offered count until Stop. The
 * public methods take m_csFile, which is not recursive, so none may call another while holding it.
 */
#include "stream/stream_recorder.h"

#include <cerrno>

namespace tavro {

bool CStreamRecorder::Start(const char *path, const SysHead &head) {
  std::lock_guard<std::mutex> lock(m_csFile);
  if (m_hRecordFile.is_open()) return true;
  if (!path) return false;
  m_tally = Tally{};
  m_bStarted = false;
  if (!m_hRecordFile.create_write(path)) return false;
  m_hRecordFile.seek(0, platform::File::Origin::Begin);
  m_tally.offered = kSysHeadSize;
  if (!m_hRecordFile.write(&head, kSysHeadSize)) {
    m_tally.error = errno != 0 ? errno : EIO;
    m_hRecordFile.close();  // no room even for the header: no recording
    return false;
  }
  m_tally.written = kSysHeadSize;
  m_bStarted = true;
  return true;
}

void CStreamRecorder::Stop() {
  std::lock_guard<std::mutex> lock(m_csFile);
  m_hRecordFile.close();
  m_bStarted = false;
}

void CStreamRecorder::Append(const void *block, uint32_t n) {
  if (!block) return;
  std::lock_guard<std::mutex> lock(m_csFile);
  if (!m_bStarted) return;
  m_tally.offered += n;
  if (!m_hRecordFile.is_open()) return;  // ended early by a failed write
  // Cleared so that an older error cannot end up in the tally; EIO stands in when the failed write
  // sets none.
  errno = 0;
  if (m_hRecordFile.write(block, n)) {
    m_tally.written += n;
    return;
  }
  m_tally.error = errno != 0 ? errno : EIO;
  // A write cut short keeps the part that reached the file.
  m_tally.written = m_hRecordFile.size();
  m_hRecordFile.close();
}

CStreamRecorder::Tally CStreamRecorder::GetTally() const {
  std::lock_guard<std::mutex> lock(m_csFile);
  Tally t = m_tally;
  t.recording = m_hRecordFile.is_open();
  return t;
}

bool CStreamRecorder::IsRecording() const {
  std::lock_guard<std::mutex> lock(m_csFile);
  return m_hRecordFile.is_open();
}

}  // namespace tavro
