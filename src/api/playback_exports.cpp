// Playback control: each export checks its arguments and forwards to the
// engine, through the group of ports played in step that the port is in.
#include "engine/play_port.h"
#include "engine/playback_control.h"
#include "engine/sync_group_control.h"
#include "tavro_mp4play.h"

using namespace tavro;

extern "C" {

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_OpenFile(uint32_t nPort, const char *sFileName) {
  if (!ValidPort(nPort)) return 0;
  // The name is passed on as given; only the port number is checked here.
  return OpenPortFile(Port(nPort), sFileName);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_CloseFile(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return ClosePortFile(Port(nPort));
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Play(uint32_t nPort, TAVRO_HWND hWnd) {
  if (!ValidPort(nPort)) return 0;
  // Play, pause, speed and stepping use the Group calls, so one port's request can act on the
  // ports played in step with it.
  return GroupPlay(Port(nPort), hWnd);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Stop(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  // Unlike Play and Pause, this calls the engine for the one port directly, not through a Group
  // call. CloseFile and FastBack do the same.
  return StopPlay(Port(nPort));
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Pause(uint32_t nPort, TAVRO_BOOL bPause) {
  if (!ValidPort(nPort)) return 0;
  return GroupPause(Port(nPort), bPause);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Fast(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return GroupSpeedUp(Port(nPort));
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_Slow(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return GroupSlowDown(Port(nPort));
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_OneByOne(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return GroupStep(Port(nPort));
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_OneByOneBack(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return GroupStepBack(Port(nPort));
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_FastBack(uint32_t nPort, TAVRO_HWND hWnd,
                                                      TAVRO_BOOL bQuick,
                                                      TavroFastBackEndCallBack fnEnd) {
  if (!ValidPort(nPort)) return 0;
  return StartFastBack(Port(nPort), hWnd, bQuick, fnEnd);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlaySpeed(uint32_t nPort, int32_t nSpeed) {
  if (!ValidPort(nPort)) return 0;
  // The speed is not limited here; the caller gets GroupSetSpeed's own result.
  return GroupSetSpeed(Port(nPort), nSpeed);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetPlaySpeed(uint32_t nPort, int32_t *pSpeed) {
  // The port is tested first because Port(nPort) may only be used with a valid number; on failure
  // *pSpeed is left untouched.
  if (!ValidPort(nPort) || !pSpeed) return 0;
  *pSpeed = Port(nPort).nSpeed.load();
  return 1;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ThrowBFrameNum(uint32_t nPort, int32_t nNum) {
  if (!ValidPort(nPort)) return 0;
  // The number is stored on this port alone, with no range check and no Group call.
  Port(nPort).nThrowBFrame = nNum;
  return 1;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_AutoSync(TAVRO_BOOL bOn) {
  // The switch belongs to the library as a whole, so no port is named or checked.
  Library().bAutoSync = bOn;
  // The result echoes the argument: AutoSync(0) stores the setting and returns 0, so 0 does not
  // mean failure here.
  return bOn;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_StopVideoAnalysis(uint32_t nPort, TAVRO_BOOL) {
  // The flag is ignored and no state changes. The result tells only whether the port number is
  // valid.
  return ValidPort(nPort) ? 1 : 0;
}

}  // extern "C"
