// One picture through the presentation step, with the display settings set
// by the exports: region window, zoom, display callback.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <vector>

#include "engine/play_port.h"
#include "support/x_server_test.h"
#include "tavro_mp4play.h"
#include "video/draw.h"
#include "video/picture_pattern.h"
#include "engine/presentation.h"
#include "video/window_pixels.h"

namespace tavro::test {
namespace {

constexpr uint32_t kPort = 21;
constexpr uint32_t kBackground = 0x224466;

struct CallbackLog {
  int calls = 0;
  int32_t port = -1, size = 0, width = 0, height = 0, stamp = -1, type = 0, reserved = -1;
  uint8_t *memory = nullptr;
  uint8_t first_luma = 0;
};
CallbackLog g_seen;

void TAVRO_CALL OnDisplay(int32_t port, uint8_t *buf, int32_t size, int32_t width, int32_t height,
                          int32_t stamp, int32_t type, int32_t reserved) {
  g_seen = {g_seen.calls + 1, port, size, width, height, stamp, type, reserved, buf, buf[0]};
}

class PresentationTest : public XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    own_ = x().CreateWindow(0, 0, 320, 240, 0, kBackground);
    other_ = x().CreateWindow(400, 0, 240, 180, 0, kBackground);
    ASSERT_TRUE(own_ && other_);
    PlayPort &p = Port(kPort);
    p.hWnd = own_;
    g_seen = {};
  }
  void TearDown() override {
    PlayPort &p = Port(kPort);
    p.draw.ReleaseAll();
    p.hWnd = 0;
    p.bZoom = 0;
    p.bRegionWnd = 0;
    p.hRegionWnd = 0;
    p.rcZoom.set({});
    p.nWidth = 352;
    p.nHeight = 288;
    p.pDisplayCallBack = nullptr;
    x().DestroyWindow(own_);
    x().DestroyWindow(other_);
    XServerTest::TearDown();
  }

  void Clear() {
    for (uint32_t w : {own_, other_}) xcb_clear_area(x().connection(), 0, w, 0, 0, 0, 0);
    x().Sync();
  }

  // One picture of the bars through the whole step.
  int32_t Present() {
    PlayPort &p = Port(kPort);
    Presentation pr;
    if (!BeginPresentation(p, &pr)) return -1;
    WriteBars(pr.memory, p.draw.m_nPicType, p.draw.m_nPitch, p.nWidth, p.nHeight);
    CallDisplayCallBack(p, pr);
    return FinishPresentation(p, pr);
  }

  ::testing::AssertionResult Shows(uint32_t window, const TavroRect *source) {
    PlayPort &p = Port(kPort);
    return WindowShowsPicture(x(), window, kBackground, WindowRootRect(x(), window), source,
                              p.nWidth, p.nHeight);
  }
  ::testing::AssertionResult Untouched(uint32_t window) {
    std::vector<uint32_t> px = x().ReadPixels(window, 0, 0, 200, 150);
    for (uint32_t v : px)
      if (v != kBackground) return ::testing::AssertionFailure() << "window was drawn on";
    return ::testing::AssertionSuccess();
  }

  uint32_t own_ = 0, other_ = 0;
};

// The renderer knows the window's size from the server's notices, not from
// a question a picture: a window resized (and moved) between two pictures
// gets the next one at its new size, over all of it.
TEST_F(PresentationTest, AResizedWindowGetsTheNextPictureAtItsNewSize) {
  ASSERT_EQ(Present(), 1);
  EXPECT_TRUE(Shows(own_, nullptr));
  for (const TavroRect size : {TavroRect{0, 0, 200, 150}, TavroRect{0, 0, 400, 300}}) {
    SCOPED_TRACE(size.right);
    ASSERT_TRUE(x().ResizeWindow(own_, size.right, size.bottom));
    x().Sync();
    Clear();
    ASSERT_EQ(Present(), 1);
    EXPECT_TRUE(Shows(own_, nullptr));
  }
}

TEST_F(PresentationTest, RegionAndZoomChooseWindowAndRectangle) {
  const TavroRect lower_right{176, 144, 352, 288};
  const TavroRect quarter{0, 0, 176, 144};

  Clear();
  ASSERT_EQ(Present(), 1);
  EXPECT_TRUE(Shows(own_, nullptr));
  EXPECT_TRUE(Untouched(other_));

  // Region 1 moves the pictures, zoomed, into the other window.
  ASSERT_EQ(TAVRO_MP4Play_SetDisplayRegion(kPort, 1, &lower_right, other_, 1), 1);
  Clear();
  ASSERT_EQ(Present(), 1);
  EXPECT_TRUE(Shows(other_, &lower_right));
  EXPECT_TRUE(Untouched(own_));

  // Disabled: back in the port's window, whole.
  ASSERT_EQ(TAVRO_MP4Play_SetDisplayRegion(kPort, 1, &lower_right, other_, 0), 1);
  Clear();
  ASSERT_EQ(Present(), 1);
  EXPECT_TRUE(Shows(own_, nullptr));
  EXPECT_TRUE(Untouched(other_));

  // The top-left quarter stretched over the port's window, then whole again.
  ASSERT_EQ(TAVRO_MP4Play_LocalZoom(kPort, 1, 0, 0, 176, 144), 1);
  ASSERT_EQ(Present(), 1);
  EXPECT_TRUE(Shows(own_, &quarter));
  ASSERT_EQ(TAVRO_MP4Play_LocalZoom(kPort, 0, 0, 0, 176, 144), 1);
  ASSERT_EQ(Present(), 1);
  EXPECT_TRUE(Shows(own_, nullptr));

  // Region 0 zooms within the port's window and leaves the other alone.
  ASSERT_EQ(TAVRO_MP4Play_SetDisplayRegion(kPort, 0, &lower_right, other_, 1), 1);
  Clear();
  ASSERT_EQ(Present(), 1);
  EXPECT_TRUE(Shows(own_, &lower_right));
  EXPECT_TRUE(Untouched(other_));
}

TEST_F(PresentationTest, DisplayCallbackSeesTheLockedPicture) {
  PlayPort &p = Port(kPort);
  p.nWidth = 704;
  p.nHeight = 576;
  p.pDisplayCallBack = reinterpret_cast<void *>(&OnDisplay);
  ASSERT_EQ(Present(), 1);
  ASSERT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.port, static_cast<int32_t>(kPort));
  EXPECT_EQ(g_seen.size, p.draw.m_nPitch * 576 * 3 / 2);
  EXPECT_EQ(g_seen.width, 704);
  EXPECT_EQ(g_seen.height, 576);
  EXPECT_EQ(g_seen.stamp, 0);
  EXPECT_EQ(g_seen.type, TAVRO_PICTYPE_YV12);
  EXPECT_EQ(g_seen.reserved, 0);
  EXPECT_EQ(g_seen.first_luma, ToYuv(kBars[0]).y);  // the picture just written
  EXPECT_TRUE(Shows(own_, nullptr));
  EXPECT_EQ(PictureBytes(1408, 576, TAVRO_PICTYPE_UYVY), 1408 * 576);
}

}  // namespace
}  // namespace tavro::test
