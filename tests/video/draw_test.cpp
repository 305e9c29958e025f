// The renderer in a real X window: pictures written into the locked surface
// and shown are read back from the window's pixels.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <sys/socket.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "engine/play_port.h"
#include "platform/display.h"
#include "platform/window.h"
#include "support/child_exit.h"
#include "support/shared_memory_probe.h"
#include "support/x_server_test.h"
#include "tavro_mp4play.h"
#include "video/display_without_yv12.h"
#include "video/draw.h"
#include "video/picture_pattern.h"
#include "video/window_pixels.h"

namespace tavro::test {
namespace {

constexpr uint32_t kBackground = 0x336699;
constexpr TavroRect kQuarter{0, 0, 176, 144};

// A private server of its own for one test, with DISPLAY pointing at it
// while it lives (the renderer's display objects connect to $DISPLAY).
class OwnServer {
 public:
  explicit OwnServer(XvfbServer &server) {
    const char *shared = getenv("DISPLAY");
    had_display_ = shared != nullptr;
    saved_ = had_display_ ? shared : "";
    started_ = server.Start();
    if (started_) setenv("DISPLAY", server.display().c_str(), 1);
  }
  ~OwnServer() {
    if (had_display_)
      setenv("DISPLAY", saved_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  bool started() const { return started_; }

 private:
  bool had_display_ = false, started_ = false;
  std::string saved_;
};

// The sockets this process has open.
std::set<int> OpenSockets() {
  std::set<int> fds;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_error;
    const std::string target = std::filesystem::read_symlink(entry.path(), link_error).string();
    if (!link_error && target.rfind("socket:", 0) == 0)
      fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

// Cuts the connections opened since `before` (a renderer's own X
// connection) as a broken network would; how many it cut.
int CutSocketsOpenedSince(const std::set<int> &before) {
  int cut = 0;
  for (int fd : OpenSockets())
    if (!before.count(fd) && shutdown(fd, SHUT_RDWR) == 0) ++cut;
  return cut;
}

// A renderer that is released however the test ends.
struct ScopedDraw {
  CDraw d;
  ~ScopedDraw() { d.ReleaseAll(); }
};

class DrawTest : public XServerTest {
 protected:
  void TearDown() override {
    SetDisplayOffersYV12(true);
    for (uint32_t w : windows_) x().DestroyWindow(w);
    XServerTest::TearDown();
  }

  uint32_t Window(int left, int top, int width, int height) {
    uint32_t w = x().CreateWindow(left, top, width, height, 0, kBackground);
    if (w) windows_.push_back(w);
    return w;
  }

  TavroRect RootRect(uint32_t window) { return WindowRootRect(x(), window); }

  // Writes the bars into the locked surface of the picture size and shows
  // them on `dest`.
  int32_t LockWriteShow(CDraw &d, uint32_t window, int width, int height, const TavroRect &dest,
                        const TavroRect *source) {
    uint8_t *mem = nullptr;
    if (!d.LockSurface(&mem, window, width, height)) return -1;
    WriteBars(mem, d.m_nPicType, d.m_nPitch, width, height);
    d.UnlockSurface();
    return d.Show(&dest, source);
  }

  ::testing::AssertionResult ShowsPicture(uint32_t window, const TavroRect &dest,
                                          const TavroRect *source, int width, int height,
                                          const Overlay *overlay = nullptr) {
    return WindowShowsPicture(x(), window, kBackground, dest, source, width, height, overlay);
  }

  std::vector<uint32_t> windows_;
};

// Where the picture lands for a source rectangle and a destination, through
// shared memory and, on a server that cannot attach our memory (one in a
// container of its own), through plain image requests.
TEST(DrawOnServer, PicturesLandInTheWindowWholeZoomedAndClipped) {
  struct Case {
    const char *name;
    bool source_given;
    TavroRect source;
    // destination relative to the window's own rectangle
    int dl, dt, dr, db;
  } cases[] = {
      {"whole picture, whole window", false, {}, 0, 0, 0, 0},
      {"right half zoomed", true, {176, 0, 352, 288}, 0, 0, 0, 0},
      {"top-left quarter", true, {0, 0, 176, 144}, 0, 0, 0, 0},
      {"middle, odd edges evened", true, {100, 70, 250, 220}, 0, 0, 0, 0},
      {"left half of the window", false, {}, 0, 0, -160, 0},
      {"destination beyond the window", false, {}, -160, -120, 160, 120},
  };
  for (bool shm : {true, false}) {
    XvfbServer server;
    if (!shm && XvfbServer::OwnIpcNamespacePossible())
      server.set_own_ipc_namespace(true);
    else if (!shm)
      server.set_shared_memory(false);  // this host makes no namespaces
    OwnServer own(server);
    ASSERT_TRUE(own.started()) << server.error();
    TestXClient client(server.display());
    ASSERT_TRUE(client.connected());
    ScopedDraw s;
    const uint32_t win = client.CreateWindow(30, 40, 320, 240, 0, kBackground);
    ASSERT_NE(win, 0u);
    const TavroRect wr = WindowRootRect(client, win);
    ASSERT_EQ(s.d.Init(win, 352, 288), 1);
    EXPECT_EQ(s.d.m_nPicType, TAVRO_PICTYPE_YV12);
    EXPECT_GE(s.d.m_nPitch, 352);
    EXPECT_EQ(s.d.m_nPitch % 64, 0);
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (shm ? " (shared memory)" : " (plain put)"));
      // Start from the background so a picture left from the last case
      // cannot pass for this one.
      xcb_clear_area(client.connection(), 0, win, 0, 0, 0, 0);
      client.Sync();
      const TavroRect dest{wr.left + c.dl, wr.top + c.dt, wr.right + c.dr, wr.bottom + c.db};
      const TavroRect *source = c.source_given ? &c.source : nullptr;
      uint8_t *mem = nullptr;
      ASSERT_EQ(s.d.LockSurface(&mem, win, 352, 288), 1);
      WriteBars(mem, s.d.m_nPicType, s.d.m_nPitch, 352, 288);
      s.d.UnlockSurface();
      ASSERT_EQ(s.d.Show(&dest, source), 1);
      EXPECT_EQ(SegmentsSharedWithAnotherProcess() > 0, shm);
      TavroRect evened = c.source;
      evened.left &= ~1;
      evened.top &= ~1;
      EXPECT_TRUE(WindowShowsPicture(client, win, kBackground, dest,
                                     c.source_given ? &evened : nullptr, 352, 288));
    }
  }
}

TEST_F(DrawTest, SourceOutsideThePictureLeavesTheWindowAlone) {
  ScopedDraw s;
  const uint32_t win = Window(30, 40, 320, 240);
  ASSERT_NE(win, 0u);
  const TavroRect wr = RootRect(win);
  ASSERT_EQ(LockWriteShow(s.d, win, 352, 288, wr, nullptr), 1);
  const TavroRect outside[] = {{300, 0, 400, 100}, {-2, 0, 100, 100}, {50, 50, 50, 100}};
  for (const TavroRect &src : outside) {
    EXPECT_EQ(s.d.Show(&wr, &src), 1);  // the blit's refusal is not reported
    EXPECT_TRUE(ShowsPicture(win, wr, nullptr, 352, 288));
  }
}

TEST_F(DrawTest, SecondInitKeepsEverythingAndOnlyLockRebindsTheWindow) {
  ScopedDraw s;
  const uint32_t a = Window(0, 0, 320, 240), b = Window(400, 300, 200, 150);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(s.d.Init(a, 352, 288), 1);
  platform::Surface *picture = s.d.m_pPicture;
  const int32_t pitch = s.d.m_nPitch;
  EXPECT_EQ(s.d.Init(b, 352, 288), 1);
  EXPECT_EQ(s.d.m_hWnd, a);

  // Another window, same size: the surfaces and pitch stay, the picture
  // moves to the new window.
  ASSERT_EQ(LockWriteShow(s.d, b, 352, 288, RootRect(b), nullptr), 1);
  EXPECT_EQ(s.d.m_pPicture, picture);
  EXPECT_EQ(s.d.m_nPitch, pitch);
  EXPECT_EQ(s.d.m_hWnd, b);
  EXPECT_TRUE(ShowsPicture(b, RootRect(b), nullptr, 352, 288));

  // A new size re-creates both off-screen surfaces.
  ASSERT_EQ(LockWriteShow(s.d, b, 704, 576, RootRect(b), nullptr), 1);
  EXPECT_EQ(s.d.m_rcPicture.right, 704);
  EXPECT_EQ(s.d.m_rcPicture.bottom, 576);
  EXPECT_GE(s.d.m_nPitch, 704);
  EXPECT_EQ(s.d.m_nPitch % 64, 0);
  EXPECT_NE(s.d.m_pRgbSurface, nullptr);
  EXPECT_TRUE(ShowsPicture(b, RootRect(b), nullptr, 704, 576));
}

TEST_F(DrawTest, LostSurfacesAreRebuiltAtTheNextLock) {
  const std::set<int> before = OpenSockets();
  ScopedDraw s;
  const uint32_t win = Window(10, 10, 320, 240);
  ASSERT_NE(win, 0u);
  const TavroRect wr = RootRect(win);
  ASSERT_EQ(LockWriteShow(s.d, win, 352, 288, wr, nullptr), 1);

  // The renderer's connection breaks.
  ASSERT_EQ(CutSocketsOpenedSince(before), 1);
  EXPECT_TRUE(platform::IsLost(s.d.m_pPrimary));
  EXPECT_TRUE(platform::IsLost(s.d.m_pPicture));
  xcb_clear_area(x().connection(), 0, win, 0, 0, 0, 0);
  x().Sync();
  EXPECT_EQ(s.d.Show(&wr, nullptr), 0);
  std::vector<uint32_t> px = x().ReadPixels(win, 160, 120, 1, 1);
  ASSERT_EQ(px.size(), 1u);
  EXPECT_EQ(px[0], kBackground);  // nothing was put

  // Lost surfaces are never used again: new ones replace all of them.
  ASSERT_EQ(LockWriteShow(s.d, win, 352, 288, wr, nullptr), 1);
  EXPECT_EQ(s.d.m_bInit, 1);
  EXPECT_FALSE(platform::IsLost(s.d.m_pPrimary));
  EXPECT_FALSE(platform::IsLost(s.d.m_pPicture));
  EXPECT_TRUE(ShowsPicture(win, wr, nullptr, 352, 288));
}

TEST_F(DrawTest, DestroyedWindowFailsQuietlyUntilAnotherIsGiven) {
  ScopedDraw s;
  const uint32_t gone = x().CreateWindow(10, 10, 320, 240, 0, kBackground);
  ASSERT_NE(gone, 0u);
  const TavroRect wr = RootRect(gone);
  ASSERT_EQ(LockWriteShow(s.d, gone, 352, 288, wr, nullptr), 1);
  ASSERT_TRUE(x().DestroyWindow(gone));

  // The renderer learns of it at the latest while trying to show.
  s.d.Show(&wr, nullptr);
  uint8_t *mem = nullptr;
  EXPECT_EQ(s.d.LockSurface(&mem, gone, 352, 288), 0);
  EXPECT_EQ(s.d.Show(&wr, nullptr), 0);

  const uint32_t next = Window(10, 10, 320, 240);
  ASSERT_NE(next, 0u);
  ASSERT_EQ(LockWriteShow(s.d, next, 352, 288, RootRect(next), nullptr), 1);
  EXPECT_TRUE(ShowsPicture(next, RootRect(next), nullptr, 352, 288));
}

// The settle wait after a release is for surfaces the display had: a
// renderer that never got one (no window to show in) must not wait on
// every lock, and one that had surfaces waits once through the owner's wait.
int g_settle_waits = 0;
void CountSettle(void *, uint32_t ms) {
  EXPECT_EQ(ms, 40u);
  ++g_settle_waits;
}

TEST_F(DrawTest, OnlyReleasedSurfacesWaitForTheDisplayToSettle) {
  ScopedDraw s;
  s.d.SetSettleWait(CountSettle, nullptr);
  g_settle_waits = 0;
  uint8_t *mem = nullptr;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.d.LockSurface(&mem, 0, 352, 288), 0);
  s.d.ReleaseAll();
  EXPECT_EQ(g_settle_waits, 0) << "waited with nothing released";

  const uint32_t win = Window(10, 10, 320, 240);
  ASSERT_NE(win, 0u);
  ASSERT_EQ(LockWriteShow(s.d, win, 352, 288, RootRect(win), nullptr), 1);
  s.d.ReleaseAll();
  EXPECT_EQ(g_settle_waits, 1);
}

// A window that does not exist leaves a kept picture surface of the old size
// behind; the lock after it must not hand that surface out for a larger
// picture.
TEST_F(DrawTest, FailedRebindNeverHandsOutASurfaceOfAnotherSize) {
  ScopedDraw s;
  const uint32_t win = Window(10, 10, 320, 240);
  ASSERT_NE(win, 0u);
  const TavroRect wr = RootRect(win);
  ASSERT_EQ(LockWriteShow(s.d, win, 352, 288, wr, nullptr), 1);
  uint8_t *mem = nullptr;
  EXPECT_EQ(s.d.LockSurface(&mem, 0x7FFFFF, 352, 288), 0);  // no such window
  // The lock may refuse once while it puts things right; the surface it
  // hands out is of the picture's size.
  int r = LockWriteShow(s.d, win, 704, 576, wr, nullptr);
  if (r == -1) r = LockWriteShow(s.d, win, 704, 576, wr, nullptr);
  ASSERT_EQ(r, 1);
  EXPECT_EQ(s.d.m_rcPicture.right, 704);
  EXPECT_EQ(s.d.m_rcPicture.bottom, 576);
  EXPECT_TRUE(ShowsPicture(win, wr, nullptr, 704, 576));
}

TEST_F(DrawTest, WithoutYV12ThePackedFallbackShowsAndStays) {
  const std::set<int> before = OpenSockets();
  ScopedDraw s;
  const uint32_t win = Window(50, 50, 320, 240);
  ASSERT_NE(win, 0u);
  const TavroRect wr = RootRect(win);
  SetDisplayOffersYV12(false);
  ASSERT_EQ(LockWriteShow(s.d, win, 352, 288, wr, nullptr), 1);
  EXPECT_EQ(s.d.m_nPicType, TAVRO_PICTYPE_UYVY);
  EXPECT_EQ(s.d.m_nPitch % 64, 0);
  EXPECT_GE(s.d.m_nPitch, 352 * 2);
  EXPECT_TRUE(ShowsPicture(win, wr, nullptr, 352, 288));

  // The display could take YV12 again; this renderer keeps to packed
  // pictures through re-creations and a full rebuild.
  SetDisplayOffersYV12(true);
  ASSERT_EQ(LockWriteShow(s.d, win, 704, 576, wr, nullptr), 1);
  EXPECT_EQ(s.d.m_nPicType, TAVRO_PICTYPE_UYVY);
  EXPECT_GE(s.d.m_nPitch, 704 * 2);
  ASSERT_EQ(CutSocketsOpenedSince(before), 1);  // everything is built anew
  ASSERT_EQ(LockWriteShow(s.d, win, 704, 576, wr, nullptr), 1);
  EXPECT_EQ(s.d.m_nPicType, TAVRO_PICTYPE_UYVY);
  const TavroRect zoom{352, 288, 704, 576};
  ASSERT_EQ(LockWriteShow(s.d, win, 704, 576, wr, &zoom), 1);
  EXPECT_TRUE(ShowsPicture(win, wr, &zoom, 704, 576));
}

// YV12 surfaces cannot have an odd side; a picture of such a size is shown
// packed, and the pictures after it are YV12 again.
TEST_F(DrawTest, OddSidedPictureKeepsYV12ForTheNextOnes) {
  struct Step {
    int width, height;
    int32_t pic_type;
  } steps[] = {
      {352, 288, TAVRO_PICTYPE_YV12},
      {352, 287, TAVRO_PICTYPE_UYVY},
      {352, 288, TAVRO_PICTYPE_YV12},
      {704, 575, TAVRO_PICTYPE_UYVY},
      {704, 576, TAVRO_PICTYPE_YV12},
  };
  ScopedDraw s;
  const uint32_t win = Window(50, 50, 320, 240);
  ASSERT_NE(win, 0u);
  const TavroRect wr = RootRect(win);
  for (const Step &step : steps) {
    SCOPED_TRACE(::testing::Message() << step.width << "x" << step.height);
    xcb_clear_area(x().connection(), 0, win, 0, 0, 0, 0);
    x().Sync();
    ASSERT_EQ(LockWriteShow(s.d, win, step.width, step.height, wr, nullptr), 1);
    EXPECT_EQ(s.d.m_nPicType, step.pic_type);
    EXPECT_EQ(s.d.m_nPitch % 64, 0);
    EXPECT_GE(s.d.m_nPitch, step.width * (step.pic_type == TAVRO_PICTYPE_UYVY ? 2 : 1));
    EXPECT_TRUE(ShowsPicture(win, wr, nullptr, step.width, step.height));
  }
}

// Renderers of several ports show at the same time, each on its own
// connection; a wait for the server that missed its answer would show as a
// renderer that believes its surfaces lost.
TEST_F(DrawTest, RenderersShowingAtOnceKeepTheirSurfaces) {
  constexpr int kRenderers = 16, kFrames = 50;
  std::vector<uint32_t> wins;
  for (int i = 0; i < kRenderers; ++i) {
    wins.push_back(Window((i % 8) * 160, 600 + (i / 8) * 130, 160, 120));
    ASSERT_NE(wins.back(), 0u);
  }
  std::vector<TavroRect> rects;
  for (uint32_t w : wins) rects.push_back(RootRect(w));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRenderers; ++i)
    threads.emplace_back([&, i] {
      ScopedDraw s;
      for (int f = 0; f < kFrames; ++f) {
        uint8_t *mem = nullptr;
        if (!s.d.LockSurface(&mem, wins[i], 352, 288)) {
          ++failures;
          continue;
        }
        WriteBars(mem, s.d.m_nPicType, s.d.m_nPitch, 352, 288);
        s.d.UnlockSurface();
        if (s.d.Show(&rects[i], nullptr) != 1 || platform::IsLost(s.d.m_pPrimary)) ++failures;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kRenderers; ++i) EXPECT_TRUE(ShowsPicture(wins[i], rects[i], nullptr, 352, 288));
}

// ---- the draw hook --------------------------------------------------------

constexpr TavroRect kPainted{224, 40, 256, 80};  // picture coordinates, inside bar 5
constexpr Rgb kPaint{255, 128, 0};

struct HookLog {
  int plain = 0, ex = 0;
  int32_t port = -1, width = 0, height = 0;
  TAVRO_USER user = 0;
};
HookLog g_log;

void Paint(TavroDrawContext *dc) {
  for (int y = kPainted.top; y < kPainted.bottom && y < dc->height; ++y)
    for (int x = kPainted.left; x < kPainted.right && x < dc->width; ++x) {
      uint8_t *p = static_cast<uint8_t *>(dc->bits) + y * dc->pitch + x * 4;
      p[0] = kPaint.b, p[1] = kPaint.g, p[2] = kPaint.r;
    }
}
void TAVRO_CALL DrawFun(int32_t port, TavroDrawContext *dc, TAVRO_USER user) {
  ++g_log.plain;
  g_log.port = port;
  g_log.user = user;
  Paint(dc);
}
void TAVRO_CALL DrawFunEx(int32_t port, TavroDrawContext *dc, int32_t w, int32_t h,
                          TAVRO_USER user) {
  ++g_log.ex;
  g_log.port = port;
  g_log.user = user;
  g_log.width = w;
  g_log.height = h;
  (void)dc;
}

class DrawHookTest : public DrawTest {
 protected:
  static constexpr uint32_t kPort = 7;
  void SetUp() override {
    DrawTest::SetUp();
    g_log = {};
  }
  void TearDown() override {
    CDraw &d = Port(kPort).draw;
    d.ReleaseAll();
    TAVRO_MP4Play_RigisterDrawFun(kPort, nullptr, 0);
    d.m_pDrawFun = nullptr;
    d.m_pDrawFunEx = nullptr;
    DrawTest::TearDown();
  }
};

TEST_F(DrawHookTest, CallbacksPaintOverTheVideoInPictureCoordinates) {
  CDraw &d = Port(kPort).draw;
  const uint32_t win = Window(20, 20, 320, 240);
  ASSERT_NE(win, 0u);
  const TavroRect wr = RootRect(win);
  ASSERT_EQ(TAVRO_MP4Play_RigisterDrawFun(kPort, DrawFun, 0x1234), 1);
  ASSERT_EQ(TAVRO_MP4Play_RigisterDrawFunEx(kPort, DrawFunEx, 0x5678), 1);

  const Overlay painted{kPainted, kPaint};
  ASSERT_EQ(LockWriteShow(d, win, 352, 288, wr, nullptr), 1);
  EXPECT_TRUE(ShowsPicture(win, wr, nullptr, 352, 288, &painted));
  EXPECT_EQ(g_log.plain, 1);
  EXPECT_EQ(g_log.ex, 1);
  EXPECT_EQ(g_log.port, static_cast<int32_t>(kPort));
  EXPECT_EQ(g_log.user, 0x5678u);  // the two registrations share it
  EXPECT_EQ(g_log.width, 352);
  EXPECT_EQ(g_log.height, 288);

  // With zoom the paint stays on the same picture pixels.
  const TavroRect zoom{176, 0, 352, 144};
  ASSERT_EQ(LockWriteShow(d, win, 352, 288, wr, &zoom), 1);
  EXPECT_TRUE(ShowsPicture(win, wr, &zoom, 352, 288, &painted));
  EXPECT_EQ(g_log.plain, 2);
}

TEST_F(DrawHookTest, NullRegistrationDisablesBothAndAnotherEnablesBoth) {
  CDraw &d = Port(kPort).draw;
  const uint32_t win = Window(20, 20, 320, 240);
  ASSERT_NE(win, 0u);
  const TavroRect wr = RootRect(win);
  ASSERT_EQ(TAVRO_MP4Play_RigisterDrawFun(kPort, DrawFun, 1), 1);
  ASSERT_EQ(TAVRO_MP4Play_RigisterDrawFunEx(kPort, DrawFunEx, 2), 1);
  ASSERT_EQ(TAVRO_MP4Play_RigisterDrawFun(kPort, nullptr, 3), 1);
  EXPECT_EQ(d.m_bDrawEnable, 0);
  EXPECT_EQ(d.m_pDrawFun.load(), &DrawFun);
  EXPECT_EQ(d.m_nDrawUser, 2u);
  ASSERT_EQ(LockWriteShow(d, win, 352, 288, wr, nullptr), 1);
  EXPECT_EQ(g_log.plain + g_log.ex, 0);
  EXPECT_TRUE(ShowsPicture(win, wr, nullptr, 352, 288));

  ASSERT_EQ(TAVRO_MP4Play_RigisterDrawFunEx(kPort, DrawFunEx, 4), 1);
  ASSERT_EQ(LockWriteShow(d, win, 352, 288, wr, nullptr), 1);
  EXPECT_EQ(g_log.plain, 1);
  EXPECT_EQ(g_log.ex, 1);
  EXPECT_EQ(g_log.user, 4u);
  EXPECT_EQ(TAVRO_MP4Play_RigisterDrawFun(64, DrawFun, 0), 0);
}

TEST_F(DrawHookTest, WithoutTheRgbSurfaceThePictureShowsWithoutCallbacks) {
  CDraw &d = Port(kPort).draw;
  const uint32_t win = Window(20, 20, 320, 240);
  ASSERT_NE(win, 0u);
  const TavroRect wr = RootRect(win);
  ASSERT_EQ(TAVRO_MP4Play_RigisterDrawFun(kPort, DrawFun, 0), 1);
  ASSERT_EQ(d.Init(win, 352, 288), 1);
  // As when memory for it ran out at creation.
  platform::Release(d.m_pRgbSurface);
  d.m_pRgbSurface = nullptr;
  ASSERT_EQ(LockWriteShow(d, win, 352, 288, wr, nullptr), 1);
  EXPECT_EQ(g_log.plain, 0);
  EXPECT_TRUE(ShowsPicture(win, wr, nullptr, 352, 288));
}

}  // namespace
}  // namespace tavro::test

namespace tavro::test {
namespace {

// Servers that are not the usual one: a 16-bit true-colour screen (as some
// remote desktops give) gets pictures converted to its own pixels; a
// server without shared memory gets them by plain image requests.
TEST(DrawOnServer, EveryServerKindShowsThePicture) {
  struct Case {
    const char *name;
    int depth;
    bool extension;  // the server offers MIT-SHM
    bool own_ipc;    // ... but cannot attach our segments
  } cases[] = {
      {"24-bit, shared memory", 24, true, false},
      {"24-bit, no shared memory", 24, false, false},
      {"16-bit, shared memory", 16, true, false},
      {"16-bit, no shared memory", 16, false, false},
      {"16-bit, shared memory refused", 16, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.own_ipc && !XvfbServer::OwnIpcNamespacePossible()) {
      std::printf("skipped \"%s\": this host makes no IPC namespaces\n", c.name);
      continue;
    }
    XvfbServer server;
    server.set_depth(c.depth);
    server.set_shared_memory(c.extension);
    server.set_own_ipc_namespace(c.own_ipc);
    OwnServer own(server);
    ASSERT_TRUE(own.started()) << server.error();
    TestXClient client(server.display());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.depth(), c.depth);
    EXPECT_NE(TAVRO_MP4Play_GetCaps(), 0u);
    // An odd width: plain requests pad each row of 16-bit pixels.
    const uint32_t win = client.CreateWindow(30, 40, 321, 240, 0, kBackground);
    ASSERT_NE(win, 0u);
    const TavroRect wr = WindowRootRect(client, win);
    ScopedDraw s;
    for (const TavroRect *source : {static_cast<const TavroRect *>(nullptr), &kQuarter}) {
      uint8_t *mem = nullptr;
      ASSERT_EQ(s.d.LockSurface(&mem, win, 352, 288), 1);
      WriteBars(mem, s.d.m_nPicType, s.d.m_nPitch, 352, 288);
      s.d.UnlockSurface();
      ASSERT_EQ(s.d.Show(&wr, source), 1);
      EXPECT_FALSE(platform::IsLost(s.d.m_pPrimary));
      EXPECT_EQ(SegmentsSharedWithAnotherProcess() > 0, c.extension && !c.own_ipc);
      EXPECT_TRUE(WindowShowsPicture(client, win, kBackground, wr, source, 352, 288));
    }
  }
}

// The server dies under a renderer that is showing: every call fails and
// the process carries on.
TEST(DrawServerDeath, KilledServerLeavesTheProcessRunning) {
  XvfbServer own;
  ASSERT_TRUE(own.Start()) << own.error();
  const char *shared = getenv("DISPLAY");
  const bool had_display = shared != nullptr;
  const std::string saved = had_display ? shared : "";
  setenv("DISPLAY", own.display().c_str(), 1);
  {
    TestXClient client(own.display());
    ASSERT_TRUE(client.connected());
    const uint32_t win = client.CreateWindow(0, 0, 320, 240);
    ASSERT_NE(win, 0u);
    ScopedDraw s;
    uint8_t *mem = nullptr;
    ASSERT_EQ(s.d.LockSurface(&mem, win, 352, 288), 1);
    WriteBars(mem, s.d.m_nPicType, s.d.m_nPitch, 352, 288);
    s.d.UnlockSurface();
    const TavroRect dest{0, 0, 320, 240};
    ASSERT_EQ(s.d.Show(&dest, nullptr), 1);

    own.Kill();
    setenv("DISPLAY", kNeverServedDisplay, 1);
    EXPECT_EQ(s.d.Show(&dest, nullptr), 0);
    EXPECT_EQ(s.d.LockSurface(&mem, win, 352, 288), 0);
    EXPECT_EQ(s.d.Show(&dest, nullptr), 0);
    EXPECT_EQ(TAVRO_MP4Play_GetCaps(), 0u);
  }
  if (had_display)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
}  // namespace tavro::test

namespace tavro::test {
namespace {

// A window on a screen other than the default one: the renderer clips to
// where that window is on its own screen, as the window's rectangle says.
// In a child process: the library's window connection is process-wide.
void TwoScreenScenario() {
  std::string failures;
  XvfbServer server;
  server.set_screens(2);
  if (!server.Start()) ExitWith("cannot start Xvfb: " + server.error());
  setenv("DISPLAY", (server.display() + ".0").c_str(), 1);
  TestXClient first(server.display() + ".0"), second(server.display() + ".1");
  struct Case {
    const char *name;
    TestXClient &client;
    uint32_t window;
  } cases[] = {
      {"default screen", first, first.CreateWindow(20, 30, 320, 240, 0, kBackground)},
      {"second screen", second, second.CreateWindow(40, 50, 320, 240, 0, kBackground)},
  };
  if (!cases[0].window || !cases[1].window || first.root() == second.root())
    ExitWith("cannot create a window on each of two screens");
  for (Case &c : cases) {
    ScopedDraw s;
    TavroRect dest{};
    if (!platform::GetWindowRect(c.window, &dest)) ExitWith(std::string("no rectangle on ") + c.name);
    uint8_t *mem = nullptr;
    if (!s.d.LockSurface(&mem, c.window, 352, 288)) ExitWith(std::string("no lock on ") + c.name);
    WriteBars(mem, s.d.m_nPicType, s.d.m_nPitch, 352, 288);
    s.d.UnlockSurface();
    if (s.d.Show(&dest, nullptr) != 1) failures += std::string("Show failed on ") + c.name + "\n";
    const auto shown = WindowShowsPicture(c.client, c.window, kBackground, dest, nullptr, 352, 288);
    if (!shown) failures += std::string(c.name) + ": " + shown.message() + "\n";
  }
  server.Stop();
  ExitWith(failures);
}

TEST(DrawScreens, WindowOnEitherScreenShowsTheWholePicture) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(TwoScreenScenario(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavro::test
