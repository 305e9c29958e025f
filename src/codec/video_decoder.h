// A port's video decoder: it owns the port's H.264 decoder for one run of
// the play thread and writes each picture that comes out into the caller's
// picture surface or buffer.
#pragma once

#include <cstdint>

#include "platform/h264dec.h"

namespace tavro {

// Picture type codes of a destination.
inline constexpr int32_t kPictureYV12 = 4;         // Y plane, then V, then U
inline constexpr int32_t kPictureUYVY = 16;        // packed U Y V Y
inline constexpr int32_t kPictureRGB32 = 64;       // 32-bit rows (snapshots only)
inline constexpr int32_t kPictureDecodeOnly = 0x4000;

inline constexpr int32_t kVideoCodecNone = 0;
inline constexpr int32_t kVideoCodecH264 = 1;

class CVideoDecoder {
 public:
  CVideoDecoder() = default;
  virtual ~CVideoDecoder() = default;  // the decoder is released by Destroy, not here
  CVideoDecoder(const CVideoDecoder &) = delete;
  CVideoDecoder &operator=(const CVideoDecoder &) = delete;

  // 0, or -1 when the H.264 decoder cannot be made. Another codec type is
  // only recorded.
  int32_t Create(int32_t codec_type);

  // Feeds one frame's payload and writes every picture that comes out to
  // dst (none when dst is null or the type is not one that is written).
  // 0 when a picture came out, or after a restart for a size other than the
  // expected one (nothing is written then); -1 otherwise.
  int32_t Decode(const uint8_t *data, int32_t length, int32_t picture_type, uint8_t *dst, int32_t pitch,
                 int32_t expected_width, int32_t expected_height);

  void Destroy();

  // For YV12 (4), pitch P and height H: Y at 0, V at P * H with pitch P / 2,
  // U after the H / 2 rows of V. For UYVY (16): H rows of P bytes, each
  // chroma row of the picture serving two picture rows. Only the picture's
  // width is written in each row.
  static void WritePicture(const platform::H264DecPicture &picture, int32_t picture_type, uint8_t *dst,
                           int32_t pitch);

  // Whether the last Decode wrote a picture to its destination (a 0 after
  // a restart for another size writes none).
  bool wrote_picture() const { return m_bWrotePicture; }

  int32_t codec_type() const { return m_nCodecType; }
  bool has_decoder() const { return m_hDecoder != nullptr; }

 private:
  static platform::H264DecAttributes Attributes();

  int32_t m_nCodecType = kVideoCodecH264;
  platform::H264DecHandle m_hDecoder = nullptr;
  int32_t m_bCreated = 0;
  bool m_bWrotePicture = false;
};

}  // namespace tavro
