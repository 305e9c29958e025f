// Setting up and releasing all ports at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "audio/sound_test_env.h"
#include "engine/play_port.h"
#include "support/x_server_test.h"
#include "tavro_mp4play.h"

// The sound device's first start brings up the desktop message bus library,
// which keeps one allocation for the life of the process; the leak checker
// of sanitizer builds is told to leave that library alone.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace tavro::test {
namespace {

using DisplaySetupTest = XServerTest;

TEST_F(DisplaySetupTest, InitGivesEveryPortTheWindowAndReleaseTakesEverythingBack) {
  UseNoAudioDevice();
  const uint32_t win = x().CreateWindow(0, 0, 320, 240);
  ASSERT_NE(win, 0u);
  ASSERT_EQ(TAVRO_MP4Play_InitDDraw(win), 1);
  for (uint32_t i = 0; i < kMaxPorts; ++i) {
    EXPECT_EQ(Port(i).hWnd.load(), win) << i;
    EXPECT_NE(Port(i).sound.m_pBuffer.load(), nullptr) << i;
  }

  // Two renderers set up, one port recording its stream, one port playing.
  constexpr uint32_t kDrawn = 3, kPlaying = 4, kRecording = 5;
  ASSERT_EQ(Port(kDrawn).draw.Init(win, 352, 288), 1);
  ASSERT_EQ(Port(kPlaying).draw.Init(win, 352, 288), 1);
  const std::string path = "/tmp/tavro_release_" + std::to_string(getpid()) + ".rec";
  ASSERT_TRUE(Port(kRecording).recorder.Start(path.c_str(), SysHead{}));
  Port(kPlaying).bStop = 0;

  EXPECT_EQ(TAVRO_MP4Play_RealeseDDraw(), 1);
  EXPECT_FALSE(Port(kDrawn).draw.HoldsAnything());
  EXPECT_EQ(Port(kDrawn).draw.m_bInit, 0);
  EXPECT_TRUE(Port(kPlaying).draw.HoldsAnything());  // still in use by its play thread
  EXPECT_FALSE(Port(kRecording).recorder.IsRecording());
  for (uint32_t i = 0; i < kMaxPorts; ++i) {
    EXPECT_EQ(Port(i).sound.m_pBuffer.load(), nullptr) << i;
    EXPECT_EQ(Port(i).hWnd.load(), win) << i;
  }

  Port(kPlaying).bStop = 1;
  Port(kPlaying).draw.ReleaseAll();
  for (uint32_t i = 0; i < kMaxPorts; ++i) Port(i).hWnd = 0;
  std::remove(path.c_str());
  x().DestroyWindow(win);
}

TEST(DisplaySetup, ReleaseWithNothingSetUpSucceeds) {
  EXPECT_EQ(TAVRO_MP4Play_RealeseDDraw(), 1);
  for (uint32_t i = 0; i < kMaxPorts; ++i) EXPECT_FALSE(Port(i).draw.HoldsAnything());
}

}  // namespace
}  // namespace tavro::test
