/*
 * Looks for signs of a sound output, cheapest first: environment variables, then server sockets,
 * then PCM devices. Nothing is opened for playing, so a sign found does not prove that sound
 * works.
 */
#include "sound_device.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace tavro::play {

namespace {

bool IsSocket(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool HasPcmDevice() {
  // A missing folder counts as no card.
  DIR *dir = opendir("/dev/snd");
  if (!dir) return false;
  bool found = false;
  while (dirent *e = readdir(dir))
    if (std::strncmp(e->d_name, "pcm", 3) == 0) found = true;
  closedir(dir);
  return found;
}

}  // namespace

std::string NoSoundDevice() {
  // A driver chosen by the user is the user's business.
  if (const char *driver = std::getenv("SDL_AUDIODRIVER"); driver && *driver) return "";
  if (std::getenv("PULSE_SERVER")) return "";
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string dir = runtime;
    if (IsSocket(dir + "/pulse/native") || IsSocket(dir + "/pipewire-0")) return "";
  }
  if (HasPcmDevice()) return "";
  return "no sound device (no sound server, no sound card); playing silent";
}

// The final 0 keeps a driver already set. SDL reads the variable when its audio starts, so call
// this before.
void UseSilentSound() { setenv("SDL_AUDIODRIVER", "dummy", 0); }

}  // namespace tavro::play
