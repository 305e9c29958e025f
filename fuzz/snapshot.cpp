// The snapshot converter on pictures of arbitrary declared size and
// dimensions. The first 8 bytes give the declared size (capped at the bytes
// that follow, as a caller's buffer would be), width, height and type; the
// rest is the picture.
#include <cstdint>
#include <cstring>

#include "tavro_mp4play.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  uint16_t declared, width, height, type_pick;
  memcpy(&declared, data, 2);
  memcpy(&width, data + 2, 2);
  memcpy(&height, data + 4, 2);
  memcpy(&type_pick, data + 6, 2);
  const uint8_t *picture = data + 8;
  const size_t available = size - 8;
  const int32_t picture_size =
      static_cast<int32_t>(declared * 16u < available ? declared * 16u : available);
  static const int32_t kTypes[] = {TAVRO_PICTYPE_YV12, TAVRO_PICTYPE_UYVY, TAVRO_PICTYPE_RGB32, 1};
  const int32_t type = kTypes[type_pick % 4];
  // Signed dimensions reach the negative and odd cases too.
  TAVRO_MP4Play_ConvertToBmpFile(picture, picture_size, static_cast<int16_t>(width),
                                 static_cast<int16_t>(height), type, "/dev/null");
  return 0;
}
