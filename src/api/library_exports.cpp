// The informational exports.
#include "engine/play_port.h"

using namespace tavro;

extern "C" {

TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetSdkVersion(void) { return 16; }

TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetLastError(uint32_t nPort) {
  // A bad port gives all bits set, which keeps it apart from a stored error value of 0.
  if (!ValidPort(nPort)) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(Port(nPort).nLastError.load());
}

}  // extern "C"
