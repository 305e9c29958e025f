// The display-settings exports and what they leave in the port.
#include <gtest/gtest.h>

#include "engine/play_port.h"
#include "support/x_server_test.h"
#include "tavro_mp4play.h"

namespace tavro {
namespace {

// Calls the exported display functions on one port and checks both their return values and the
// fields they leave in that port's PlayPort. The port outlives each test, so the tests that change
// it put its fields back to what the others expect. Port 64 serves as the refused port number
// throughout. Only the capability test at the end needs an X server.
constexpr uint32_t kPort = 11;

// Covers the zoom and region fields only; the picture size and quality are put back by the test
// that changes them.
void ResetDisplayFields(PlayPort &p) {
  p.bZoom = 0;
  p.rcZoom.set({});
  p.hRegionWnd = 0;
  p.bRegionWnd = 0;
}

bool Same(const TavroRect &a, const TavroRect &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(DisplaySettings, RegionChoosesZoomAndWindow) {
  struct Case {
    const char *name;
    uint32_t region;
    TAVRO_BOOL enable;
    TAVRO_BOOL result;
    int32_t zoom, region_wnd;  // bZoom and bRegionWnd after the call
    // Whether rcZoom ends up equal to the rectangle passed and hRegionWnd to 0x4321; disabling
    // still stores the rectangle but not the window.
    bool rect_stored, window_stored;
  } cases[] = {
      {"region 0 enabled zooms in the port's window", 0, 1, 1, 1, 0, true, true},
      {"region 1 enabled moves to the given window", 1, 1, 1, 1, 1, true, true},
      {"disabled returns to the port's window", 1, 0, 1, 0, 0, true, false},
      {"region 2 is refused", 2, 1, 0, 0, 0, false, false},
  };
  PlayPort &p = Port(kPort);
  const TavroRect rect{10, 20, 110, 220};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetDisplayFields(p);
    // Starting from 1 shows that region 0 and disabling clear the flag; the refused region starts
    // from 0 and must leave it there.
    p.bRegionWnd = c.region == 2 ? 0 : 1;  // a region chosen before
    const int32_t before = p.bRegionWnd;
    EXPECT_EQ(TAVRO_MP4Play_SetDisplayRegion(kPort, c.region, &rect, 0x4321, c.enable), c.result);
    EXPECT_EQ(p.bZoom, c.zoom);
    EXPECT_EQ(p.bRegionWnd, c.result ? c.region_wnd : before);
    EXPECT_EQ(Same(p.rcZoom.get(), rect), c.rect_stored);
    EXPECT_EQ(p.hRegionWnd == 0x4321, c.window_stored);
  }
  ResetDisplayFields(p);
  EXPECT_EQ(TAVRO_MP4Play_SetDisplayRegion(kPort, 0, nullptr, 0, 1), 0);
  EXPECT_EQ(TAVRO_MP4Play_SetDisplayRegion(64, 0, &rect, 0, 1), 0);
}

TEST(DisplaySettings, LocalZoomStoresTheRectangleEvenWhenDisabled) {
  PlayPort &p = Port(kPort);
  ResetDisplayFields(p);
  p.bRegionWnd = 1;
  p.hRegionWnd = 99;
  EXPECT_EQ(TAVRO_MP4Play_LocalZoom(kPort, 1, 0, 0, 176, 144), 1);
  EXPECT_EQ(p.bZoom, 1);
  EXPECT_TRUE(Same(p.rcZoom.get(), {0, 0, 176, 144}));
  // The last four arguments are left, top, width and height, so the stored right edge is 8 + 100 =
  // 108 and the bottom 6 + 50 = 56.
  EXPECT_EQ(TAVRO_MP4Play_LocalZoom(kPort, 0, 8, 6, 100, 50), 1);
  EXPECT_EQ(p.bZoom, 0);
  EXPECT_TRUE(Same(p.rcZoom.get(), {8, 6, 108, 56}));
  EXPECT_EQ(p.bRegionWnd, 1);  // a region window stays in use
  EXPECT_EQ(p.hRegionWnd, 99u);
  // Edges beyond 32 bits stay far outside the picture instead of wrapping.
  EXPECT_EQ(TAVRO_MP4Play_LocalZoom(kPort, 1, INT32_MAX - 5, 0, 100, 10), 1);
  // The sum is 95 past the largest int32_t, so the edge is held at INT32_MAX.
  EXPECT_EQ(p.rcZoom.get().right, INT32_MAX);
  EXPECT_EQ(TAVRO_MP4Play_LocalZoom(64, 1, 0, 0, 1, 1), 0);
  ResetDisplayFields(p);
}

TEST(DisplaySettings, PictureSizeAndQuality) {
  PlayPort &p = Port(kPort);
  int32_t w = 0, h = 0;
  EXPECT_EQ(TAVRO_MP4Play_GetPictureSize(kPort, &w, &h), 1);
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 288);
  p.nWidth = 704;
  p.nHeight = 576;
  EXPECT_EQ(TAVRO_MP4Play_GetPictureSize(kPort, &w, &h), 1);
  EXPECT_EQ(w, 704);
  EXPECT_EQ(h, 576);
  // The first check above expects 352x288 without setting it, so a repeated run in the same
  // process depends on this.
  p.nWidth = 352;
  p.nHeight = 288;
  EXPECT_EQ(TAVRO_MP4Play_GetPictureSize(kPort, nullptr, &h), 0);
  EXPECT_EQ(TAVRO_MP4Play_GetPictureSize(64, &w, &h), 0);

  // Neither quality value is -1, so reading 0 afterwards proves the call wrote it.
  TAVRO_BOOL q = -1;
  EXPECT_EQ(TAVRO_MP4Play_GetPictureQuality(kPort, &q), 1);
  EXPECT_EQ(q, 0);
  EXPECT_EQ(TAVRO_MP4Play_SetPicQuality(kPort, 1), 1);
  EXPECT_EQ(TAVRO_MP4Play_GetPictureQuality(kPort, &q), 1);
  EXPECT_EQ(q, 1);
  EXPECT_EQ(TAVRO_MP4Play_SetPicQuality(kPort, 0), 1);
  EXPECT_EQ(TAVRO_MP4Play_GetPictureQuality(kPort, nullptr), 0);
  EXPECT_EQ(TAVRO_MP4Play_SetPicQuality(64, 1), 0);
}

TEST(DisplaySettings, FixedResultsWhateverThePort) {
  // Includes both sides of the port limit and the largest value; even ports refused elsewhere get
  // the same answers here.
  for (uint32_t port : {0u, 63u, 64u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(TAVRO_MP4Play_SetOverlayMode(port, 1, 2), 1);
    EXPECT_EQ(TAVRO_MP4Play_Refresh(port), 0);
    EXPECT_EQ(TAVRO_MP4Play_GetColorKey(port), 0u);
    EXPECT_EQ(TAVRO_MP4Play_GetDisplayBuf(port), 0u);
    EXPECT_EQ(TAVRO_MP4Play_GetOverlayMode(port), 0);
    EXPECT_EQ(TAVRO_MP4Play_SetDisplayBuf(port, 5), 1);
    EXPECT_EQ(TAVRO_MP4Play_ChangeBright(port, 5), 1);
    EXPECT_EQ(TAVRO_MP4Play_ChangeContrast(port, 5), 1);
    EXPECT_EQ(TAVRO_MP4Play_RefreshPlay(port), 1);
  }
}

using DisplayCapsTest = test::XServerTest;

TEST_F(DisplayCapsTest, EveryCapabilityOfTheSoftwareDisplay) {
  // With no reachable server the result is 0, hence the fixture; the two expected values differ
  // only in bit 0x80, the MMX one.
  const uint32_t caps = TAVRO_MP4Play_GetCaps();
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(caps, 0xFFu);  // x86-64 processors all have MMX
#else
  EXPECT_EQ(caps, 0x7Fu);
#endif
}

}  // namespace
}  // namespace tavro
