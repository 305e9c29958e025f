// The live-stream exports: they manage the port's open state and system
// header and hand blocks and settings to the port's CBuffer.
#include <algorithm>
#include <cstring>

#include "engine/play_port.h"
#include "stream/buffer.h"
#include "tavro_mp4play.h"

using namespace tavro;

namespace {

void OpenBuffer(PlayPort &p) {
  p.buffer.SetCapacity(kSourceBufferCapacity);
  p.buffer.Open();
}

}  // namespace

extern "C" {

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_OpenStream(uint32_t nPort, const void *pHead,
                                                        uint32_t /*nHeadLen*/,
                                                        uint32_t /*nBufSize*/) {
  if (!pHead || !ValidPort(nPort)) return 0;
  TAVRO_MP4Play_CloseStream(nPort);
  PlayPort &p = Port(nPort);
  SysHead head;
  std::memcpy(&head, pHead, kSysHeadSize);
  p.sysHead.set(head);
  if (head.nStartCode != kSysHeadStartCode) return 0;
  OpenBuffer(p);
  p.bOpened = 1;
  return 1;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_OpenStreamEx(uint32_t nPort, const void *pHead,
                                                          uint32_t nHeadLen,
                                                          uint32_t /*nBufSize*/,
                                                          TAVRO_BOOL bSpeedCtrl) {
  if (!ValidPort(nPort)) return 0;
  TAVRO_MP4Play_CloseStream(nPort);
  PlayPort &p = Port(nPort);
  SysHead head = p.sysHead.get();
  if (pHead) std::memcpy(&head, pHead, std::min<uint32_t>(nHeadLen, kSysHeadSize));
  head.nStreamType = kStreamVideoAudio;
  p.sysHead.set(head);
  OpenBuffer(p);
  p.bOpened = 1;
  p.bSpeedCtrl = bSpeedCtrl;
  return 1;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_InputData(uint32_t nPort, const void *pBuf,
                                                       uint32_t nSize) {
  if (!ValidPort(nPort) || !pBuf) return 0;
  PlayPort &p = Port(nPort);
  if (!p.bOpened) return 0;
  const InputResult r = p.buffer.Feed(static_cast<const uint8_t *>(pBuf), nSize);
  if (RecordsBlock(r)) p.recorder.Append(pBuf, nSize);
  return InputResultValue(r);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_InputDataEx(uint32_t nPort, const void *pBuf,
                                                         uint32_t nSize) {
  if (!ValidPort(nPort) || !pBuf) return 0;
  PlayPort &p = Port(nPort);
  if (!p.bOpened) return 0;
  const InputResult r = p.buffer.FeedFrame(static_cast<const uint8_t *>(pBuf), nSize);
  if (RecordsBlock(r)) p.recorder.Append(pBuf, nSize);
  return InputResultValue(r);
}

// The play and sound threads keep running: while the buffer is closed they
// get no frames and wait.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_CloseStream(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  PlayPort &p = Port(nPort);
  if (!p.bOpened) return 0;
  p.bOpened = 0;
  p.buffer.Close();
  p.recorder.Stop();
  return 1;
}

TAVRO_API uint32_t TAVRO_CALL TAVRO_MP4Play_GetSourceBufferRemain(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  PlayPort &p = Port(nPort);
  if (!p.bOpened || !p.buffer.IsOpen()) return 0;
  const int32_t queued = p.buffer.GetQueuedBytes();
  return queued < 0 ? 0 : static_cast<uint32_t>(queued);
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ResetSourceBuffer(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  PlayPort &p = Port(nPort);
  if (!p.bOpened || !p.buffer.IsOpen()) return 0;
  p.buffer.ResetVideo();
  p.buffer.ResetAudio();
  return 1;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetSourceBufCallBack(uint32_t nPort,
                                                                  uint32_t /*nThreshold*/,
                                                                  TavroSourceBufCallBack fn,
                                                                  TAVRO_USER nUser,
                                                                  TAVRO_USER nUser2) {
  if (!ValidPort(nPort)) return 0;
  Port(nPort).buffer.SetSourceBufCallBack(static_cast<int32_t>(nPort), fn, nUser, nUser2,
                                          kSourceBufferCapacity);
  return 1;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ResetSourceBufFlag(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  Port(nPort).buffer.ArmCallbackIfOpen();
  return 1;
}

TAVRO_API int32_t TAVRO_CALL TAVRO_MP4Play_GetStreamOpenMode(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return Port(nPort).nOpenMode;
}

TAVRO_API int32_t TAVRO_CALL TAVRO_MP4Play_SetStreamOpenMode(uint32_t nPort, int32_t nMode) {
  if (!ValidPort(nPort)) return 0;
  Port(nPort).nOpenMode = nMode;
  return nMode;
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetPlayerBufNumber(uint32_t nPort,
                                                                uint32_t /*nNum*/) {
  return ValidPort(nPort) ? 1 : 0;
}

}  // extern "C"
