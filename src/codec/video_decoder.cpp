#include "codec/video_decoder.h"

#include <cstring>

namespace tavro {

using platform::H264DecPicture;

platform::H264DecAttributes CVideoDecoder::Attributes() {
  // A 720 x 576 picture in four buffers; the decoder follows the size the
  // stream carries.
  return platform::H264DecAttributes{platform::kH264OutputYuv420Tight, 0, 45, 36, 4, 0};
}

int32_t CVideoDecoder::Create(int32_t codec_type) {
  if (codec_type == kVideoCodecH264) {
    // A decoder left by a run that never destroyed it is not leaked.
    if (m_hDecoder) platform::H264DecDestroy(m_hDecoder);
    const platform::H264DecAttributes attributes = Attributes();
    m_hDecoder = platform::H264DecCreate(&attributes);
    if (!m_hDecoder) return -1;
    m_bCreated = 1;
  }
  m_nCodecType = codec_type;
  return 0;
}

void CVideoDecoder::Destroy() {
  if (m_bCreated == 1 && m_nCodecType != kVideoCodecNone && m_hDecoder) {
    platform::H264DecDestroy(m_hDecoder);
    m_hDecoder = nullptr;
  }
}

static bool NoPictureNow(int32_t r) { return r == platform::kH264NoPicture || r == platform::kH264BadInput; }

int32_t CVideoDecoder::Decode(const uint8_t *data, int32_t length, int32_t picture_type, uint8_t *dst,
                              int32_t pitch, int32_t expected_width, int32_t expected_height) {
  m_bWrotePicture = false;
  if (m_nCodecType != kVideoCodecH264 || !m_hDecoder) return -1;
  if (length < 0) length = 0;

  int32_t result = -1;
  H264DecPicture picture{};
  int32_t r = platform::H264DecFrame(m_hDecoder, data, static_cast<uint32_t>(length), 0, &picture, 0);
  while (!NoPictureNow(r)) {
    if (r == platform::kH264Picture) {
      if (static_cast<int64_t>(picture.width) != expected_width ||
          static_cast<int64_t>(picture.height) != expected_height) {
        // The stream no longer matches the size the port has set up for:
        // start again with a fresh decoder; the pictures it still held go.
        platform::H264DecDestroy(m_hDecoder);
        const platform::H264DecAttributes attributes = Attributes();
        m_hDecoder = platform::H264DecCreate(&attributes);
        return 0;
      }
      WritePicture(picture, picture_type, dst, pitch);
      m_bWrotePicture = dst != nullptr && (picture_type == kPictureYV12 || picture_type == kPictureUYVY);
      result = 0;
    }
    r = platform::H264DecFrame(m_hDecoder, nullptr, 0, 0, &picture, 0);
  }
  return result;
}

static void CopyRows(uint8_t *dst, int64_t dst_pitch, const uint8_t *src, int64_t src_pitch, int32_t row_bytes,
                     int32_t rows) {
  if (rows <= 0 || row_bytes <= 0) return;
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(dst, src, static_cast<size_t>(row_bytes));
    dst += dst_pitch;
    src += src_pitch;
  }
}

static void WriteYV12(const H264DecPicture &p, uint8_t *dst, int32_t pitch) {
  const int32_t w = static_cast<int32_t>(p.width), h = static_cast<int32_t>(p.height);
  const int32_t cw = w >> 1, ch = h >> 1, cpitch = pitch >> 1;
  uint8_t *v_plane = dst + static_cast<int64_t>(pitch) * h;
  uint8_t *u_plane = v_plane + static_cast<int64_t>(cpitch) * ch;
  CopyRows(dst, pitch, p.y, w, w, h);
  CopyRows(v_plane, cpitch, p.v, cw, cw, ch);
  CopyRows(u_plane, cpitch, p.u, cw, cw, ch);
}

// 4:2:0 to packed 4:2:2: each chroma row serves the two picture rows it
// covers (an odd last row reuses the last chroma row).
static void WriteUYVY(const H264DecPicture &p, uint8_t *dst, int32_t pitch) {
  const int32_t w = static_cast<int32_t>(p.width), h = static_cast<int32_t>(p.height);
  const int32_t pairs = w >> 1, ch = h >> 1;
  if (pairs <= 0 || ch <= 0) return;
  for (int32_t row = 0; row < h; ++row) {
    const int32_t crow = (row >> 1) < ch ? (row >> 1) : ch - 1;
    const uint8_t *y = p.y + static_cast<int64_t>(row) * w;
    const uint8_t *u = p.u + static_cast<int64_t>(crow) * pairs;
    const uint8_t *v = p.v + static_cast<int64_t>(crow) * pairs;
    uint8_t *out = dst + static_cast<int64_t>(row) * pitch;
    for (int32_t i = 0; i < pairs; ++i) {
      out[0] = u[i];
      out[1] = y[2 * i];
      out[2] = v[i];
      out[3] = y[2 * i + 1];
      out += 4;
    }
  }
}

void CVideoDecoder::WritePicture(const H264DecPicture &picture, int32_t picture_type, uint8_t *dst, int32_t pitch) {
  if (!dst) return;
  const int64_t w = picture.width;
  // A pitch narrower than the picture would write past the destination the
  // caller sized from that pitch.
  if (picture_type == kPictureYV12 && pitch >= w) {
    WriteYV12(picture, dst, pitch);
  } else if (picture_type == kPictureUYVY && pitch >= 4 * (w >> 1)) {
    WriteUYVY(picture, dst, pitch);
  }
}

}  // namespace tavro
