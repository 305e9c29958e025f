// Snapshots are read back by FFmpeg's BMP decoder and compared pixel for
// pixel with the image the conversion rules give.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "tavro_mp4play.h"

namespace {

// A picture as tight planes: Y of width x height, V and U of a quarter each.
struct Planar {
  int width = 0, height = 0;
  // Member order matters: Pattern and Flat fill the struct by position, and ToSurface lays the
  // planes out in this same order, V before U.
  std::vector<uint8_t> y, v, u;
  uint8_t Y(int x, int r) const { return y[r * width + x]; }
  // A chroma sample serves a block of 2 x 2 pixels: in a picture 16 wide, (4, 2), (5, 2), (4, 3)
  // and (5, 3) all read v[1 * 8 + 2]. The halving expects even sizes.
  uint8_t V(int x, int r) const { return v[(r / 2) * (width / 2) + x / 2]; }
  uint8_t U(int x, int r) const { return u[(r / 2) * (width / 2) + x / 2]; }
};

// Values that differ along both axes and between the planes, so a row,
// column or plane taken from the wrong place shows.
Planar Pattern(int width, int height) {
  Planar p{width, height, {}, {}, {}};
  // Pushing row by row gives the index r * width + x that Y() reads. Values wrap at 256: x = 100
  // in row 0 gives 300, stored as 44.
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x) p.y.push_back(static_cast<uint8_t>(x * 3 + r * 7));
  for (int j = 0; j < height / 2; ++j)
    for (int i = 0; i < width / 2; ++i) {
      // V climbs along a row while U falls, so swapped planes cannot match: block (2, 1) holds V
      // 61 and U 207.
      p.v.push_back(static_cast<uint8_t>(40 + i * 5 + j * 11));
      p.u.push_back(static_cast<uint8_t>(200 - i * 3 + j * 13));
    }
  return p;
}

// The arguments come as y, u, v although Planar stores v before u, so the planes are filled by
// name here.
Planar Flat(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  Planar p{width, height, {}, {}, {}};
  p.y.assign(static_cast<size_t>(width) * height, y);
  p.v.assign(static_cast<size_t>(width / 2) * (height / 2), v);
  // U borrows its length from V, so V has to be assigned first.
  p.u.assign(p.v.size(), u);
  return p;
}

// A YV12 surface as the display callback hands it out: rows of `pitch`
// bytes, chroma rows of pitch / 2, padding filled with junk.
std::vector<uint8_t> ToSurface(const Planar &p, int pitch) {
  const size_t h = p.height;
  // One luma plane of pitch * h bytes and two chroma planes of a quarter of that. With pitch 768
  // and 8 rows: 9216 bytes, V starting at 6144 and U at 7680.
  std::vector<uint8_t> s(pitch * h * 3 / 2, 0xEE);
  for (int r = 0; r < p.height; ++r)
    for (int x = 0; x < p.width; ++x) s[r * pitch + x] = p.Y(x, r);
  for (int j = 0; j < p.height / 2; ++j)
    for (int i = 0; i < p.width / 2; ++i) {
      s[pitch * h + j * (pitch / 2) + i] = p.v[j * (p.width / 2) + i];
      s[pitch * h * 5 / 4 + j * (pitch / 2) + i] = p.u[j * (p.width / 2) + i];
    }
  return s;
}

// The cast drops fractions, but callers pass sums of whole numbers, as each product is floored
// before it gets here.
uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The expected top-down BGR image of columns 0 .. out_width - 1.
std::vector<uint8_t> ExpectedBgr(const Planar &p, int out_width) {
  // Pixel (x, r) starts at 3 * (r * out_width + x), with no row padding. An out_width below the
  // picture's width leaves out columns on the right.
  std::vector<uint8_t> out;
  for (int r = 0; r < p.height; ++r)
    for (int x = 0; x < out_width; ++x) {
      const double y = p.Y(x, r), u = p.U(x, r) - 128.0, v = p.V(x, r) - 128.0;
      // Each product is floored on its own before it is added or subtracted; flooring the sum
      // would differ. For Y 100, U 127, V 129: B = 100 - 2, G = 100 + 1 - 0, R = 100 + 1.
      out.push_back(Clamp(y + std::floor(1.734375 * u)));
      out.push_back(Clamp(y - std::floor(0.34375 * u) - std::floor(0.703125 * v)));
      out.push_back(Clamp(y + std::floor(1.375 * v)));
    }
  return out;
}

// Gives each test an empty folder of its own and two views of a written file: ReadFile for the raw
// bytes, ReadBack for the picture as an independent decoder sees it. ReadBack needs an ffmpeg
// command that can be run by that name.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavro_snapshot_XXXXXX";
    // mkdtemp writes the final name into the array, so tmpl must be writable and is copied to dir_
    // only afterwards. On failure the assertion leaves SetUp with dir_ still empty, which TearDown
    // checks.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The overload with an error code does not throw for a failed removal, so cleanup cannot turn
    // a passing test into a failing one.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  static bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  static std::vector<uint8_t> ReadFile(const std::string &path) {
    // A file that cannot be opened reads as an empty vector; callers assert the size before they
    // index into the bytes.
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  // FFmpeg's reading of the file, top-down BGR rows without padding.
  static std::vector<uint8_t> ReadBack(const std::string &path) {
    std::string out;
    // The outcome of the run is not looked at here. A decode that fails or stops early leaves too
    // few bytes, which the callers' size comparisons report.
    tavro::test::RunCapture(
        "ffmpeg -nostdin -v error -i " + tavro::test::ShellQuote(path) + " -f rawvideo -pix_fmt bgr24 -",
        out);
    return {out.begin(), out.end()};
  }
  static uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
    // Lowest byte first. The top byte is widened to unsigned before the shift, since 24 places
    // would push a set high bit into the sign of an int. The caller must know that at + 3 is
    // inside the file.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  }

  std::string dir_;
};

// Compares two images and reports the first differing byte.
::testing::AssertionResult SameImage(const std::vector<uint8_t> &got,
                                     const std::vector<uint8_t> &want, int width) {
  // Equal sizes are settled first because the loop indexes both images with one counter. Byte 100
  // of an image 16 wide is then reported as pixel (1, 2), byte 1, which is green.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "size " << got.size() << " want " << want.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure()
             << "pixel (" << (i / 3) % width << ", " << i / 3 / width << ") byte " << i % 3
             << ": " << int{got[i]} << " want " << int{want[i]};
  return ::testing::AssertionSuccess();
}

// Values worked out by hand from the conversion rules.
TEST_F(SnapshotTest, ConversionFloorsAndClamps) {
  // Inputs are in Y, U, V order, results in the file's B, G, R order. Fourth case: R = 255 +
  // floor(1.375 * -128) = 255 - 176 = 79.
  struct Case {
    uint8_t y, u, v;
    uint8_t b, g, r;
  } cases[] = {
      {128, 128, 128, 128, 128, 128},  // mid-grey stays grey
      {0, 128, 255, 0, 0, 174},        // G clamped from -89
      {0, 0, 0, 0, 134, 0},            // negative terms floor: G = 0 + 44 + 90
      {255, 255, 0, 255, 255, 79},     // B and G clamped at the top
      {100, 127, 129, 98, 101, 101},   // one step below centre floors to -1 and -2
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "Y " << int{c.y} << " U " << int{c.u} << " V " << int{c.v});
    std::vector<uint8_t> surface = ToSurface(Flat(2, 2, c.y, c.u, c.v), 2);
    const std::string path = Path("pixel.bmp");
    // A result of 1 does not prove that a picture was written: UnreadablePicturesWriteNothing
    // expects 1 for refused input too. The file's bytes decide.
    ASSERT_EQ(TAVRO_MP4Play_ConvertToBmpFile(surface.data(), static_cast<int32_t>(surface.size()),
                                             2, 2, TAVRO_PICTYPE_YV12, path.c_str()),
              1);
    std::vector<uint8_t> file = ReadFile(path);
    // 54 bytes of headers, then two rows of 6 bytes padded to 8. This must hold before the bytes
    // from 54 on are read. The picture is flat, so row order does not matter here.
    ASSERT_EQ(file.size(), 54u + 8 * 2);
    EXPECT_EQ(file[54], c.b);
    EXPECT_EQ(file[55], c.g);
    EXPECT_EQ(file[56], c.r);
  }
}

TEST_F(SnapshotTest, ColourExamplesReadBackAsExpected) {
  struct Case {
    const char *name;
    uint8_t y, u, v;
    uint8_t b, g, r;
  } cases[] = {{"grey", 128, 128, 128, 128, 128, 128}, {"red", 0, 128, 255, 0, 0, 174}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> surface = ToSurface(Flat(352, 288, c.y, c.u, c.v), 352);
    const std::string path = Path(std::string(c.name) + ".bmp");
    ASSERT_EQ(TAVRO_MP4Play_ConvertToBmpFile(surface.data(), static_cast<int32_t>(surface.size()),
                                             352, 288, TAVRO_PICTYPE_YV12, path.c_str()),
              1);
    std::vector<uint8_t> img = ReadBack(path);
    ASSERT_EQ(img.size(), 352u * 288 * 3);
    std::vector<uint8_t> want;
    for (int i = 0; i < 352 * 288; ++i) want.insert(want.end(), {c.b, c.g, c.r});
    EXPECT_TRUE(SameImage(img, want, 352));
  }
}

// Sizes, row padding, the narrowed widths and a surface pitch above the
// width, each checked in the file's own bytes and through the reader.
TEST_F(SnapshotTest, SizesPaddingAndCropFollowTheWidth) {
  // The expected widths are listed rather than computed: 512, 256 and 128 lose 16 columns, the
  // others keep theirs. The stride is 3 * bmp_width rounded up to a multiple of 4.
  struct Case {
    int width, height, pitch;
    int bmp_width;
    uint32_t stride;
  } cases[] = {
      {352, 288, 352, 352, 1056},  // no padding
      {350, 20, 350, 350, 1052},   // 1050 bytes + 2 padding
      {512, 16, 512, 496, 1488},   // right-most 16 columns dropped
      {128, 8, 128, 112, 336},
      {256, 8, 256, 240, 720},
      {704, 8, 768, 704, 2112},    // display-callback pitch above the width
      {6, 4, 6, 6, 20},            // 18 bytes + 2 padding
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " pitch " << c.pitch);
    Planar p = Pattern(c.width, c.height);
    std::vector<uint8_t> surface = ToSurface(p, c.pitch);
    const std::string path = Path("size.bmp");
    // The pitch is not an argument, so only the buffer size can reveal it: 9216 bytes for 704 x 8
    // means 9216 * 2 / 3 / 8 = 768 bytes a row.
    ASSERT_EQ(TAVRO_MP4Play_ConvertToBmpFile(surface.data(), static_cast<int32_t>(surface.size()),
                                             c.width, c.height, TAVRO_PICTYPE_YV12, path.c_str()),
              1);
    std::vector<uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), 54 + c.stride * c.height);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Le32(file, 2), file.size());
    EXPECT_EQ(Le32(file, 10), 54u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(Le32(file, 18), static_cast<uint32_t>(c.bmp_width));
    // A positive height in a BMP header means that rows are stored bottom-up, which the row check
    // further down relies on.
    EXPECT_EQ(Le32(file, 22), static_cast<uint32_t>(c.height));
    EXPECT_EQ(file[26] | file[27] << 8, 1);
    EXPECT_EQ(file[28] | file[29] << 8, 24);
    EXPECT_EQ(Le32(file, 30), 0u);
    // The image size counts the row padding: 1052 * 20 for the picture 350 wide, not 1050 * 20.
    EXPECT_EQ(Le32(file, 34), c.stride * c.height);
    EXPECT_EQ(Le32(file, 38), 3780u);
    EXPECT_EQ(Le32(file, 42), 3780u);
    EXPECT_EQ(Le32(file, 46), 0u);
    EXPECT_EQ(Le32(file, 50), 0u);
    for (int r = 0; r < c.height; ++r)
      for (uint32_t i = 3 * c.bmp_width; i < c.stride; ++i)
        ASSERT_EQ(file[54 + r * c.stride + i], 0) << "padding of file row " << r;
    // Bottom-up: the file's first row is the picture's last.
    std::vector<uint8_t> want = ExpectedBgr(p, c.bmp_width);
    // want is top-down, so its last row starts at (height - 1) * 3 * bmp_width, which is byte 54
    // for the 6 x 4 case.
    for (int i = 0; i < 3 * c.bmp_width; ++i)
      ASSERT_EQ(file[54 + i], want[(c.height - 1) * 3 * c.bmp_width + i]);
    EXPECT_TRUE(SameImage(ReadBack(path), want, c.bmp_width));
  }
}

TEST_F(SnapshotTest, PackedPicturesTakeChromaFromEvenRowsOnly) {
  const int w = 16, h = 6, pitch = 48;  // 32 bytes of pixels, 16 of padding
  Planar p = Pattern(w, h);
  std::vector<uint8_t> uyvy(pitch * h, 0x55);
  for (int r = 0; r < h; ++r)
    for (int g = 0; g < w / 2; ++g) {
      // Four bytes hold two neighbouring pixels as U, Y, V, Y, with one chroma pair for both.
      uint8_t *q = &uyvy[r * pitch + 4 * g];
      // Odd rows carry chroma far from the even rows' so using it shows.
      q[0] = r % 2 ? static_cast<uint8_t>(255 - p.U(2 * g, r)) : p.U(2 * g, r);
      q[1] = p.Y(2 * g, r);
      q[2] = r % 2 ? static_cast<uint8_t>(255 - p.V(2 * g, r)) : p.V(2 * g, r);
      q[3] = p.Y(2 * g + 1, r);
    }
  const std::string path = Path("uyvy.bmp");
  ASSERT_EQ(TAVRO_MP4Play_ConvertToBmpFile(uyvy.data(), static_cast<int32_t>(uyvy.size()), w, h,
                                           TAVRO_PICTYPE_UYVY, path.c_str()),
            1);
  // ExpectedBgr uses one chroma sample for rows 2 and 3, the one that row 2 carries in the buffer,
  // so it describes even-row chroma without knowing of the altered odd rows.
  EXPECT_TRUE(SameImage(ReadBack(path), ExpectedBgr(p, w), w));
}

TEST_F(SnapshotTest, RgbPicturesKeepTheirBytes) {
  const int w = 10, h = 4, stride = 48;  // 40 bytes of pixels, 8 of padding
  std::vector<uint8_t> rgb(stride * h, 0x77), want;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      uint8_t *q = &rgb[r * stride + 4 * x];
      // Blue follows the column, green the row and red both, so swapped channels or shifted rows
      // show. None of the values wraps: red stays between 189 and 255.
      q[0] = static_cast<uint8_t>(x * 25);
      q[1] = static_cast<uint8_t>(r * 60 + 1);
      q[2] = static_cast<uint8_t>(255 - x * 7 - r);
      q[3] = 0x99;  // ignored
      want.insert(want.end(), q, q + 3);
    }
  const std::string path = Path("rgb.bmp");
  ASSERT_EQ(TAVRO_MP4Play_ConvertToBmpFile(rgb.data(), static_cast<int32_t>(rgb.size()), w, h,
                                           TAVRO_PICTYPE_RGB32, path.c_str()),
            1);
  EXPECT_TRUE(SameImage(ReadBack(path), want, w));
}

TEST_F(SnapshotTest, AnExistingFileIsReplaced) {
  const std::string path = Path("old.bmp");
  {
    std::ofstream old(path, std::ios::binary);
    // Far longer than the 78 bytes of the new file, so writing over it without truncating would
    // leave a tail. The enclosing block closes the stream before the conversion starts.
    old << std::string(100000, 'x');
  }
  std::vector<uint8_t> surface = ToSurface(Flat(4, 2, 128, 128, 128), 4);
  ASSERT_EQ(TAVRO_MP4Play_ConvertToBmpFile(surface.data(), static_cast<int32_t>(surface.size()), 4,
                                           2, TAVRO_PICTYPE_YV12, path.c_str()),
            1);
  std::vector<uint8_t> file = ReadFile(path);
  EXPECT_EQ(file.size(), 54u + 12 * 2);
  EXPECT_EQ(ReadBack(path), std::vector<uint8_t>(4 * 2 * 3, 128));
}

// Pictures that cannot be read whole, and types it does not know, give 1
// and no file.
TEST_F(SnapshotTest, UnreadablePicturesWriteNothing) {
  // Large enough for the biggest layout tried at 352 x 288, four bytes a pixel, so the short cases
  // are short only in the size they declare.
  std::vector<uint8_t> buf(352 * 288 * 4, 128);
  const int32_t yv12 = 352 * 288 * 3 / 2;
  struct Case {
    const char *name;
    const void *picture;
    int32_t size, width, height, type;
  } cases[] = {
      {"unknown type", buf.data(), yv12, 352, 288, 1},
      {"odd width", buf.data(), yv12, 351, 288, TAVRO_PICTYPE_YV12},
      {"odd height", buf.data(), yv12, 352, 287, TAVRO_PICTYPE_YV12},
      {"zero width", buf.data(), yv12, 0, 288, TAVRO_PICTYPE_YV12},
      {"negative height", buf.data(), yv12, 352, -288, TAVRO_PICTYPE_YV12},
      {"YV12 size short", buf.data(), yv12 - 2000, 352, 288, TAVRO_PICTYPE_YV12},
      {"UYVY size short", buf.data(), 352 * 2 * 288 - 1, 352, 288, TAVRO_PICTYPE_UYVY},
      {"RGB size short", buf.data(), 352 * 4 * 288 - 4, 352, 288, TAVRO_PICTYPE_RGB32},
      {"negative size", buf.data(), -1, 352, 288, TAVRO_PICTYPE_YV12},
      {"huge dimensions", buf.data(), yv12, 1 << 30, 1 << 30, TAVRO_PICTYPE_YV12},
      {"null picture", nullptr, yv12, 352, 288, TAVRO_PICTYPE_YV12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("nothing.bmp");
    EXPECT_EQ(TAVRO_MP4Play_ConvertToBmpFile(c.picture, c.size, c.width, c.height, c.type,
                                             path.c_str()),
              1);
    // All cases share one path, and this is the check that tells a refusal from a conversion, as
    // both return 1.
    EXPECT_FALSE(Exists(path));
  }
  // With no path there is no file to look for, so these last two calls check only that a null path
  // and a missing folder also return 1.
  EXPECT_EQ(TAVRO_MP4Play_ConvertToBmpFile(buf.data(), yv12, 352, 288, TAVRO_PICTYPE_YV12, nullptr),
            1);
  EXPECT_EQ(TAVRO_MP4Play_ConvertToBmpFile(buf.data(), yv12, 352, 288, TAVRO_PICTYPE_YV12,
                                           Path("no/such/dir.bmp").c_str()),
            1);
}

}  // namespace
