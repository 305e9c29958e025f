// The unload routine called in the process itself, on ports that play,
// record and hold renderers and sound buffers: afterwards every port is
// stopped and holds nothing, and calling it again changes nothing and
// is harmless.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "audio/sound.h"
#include "audio/sound_test_env.h"
#include "engine/library_unload.h"
#include "engine/play_port.h"
#include "support/temp_file.h"
#include "support/x_server_test.h"
#include "tavro_mp4play.h"
#include "writer/synthetic_recording.h"

namespace tavro::test {
namespace {

// Three ports in different states, so the unload has a renderer, a decode callback and a recorder
// to deal with in one call.
constexpr uint32_t kWindowed = 40, kDecoding = 41, kRecording = 42;

// Atomic because the callbacks add to them while the test thread polls. Nothing resets them, so
// the test compares values instead of expecting zero.
std::atomic<int> g_shown{0}, g_decoded{0};
void TAVRO_CALL OnShown(int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  ++g_shown;
}
void TAVRO_CALL OnDecoded(int32_t, const uint8_t *, int32_t, const TavroDecFrameInfo *, int32_t,
                          int32_t) {
  ++g_decoded;
}

// Polls every 10 ms and gives up after 60 s. It waits only for a count to leave zero, so a second
// wait on the same counter returns at once.
bool WaitFor(const std::atomic<int> &count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (count.load() == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The stop flag alone is not enough: both threads must have ended too, and the renderer, sound
// buffer and recorder be let go. Ports the test never opened must pass as well, since the loops
// below check all kMaxPorts.
bool Idle(PlayPort &p) {
  return p.bStop.load() == 1 && !p.hPlayThread.running() && !p.hSoundThread.running() &&
         !p.draw.HoldsAnything() && p.sound.m_bCreated.load() == 0 && !p.recorder.IsRecording();
}

using LibraryUnloadTest = XServerTest;

TEST_F(LibraryUnloadTest, StopsAndReleasesEveryPortAndASecondCallFindsNothingToDo) {
  UseNoAudioDevice();
  TempFile recording("tavro-unload-in-process", ".rec"), record_out("tavro-unload-out", ".rec");
  writer::SynthOptions o;
  o.width = 176;
  o.height = 144;
  o.frames = 50;
  std::string error;
  ASSERT_TRUE(writer::SynthesizeRecordingFile(o, recording.str(), &error)) << error;
  const uint32_t window = x().CreateWindow(0, 0, 176, 144);
  ASSERT_NE(window, 0u);

  ASSERT_EQ(TAVRO_MP4Play_OpenFile(kWindowed, recording.c_str()), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetDisplayCallBack(kWindowed, OnShown), 1);
  ASSERT_EQ(TAVRO_MP4Play_Play(kWindowed, window), 1);
  ASSERT_EQ(TAVRO_MP4Play_OpenFile(kDecoding, recording.c_str()), 1);
  ASSERT_EQ(TAVRO_MP4Play_SetDecCallBack(kDecoding, OnDecoded), 1);
  // No window here: the frames go to the decode callback.
  ASSERT_EQ(TAVRO_MP4Play_Play(kDecoding, 0), 1);
  TavroSysHead head{};
  head.nStartCode = 0xAA010000u;
  head.nStreamType = 1;
  ASSERT_EQ(TAVRO_MP4Play_OpenStream(kRecording, &head, 28, 0), 1);
  ASSERT_EQ(TAVRO_MP4Play_StartRecord(kRecording, record_out.c_str()), 1);
  // Both ports must have delivered a frame first, or the unload could run before there is anything
  // to stop.
  ASSERT_TRUE(WaitFor(g_shown));
  ASSERT_TRUE(WaitFor(g_decoded));
  // Without these two checks, finding nothing held after the unload would prove little.
  ASSERT_TRUE(Port(kWindowed).draw.HoldsAnything());
  ASSERT_NE(SharedSoundDevice(), nullptr);

  UnloadLibrary();
  for (uint32_t port = 0; port < kMaxPorts; ++port) EXPECT_TRUE(Idle(Port(port))) << port;
  EXPECT_EQ(SharedSoundDevice(), nullptr);
  // Taken after the first unload, so only a callback that runs later can make the counts differ.
  const int shown = g_shown.load(), decoded = g_decoded.load();

  UnloadLibrary();
  for (uint32_t port = 0; port < kMaxPorts; ++port) EXPECT_TRUE(Idle(Port(port))) << port;
  EXPECT_EQ(g_shown.load(), shown);
  EXPECT_EQ(g_decoded.load(), decoded);

  TAVRO_MP4Play_CloseStream(kRecording);
  TAVRO_MP4Play_CloseFile(kWindowed);
  TAVRO_MP4Play_CloseFile(kDecoding);
  x().DestroyWindow(window);
}

}  // namespace
}  // namespace tavro::test
