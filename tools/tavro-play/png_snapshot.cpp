/*
 * Turns one raw picture into an image file. WriteSnapshot picks the format: BMP goes to the
 * library, PNG to WritePngSnapshot, which works out the plane layout from the buffer size,
 * converts through padded copies with libswscale into a Cairo surface, and lets Cairo write the
 * file. Nothing is kept between calls, and a failure returns false with a reason in error.
 */
#include "png_snapshot.h"

#include <cairo.h>
#include <sys/stat.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "tavro_mp4play.h"

namespace tavro::play {

// The layout is checked before anything is allocated. From then on each exit releases what was
// made so far: first the surface, then also the converter and the two padded buffers.
bool WritePngSnapshot(const uint8_t *picture, int32_t size, int32_t width, int32_t height,
                      int32_t type, const std::string &path, std::string &error) {
  if (!picture || width <= 0 || height <= 0 || size <= 0) {
    error = "no picture";
    return false;
  }
  // Bytes per picture row with all planes counted in, so for YV12 it is one and a half times the
  // luma pitch.
  const int64_t row = size / height;
  const uint8_t *planes[4] = {};
  int strides[4] = {};
  AVPixelFormat format = AV_PIX_FMT_NONE;
  switch (type) {
    case TAVRO_PICTYPE_YV12: {
      // Undoes that factor: a 352 x 288 picture of 152064 bytes has rows of 528, hence a pitch of
      // 352.
      const int64_t pitch = row * 2 / 3;
      // Leaving the switch here keeps the format at NONE, which is reported below as an unknown
      // layout. Odd sizes are refused because chroma is halved both ways.
      if (pitch < width || (width & 1) || (height & 1)) break;
      planes[0] = picture;
      // Each chroma plane takes a quarter of the luma bytes. With pitch 352 and height 288, V
      // starts at 101376 and U at 126720; swapping them would swap blue and red tints.
      planes[1] = picture + pitch * height * 5 / 4;  // U comes after V
      planes[2] = picture + pitch * height;
      strides[0] = static_cast<int>(pitch);
      strides[1] = strides[2] = static_cast<int>(pitch / 2);
      format = AV_PIX_FMT_YUV420P;
      break;
    }
    case TAVRO_PICTYPE_UYVY:
      // Packed 4:2:2 takes two bytes a pixel; a shorter row would make the copy read beyond it.
      if (row < int64_t{width} * 2) break;
      planes[0] = picture;
      strides[0] = static_cast<int>(row);
      format = AV_PIX_FMT_UYVY422;
      break;
    case TAVRO_PICTYPE_RGB32:
      if (row < int64_t{width} * 4) break;
      planes[0] = picture;
      strides[0] = static_cast<int>(row);
      format = AV_PIX_FMT_BGR0;
      break;
    default:
      break;
  }
  if (format == AV_PIX_FMT_NONE) {
    error = "a picture of a layout the snapshot does not know";
    return false;
  }
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    error = "out of memory";
    return false;
  }
  // Source and target have the same size, so nothing is scaled but the chroma, which is
  // interpolated up to full resolution.
  SwsContext *sws = sws_getContext(width, height, format, width, height, AV_PIX_FMT_BGRA,
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                   nullptr, nullptr);
  if (!sws) {
    cairo_surface_destroy(surface);
    error = "no conversion for this picture";
    return false;
  }
  // As the display converts: BT.601, limited range in, full range out.
  const int *bt601 = sws_getCoefficients(SWS_CS_ITU601);
  // RGB input already has full range, so only the YUV formats are expanded. The last three values
  // are neutral: brightness 0, contrast and saturation 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(sws, bt601, format == AV_PIX_FMT_BGR0 ? 1 : 0, bt601, 1, 0, 1 << 16,
                           1 << 16);
  // The converter's vector code reads and writes past the end of rows whose
  // width is not a multiple of its vectors: both sides go through copies
  // with padded rows (and a spare row) rather than the caller's picture
  // and Cairo's surface.
  uint8_t *in[4] = {}, *out[4] = {};
  int in_strides[4] = {}, out_strides[4] = {};
  // If the first allocation fails the second is not tried; its pointers stay null, which av_freep
  // accepts.
  const bool allocated = av_image_alloc(in, in_strides, width + 64, height + 2, format, 64) >= 0 &&
                         av_image_alloc(out, out_strides, width + 64, height + 2, AV_PIX_FMT_BGRA, 64) >= 0;
  if (allocated) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    // Stops at the first missing plane, so packed formats copy just one.
    for (int p = 0; p < 4 && planes[p]; ++p) {
      const bool chroma = p == 1 || p == 2;
      const int rows = chroma ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
      // The bytes that hold pixels, without padding: 704 for a UYVY row 352 wide. The strides on
      // the two sides may differ.
      const int bytes = av_image_get_linesize(format, width, p);
      av_image_copy_plane(in[p], in_strides[p], planes[p], strides[p], bytes, rows);
    }
    sws_scale(sws, in, in_strides, 0, height, out, out_strides);
    // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards.
    cairo_surface_flush(surface);
    uint8_t *rows = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    av_image_copy_plane(rows, stride, out[0], out_strides[0], width * 4, height);
    cairo_surface_mark_dirty(surface);
  }
  // av_image_alloc puts the planes in one block, so freeing the first pointer frees them all.
  av_freep(&in[0]);
  av_freep(&out[0]);
  sws_freeContext(sws);
  if (!allocated) {
    cairo_surface_destroy(surface);
    error = "out of memory";
    return false;
  }
  const cairo_status_t written = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) {
    error = cairo_status_to_string(written);
    return false;
  }
  return true;
}

bool WriteSnapshot(SnapshotFormat format, const uint8_t *picture, int32_t size, int32_t width,
                   int32_t height, int32_t type, const std::string &path, std::string &error) {
  if (format == SnapshotFormat::Png)
    return WritePngSnapshot(picture, size, width, height, type, path, error);
  if (!TAVRO_MP4Play_ConvertToBmpFile(picture, size, width, height, type, path.c_str())) {
    error = "out of memory";
    return false;
  }
  // The library reports only a failed allocation; whether the file exists
  // is the truth.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = "not written";
    return false;
  }
  return true;
}

}  // namespace tavro::play
