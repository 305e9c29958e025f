#include "stream/stream_recorder.h"

namespace tavro {

bool CStreamRecorder::Start(const char *path, const SysHead &head) {
  std::lock_guard<std::mutex> lock(m_csFile);
  if (m_hRecordFile.is_open()) return true;
  if (!path) return false;
  if (!m_hRecordFile.create_write(path)) return false;
  m_hRecordFile.seek(0, platform::File::Origin::Begin);
  if (!m_hRecordFile.write(&head, kSysHeadSize)) {
    m_hRecordFile.close();  // no room even for the header: no recording
    return false;
  }
  return true;
}

void CStreamRecorder::Stop() {
  std::lock_guard<std::mutex> lock(m_csFile);
  m_hRecordFile.close();
}

void CStreamRecorder::Append(const void *block, uint32_t n) {
  if (!block) return;
  std::lock_guard<std::mutex> lock(m_csFile);
  if (m_hRecordFile.is_open() && !m_hRecordFile.write(block, n)) m_hRecordFile.close();
}

bool CStreamRecorder::IsRecording() const {
  std::lock_guard<std::mutex> lock(m_csFile);
  return m_hRecordFile.is_open();
}

}  // namespace tavro
