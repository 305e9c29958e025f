// Stream recording: a port's pushed bytes written to a file as they come,
// after the port's 28-byte system header. A well-formed stream so recorded
// is a recording the file reader plays.
//
// Each port has one recording file (g_hRecordFile). It is guarded by a lock
// of its own, so a recording ended on one thread while another thread feeds
// the port costs that block, never a write to a closed file.
#pragma once

#include <cstdint>

namespace tavro {

// Creates (or truncates) the file and writes the port's system header. When
// the port already records, 1 and nothing changes. 0 when the file cannot
// be created.
bool StartStreamRecording(uint32_t port, const char *path);
// Ends the port's recording, if any.
void StopStreamRecording(uint32_t port);
// Appends one pushed block while the port records; errors are not reported.
void AppendStreamRecording(uint32_t port, const void *block, uint32_t n);
bool IsStreamRecording(uint32_t port);

}  // namespace tavro
