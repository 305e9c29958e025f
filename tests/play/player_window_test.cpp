// tavro-play in a window, driven by keys and the mouse as a user drives it,
// checked by what its window shows: the recording's pictures (bars and frame
// counter), the on-screen display, and how both follow the keys.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "play/player_fixture.h"

namespace tavro::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSpace = 0x20, kPeriod = 0x2e, kComma = 0x2c, kQ = 0x71, kS = 0x73, kZ = 0x7a;
constexpr uint32_t kB = 0x62, kHome = 0xff50, kLeft = 0xff51, kRight = 0xff53;
constexpr uint32_t kO = 0x6f, kH = 0x68, kShiftF = 0x46, kR = 0x72;

// The first counter that `accept` takes, read until timeout.
template <typename F>
std::optional<uint32_t> WaitForCounterThat(TestXClient &x, uint32_t window, F accept,
                                           std::chrono::milliseconds timeout = 15s) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (auto n = ReadCounter(ReadWindow(x, window)); n && accept(*n)) return n;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Reads the window until it shows a counter above `above`, up to timeout.
std::optional<uint32_t> WaitForCounterAbove(TestXClient &x, uint32_t window, uint32_t above,
                                            std::chrono::milliseconds timeout) {
  return WaitForCounterThat(x, window, [above](uint32_t n) { return n > above; }, timeout);
}

// The window once it stops changing: two reads 300 ms apart alike.
std::optional<WindowImage> WaitForStill(TestXClient &x, uint32_t window) {
  const auto deadline = Clock::now() + 15s;
  WindowImage last = ReadWindow(x, window);
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(300ms);
    WindowImage now = ReadWindow(x, window);
    if (!now.pixels.empty() && now == last) return now;
    last = std::move(now);
  }
  return std::nullopt;
}

// The on-screen display's corner of the window (picture pixels 6..90 x 6..36).
std::vector<uint32_t> DisplayCorner(const WindowImage &image) {
  std::vector<uint32_t> corner;
  for (int y = 8; y < 34; ++y)
    for (int x = 8; x < 90; ++x) corner.push_back(image.at_picture(x, y));
  return corner;
}

// Most of the display's box is its dark background (the text is white).
bool DarkBox(const std::vector<uint32_t> &corner) {
  size_t dark = 0;
  for (uint32_t p : corner)
    if (((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3 < 50) ++dark;
  return dark * 10 >= corner.size() * 5;
}

// The display's box is painted in one grey (20, 20, 20); its width is the
// run of that grey along a row of its top margin, in window pixels (0: no
// box there).
int DisplayWidth(const WindowImage &image, int row = 6) {
  auto grey = [](uint32_t p) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>(p >> shift & 0xFF) - 20) > 4) return false;
    return true;
  };
  int x = 3;
  while (x < image.width && !grey(image.at(x, row)) && x < 12) ++x;
  int width = 0;
  while (x + width < image.width && grey(image.at(x + width, row))) ++width;
  return width;
}

// The window once the player fitted it to the picture (its first picture's
// size), or nothing.
std::optional<WindowImage> WaitForFitted(TestXClient &x, uint32_t window) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
  while (Clock::now() < deadline) {
    auto image = WaitForPicture(x, window, kStartMs);
    if (image && image->width == kPictureWidth && image->height == kPictureHeight) return image;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

TEST_F(PlayerTest, ShowsTheRecordingPausesResumesAndQuits) {
  TempFile rec("play_window", ".rec");
  const uint32_t top = PlayRecording(rec, 30);
  ASSERT_NE(top, 0u);
  const uint32_t port = PortWindow(top);
  ASSERT_NE(port, 0u);

  // Playing: the picture is the pattern of the frame its counter names,
  // with the display's box in its corner, and the counter moves on.
  const auto picture = WaitForPicture(x(), port, kStartMs);
  ASSERT_TRUE(picture) << player().err();
  const WindowImage &shown = *picture;
  const auto index = ReadCounter(shown);
  EXPECT_TRUE(ShowsBarsOf(shown, *index));
  EXPECT_TRUE(DarkBox(DisplayCorner(shown)));
  ASSERT_TRUE(WaitForCounterAbove(x(), port, *index + 5, 15s)) << "the picture does not move on";

  // Space pauses: the window stops changing and stays so.
  ASSERT_TRUE(SendKey(x(), top, kSpace));
  const auto still = WaitForStill(x(), port);
  ASSERT_TRUE(still) << "still changing after a pause";
  const auto paused_at = ReadCounter(*still);
  ASSERT_TRUE(paused_at);
  EXPECT_TRUE(ShowsBarsOf(*still, *paused_at));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(ReadWindow(x(), port), *still) << "the picture changed while paused";

  // Space again plays on from there.
  ASSERT_TRUE(SendKey(x(), top, kSpace));
  EXPECT_TRUE(WaitForCounterAbove(x(), port, *paused_at, 15s)) << "no playing after resume";

  QuitWithKey(top);
}

TEST_F(PlayerTest, OnScreenDisplayFollowsTheTime) {
  TempFile rec("play_osd", ".rec");
  const uint32_t top = PlayRecording(rec, 30);
  ASSERT_NE(top, 0u);
  const uint32_t port = PortWindow(top);
  ASSERT_TRUE(WaitForCounter(x(), port, kStartMs));
  const auto before = DisplayCorner(ReadWindow(x(), port));
  std::this_thread::sleep_for(1200ms);  // the seconds digit changes
  const auto after = DisplayCorner(ReadWindow(x(), port));
  EXPECT_TRUE(DarkBox(before));
  EXPECT_NE(before, after) << "the display's time does not move";
  QuitWithKey(top);
}

TEST_F(PlayerTest, StepsOneFrameForwardAndBack) {
  TempFile rec("play_step", ".rec");
  const uint32_t top = PlayRecording(rec, 30);
  ASSERT_NE(top, 0u);
  const uint32_t port = PortWindow(top);
  ASSERT_TRUE(WaitForCounterAbove(x(), port, 10, std::chrono::milliseconds(kStartMs)));
  ASSERT_TRUE(SendKey(x(), top, kSpace));
  const auto still = WaitForStill(x(), port);
  ASSERT_TRUE(still);
  const uint32_t at = *ReadCounter(*still);

  ASSERT_TRUE(SendKey(x(), top, kPeriod));
  const auto next = WaitForCounterAbove(x(), port, at, 15s);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, at + 1);
  const auto stepped = WaitForStill(x(), port);
  ASSERT_TRUE(stepped);
  EXPECT_EQ(ReadCounter(*stepped), std::optional<uint32_t>(at + 1)) << "a step moved more than one";

  ASSERT_TRUE(SendKey(x(), top, kComma));
  const auto back = WaitForCounterThat(x(), port, [at](uint32_t n) { return n == at; });
  EXPECT_EQ(back, std::optional<uint32_t>(at)) << "a step back did not show the frame before";
  QuitWithKey(top);
}

TEST_F(PlayerTest, ArrowsJumpTenSecondsAndHomeGoesToTheStart) {
  TempFile rec("play_seek", ".rec");
  const uint32_t top = PlayRecording(rec, 40);
  ASSERT_NE(top, 0u);
  const uint32_t port = PortWindow(top);
  const auto at = WaitForCounterAbove(x(), port, 10, std::chrono::milliseconds(kStartMs));
  ASSERT_TRUE(at);
  // 10 s is 250 pictures; the jump plays on from the key frame before it.
  ASSERT_TRUE(SendKey(x(), top, kRight));
  const auto ahead = WaitForCounterThat(x(), port, [&](uint32_t n) { return n >= *at + 200; });
  ASSERT_TRUE(ahead) << "no jump forward from " << *at;
  ASSERT_TRUE(SendKey(x(), top, kLeft));
  EXPECT_TRUE(WaitForCounterThat(x(), port, [&](uint32_t n) { return n + 150 <= *ahead; }))
      << "no jump back from " << *ahead;
  ASSERT_TRUE(SendKey(x(), top, kHome));
  EXPECT_TRUE(WaitForCounterThat(x(), port, [](uint32_t n) { return n < 40; })) << "no jump to the start";
  QuitWithKey(top);
}

TEST_F(PlayerTest, FastBackwardShowsKeyFramesGoingBack) {
  TempFile rec("play_back", ".rec");
  const uint32_t top = PlayRecording(rec, 40);
  ASSERT_NE(top, 0u);
  const uint32_t port = PortWindow(top);
  ASSERT_TRUE(WaitForCounter(x(), port, kStartMs));
  ASSERT_TRUE(SendKey(x(), top, kRight));  // some way in, so there is room to go back
  const auto far = WaitForCounterThat(x(), port, [](uint32_t n) { return n >= 250; });
  ASSERT_TRUE(far);
  ASSERT_TRUE(SendKey(x(), top, kB));
  // Key frames (every 25th picture), each before the one shown earlier.
  const auto first = WaitForCounterThat(x(), port, [&](uint32_t n) { return n % 25 == 0 && n < *far; });
  ASSERT_TRUE(first) << "no key frame before " << *far;
  const auto second = WaitForCounterThat(x(), port, [&](uint32_t n) { return n % 25 == 0 && n < *first; });
  EXPECT_TRUE(second) << "fast backward stopped at " << *first;
  QuitWithKey(top);
}

TEST_F(PlayerTest, ZoomsIntoADraggedRegionAndBack) {
  TempFile rec("play_zoom", ".rec");
  const uint32_t top = PlayRecording(rec, 30);
  ASSERT_NE(top, 0u);
  const uint32_t port = PortWindow(top);
  // The window fits itself to the first picture: the drag is made after.
  std::optional<WindowImage> fitted;
  const auto fit_deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
  while (Clock::now() < fit_deadline) {
    fitted = WaitForPicture(x(), port, kStartMs);
    if (fitted && fitted->width == kPictureWidth && fitted->height == kPictureHeight) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(fitted && fitted->width == kPictureWidth && fitted->height == kPictureHeight);
  const WindowImage &whole = *fitted;
  EXPECT_GE(BarsAcross(whole, 130), 8);

  // z, then a drag over the top-left quarter: that quarter fills the window,
  // its bars twice as wide, the counter (at the bottom) out of sight.
  ASSERT_TRUE(SendKey(x(), top, kZ));
  ASSERT_TRUE(SendDrag(x(), port, 0, 0, whole.width / 2, whole.height / 2));
  const auto deadline = Clock::now() + 15s;
  WindowImage zoomed;
  while (Clock::now() < deadline) {
    zoomed = ReadWindow(x(), port);
    if (!ReadCounter(zoomed) && BarsAcross(zoomed, 230) >= 3) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(ReadCounter(zoomed)) << "still the whole picture after the drag";
  const int bars = BarsAcross(zoomed, 230);  // picture row 115, left half
  EXPECT_GE(bars, 4);
  EXPECT_LE(bars, 5);

  // z again shows the whole picture.
  ASSERT_TRUE(SendKey(x(), top, kZ));
  EXPECT_TRUE(WaitForCounter(x(), port, 15000)) << "the whole picture did not come back";
  QuitWithKey(top);
}

TEST_F(PlayerTest, SnapshotKeyWritesTheShownPicture) {
  TempFile rec("play_snap", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 30));
  const std::filesystem::path dir = TempPath("play_snaps", "");
  std::filesystem::create_directories(dir);
  const uint32_t top = StartPlayer(
      "--mute --snapshot-dir " + ShellQuote(dir.string()) + " " + ShellQuote(rec.str()), rec.str());
  ASSERT_NE(top, 0u);
  ASSERT_TRUE(WaitForCounter(x(), PortWindow(top), kStartMs));
  ASSERT_TRUE(SendKey(x(), top, kS));
  std::string out;
  const auto deadline = Clock::now() + 15s;
  while (Clock::now() < deadline && (out = player().out()).find("snapshot ") == std::string::npos)
    std::this_thread::sleep_for(50ms);
  QuitWithKey(top);

  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u) << out;
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind(rec.path.stem().string() + "_", 0), 0u) << name;  // named after the recording
  EXPECT_NE(out.find(name), std::string::npos) << out;
  const auto bmp = ReadImageFile(files[0].string());
  ASSERT_TRUE(bmp) << "FFmpeg cannot read " << files[0];
  const auto index = ReadCounter(*bmp);
  ASSERT_TRUE(index);
  EXPECT_TRUE(ShowsBarsOf(*bmp, *index));
  std::filesystem::remove_all(dir);
}

TEST_F(PlayerTest, PlaysToTheEndAndExits) {
  TempFile rec("play_end", ".rec");
  const uint32_t top = PlayRecording(rec, 2);
  ASSERT_NE(top, 0u);
  // The last picture (49) shows before the end-of-file message ends it.
  const uint32_t port = PortWindow(top);
  std::optional<uint32_t> last;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kExitMs);
  while (Clock::now() < deadline && player().running()) {
    if (auto n = ReadCounter(ReadWindow(x(), port))) last = n;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(player().WaitExit(kExitMs), std::optional<int>(0)) << player().err();
  ASSERT_TRUE(last);
  EXPECT_GE(*last, 40u);
}

TEST_F(PlayerTest, GridOfFourShowsFourPictures) {
  TempFile a("play_grid_a", ".rec"), b("play_grid_b", ".rec");
  ASSERT_TRUE(WriteRecording(a, 30));
  ASSERT_TRUE(WriteRecording(b, 30));
  const std::string args = "--mute " + ShellQuote(a.str()) + " " + ShellQuote(b.str()) + " " +
                           ShellQuote(a.str()) + " " + ShellQuote(b.str());
  const uint32_t top = StartPlayer(args, "4 recordings");
  ASSERT_NE(top, 0u);
  const auto cells = CellWindows(x(), top);
  ASSERT_EQ(cells.size(), 4u);
  for (uint32_t cell : cells) {
    SCOPED_TRACE(cell);
    const auto image = WaitForPicture(x(), cell, kStartMs);
    ASSERT_TRUE(image);
    EXPECT_TRUE(ShowsBarsOf(*image, *ReadCounter(*image)));
  }
  QuitWithKey(top);
}

TEST_F(PlayerTest, StreamPlaysInAWindowAndEndsByItself) {
  TempFile rec("play_stream", ".rec");
  const uint32_t top = PlayRecording(rec, 3, "--mute --stream");
  ASSERT_NE(top, 0u);
  const auto picture = WaitForPicture(x(), PortWindow(top), kStartMs);
  ASSERT_TRUE(picture);
  EXPECT_TRUE(ShowsBarsOf(*picture, *ReadCounter(*picture)));
  EXPECT_EQ(player().WaitExit(kExitMs), std::optional<int>(0)) << player().err();
}

TEST_F(PlayerTest, LoopStartsAgainAtTheEnd) {
  TempFile rec("play_loop", ".rec");
  const uint32_t top = PlayRecording(rec, 1, "--mute --loop");
  ASSERT_NE(top, 0u);
  const uint32_t port = PortWindow(top);
  // Pictures 0 to 24, then from 0 again, the player still running.
  ASSERT_TRUE(WaitForCounterAbove(x(), port, 15, std::chrono::milliseconds(kStartMs)));
  const auto deadline = Clock::now() + 20s;
  bool again = false;
  while (!again && Clock::now() < deadline) {
    const auto n = ReadCounter(ReadWindow(x(), port));
    again = n && *n < 8;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(again) << "the recording did not start again";
  EXPECT_TRUE(player().running());
  QuitWithKey(top);
}

// The recording's tone reaches the sound output (SDL's disk driver writes
// what it plays, 16-bit mono at 8000 Hz).
TEST_F(PlayerTest, PlaysTheSoundOfTheRecording) {
  TempFile rec("play_sound", ".rec"), heard("play_sound", ".raw");
  ASSERT_TRUE(WriteRecording(rec, 2));
  ChildProcess playing(SanitizerEnv() + "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" +
                       ShellQuote(heard.str()) + " exec " + ShellQuote(PlayTool()) + " " +
                       ShellQuote(rec.str()));
  EXPECT_EQ(playing.WaitExit(kExitMs + kStartMs), std::optional<int>(0)) << playing.err();
  std::ifstream in(heard.path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t loud = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const int16_t sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                                static_cast<uint8_t>(bytes[i + 1]) << 8);
    if (sample > 1000 || sample < -1000) ++loud;
  }
  EXPECT_GT(loud, 4000u) << "less than a second of the tone in " << bytes.size() / 2 << " samples";
}

// Without a sound server or a sound card the player plays on, silent, and
// says so once.
TEST_F(PlayerTest, WithoutSoundDeviceSaysSoOnceAndPlays) {
  if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound devices";
  TempFile rec("play_silent", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 30));
  ChildProcess silent("unset SDL_AUDIODRIVER PULSE_SERVER XDG_RUNTIME_DIR; " + SanitizerEnv() +
                      "exec " + ShellQuote(PlayTool()) + " " + ShellQuote(rec.str()));
  const uint32_t top = WaitForPlayerWindow(x(), rec.str(), kStartMs);
  ASSERT_NE(top, 0u) << silent.err();
  ASSERT_TRUE(WaitForCounter(x(), PortWindow(top), kStartMs));
  ASSERT_TRUE(SendKey(x(), top, kQ));
  EXPECT_EQ(silent.WaitExit(kExitMs), std::optional<int>(0));
  const std::string err = silent.err();
  const std::string said = "no sound device";
  const size_t at = err.find(said);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(said, at + 1), std::string::npos) << "said more than once: " << err;
  EXPECT_EQ(err.find("ALSA"), std::string::npos) << err;
}

// The display is painted over the picture at the window's resolution: a
// zoom does not magnify it; a wider window letterboxes the picture (black
// at its sides, the bars unstretched) and leaves the display as it was.
TEST_F(PlayerTest, LetterboxesAndTheDisplayKeepsItsSize) {
  TempFile rec("play_letterbox", ".rec");
  const uint32_t top = PlayRecording(rec, 30);
  ASSERT_NE(top, 0u);
  const uint32_t cell = PortWindow(top);
  ASSERT_TRUE(WaitForFitted(x(), cell));
  // The display at the fitted window's size (it follows within a tick).
  int box = 0;
  const auto box_deadline = Clock::now() + 15s;
  while (Clock::now() < box_deadline && ((box = DisplayWidth(ReadWindow(x(), cell))) <= 100 || box > 250))
    std::this_thread::sleep_for(30ms);
  ASSERT_GT(box, 100);
  ASSERT_LE(box, 250);

  ASSERT_TRUE(SendKey(x(), top, kZ));
  ASSERT_TRUE(SendDrag(x(), cell, 0, 0, kPictureWidth / 2, kPictureHeight / 2));
  const auto deadline = Clock::now() + 15s;
  WindowImage zoomed;
  while (Clock::now() < deadline) {
    zoomed = ReadWindow(x(), cell);
    if (!ReadCounter(zoomed) && BarsAcross(zoomed, 230) >= 3) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(ReadCounter(zoomed)) << "no zoom";
  EXPECT_NEAR(DisplayWidth(zoomed), box, 2) << "the zoom magnified the display";
  ASSERT_TRUE(SendKey(x(), top, kZ));
  ASSERT_TRUE(WaitForCounter(x(), cell, 15000));

  // Twice as wide: the picture keeps its shape in the middle.
  // Twice as wide, as tall (the seek bar under the cell included).
  uint32_t size[] = {2 * kPictureWidth, kPictureHeight};
  if (auto *g = xcb_get_geometry_reply(x().connection(), xcb_get_geometry(x().connection(), top), nullptr)) {
    size[1] = g->height;
    std::free(g);
  }
  xcb_configure_window(x().connection(), top, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  ASSERT_TRUE(x().Sync());
  std::optional<WindowImage> wide;
  const auto wide_deadline = Clock::now() + 15s;
  while (Clock::now() < wide_deadline) {
    wide = ReadWindow(x(), cell);
    if (wide->width == 2 * kPictureWidth && wide->at(kPictureWidth / 4, 150) == 0 &&
        wide->at(2 * kPictureWidth - kPictureWidth / 4, 150) == 0)
      break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(wide->width, 2 * kPictureWidth);
  EXPECT_EQ(wide->at(kPictureWidth / 4, 150), 0u) << "no black bar at the left";
  EXPECT_EQ(wide->at(2 * kPictureWidth - kPictureWidth / 4, 150), 0u) << "no black bar at the right";
  // Inside the letterbox the picture is the picture, pixel for pixel.
  WindowImage inner;
  inner.width = kPictureWidth;
  inner.height = kPictureHeight;
  for (int py = 0; py < kPictureHeight; ++py)
    for (int px = 0; px < kPictureWidth; ++px) inner.pixels.push_back(wide->at(px + kPictureWidth / 2, py));
  const auto index = ReadCounter(inner);
  ASSERT_TRUE(index) << "the letterboxed picture is not the picture";
  EXPECT_TRUE(ShowsBarsOf(inner, *index));
  QuitWithKey(top);
}

// o cycles the display (full, clock only, off, full); h shows the keys over
// the picture and hides them again.
TEST_F(PlayerTest, DisplayCyclesAndShowsTheKeys) {
  TempFile rec("play_osd_modes", ".rec");
  const uint32_t top = PlayRecording(rec, 30);
  ASSERT_NE(top, 0u);
  const uint32_t cell = PortWindow(top);
  ASSERT_TRUE(WaitForFitted(x(), cell));
  auto wait_width = [&](auto accept) {
    const auto deadline = Clock::now() + 15s;
    int w = -1;
    while (Clock::now() < deadline && !accept(w = DisplayWidth(ReadWindow(x(), cell))))
      std::this_thread::sleep_for(30ms);
    return w;
  };
  // The display at the fitted size (it follows within a tick).
  const int full = wait_width([](int w) { return w > 100 && w <= 250; });
  ASSERT_GT(full, 100);
  ASSERT_LE(full, 250);
  ASSERT_TRUE(SendKey(x(), top, kO));  // the clock's line only: as wide, one line
  ASSERT_TRUE(SendKey(x(), top, kO));  // off
  EXPECT_EQ(wait_width([](int w) { return w == 0; }), 0) << "the display is still there";
  ASSERT_TRUE(SendKey(x(), top, kO));  // full again
  EXPECT_NEAR(wait_width([&](int w) { return std::abs(w - full) <= 2; }), full, 2);
  ASSERT_TRUE(SendKey(x(), top, kH));
  EXPECT_GT(wait_width([&](int w) { return w > full + 100; }), full + 100) << "no list of keys";
  ASSERT_TRUE(SendKey(x(), top, kH));
  EXPECT_NEAR(wait_width([&](int w) { return std::abs(w - full) <= 2; }), full, 2);
  QuitWithKey(top);
}

// Ten quick presses of . make ten steps: each waits for the one before.
TEST_F(PlayerTest, QuickStepsAllCount) {
  TempFile rec("play_quick_steps", ".rec");
  const uint32_t top = PlayRecording(rec, 30);
  ASSERT_NE(top, 0u);
  const uint32_t port = PortWindow(top);
  ASSERT_TRUE(WaitForCounterAbove(x(), port, 10, std::chrono::milliseconds(kStartMs)));
  ASSERT_TRUE(SendKey(x(), top, kSpace));
  const auto still = WaitForStill(x(), port);
  ASSERT_TRUE(still);
  const uint32_t at = *ReadCounter(*still);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(SendKey(x(), top, kPeriod));
  EXPECT_EQ(WaitForCounterThat(x(), port, [at](uint32_t n) { return n >= at + 10; }),
            std::optional<uint32_t>(at + 10));
  const auto after = WaitForStill(x(), port);
  ASSERT_TRUE(after);
  EXPECT_EQ(ReadCounter(*after), std::optional<uint32_t>(at + 10)) << player().err();
  QuitWithKey(top);
}

// F takes the whole screen (without a window manager the player does it
// itself) and gives the window back.
TEST_F(PlayerTest, FullScreenAndBack) {
  TempFile rec("play_fullscreen", ".rec");
  const uint32_t top = PlayRecording(rec, 30);
  ASSERT_NE(top, 0u);
  ASSERT_TRUE(WaitForFitted(x(), PortWindow(top)));
  xcb_connection_t *c = x().connection();
  auto size_of = [c](uint32_t window) {
    std::pair<int, int> size{-1, -1};
    if (auto *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)) {
      size = {g->width, g->height};
      std::free(g);
    }
    return size;
  };
  const auto screen = size_of(x().root());
  const auto windowed = size_of(top);
  auto wait_size = [&](std::pair<int, int> want) {
    const auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline) {
      if (size_of(top) == want) return true;
      std::this_thread::sleep_for(30ms);
    }
    return false;
  };
  ASSERT_TRUE(SendKey(x(), top, kShiftF));
  EXPECT_TRUE(wait_size(screen)) << "not full screen";
  ASSERT_TRUE(SendKey(x(), top, kShiftF));
  EXPECT_TRUE(wait_size(windowed)) << "the window did not come back";
  QuitWithKey(top);
}

// Fast backward stands on the first picture at the start; b then plays
// forward from there.
TEST_F(PlayerTest, BackwardAtTheStartThenForward) {
  TempFile rec("play_back_start", ".rec");
  const uint32_t top = PlayRecording(rec, 30);
  ASSERT_NE(top, 0u);
  const uint32_t port = PortWindow(top);
  ASSERT_TRUE(WaitForCounterAbove(x(), port, 30, std::chrono::milliseconds(kStartMs)));
  ASSERT_TRUE(SendKey(x(), top, kB));
  ASSERT_TRUE(WaitForCounterThat(x(), port, [](uint32_t n) { return n == 0; }, 30s)) << "not at the start";
  const auto still = WaitForStill(x(), port);
  ASSERT_TRUE(still);
  EXPECT_EQ(ReadCounter(*still), std::optional<uint32_t>(0));
  ASSERT_TRUE(SendKey(x(), top, kB));
  EXPECT_TRUE(WaitForCounterAbove(x(), port, 5, 15s)) << "b did not play forward";
  QuitWithKey(top);
}

// A click on the seek bar goes to that share of the recording; a drag
// follows the pointer.
TEST_F(PlayerTest, SeekBarGoesWhereClicked) {
  TempFile rec("play_seek_bar", ".rec");
  const uint32_t top = PlayRecording(rec, 40);  // 1000 pictures
  ASSERT_NE(top, 0u);
  const uint32_t cell = PortWindow(top);
  ASSERT_TRUE(WaitForFitted(x(), cell));
  const uint32_t bar = SeekBarWindow(x(), top);
  ASSERT_NE(bar, 0u);
  // Paused, so the picture stays where the bar sent it however slowly the
  // test reads.
  ASSERT_TRUE(SendKey(x(), top, kSpace));
  ASSERT_TRUE(WaitForStill(x(), cell));
  // Press and release at three quarters: picture 750, or the key frame
  // before it.
  ASSERT_TRUE(SendDrag(x(), bar, kPictureWidth * 3 / 4, 5, kPictureWidth * 3 / 4, 5));
  EXPECT_TRUE(WaitForCounterThat(x(), cell, [](uint32_t n) { return n >= 725 && n <= 750; }, 30s))
      << "no jump to three quarters";
  // A drag back to a quarter ends there.
  ASSERT_TRUE(SendDrag(x(), bar, kPictureWidth * 3 / 4, 5, kPictureWidth / 4, 5));
  EXPECT_TRUE(WaitForCounterThat(x(), cell, [](uint32_t n) { return n >= 225 && n <= 250; }, 30s))
      << "no jump back to a quarter";
  QuitWithKey(top);
}

// r plays backward at full rate, picture by picture (not the key-frame
// skim of b), down to the first picture, where the player stays; r again
// plays forward.
TEST_F(PlayerTest, RPlaysBackwardAndForwardAgain) {
  TempFile rec("play_reverse", ".rec");
  const uint32_t top = PlayRecording(rec, 30);
  ASSERT_NE(top, 0u);
  const uint32_t port = PortWindow(top);
  ASSERT_TRUE(WaitForCounterAbove(x(), port, 60, std::chrono::milliseconds(kStartMs)));
  ASSERT_TRUE(SendKey(x(), top, kR));
  // Backward: a picture that is not a key frame (the skim shows only
  // those), then one further back.
  const auto shown = WaitForCounterThat(x(), port, [](uint32_t n) { return n % 25 != 0 && n < 60; }, 20s);
  ASSERT_TRUE(shown) << "no picture by picture backward";
  EXPECT_TRUE(WaitForCounterThat(x(), port, [&](uint32_t n) { return n + 5 < *shown; }, 20s));
  // At the first picture it stays, still running.
  EXPECT_TRUE(WaitForCounterThat(x(), port, [](uint32_t n) { return n == 0; }, 20s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(player().running()) << "the player quit at the start";
  ASSERT_TRUE(SendKey(x(), top, kR));
  EXPECT_TRUE(WaitForCounterAbove(x(), port, 10, 20s)) << "r did not play forward again";
  QuitWithKey(top);
}

// A recording of sound only plays in a window: the display shows its clock,
// time and level, and the player ends with the sound, not at once (its port
// has no pictures and reports its end straight away).
TEST_F(PlayerTest, SoundOnlyPlaysInAWindowToItsEnd) {
  TempFile rec("play_sound_only", ".rec");
  ASSERT_TRUE(WriteRecording(rec, 2, "--stream-type 2 --audio g711a"));
  const auto started = Clock::now();
  const uint32_t top = StartPlayer("--mute " + ShellQuote(rec.str()), rec.str());
  ASSERT_NE(top, 0u);
  const uint32_t cell = PortWindow(top);
  EXPECT_EQ(SeekBarWindow(x(), top), 0u) << "a seek bar without a time to show";
  bool display = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
  while (!display && Clock::now() < deadline && player().running()) {
    display = DisplayWidth(ReadWindow(x(), cell), 14) > 100;  // an unfitted 704 x 576 cell: a larger margin
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(display) << "no display over the sound-only recording";
  EXPECT_EQ(player().WaitExit(kExitMs), std::optional<int>(0)) << player().err();
  EXPECT_GE(Clock::now() - started, 1500ms) << "ended before its 2 s of sound";
}

// --titles puts each recording's file name on its display: a name longer
// than the display's other lines widens it, in every cell of a grid.
TEST_F(PlayerTest, TitlesNameEachRecording) {
  TempFile a("play_titles_with_a_name_longer_than_the_clock_line", ".rec");
  ASSERT_TRUE(WriteRecording(a, 30));
  const std::string args = "--mute --titles " + ShellQuote(a.str()) + " " + ShellQuote(a.str());
  const uint32_t top = StartPlayer(args, "2 recordings");
  ASSERT_NE(top, 0u);
  const auto cells = CellWindows(x(), top);
  ASSERT_EQ(cells.size(), 2u);
  for (uint32_t cell : cells) {
    SCOPED_TRACE(cell);
    ASSERT_TRUE(WaitForFitted(x(), cell));
    // The name is some 70 characters of a 12-pixel font: far wider than the
    // 21 of the time line (which takes less than half the picture). The
    // display follows the fitted size within a tick.
    int width = 0;
    const auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline && (width = DisplayWidth(ReadWindow(x(), cell))) <= kPictureWidth / 2)
      std::this_thread::sleep_for(30ms);
    EXPECT_GT(width, kPictureWidth / 2) << "no file name on the display";
  }
  QuitWithKey(top);
}

}  // namespace
}  // namespace tavro::test
