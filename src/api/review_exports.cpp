// Incident review: the recorder's clock, play direction and ports played in
// step. Each export checks its port and forwards to the engine.
#include "engine/clock_control.h"
#include "engine/direction_control.h"
#include "engine/play_port.h"
#include "engine/sync_group_control.h"
#include "tavro_mp4play.h"

using namespace tavro;

extern "C" {

// Sets and reads a port's played clock, play direction and sync group, and reads its sync clock.
// The port number is tested before Port() turns it into a reference; past that test the engine's
// own result is returned unchanged. Clock and direction are set through Group functions, while the
// getters and SetSyncGroup work from the port alone. On a bad port a getter returns before its
// output pointers are used, so the caller's variables keep their old values.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlayedClock(uint32_t nPort, uint32_t nSecond,
                                                            uint32_t nMicrosecond) {
  if (!ValidPort(nPort)) return 0;
  return GroupSetPlayedClock(Port(nPort), nSecond, nMicrosecond);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetPlayedClock(uint32_t nPort, uint32_t *pSecond,
                                                            uint32_t *pMicrosecond) {
  if (!ValidPort(nPort)) return 0;
  return GetPlayedClock(Port(nPort), pSecond, pMicrosecond);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlayDirection(uint32_t nPort, int32_t nDirection) {
  if (!ValidPort(nPort)) return 0;
  // The direction value goes on unchecked; which values count is decided in GroupSetDirection.
  return GroupSetDirection(Port(nPort), nDirection);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetPlayDirection(uint32_t nPort, int32_t *pDirection) {
  if (!ValidPort(nPort)) return 0;
  return GetPlayDirection(Port(nPort), pDirection);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetSyncGroup(uint32_t nPort, int32_t nGroup) {
  if (!ValidPort(nPort)) return 0;
  return SetSyncGroup(Port(nPort), nGroup);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetSyncGroup(uint32_t nPort, int32_t *pGroup) {
  if (!ValidPort(nPort)) return 0;
  return GetSyncGroup(Port(nPort), pGroup);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetSyncClock(uint32_t nPort, uint32_t *pSecond,
                                                          uint32_t *pMicrosecond) {
  if (!ValidPort(nPort)) return 0;
  return GetSyncClock(Port(nPort), pSecond, pMicrosecond);
}

}  // extern "C"
