// The volume exports and the audio-mode stub.
#include "engine/play_port.h"
#include "audio/sound.h"
#include "engine/sound_control.h"
#include "engine/sync_group_control.h"
#include "tavro_mp4play.h"

using namespace tavro;

extern "C" {

// Sets and reads a port's volume and starts or stops its sound. Volume calls go straight to the
// port's CSound, which answers 0 until Init has created its buffer; starting and stopping go
// through engine functions.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetVolume(uint32_t nPort, uint32_t nVolume) {
  if (!ValidPort(nPort)) return 0;
  return Port(nPort).sound.SetVolume(nVolume & 0xFFFFu);
}

TAVRO_API int32_t TAVRO_CALL TAVRO_MP4Play_GetVolume(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  // Worked back from the buffer's level, so rounding shows: volume 0 becomes -3334 hundredths of a
  // decibel, which converts back to -15.
  return Port(nPort).sound.ReadVolume();
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_SetAudioMode(uint32_t) { return 1; }

}  // extern "C"

// Starting and ending the sound: thin checks, the engine does the rest.
extern "C" {

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_PlaySound(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return PlayPortSound(Port(nPort));
}

// Takes no port number, so there is none to check.
TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_StopSound(void) { return StopEverySound(); }

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_PlaySoundShare(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return GroupPlaySoundShare(Port(nPort));
}

TAVRO_API TAVRO_BOOL TAVRO_CALL TAVRO_MP4Play_StopSoundShare(uint32_t nPort) {
  if (!ValidPort(nPort)) return 0;
  return StopPortSound(Port(nPort));
}

}  // extern "C"
