/*
 * Saves a display picture as a 24-bit BMP. ConvertToBmpFile checks that the size covers the
 * picture, packs YV12 or UYVY into one tight Y, V, U work buffer and hands that to WriteBmpFile;
 * RGB32 rows go there straight from the caller's memory. WriteBmpFile builds headers and pixels in
 * one block, converting colours pixel by pixel, and creates the file last. The two share no state
 * beyond their arguments, so the plane order the packers write must match the one WriteBmpFile
 * reads.
 */
#include "video/snapshot.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/file.h"
#include "tavro_mp4play.h"

namespace tavro {

namespace {

// 14 bytes of file header and 40 of info header; the pixel rows start right after them. 3780
// pixels per metre is about 96 dots per inch.
constexpr uint32_t kBmpHeadersSize = 54;
constexpr uint32_t kPixelsPerMetre = 3780;

// Both writers store the low byte first by shifting, as BMP wants it, whatever the byte order of
// the host.
void Put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Luma plus chroma can leave the byte range: 250 + 40 becomes 255, where a plain cast would wrap
// to 34.
uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Chroma terms in 12.20 fixed point: 1.375, 0.703125, 0.34375 and 1.734375.
struct ChromaTerms {
  int rv, gv, gu, bu;
};
// Neutral chroma (128) gives zero terms, hence grey. For v = 228, rv is 100 * 1.375 = 137.5, cut
// to 137. The shift rounds negative products down, so vc = -1 gives -2.
ChromaTerms Terms(int u, int v) {
  const int vc = v - 128, uc = u - 128;
  return {(vc * 0x160000) >> 20, (vc * 0xB4000) >> 20, (uc * 0x58000) >> 20,
          (uc * 0x1BC000) >> 20};
}

struct Bgr {
  uint8_t b, g, r;
};
Bgr Pixel(int y, const ChromaTerms &t) {
  return {Clamp(y + t.bu), Clamp(y - t.gu - t.gv), Clamp(y + t.rv)};
}

// Null instead of an exception when memory runs out, so callers must test the result. Bytes come
// uninitialised.
template <typename T>
std::unique_ptr<T[]> TryAllocate(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace

int WriteBmpFile(const char *file_name, const uint8_t *picture, int32_t width, int32_t height,
                 BmpInput input, int32_t rgb_stride) {
  if (!file_name || !picture || width <= 0 || height <= 0) return -1;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  // Rows are rounded up to whole 32-bit words: 3 pixels are 72 bits, (72 + 31) / 32 = 3 words, so
  // 12 bytes for 9 of colour.
  const size_t stride = 4 * ((24 * w + 31) / 32);
  const size_t image_size = stride * h;
  // The file size field in the header has only 32 bits.
  if (kBmpHeadersSize + image_size > 0xFFFFFFFFu) return -1;
  // The file as it will be on disk, padding zeroed.
  auto file = TryAllocate<uint8_t>(kBmpHeadersSize + image_size);
  if (!file) return -1;
  uint8_t *head = file.get();
  memset(head, 0, kBmpHeadersSize + image_size);
  head[0] = 'B';
  head[1] = 'M';
  Put32(head + 2, static_cast<uint32_t>(kBmpHeadersSize + image_size));
  Put32(head + 10, kBmpHeadersSize);
  Put32(head + 14, 40);
  Put32(head + 18, static_cast<uint32_t>(width));
  Put32(head + 22, static_cast<uint32_t>(height));  // positive: bottom-up rows
  Put16(head + 26, 1);
  Put16(head + 28, 24);
  Put32(head + 34, static_cast<uint32_t>(image_size));
  Put32(head + 38, kPixelsPerMetre);
  Put32(head + 42, kPixelsPerMetre);

  uint8_t *pixels = head + kBmpHeadersSize;
  // Picture row 0 is the top one and lands in the last row of the file.
  for (size_t r = 0; r < h; ++r) {
    uint8_t *out = pixels + (h - 1 - r) * stride;
    if (input == BmpInput::kRgb32) {
      const uint8_t *in = picture + r * static_cast<size_t>(rgb_stride);
      for (size_t x = 0; x < w; ++x) memcpy(out + 3 * x, in + 4 * x, 3);
      continue;
    }
    const uint8_t *y_row = picture + r * w;
    // Each chroma plane holds a quarter of the luma count. For 4x2, Y takes bytes 0 to 7, V starts
    // at 8 and U at 10.
    const uint8_t *v_plane = picture + w * h;
    const uint8_t *u_plane = picture + w * h * 5 / 4;
    for (size_t x = 0; x < w; x += 2) {
      // A 2x2 block of pixels shares one chroma sample: with w = 4, row 2 and x = 2 give 4 / 2 + 1
      // = 3, and so does row 3.
      const size_t c = ((r / 2) * w) / 2 + x / 2;
      const ChromaTerms t = Terms(u_plane[c], v_plane[c]);
      for (size_t k = x; k < x + 2 && k < w; ++k) {
        const Bgr p = Pixel(y_row[k], t);
        out[3 * k] = p.b;
        out[3 * k + 1] = p.g;
        out[3 * k + 2] = p.r;
      }
    }
  }

  // Created only once the image is complete, so a refused size or failed allocation leaves no file
  // behind.
  platform::File f;
  if (!f.create_write(file_name)) return -1;
  f.write(head, static_cast<uint32_t>(kBmpHeadersSize + image_size));  // write errors are not reported
  f.close();
  return 0;
}

namespace {

// Whether the picture the caller describes can be read whole: positive,
// even dimensions and a size that covers every row the type implies.
bool PictureCovered(int64_t size, int32_t width, int32_t height, int32_t type) {
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || size <= 0) return false;
  // Average bytes per picture row, padding included. YV12 has one and a half luma pitches per row:
  // 460800 / 480 = 960, and 960 * 2 / 3 = 640.
  const int64_t row = size / height;
  switch (type) {
    case TAVRO_PICTYPE_YV12:
      return row * 2 / 3 >= width;
    case TAVRO_PICTYPE_UYVY:
      return row >= int64_t{width} * 2;
    case TAVRO_PICTYPE_RGB32:
      return row >= int64_t{width} * 4;
    default:
      return false;
  }
}

// Widths of 128, 256 and 512 lose their right-most 16 columns.
int32_t SnapshotWidth(int32_t width) {
  return width == 128 || width == 256 || width == 512 ? width - 16 : width;
}

// The source pitch comes from size and height, not from width, so the caller may pass a narrower
// width to crop columns on the right. Chroma rows are half a pitch apart in the source and half a
// width apart in the result.
void PackYV12(const uint8_t *src, int64_t size, int32_t width, int32_t height, uint8_t *work) {
  const size_t pitch = static_cast<size_t>(size / height) * 2 / 3;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  for (size_t r = 0; r < h; ++r) memcpy(work + r * w, src + r * pitch, w);
  for (size_t j = 0; j < h / 2; ++j) {
    memcpy(work + w * h + (j * w) / 2, src + pitch * h + (j * pitch) / 2, w / 2);
    memcpy(work + w * h * 5 / 4 + (j * w) / 2, src + pitch * h * 5 / 4 + (j * pitch) / 2, w / 2);
  }
}

// Four bytes U, Y, V, Y describe two pixels. Width and height must be even, as PictureCovered
// ensures, for the chroma to fill its planes exactly.
void PackUYVY(const uint8_t *src, int64_t size, int32_t width, int32_t height, uint8_t *work) {
  const size_t pitch = static_cast<size_t>(size / height);
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  uint8_t *y = work;
  uint8_t *v = work + w * h;
  uint8_t *u = work + w * h * 5 / 4;
  for (size_t r = 0; r < h; ++r) {
    const uint8_t *in = src + r * pitch;
    for (size_t g = 0; g < w / 2; ++g, in += 4) {
      *y++ = in[1];
      *y++ = in[3];
      if (r % 2 == 0) {  // 4:2:2 to 4:2:0: odd rows' chroma is dropped
        *u++ = in[0];
        *v++ = in[2];
      }
    }
  }
}

}  // namespace

int32_t ConvertToBmpFile(const void *picture, int32_t size, int32_t width, int32_t height,
                         int32_t type, const char *file_name) {
  if (!picture || !PictureCovered(size, width, height, type)) return 1;
  const auto *src = static_cast<const uint8_t *>(picture);
  // Allocated for every type, so running out of memory answers 0 for all.
  auto work = TryAllocate<uint8_t>(static_cast<size_t>(width) * height * 3 / 2);
  if (!work) return 0;
  if (type == TAVRO_PICTYPE_RGB32) {
    WriteBmpFile(file_name, src, width, height, BmpInput::kRgb32, size / height);
  } else if (type == TAVRO_PICTYPE_YV12) {
    // Only YV12 is cropped: 512 becomes 496, and the BMP header gets the cropped width too.
    const int32_t out_width = SnapshotWidth(width);
    PackYV12(src, size, out_width, height, work.get());
    WriteBmpFile(file_name, work.get(), out_width, height, BmpInput::kPlanarYVU, 0);
  } else {
    PackUYVY(src, size, width, height, work.get());
    WriteBmpFile(file_name, work.get(), width, height, BmpInput::kPlanarYVU, 0);
  }
  return 1;
}

}  // namespace tavro
