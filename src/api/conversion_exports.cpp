// The picture conversion export: the conversion is the engine's
// (engine/picture_conversion.h).
#include "engine/picture_conversion.h"
#include "tavro_mp4play.h"

extern "C" {

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_ConvertToRGB24(const uint8_t *pYV12, int32_t nWidth,
                                                            int32_t nHeight, uint8_t *pOut,
                                                            int32_t nOutStride) {
  return tavro::ConvertToRgb24(pYV12, nWidth, nHeight, pOut, nOutStride);
}

}  // extern "C"
