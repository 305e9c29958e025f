// The live-stream exports: each checks its arguments and forwards to the
// engine's stream control.
#include "engine/play_port.h"
#include "engine/stream_control.h"
#include "tavro_mp4play.h"

using namespace tavro;

extern "C" {

// Opens a stream on a port, feeds it, closes it, and handles its source buffer, callback and open
// mode. A failed argument test returns 0 before the engine is reached, so the port is left as it
// was. Parameters whose names are commented out are accepted but have no effect.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_OpenStream(uint32_t nPort, const void *pHead,
                                                        uint32_t /*nHeadLen*/,
                                                        uint32_t /*nBufSize*/) {
  if (!pHead || !ValidPort(nPort)) return 0;
  return OpenPortStream(Port(nPort), pHead);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_OpenStreamEx(uint32_t nPort, const void *pHead,
                                                          uint32_t nHeadLen,
                                                          uint32_t /*nBufSize*/,
                                                          TAVRO_BOOL bSpeedCtrl) {
  if (!ValidPort(nPort)) return 0;
  // Unlike OpenStream, this call does not turn away a null pHead; the pointer goes on with its
  // length and the speed flag, and OpenPortStreamEx decides.
  return OpenPortStreamEx(Port(nPort), pHead, nHeadLen, bSpeedCtrl);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_InputData(uint32_t nPort, const void *pBuf,
                                                       uint32_t nSize) {
  if (!ValidPort(nPort) || !pBuf) return 0;
  // Only the pointer is tested here, so a block with nSize 0 still reaches the engine.
  return InputStreamBlock(Port(nPort), pBuf, nSize);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_InputDataEx(uint32_t nPort, const void *pBuf,
                                                         uint32_t nSize) {
  if (!ValidPort(nPort) || !pBuf) return 0;
  return InputStreamFrame(Port(nPort), pBuf, nSize);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_CloseStream(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return ClosePortStream(Port(nPort));
}

TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetSourceBufferRemain(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  // The 0 for a bad port looks the same to the caller as a remainder of 0.
  return SourceBufferRemain(Port(nPort));
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ResetSourceBuffer(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return ResetSourceBuffer(Port(nPort));
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetSourceBufCallBack(uint32_t nPort,
                                                                  uint32_t /*nThreshold*/,
                                                                  TavroSourceBufCallBack fn,
                                                                  TAVRO_USER nUser,
                                                                  TAVRO_USER nUser2) {
  if (!ValidPort(nPort)) return 0;
  // The threshold is not passed on, so it cannot influence when fn is called.
  return SetSourceBufferCallBack(Port(nPort), fn, nUser, nUser2);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ResetSourceBufFlag(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  // Resetting the flag means arming the source buffer callback.
  return ArmSourceBufferCallBack(Port(nPort));
}

TAVRO_API int32_t TAVRO_CALL TAVRO_MP4Play_GetStreamOpenMode(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return StreamOpenMode(Port(nPort));
}

TAVRO_API int32_t TAVRO_CALL TAVRO_MP4Play_SetStreamOpenMode(uint32_t nPort, int32_t nMode) {
  if (!ValidPort(nPort)) return 0;
  return SetStreamOpenMode(Port(nPort), nMode);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlayerBufNumber(uint32_t nPort,
                                                                uint32_t /*nNum*/) {
  // The number is not stored or forwarded; a result of 1 says only that the port number is valid.
  return ValidPort(nPort) ? 1 : 0;
}

}  // extern "C"
