// A host sees nothing of the sound system's failures: with no sound card,
// the first sound call opens the silent output without a word on stderr,
// and a handler the host gave ALSA is still its handler afterwards. Each
// check runs in a child process (the test program again), so the parent's
// stderr is the child's to read and nothing from earlier tests is loaded.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/sound_device.h"
#include "support/run_command.h"

namespace tavro::platform {
namespace {

using AlsaHandler = void (*)(const char *, int, const char *, int, const char *, ...);
void HostHandler(const char *, int, const char *, int, const char *, ...) {}

// The child's part: the default drivers, as a host has them, and one sound
// device opened and closed. With TAVRO_TEST_ALSA_HANDLER set it first gives
// ALSA a handler of its own and checks it is still there at the end.
TEST(DISABLED_SoundQuietChild, OpensTheDefaultOutput) {
  void *alsa = nullptr;
  AlsaHandler *current = nullptr;
  if (std::getenv("TAVRO_TEST_ALSA_HANDLER")) {
    alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa) GTEST_SKIP() << "no libasound";
    auto set = reinterpret_cast<int (*)(AlsaHandler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    current = static_cast<AlsaHandler *>(dlsym(alsa, "snd_lib_error"));
    ASSERT_TRUE(set && current);
    ASSERT_EQ(set(&HostHandler), 0);
  }
  SoundDevice *device = SoundDevice::Create();
  ASSERT_NE(device, nullptr);
  device->Release();
  if (alsa) {
    EXPECT_EQ(*current, &HostHandler);
    dlclose(alsa);
  }
}

test::ToolRun RunChild(const std::string &env) {
  return test::RunTestsInChild("DISABLED_SoundQuietChild.*", "-u SDL_AUDIODRIVER -u SDL_DISKAUDIOFILE " + env);
}

TEST(SoundQuiet, NoDeviceLeavesStderrEmpty) {
  const test::ToolRun run = RunChild("");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
}

TEST(SoundQuiet, HostsAlsaHandlerStays) {
  const test::ToolRun run = RunChild("TAVRO_TEST_ALSA_HANDLER=1");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("[  FAILED  ]"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tavro::platform
