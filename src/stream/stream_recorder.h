// Stream recording: a port's pushed bytes written to a file as they come,
// after the port's 28-byte system header. A well-formed stream so recorded
// is a recording the file reader plays.
//
// Each port has one recorder (its recording file). The file is guarded by a
// lock of its own, so a recording ended on one thread while another thread
// feeds the port costs that block, never a write to a closed file.
#pragma once

#include <cstdint>
#include <mutex>

#include "file/format.h"
#include "platform/file.h"
#include "stream/buffer.h"

namespace tavro {

// Whether a block offered to the source buffer belongs in the recording.
// Blocks the buffer took in are recorded byte for byte, whatever the parser
// made of them. A block the caller is told to offer again (no room, or no
// memory for a payload) is not: the recording would hold it twice.
inline bool RecordsBlock(InputResult r) {
  return r == InputResult::kAccepted || r == InputResult::kIgnored;
}

class CStreamRecorder {
 public:
  CStreamRecorder() = default;
  virtual ~CStreamRecorder() = default;
  CStreamRecorder(const CStreamRecorder &) = delete;
  CStreamRecorder &operator=(const CStreamRecorder &) = delete;

  // Creates (or truncates) the file and writes the system header the caller
  // hands in (the port's). While a recording runs, true and nothing
  // changes. False when the name is null or the file cannot be created or
  // written.
  bool Start(const char *path, const SysHead &head);
  // Ends the recording, if any.
  void Stop();
  // Appends one pushed block while recording. A write that fails (a full
  // disk) ends the recording there: what was written stays a prefix of the
  // stream, never a stream with a hole where space ran out for a while.
  // The blocks pushed after it, until Stop, still count as offered.
  void Append(const void *block, uint32_t n);
  bool IsRecording() const;

  // What became of the bytes of the running or last recording, kept from
  // its Start until the next one.
  struct Tally {
    uint64_t offered = 0;  // system header and blocks handed in
    uint64_t written = 0;  // of those, in the file
    int32_t error = 0;     // errno of the write that ended it early, else 0
    bool recording = false;
  };
  Tally GetTally() const;

 private:
  mutable std::mutex m_csFile;
  platform::File m_hRecordFile;  // under m_csFile, as the rest
  Tally m_tally;
  // Started and not stopped, though a failed write may have closed the file.
  bool m_bStarted = false;
};

}  // namespace tavro
