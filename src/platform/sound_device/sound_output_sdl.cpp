// Sound output through SDL2's audio subsystem. Only the audio subsystem is
// initialised, with a reference of our own that uninit gives back, so a
// host program that uses SDL itself keeps its own state.
#include <SDL.h>

#include <chrono>

#include "platform/sound_device/alsa_quiet.h"
#include "platform/sound_device/sound_output.h"

namespace tavro::platform {

namespace {

using steady = std::chrono::steady_clock;
// SDL's own tick count starts again from zero when SDL is shut down, so
// the loss is timed on the monotonic clock.
constexpr auto kSettleTime = std::chrono::seconds(1);

struct SdlOutput {
  SDL_AudioDeviceID device = 0;
  bool host_quit = false;  // SDL was shut down under us: nothing is ours
  bool lost_seen = false;
  steady::time_point lost_at{};
};

void Callback(void *userdata, Uint8 *stream, int len) {
  auto *out = static_cast<SoundOutput *>(userdata);
  if (len <= 0) return;
  out->pull(out, reinterpret_cast<int16_t *>(stream), static_cast<uint32_t>(len) / 2);
}

// Opens the default device: 0 when there is none.
SDL_AudioDeviceID OpenDevice(SoundOutput *out) {
  // With no sound card the backends print their failures; a host wants
  // them neither at the first sound call nor at every later retry.
  const QuietAlsaErrors quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;

  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kSoundRate);
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = static_cast<Uint16>(kSoundPeriodFrames);
  want.callback = &Callback;
  want.userdata = out;
  SDL_AudioSpec have{};
  // No allowed changes: SDL converts to whatever the hardware wants, and
  // the callback always sees 256 frames of the format above.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return device;
}

bool Init(SoundOutput *out) {
  // The host's own setting of the hint, if any, wins over ours.
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_DEFAULT);
  const SDL_AudioDeviceID device = OpenDevice(out);
  if (device == 0) return false;
  auto *state = new SdlOutput;
  state->device = device;
  out->priv = state;
  SDL_PauseAudioDevice(device, 0);
  return true;
}

void Uninit(SoundOutput *out) {
  auto *state = static_cast<SdlOutput *>(out->priv);
  if (!state) return;
  // A host that shut SDL down has closed the device and dropped our
  // reference with everything else; there is nothing left to give back.
  if (!state->host_quit && SDL_WasInit(SDL_INIT_AUDIO)) {
    SDL_CloseAudioDevice(state->device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  delete state;
  out->priv = nullptr;
}

// Lost when the subsystem is gone (a host called SDL_Quit) or the device
// stopped (it went away, or a host is closing everything).
bool Lost(SoundOutput *out) {
  auto *state = static_cast<SdlOutput *>(out->priv);
  if (!state) return true;
  const bool gone =
      !SDL_WasInit(SDL_INIT_AUDIO) || SDL_GetAudioDeviceStatus(state->device) == SDL_AUDIO_STOPPED;
  if (gone && !state->lost_seen) {
    state->lost_seen = true;
    state->lost_at = steady::now();
  }
  return gone;
}

// A host's SDL_Quit disables the device first, then waits for its thread
// and lets the audio drain (two periods), and only then drops the
// subsystem: closing the device ourselves in that window would close it
// twice. So a lost device is left alone until the subsystem is seen gone,
// or, for a device that went away with the subsystem still up, for a
// second.
bool Settled(SoundOutput *out) {
  auto *state = static_cast<SdlOutput *>(out->priv);
  if (!state) return true;
  if (!SDL_WasInit(SDL_INIT_AUDIO)) {
    state->host_quit = true;
    return true;
  }
  return state->lost_seen && steady::now() - state->lost_at >= kSettleTime;
}

// Every failed open leaves SDL's error text in a block of the thread's
// own, which SDL frees only when asked.
void ThreadDone() { SDL_TLSCleanup(); }

}  // namespace

const SoundOutputDriver kSoundOutputSdl = {
    .name = "sdl",
    .init = &Init,
    .uninit = &Uninit,
    .lost = &Lost,
    .settled = &Settled,
    .thread_done = &ThreadDone,
};

}  // namespace tavro::platform
