// The snapshot export: the conversion itself is the renderer's part
// (video/snapshot.h).
#include "tavro_mp4play.h"
#include "video/snapshot.h"

extern "C" {

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ConvertToBmpFile(const void *pBuf, int32_t nSize,
                                                              int32_t nWidth, int32_t nHeight,
                                                              int32_t nType,
                                                              const char *sFileName) {
  return tavro::ConvertToBmpFile(pBuf, nSize, nWidth, nHeight, nType, sFileName);
}

}  // extern "C"
