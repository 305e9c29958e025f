// Position and time: each export checks its port and forwards to the engine.
#include "engine/play_port.h"
#include "engine/position_control.h"
#include "engine/sync_group_control.h"
#include "tavro_mp4play.h"

using namespace tavro;

extern "C" {

TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetFileTotalFrames(uint32_t nPort) {
  // A bad port gives 0, as in the other getters here, so the result alone does not tell it from a
  // true count of 0.
  if (!ValidPort(nPort)) return 0;
  return FileTotalFrames(Port(nPort));
}

TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetFileTime(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return FileTimeSeconds(Port(nPort));
}

TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetPlayedTimeEx(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return PlayedTimeMs(Port(nPort));
}

TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetPlayedTime(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  // The same millisecond value as GetPlayedTimeEx, cut down to whole seconds: 1999 ms gives 1 and
  // 999 ms gives 0.
  return PlayedTimeMs(Port(nPort)) / 1000;
}

TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetPlayedOSDTime(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return PlayedOsdTime(Port(nPort));
}

TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetCurrentFrameNum(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return CurrentFrameNum(Port(nPort));
}

TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetCurrentFrameRate(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return CurrentFrameRate(Port(nPort));
}

TAVRO_API float TAVRO_CALL TAVRO_MP4Play_GetPlayPos(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0.0f;
  return PlayPosition(Port(nPort));
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlayPos(uint32_t nPort, float fRelativePos) {
  if (!ValidPort(nPort)) return 0;
  // The getters above read the one port, while the three setters go through Group calls, so a seek
  // can move the ports played in step as well. The position is not clamped here.
  return GroupSetPlayPosition(Port(nPort), fRelativePos);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlayedTimeEx(uint32_t nPort, uint32_t nTime) {
  if (!ValidPort(nPort)) return 0;
  // The time is passed on unscaled. The matching getter, GetPlayedTimeEx, works in milliseconds,
  // not in the seconds of GetPlayedTime.
  return GroupSetPlayedTime(Port(nPort), nTime);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetCurrentFrameNum(uint32_t nPort,
                                                                uint32_t nFrameNum) {
  if (!ValidPort(nPort)) return 0;
  return GroupSetCurrentFrame(Port(nPort), nFrameNum);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetKeyFramePos(uint32_t nPort, uint32_t nValue,
                                                            uint32_t nType,
                                                            TavroKeyFramePos *pKeyFramePos) {
  if (!ValidPort(nPort)) return 0;
  // Neither nType nor the output pointer is checked here; both go to the engine as given, and its
  // result is returned.
  return KeyFrameBefore(Port(nPort), nValue, nType, pKeyFramePos);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetNextKeyFramePos(uint32_t nPort, uint32_t nValue,
                                                                uint32_t nType,
                                                                TavroKeyFramePos *pKeyFramePos) {
  if (!ValidPort(nPort)) return 0;
  // The same arguments as GetKeyFramePos, but the search runs the other way, to the key frame
  // after the given value.
  return KeyFrameAfter(Port(nPort), nValue, nType, pKeyFramePos);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetKeyFramePosEx(uint32_t nPort, uint32_t nValue,
                                                              uint32_t nType, uint32_t /*nUnused*/,
                                                              TavroKeyFramePos *pKeyFramePos) {
  if (!ValidPort(nPort)) return 0;
  // In spite of the name it shares with GetKeyFramePos, this looks forward, through
  // KeyFrameAfterEx. The fourth argument is accepted only to keep the signature and has no effect.
  return KeyFrameAfterEx(Port(nPort), nValue, nType, pKeyFramePos);
}

// A constant, the same for all ports, so it can be asked for before any file is opened.
TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetFileHeadLength(void) { return kSysHeadSize; }

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_GetSysHead(uint32_t nPort, void *pHead,
                                                        uint32_t *pLength) {
  if (!ValidPort(nPort)) return 0;
  // The buffer and length pointers are passed on unchecked, so how null or a short length is
  // handled is settled in CopySysHead.
  return CopySysHead(Port(nPort), pHead, pLength);
}

}  // extern "C"
