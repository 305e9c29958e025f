// What goes wrong around a playing port in real use, and what the library
// must do about it: go on playing what it can, answer every call, and come
// back when the world does.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/child_exit.h"
#include "support/temp_file.h"
#include "support/test_x_client.h"
#include "support/x_server_test.h"
#include "support/xvfb_server.h"
#include "tavro_mp4play.h"
#include "writer/synthetic_recording.h"

namespace tavro::test {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kGenerousMs = 10000;  // for anything that must merely happen

// ---- what the callbacks saw, per port ----

std::atomic<int> g_shown[64];
std::atomic<int> g_decoded[64];
std::atomic<uint32_t> g_last_num_stamp[64];

void TAVRO_CALL CountShown(int32_t port, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t) {
  g_shown[port].fetch_add(1);
}
void TAVRO_CALL CountDecoded(int32_t port, const uint8_t *, int32_t, const TavroDecFrameInfo *info,
                             int32_t, int32_t) {
  g_decoded[port].fetch_add(1);
  g_last_num_stamp[port] = info->nStamp;
}

void ResetCounts() {
  for (int i = 0; i < 64; ++i) {
    g_shown[i] = 0;
    g_decoded[i] = 0;
  }
}

bool WaitUntil(const std::function<bool()> &done, int ms = kGenerousMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Each call below must come back; the bound is the interface's longest
// wait with room for a loaded machine.
template <typename Fn>
::testing::AssertionResult ReturnsInTime(const char *what, Fn fn) {
  const auto t0 = Clock::now();
  fn();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  if (ms > 5000) return ::testing::AssertionFailure() << what << " took " << ms << " ms";
  return ::testing::AssertionSuccess();
}

std::string Recording(const std::string &stem, uint32_t ms, uint32_t stream_type = 3) {
  static std::vector<std::unique_ptr<TempFile>> keep;
  keep.push_back(std::make_unique<TempFile>(stem, ".rec"));
  writer::SynthOptions o;
  o.width = 352;
  o.height = 288;
  o.gop = 10;
  o.duration_ms = ms;
  o.stream_type = stream_type;
  std::string error;
  EXPECT_TRUE(writer::SynthesizeRecordingFile(o, keep.back()->str(), &error)) << error;
  return keep.back()->str();
}

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Pushes a recording's bytes (after its system header) into a stream port
// at about real time, in network-sized cuts, until told to stop.
class Feeder {
 public:
  Feeder(uint32_t port, std::vector<uint8_t> bytes) : port_(port), bytes_(std::move(bytes)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Feeder() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    size_t at = 28;
    while (!stop_) {
      if (at >= bytes_.size()) at = 28;
      const size_t n = std::min<size_t>(1400, bytes_.size() - at);
      if (TAVRO_MP4Play_InputData(port_, bytes_.data() + at, uint32_t(n)))
        at += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  uint32_t port_;
  std::vector<uint8_t> bytes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- in a child process of their own: the library's X connection and the
// sound system are process-wide ----

class PlaybackFaultDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Eight ports play while the X server dies: four into windows, four
// streams in decode-callback mode. The streams go on decoding, every call
// returns, and a new server with new windows shows pictures again.
void ServerDiesScenario(const std::string &file) {
  std::string failures;
  auto fail = [&](const std::string &f) { failures += f + "\n"; };
  ResetCounts();
  XvfbServer server;
  if (!server.Start()) ExitWith("cannot start Xvfb: " + server.error());
  server.ExportDisplay();
  const std::vector<uint8_t> bytes = ReadAll(file);
  std::vector<std::unique_ptr<Feeder>> feeders;
  {
    TestXClient client(server.display());
    for (uint32_t p = 0; p < 4; ++p) {
      const uint32_t w = client.CreateWindow(int(p) * 200, 0, 176, 144);
      if (!w || !TAVRO_MP4Play_OpenFile(p, file.c_str())) ExitWith("cannot set up a window port");
      TAVRO_MP4Play_SetDisplayCallBack(p, CountShown);
      TAVRO_MP4Play_Play(p, w);
    }
    for (uint32_t p = 4; p < 8; ++p) {
      TAVRO_MP4Play_OpenStream(p, bytes.data(), 28, 500000);
      TAVRO_MP4Play_SetDecCallBack(p, CountDecoded);
      TAVRO_MP4Play_Play(p, 0);
      feeders.push_back(std::make_unique<Feeder>(p, bytes));
    }
    if (!WaitUntil([] {
          for (int p = 0; p < 8; ++p)
            if ((p < 4 ? g_shown[p] : g_decoded[p]).load() < 5) return false;
          return true;
        }))
      ExitWith("the ports did not start playing");
    server.Kill();
    setenv("DISPLAY", kNeverServedDisplay, 1);
  }

  int decoded_at_death[8];
  for (int p = 4; p < 8; ++p) decoded_at_death[p] = g_decoded[p];
  if (!WaitUntil([&] {
        for (int p = 4; p < 8; ++p)
          if (g_decoded[p] < decoded_at_death[p] + 10) return false;
        return true;
      }))
    fail("the stream ports stopped decoding when the server died");
  for (uint32_t p = 0; p < 8; ++p) {
    int32_t w = 0, h = 0;
    if (!ReturnsInTime("Pause", [&] { TAVRO_MP4Play_Pause(p, 1); })) fail("Pause hung");
    if (!ReturnsInTime("Pause", [&] { TAVRO_MP4Play_Pause(p, 0); })) fail("Pause hung");
    if (!ReturnsInTime("GetPictureSize", [&] { TAVRO_MP4Play_GetPictureSize(p, &w, &h); }))
      fail("GetPictureSize hung");
  }
  for (uint32_t p = 0; p < 4; ++p)
    if (!ReturnsInTime("Play", [&] { TAVRO_MP4Play_Play(p, 0x200001); })) fail("Play hung");

  if (!server.Start()) ExitWith("cannot start Xvfb again: " + server.error());
  server.ExportDisplay();
  {
    TestXClient client(server.display());
    for (uint32_t p = 0; p < 4; ++p) {
      const uint32_t w = client.CreateWindow(int(p) * 200, 0, 176, 144, 0, 0x000000);
      g_shown[p] = 0;
      if (!w || TAVRO_MP4Play_Play(p, w) != 1) fail("Play on the new server failed");
    }
    if (!WaitUntil([] {
          for (int p = 0; p < 4; ++p)
            if (g_shown[p] < 5) return false;
          return true;
        }))
      fail("no pictures on the new server");
  }
  for (auto &f : feeders) f->Stop();
  for (uint32_t p = 0; p < 8; ++p)
    if (!ReturnsInTime("Stop", [&] { TAVRO_MP4Play_Stop(p); })) fail("Stop hung");
  server.Stop();
  ExitWith(failures);
}

TEST_F(PlaybackFaultDeathTest, XServerDiesUnderEightPlayingPorts) {
  const std::string file = Recording("server_dies", 20000);
  EXPECT_EXIT(ServerDiesScenario(file), testing::ExitedWithCode(0), "");
}

// The disk fills while a stream is recorded (a file-size limit stands for
// it): the stream plays on, and the recording holds exactly the first bytes
// of what was recorded, nothing torn or out of place.
void DiskFullScenario(const std::string &file, const std::string &out) {
  std::string failures;
  constexpr rlim_t kRoom = 96 * 1024;
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{kRoom, kRoom};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) ExitWith("cannot limit the file size");
  ResetCounts();
  const std::vector<uint8_t> bytes = ReadAll(file);
  if (TAVRO_MP4Play_OpenStream(0, bytes.data(), 28, 500000) != 1) ExitWith("OpenStream failed");
  TAVRO_MP4Play_SetDecCallBack(0, CountDecoded);
  TAVRO_MP4Play_Play(0, 0);
  if (TAVRO_MP4Play_StartRecord(0, out.c_str()) != 1) ExitWith("StartRecord failed");
  std::vector<uint8_t> accepted(bytes.begin(), bytes.begin() + 28);
  for (size_t at = 28; at < bytes.size();) {
    const size_t n = std::min<size_t>(4096, bytes.size() - at);
    if (TAVRO_MP4Play_InputData(0, bytes.data() + at, uint32_t(n)) == 1) {
      accepted.insert(accepted.end(), bytes.begin() + long(at), bytes.begin() + long(at + n));
      at += n;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Every video frame but the last (it waits for a header after it) plays.
  if (!WaitUntil([] { return g_decoded[0] >= 70; })) failures += "the stream stopped playing\n";
  TAVRO_MP4Play_StopRecord(0);
  // The record state tells what happened: every byte offered, those that
  // reached the file, and why the rest did not.
  TavroRecordState state{};
  if (TAVRO_MP4Play_GetRecordState(0, &state) != 1) failures += "GetRecordState failed\n";
  if (state.nError != EFBIG) failures += "record error " + std::to_string(state.nError) + "\n";
  if (state.nBytesOffered != accepted.size()) failures += "bytes offered do not match\n";
  if (state.bRecording != 0) failures += "still recording\n";
  TAVRO_MP4Play_Stop(0);
  TAVRO_MP4Play_CloseStream(0);
  const std::vector<uint8_t> got = ReadAll(out);
  if (got.size() < 28 || got.size() > kRoom) failures += "recording of " + std::to_string(got.size()) + " bytes\n";
  if (!std::equal(got.begin(), got.end(), accepted.begin()))
    failures += "the recording is not the first bytes of the stream\n";
  if (state.nBytesWritten != got.size()) failures += "bytes written do not match the file\n";
  ExitWith(failures);
}

TEST_F(PlaybackFaultDeathTest, DiskFillsWhileAStreamIsRecorded) {
  const std::string file = Recording("disk_full_source", 3000, 1);
  TempFile out("disk_full", ".rec");
  EXPECT_EXIT(DiskFullScenario(file, out.str()), testing::ExitedWithCode(0), "");
}

// The sound device goes away while a port plays its sound (the host shuts
// SDL's audio down): the picture goes on, every call answers, and the sound
// comes back on a device of its own. With no device at all from the start,
// the port plays silent; when a device turns up later (the disk driver's
// file can be made at last), the sound is heard there.
enum class SoundDevice { GoesAway, None, Later };

void SoundDeviceGoneScenario(const std::string &file, const std::string &capture, SoundDevice how) {
  std::string failures;
  auto fail = [&](const std::string &f) { failures += f + "\n"; };
  const bool device = how == SoundDevice::GoesAway;
  if (how == SoundDevice::None) {
    setenv("SDL_AUDIODRIVER", "tavro-no-such-driver", 1);
  } else {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  }
  ResetCounts();
  XvfbServer server;
  if (!server.Start()) ExitWith("cannot start Xvfb: " + server.error());
  server.ExportDisplay();
  TestXClient client(server.display());
  const uint32_t w = client.CreateWindow(0, 0, 176, 144);
  if (!w || !TAVRO_MP4Play_OpenFile(0, file.c_str())) ExitWith("cannot open the recording");
  TAVRO_MP4Play_SetDisplayCallBack(0, CountShown);
  TAVRO_MP4Play_Play(0, w);
  if (TAVRO_MP4Play_PlaySound(0) != 1) fail("PlaySound failed");
  auto captured = [&] {
    std::error_code ec;
    const auto n = fs::file_size(capture, ec);
    return ec ? uintmax_t{0} : n;
  };
  if (!WaitUntil([] { return g_shown[0] >= 10; })) ExitWith("nothing played");
  if (device) {
    if (!WaitUntil([&] { return captured() > 8000; })) fail("no sound before the device went away");
    SDL_Quit();  // the host's doing, on its own thread
    const int shown = g_shown[0];
    if (!WaitUntil([&] { return g_shown[0] >= shown + 10; })) fail("the picture stopped with the sound");
    if (!ReturnsInTime("SetVolume", [] { TAVRO_MP4Play_SetVolume(0, 30000); })) fail("SetVolume hung");
    // A device made again writes the capture again from its start.
    const uintmax_t before = captured();
    bool again = WaitUntil([&] {
      const uintmax_t now = captured();
      return now < before || now > before + 16000;
    });
    if (!again) fail("the sound did not come back");
  } else {
    const int shown = g_shown[0];
    if (!WaitUntil([&] { return g_shown[0] >= shown + 10; })) fail("the picture stopped without a device");
    if (how == SoundDevice::Later) {
      fs::create_directories(fs::path(capture).parent_path());
      if (!WaitUntil([&] { return captured() > 16000; })) fail("the device that appeared stays silent");
    }
  }
  if (!ReturnsInTime("Stop", [] { TAVRO_MP4Play_Stop(0); })) fail("Stop hung");
  TAVRO_MP4Play_CloseFile(0);
  server.Stop();
  ExitWith(failures);
}

TEST_F(PlaybackFaultDeathTest, SoundDeviceGoesAwayWhileSoundPlays) {
  const std::string file = Recording("sound_gone", 20000);
  TempFile capture("sound_gone_capture", ".raw");
  EXPECT_EXIT(SoundDeviceGoneScenario(file, capture.str(), SoundDevice::GoesAway),
              testing::ExitedWithCode(0), "");
}

TEST_F(PlaybackFaultDeathTest, NoSoundDeviceAtAllPlaysSilent) {
  const std::string file = Recording("no_sound_device", 5000);
  EXPECT_EXIT(SoundDeviceGoneScenario(file, "", SoundDevice::None), testing::ExitedWithCode(0), "");
}

TEST_F(PlaybackFaultDeathTest, SoundIsHeardOnADeviceThatAppearsAfterTheStart) {
  const std::string file = Recording("sound_later", 20000);
  TempFile dir("sound_later_dir", "");
  const std::string capture = dir.str() + "/capture.raw";
  EXPECT_EXIT(SoundDeviceGoneScenario(file, capture, SoundDevice::Later), testing::ExitedWithCode(0),
              "");
  std::error_code ec;
  fs::remove_all(dir.str(), ec);
}

// ---- on the program's shared server ----

class PlaybackFaultTest : public XServerTest {
 protected:
  void TearDown() override {
    for (uint32_t p = 0; p < 8; ++p) {
      TAVRO_MP4Play_Stop(p);
      TAVRO_MP4Play_CloseStream(p);
      TAVRO_MP4Play_CloseFile(p);
      TAVRO_MP4Play_SetDisplayCallBack(p, nullptr);
    }
    XServerTest::TearDown();
  }
};

// A window destroyed under a playing port: the port answers, and a new
// window given through Play shows the pictures.
TEST_F(PlaybackFaultTest, WindowDestroyedUnderAPlayingPortAndReplacedThroughPlay) {
  ResetCounts();
  const std::string file = Recording("window_gone", 10000);
  const uint32_t first = x().CreateWindow(0, 0, 176, 144);
  ASSERT_TRUE(TAVRO_MP4Play_OpenFile(0, file.c_str()));
  TAVRO_MP4Play_SetDisplayCallBack(0, CountShown);
  ASSERT_TRUE(TAVRO_MP4Play_Play(0, first));
  ASSERT_TRUE(WaitUntil([] { return g_shown[0] >= 5; }));

  ASSERT_TRUE(x().DestroyWindow(first));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int32_t speed = 9;
  EXPECT_TRUE(ReturnsInTime("GetPlaySpeed", [&] { TAVRO_MP4Play_GetPlaySpeed(0, &speed); }));
  EXPECT_EQ(speed, 0);

  const uint32_t second = x().CreateWindow(300, 0, 176, 144, 0, 0x000000);
  g_shown[0] = 0;
  ASSERT_TRUE(TAVRO_MP4Play_Play(0, second));
  ASSERT_TRUE(WaitUntil([] { return g_shown[0] >= 5; })) << "nothing shown in the new window";
  // The test pattern is not black anywhere near the middle.
  const std::vector<uint32_t> middle = x().ReadPixels(second, 60, 50, 40, 40);
  ASSERT_FALSE(middle.empty());
  EXPECT_TRUE(std::any_of(middle.begin(), middle.end(), [](uint32_t px) { return (px & 0xFFFFFF) != 0; }))
      << "the new window stays black";
  EXPECT_TRUE(ReturnsInTime("Stop", [] { TAVRO_MP4Play_Stop(0); }));
}

// A recording cut short, grown, or replaced under the reader while it
// plays: playback goes as far as the bytes allow and never hangs or fails
// the calls.
TEST_F(PlaybackFaultTest, RecordingTruncatedGrownAndReplacedWhilePlaying) {
  const uint32_t window = x().CreateWindow(0, 0, 176, 144);
  const std::string source = Recording("changing_source", 4000);
  const std::vector<uint8_t> whole = ReadAll(source);
  const uint32_t end_message = 0x8123;

  struct Case {
    const char *name;
    std::function<void(const std::string &)> before;  // lays the file out
    std::function<void(const std::string &)> during;  // changes it while playing
    int min_frames;                                    // pictures that must arrive
  };
  auto write = [](const std::string &path, const std::vector<uint8_t> &b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
  };
  const Case cases[] = {
      {"truncated", [&](const std::string &p) { write(p, whole); },
       [&](const std::string &p) { fs::resize_file(p, whole.size() * 2 / 5); }, 10},
      {"grown",
       [&](const std::string &p) {
         write(p, std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)));
       },
       [&](const std::string &p) {
         std::ofstream out(p, std::ios::binary | std::ios::app);
         out.write(reinterpret_cast<const char *>(whole.data() + whole.size() / 2),
                   std::streamsize(whole.size() - whole.size() / 2));
       },
       60},
      {"replaced", [&](const std::string &p) { write(p, whole); },
       [&](const std::string &p) {
         const std::string other = Recording("replacement", 1000);
         fs::rename(other, p);
       },
       60},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetCounts();
    TempFile file("changing", ".rec");
    c.before(file.str());
    ASSERT_TRUE(TAVRO_MP4Play_OpenFile(0, file.c_str()));
    TAVRO_MP4Play_SetFileEndMsg(0, window, end_message);
    TAVRO_MP4Play_SetDisplayCallBack(0, CountShown);
    ASSERT_TRUE(TAVRO_MP4Play_Play(0, window));
    TAVRO_MP4Play_Fast(0);  // 20 ms a frame: the case takes about two seconds
    ASSERT_TRUE(WaitUntil([] { return g_shown[0] >= 3; }));
    c.during(file.str());
    EXPECT_TRUE(x().WaitClientMessage(window, 20000).has_value()) << "no end of the recording";
    EXPECT_GE(g_shown[0].load(), c.min_frames);
    EXPECT_TRUE(ReturnsInTime("Stop", [] { TAVRO_MP4Play_Stop(0); }));
    EXPECT_TRUE(ReturnsInTime("CloseFile", [] { TAVRO_MP4Play_CloseFile(0); }));
  }
}

// A live feed that stalls, sends garbage between frames, or a header with a
// huge length: the port picks up again with the frames after the fault.
TEST_F(PlaybackFaultTest, LiveFeedStallsSendsGarbageAndAHugeLength) {
  const std::string file = Recording("feed_faults", 2000, 1);
  const std::vector<uint8_t> bytes = ReadAll(file);
  // Frame boundaries of the recording, to put faults between frames.
  std::vector<size_t> starts;
  for (size_t at = 28; at + 36 <= bytes.size();) {
    starts.push_back(at);
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at + 20, 4);
    at += 36 + length;
  }
  ASSERT_GT(starts.size(), 40u);
  std::vector<uint8_t> garbage(3000);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(0x5A ^ (i * 13));
  std::vector<uint8_t> huge(bytes.begin() + long(starts[1]), bytes.begin() + long(starts[1] + 36));
  const uint32_t huge_length = 0x7FFFFFF0u;
  std::memcpy(huge.data() + 20, &huge_length, 4);

  ResetCounts();
  // A port that played a recording reads recordings until told otherwise.
  TAVRO_MP4Play_SetStreamOpenMode(0, 1);
  ASSERT_TRUE(TAVRO_MP4Play_OpenStream(0, bytes.data(), 28, 500000));
  TAVRO_MP4Play_SetDecCallBack(0, CountDecoded);
  ASSERT_TRUE(TAVRO_MP4Play_Play(0, 0));
  auto push = [](const uint8_t *p, size_t n) {
    for (size_t at = 0; at < n;) {
      const size_t cut = std::min<size_t>(1000, n - at);
      if (TAVRO_MP4Play_InputData(0, p + at, uint32_t(cut)))
        at += cut;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  const size_t third = starts.size() / 3;
  push(bytes.data() + 28, starts[third] - 28);
  ASSERT_TRUE(WaitUntil([&] { return g_decoded[0] >= int(third) - 2; })) << g_decoded[0] << " of " << third;
  // A stall of two seconds: nothing comes, every call answers.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(ReturnsInTime("GetSourceBufferRemain", [] { TAVRO_MP4Play_GetSourceBufferRemain(0); }));
  // Garbage, then a header claiming a huge payload, between frames.
  push(garbage.data(), garbage.size());
  push(bytes.data() + starts[third], starts[2 * third] - starts[third]);
  push(huge.data(), huge.size());
  push(bytes.data() + starts[2 * third], bytes.size() - starts[2 * third]);
  // Each frame is whole with its last byte, the ones before the faults and
  // the last one too; after each fault playing picks up with the next frame.
  auto stamp_of = [&](size_t i) {
    uint32_t sec = 0, usec = 0;
    std::memcpy(&sec, bytes.data() + starts[i] + 12, 4);
    std::memcpy(&usec, bytes.data() + starts[i] + 16, 4);
    return sec * 1000u + usec / 1000u;
  };
  const uint32_t last = stamp_of(starts.size() - 1);
  EXPECT_TRUE(WaitUntil([&] { return g_last_num_stamp[0] == last; }))
      << "the frames after the faults did not play";
  EXPECT_EQ(g_decoded[0].load(), int(starts.size()));
  EXPECT_TRUE(ReturnsInTime("Stop", [] { TAVRO_MP4Play_Stop(0); }));
}

}  // namespace
}  // namespace tavro::test
