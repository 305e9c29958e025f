// Whether this machine has anywhere to send sound: a sound server's socket
// or a sound card. The library plays silent without one (its clocked silent
// output takes over) and does not say so; the player asks first, tells the
// user once, and keeps the sound output from probing for devices that are
// not there (ALSA's complaints on standard error).
#pragma once

#include <string>

namespace tavro::play {

// Empty when sound can be heard; otherwise why not, for the user.
std::string NoSoundDevice();

// Makes the library's sound output use its silent stand-in at once.
void UseSilentSound();

}  // namespace tavro::play
