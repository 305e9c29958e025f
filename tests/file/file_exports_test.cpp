// The index-ready callback registration through the exports.
#include <gtest/gtest.h>

#include "engine/play_port.h"
#include "recording_fixture.h"

namespace {

using namespace tavro;
using namespace tavro::filetest;

struct Calls {
  int count = 0;
  uint32_t port = 0;
  TAVRO_USER user = 0;
} g_calls;

void TAVRO_CALL OnIndexReady(uint32_t port, TAVRO_USER user) {
  ++g_calls.count;
  g_calls.port = port;
  g_calls.user = user;
}

TEST(FileExports, SetFileRefCallBackReturnsZeroAndStoresPerPort) {
  constexpr uint32_t kPort = 21;
  g_calls = {};
  // 0 in every case: rejected, and stored.
  EXPECT_EQ(TAVRO_MP4Play_SetFileRefCallBack(64, OnIndexReady, 1), 0);
  EXPECT_EQ(TAVRO_MP4Play_SetFileRefCallBack(kPort, nullptr, 1), 0);
  EXPECT_EQ(TAVRO_MP4Play_SetFileRefCallBack(kPort, OnIndexReady, 0xABCDEF12u), 0);
  // A null callback does not remove the one stored.
  EXPECT_EQ(TAVRO_MP4Play_SetFileRefCallBack(kPort, nullptr, 5), 0);

  Layout l(kStreamVideo);
  l.Key(0, 0, 2000);
  l.Key(1, 40, 2000);
  l.Video(2, 80);
  TempFile file;
  l.Save(file);
  ASSERT_EQ(Port(kPort).mp4File.Open(file.c_str(), kPort), 1);
  EXPECT_EQ(g_calls.count, 1);
  EXPECT_EQ(g_calls.port, kPort);
  EXPECT_EQ(g_calls.user, 0xABCDEF12u);
  Port(kPort).mp4File.Close();
  // Another port's open does not call it.
  ASSERT_EQ(Port(kPort + 1).mp4File.Open(file.c_str(), kPort + 1), 1);
  EXPECT_EQ(g_calls.count, 1);
  Port(kPort + 1).mp4File.Close();
}

}  // namespace
