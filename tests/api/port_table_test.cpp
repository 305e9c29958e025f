// The port table right after the library has loaded, and the two
// informational exports.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/play_port.h"
#include "tavro_mp4play.h"

namespace {

using tavro::kMaxPorts;
using tavro::Port;

TEST(PortTable, EveryPortHasItsLoadDefaults) {
  for (uint32_t n = 0; n < kMaxPorts; ++n) {
    SCOPED_TRACE(n);
    tavro::PlayPort &p = Port(n);
    EXPECT_EQ(p.nPort.load(), static_cast<int32_t>(n));
    EXPECT_EQ(p.bStop.load(), 1);
    EXPECT_EQ(p.bSoundStop.load(), 1);
    EXPECT_EQ(p.bTrickMode.load(), 1);
    EXPECT_EQ(p.bSpeedCtrl.load(), 1);
    EXPECT_EQ(p.nOpenMode.load(), -1);
    EXPECT_EQ(p.nSpeed.load(), 0);
    EXPECT_EQ(p.nWidth.load(), 352);
    EXPECT_EQ(p.nHeight.load(), 288);
    // Fields without a load value start at zero.
    EXPECT_EQ(p.bPause.load(), 0);
    EXPECT_EQ(p.bOpened.load(), 0);
    EXPECT_EQ(p.bDecCallBack.load(), 0);
    EXPECT_EQ(p.bStepReq.load() | p.bStepBackReq.load() | p.bGotoFrameReq.load() |
                  p.bGotoTimeReq.load(),
              0);
    EXPECT_EQ(p.hWnd.load(), TAVRO_HWND{0});
    EXPECT_FALSE(p.hPlayThread.running());
    EXPECT_FALSE(p.hSoundThread.running());
    EXPECT_EQ(p.sysHead.get().nStartCode, 0u);
    EXPECT_EQ(p.videoHead.get().nFrameNum, 0u);
  }
  // The table is one array: a port is found at its own index.
  EXPECT_EQ(&Port(5), tavro::PortTable() + 5);
}

TEST(LibraryInfo, SdkVersionIs16) { EXPECT_EQ(TAVRO_MP4Play_GetSdkVersion(), 16u); }

TEST(LibraryInfo, LastErrorByPort) {
  struct Case {
    uint32_t port;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 0}, {1, 0}, {31, 0}, {63, 0}, {64, 0xFFFFFFFFu}, {65, 0xFFFFFFFFu},
      {0x7FFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(TAVRO_MP4Play_GetLastError(c.port), c.expected);
  }
  for (uint32_t n = 0; n < kMaxPorts; ++n) EXPECT_EQ(TAVRO_MP4Play_GetLastError(n), 0u) << n;
}

}  // namespace
