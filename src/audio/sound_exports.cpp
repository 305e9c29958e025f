// The volume exports, the audio-mode stub, and the sound output's part of
// the unload.
#include "api/play_port.h"
#include "audio/sound.h"
#include "tavro_mp4play.h"

namespace tavro {

namespace {

// Each port's buffer goes with its port; the shared device goes after the
// last port, once no buffer is left on it.
void CloseSoundAtUnload(PlayPort &port, uint32_t port_number) {
  port.sound.Close();
  if (port_number == kMaxPorts - 1) ReleaseSharedSoundDevice();
}

struct RegisterUnload {
  RegisterUnload() { RegisterPortUnloadHook(&CloseSoundAtUnload, 20); }
} g_register_unload;

}  // namespace

}  // namespace tavro

using namespace tavro;

extern "C" {

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetVolume(uint32_t nPort, uint32_t nVolume) {
  if (!ValidPort(nPort)) return 0;
  return Port(nPort).sound.SetVolume(nVolume & 0xFFFFu);
}

TAVRO_API int32_t TAVRO_CALL TAVRO_MP4Play_GetVolume(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return Port(nPort).sound.ReadVolume();
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetAudioMode(uint32_t) { return 1; }

}  // extern "C"
