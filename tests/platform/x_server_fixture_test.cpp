// The private X server and the test client that the window tests stand on.
#include <gtest/gtest.h>

#include "support/test_x_client.h"
#include "support/x_server_test.h"
#include "support/xvfb_server.h"

namespace tavro::test {
namespace {

// Both servers run at once, so a display number handed out twice would show up here; the two
// clients then check that each display accepts a connection.
TEST(XvfbServerTest, TwoServersGetTheirOwnDisplays) {
  XvfbServer a, b;
  ASSERT_TRUE(a.Start()) << a.error();
  ASSERT_TRUE(b.Start()) << b.error();
  EXPECT_NE(a.display(), b.display());
  TestXClient ca(a.display()), cb(b.display());
  EXPECT_TRUE(ca.connected());
  EXPECT_TRUE(cb.connected());
}

TEST(XvfbServerTest, KilledServerBreaksItsClientsAndCanStartAgain) {
  XvfbServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  TestXClient client(server.display());
  // This round trip has to succeed first, so that the failed one below can be put down to the
  // kill.
  ASSERT_TRUE(client.Sync());

  server.Kill();
  EXPECT_FALSE(server.running());
  EXPECT_FALSE(client.Sync());
  EXPECT_FALSE(client.connected());

  // The same object is started again, and its display is asked for anew with a fresh client, since
  // the old client's connection ended with the killed server.
  ASSERT_TRUE(server.Start()) << server.error();
  EXPECT_TRUE(TestXClient(server.display()).Sync());
}

TEST(XvfbServerTest, StoppedServerIsGone) {
  XvfbServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  TestXClient client(server.display());
  ASSERT_TRUE(client.Sync());
  server.Stop();
  EXPECT_FALSE(server.running());
  EXPECT_FALSE(client.Sync());
}

using TestXClientTest = XServerTest;

TEST_F(TestXClientTest, WindowChangesAreSeenAfterTheCallReturns) {
  uint32_t w = x().CreateWindow(10, 20, 64, 48, 0, 0x123456);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(x().MoveWindow(w, 100, 200));
  ASSERT_TRUE(x().ResizeWindow(w, 32, 16));
  auto pixels = x().ReadPixels(w, 0, 0, 32, 16);
  // 32 by 16 gives 512 pixels, and the size is asserted first because front() and back() are
  // undefined on an empty result.
  ASSERT_EQ(pixels.size(), 32u * 16u);
  EXPECT_EQ(pixels.front(), 0x123456u);
  EXPECT_EQ(pixels.back(), 0x123456u);
  ASSERT_TRUE(x().DestroyWindow(w));
  EXPECT_TRUE(x().ReadPixels(w, 0, 0, 1, 1).empty());
}

TEST_F(TestXClientTest, SharedServerIsTheProcessDisplay) {
  const char *display = getenv("DISPLAY");
  // Comparing a string with a null pointer is undefined, so an unset variable has to stop the test
  // here.
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(server().display(), display);
}

}  // namespace
}  // namespace tavro::test
