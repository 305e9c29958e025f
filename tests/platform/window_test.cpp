// Windows as the players use them: the client rectangle in root coordinates
// and the posted end notice, against a private X server.
#include "platform/window.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_exit.h"
#include "support/test_x_client.h"
#include "support/x_server_test.h"
#include "support/xvfb_server.h"

// Found by argument lookup: the record lives in the global namespace.
bool operator==(const TavroRect &a, const TavroRect &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::ostream &operator<<(std::ostream &out, const TavroRect &r) {
  return out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace tavro::platform {
namespace {

using test::TestXClient;
using test::XvfbServer;

std::optional<TavroRect> RectOf(TAVRO_HWND window) {
  TavroRect rect{};
  if (!GetWindowRect(window, &rect)) return std::nullopt;
  return rect;
}

using WindowTest = test::XServerTest;

TEST_F(WindowTest, ChildRectangleFollowsItsParentInRootCoordinates) {
  uint32_t parent = x().CreateWindow(100, 50, 400, 300);
  ASSERT_NE(parent, 0u);
  uint32_t child = x().CreateWindow(30, 40, 160, 120, parent);
  ASSERT_NE(child, 0u);

  struct Case {
    int parent_x, parent_y;
    TavroRect child;
  };
  const Case cases[] = {
      {100, 50, {130, 90, 290, 210}},
      {500, 400, {530, 440, 690, 560}},
      {-50, -60, {-20, -20, 140, 100}},  // partly off screen: still the true position
      {0, 0, {30, 40, 190, 160}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "parent at " << c.parent_x << "," << c.parent_y);
    ASSERT_TRUE(x().MoveWindow(parent, c.parent_x, c.parent_y));
    EXPECT_EQ(RectOf(child), c.child);
    EXPECT_EQ(RectOf(parent),
              (TavroRect{c.parent_x, c.parent_y, c.parent_x + 400, c.parent_y + 300}));
  }

  ASSERT_TRUE(x().ResizeWindow(child, 64, 32));
  EXPECT_EQ(RectOf(child), (TavroRect{30, 40, 94, 72}));
}

TEST_F(WindowTest, RootWindowIsTheWholeScreen) {
  EXPECT_TRUE(IsWindow(x().root()));
  EXPECT_EQ(RectOf(x().root()), (TavroRect{0, 0, 1280, 1024}));
}

TEST_F(WindowTest, PostedMessageArrivesWithItsThreeValues) {
  uint32_t window = x().CreateWindow(0, 0, 32, 32);
  ASSERT_NE(window, 0u);
  const uint32_t atom = x().Atom(kWindowMessageAtom);
  ASSERT_NE(atom, 0u);

  struct Case {
    uint32_t message, wparam, lparam;
  };
  const Case cases[] = {
      {0x0400 + 1, 5, 0},
      {0xFFFFFFFFu, 63, 0xFFFFFFFFu},
      {0x8000, 0, 0x12345678},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "message " << c.message);
    ASSERT_TRUE(PostWindowMessage(window, c.message, c.wparam, c.lparam));
    auto got = x().WaitClientMessage(window);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->window, window);
    EXPECT_EQ(got->type, atom);
    EXPECT_EQ(got->format, 32);
    EXPECT_EQ(got->data32[0], c.message);
    EXPECT_EQ(got->data32[1], c.wparam);
    EXPECT_EQ(got->data32[2], c.lparam);
  }
}

// Readers post their end notices from their own threads, and displays ask for
// rectangles at the same time: the one connection must carry all of it.
TEST_F(WindowTest, ConcurrentCallersAllGetThrough) {
  uint32_t window = x().CreateWindow(10, 10, 32, 32);
  ASSERT_NE(window, 0u);
  constexpr int kThreads = 6;
  constexpr int kPostsEach = 20;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPostsEach; ++i) {
        if (!PostWindowMessage(window, 0x0500, static_cast<uint32_t>(t), static_cast<uint32_t>(i)))
          ++failures[t];
        TavroRect rect{};
        if (!GetWindowRect(window, &rect) || !(rect == TavroRect{10, 10, 42, 42})) ++failures[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), kThreads);

  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kPostsEach, false));
  for (int n = 0; n < kThreads * kPostsEach; ++n) {
    auto got = x().WaitClientMessage(window);
    ASSERT_TRUE(got.has_value()) << "after " << n << " messages";
    ASSERT_LT(got->data32[1], static_cast<uint32_t>(kThreads));
    ASSERT_LT(got->data32[2], static_cast<uint32_t>(kPostsEach));
    EXPECT_FALSE(seen[got->data32[1]][got->data32[2]]) << "duplicate";
    seen[got->data32[1]][got->data32[2]] = true;
  }
}

TEST_F(WindowTest, DestroyedWindowFailsEveryCall) {
  uint32_t window = x().CreateWindow(0, 0, 32, 32);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(IsWindow(window));
  ASSERT_TRUE(x().DestroyWindow(window));

  EXPECT_FALSE(IsWindow(window));
  TavroRect rect{1, 2, 3, 4};
  EXPECT_FALSE(GetWindowRect(window, &rect));
  EXPECT_EQ(rect, (TavroRect{1, 2, 3, 4}));
  EXPECT_FALSE(PostWindowMessage(window, 1, 2, 3));
  EXPECT_TRUE(x().NoClientMessage(window, 200));

  // The connection survives the errors: a live window still works.
  uint32_t other = x().CreateWindow(7, 8, 9, 10);
  ASSERT_NE(other, 0u);
  EXPECT_EQ(RectOf(other), (TavroRect{7, 8, 16, 18}));
}

// A server that stops answering (stopped, swapped out, wedged) must not hang
// the players: the calls give up, and once it answers again the late replies
// are not mistaken for the new ones.
TEST_F(WindowTest, UnansweringServerFailsTheCallsUntilItAnswersAgain) {
  uint32_t window = x().CreateWindow(11, 12, 13, 14);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(IsWindow(window));
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  };
  {
    ASSERT_EQ(kill(server().pid(), SIGSTOP), 0);
    Resume resume{server().pid()};
    TavroRect rect{};
    EXPECT_FALSE(GetWindowRect(window, &rect));
    EXPECT_FALSE(IsWindow(window));
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RectOf(window), (TavroRect{11, 12, 24, 26}));
  ASSERT_TRUE(PostWindowMessage(window, 42, 1, 2));
  auto got = x().WaitClientMessage(window);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data32[0], 42u);
}

TEST_F(WindowTest, HandlesThatAreNoWindowFail) {
  const TAVRO_HWND handles[] = {
      0,
      0x1FFFFFFF,  // never handed out
      0x20000000,  // outside the resource id range
      static_cast<TAVRO_HWND>(-1),
  };
  for (TAVRO_HWND h : handles) {
    SCOPED_TRACE(testing::Message() << "handle " << h);
    TavroRect rect{};
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(GetWindowRect(h, &rect));
    EXPECT_FALSE(PostWindowMessage(h, 1, 2, 3));
  }
  uint32_t window = x().CreateWindow(0, 0, 8, 8);
  ASSERT_NE(window, 0u);
  EXPECT_FALSE(GetWindowRect(window, nullptr));
}

// These run in a fresh child process each (the library's connection is
// process-wide, and a SIGPIPE would end the process): the child must exit
// normally. Failures are reported on stderr with exit code 1.
class WindowDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

using test::ExitWith;

void CheckAllFail(TAVRO_HWND window, const char *when, std::string *failures) {
  TavroRect rect{};
  if (IsWindow(window)) *failures += std::string("IsWindow succeeded ") + when + "\n";
  if (GetWindowRect(window, &rect)) *failures += std::string("GetWindowRect succeeded ") + when + "\n";
  if (PostWindowMessage(window, 1, 2, 3))
    *failures += std::string("PostWindowMessage succeeded ") + when + "\n";
}

void DeadServerScenario() {
  std::string failures;
  XvfbServer server;
  if (!server.Start()) ExitWith("cannot start Xvfb: " + server.error());
  server.ExportDisplay();
  uint32_t window = 0;
  {
    TestXClient client(server.display());
    window = client.CreateWindow(20, 30, 40, 50);
    if (!window) ExitWith("cannot create a window");
    TavroRect rect{};
    if (!GetWindowRect(window, &rect) || !(rect == TavroRect{20, 30, 60, 80}))
      failures += "no rectangle while the server lives\n";

    server.Kill();
    setenv("DISPLAY", test::kNeverServedDisplay, 1);
    CheckAllFail(window, "after the server died", &failures);
    CheckAllFail(window, "again after the server died", &failures);
  }

  // A new server (on whatever display is free): the broken connection is
  // replaced by one to the server $DISPLAY names now.
  if (!server.Start()) ExitWith("cannot start Xvfb again: " + server.error());
  server.ExportDisplay();
  TestXClient client(server.display());
  uint32_t fresh = client.CreateWindow(1, 2, 3, 4);
  if (!fresh) ExitWith("cannot create a window on the new server");
  TavroRect rect{};
  if (!GetWindowRect(fresh, &rect) || !(rect == TavroRect{1, 2, 4, 6}))
    failures += "no rectangle after the server came back\n";
  if (!PostWindowMessage(fresh, 9, 8, 7)) failures += "no post after the server came back\n";
  auto got = client.WaitClientMessage(fresh);
  if (!got || got->data32[0] != 9 || got->type != client.Atom(kWindowMessageAtom))
    failures += "posted message did not arrive after the server came back\n";
  server.Stop();
  ExitWith(failures);
}

TEST_F(WindowDeathTest, DeadServerFailsTheCallsAndTheProcessLivesOn) {
  EXPECT_EXIT(DeadServerScenario(), testing::ExitedWithCode(0), "");
}

// The library's connection takes the screen $DISPLAY names as its default;
// a window on another screen of the server still has its own rectangle.
void OtherScreenScenario() {
  std::string failures;
  XvfbServer server;
  server.set_screens(2);
  if (!server.Start()) ExitWith("cannot start Xvfb: " + server.error());
  setenv("DISPLAY", (server.display() + ".1").c_str(), 1);
  TestXClient first(server.display() + ".0"), second(server.display() + ".1");
  const uint32_t on_first = first.CreateWindow(20, 30, 40, 50);
  const uint32_t on_second = second.CreateWindow(5, 6, 7, 8);
  if (!on_first || !on_second || first.root() == second.root())
    ExitWith("cannot create a window on each of two screens");
  for (int pass = 0; pass < 2; ++pass) {
    TavroRect rect{};
    if (!GetWindowRect(on_first, &rect) || !(rect == TavroRect{20, 30, 60, 80}))
      failures += "wrong rectangle for the window on the other screen\n";
    if (!GetWindowRect(on_second, &rect) || !(rect == TavroRect{5, 6, 12, 14}))
      failures += "wrong rectangle for the window on the default screen\n";
  }
  server.Stop();
  ExitWith(failures);
}

TEST_F(WindowDeathTest, WindowsOnEveryScreenHaveTheirRectangle) {
  EXPECT_EXIT(OtherScreenScenario(), testing::ExitedWithCode(0), "");
}

void NoServerScenario(const char *display) {
  if (display)
    setenv("DISPLAY", display, 1);
  else
    unsetenv("DISPLAY");
  std::string failures;
  CheckAllFail(0x200001, "without a server", &failures);
  CheckAllFail(0x200001, "again without a server", &failures);
  ExitWith(failures);
}

TEST_F(WindowDeathTest, NoServerFailsTheCallsCleanly) {
  const char *displays[] = {nullptr, "", "not a display", test::kNeverServedDisplay};
  for (const char *display : displays) {
    SCOPED_TRACE(display ? display : "(unset)");
    EXPECT_EXIT(NoServerScenario(display), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tavro::platform
