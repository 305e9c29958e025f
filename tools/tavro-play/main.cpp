// tavro-play: plays recordings, in windows or headless, through the
// library's exported functions only; the proof that the C interface is
// enough for a real player.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "headless_player.h"
#include "options.h"
#include "port_view.h"
#include "sound_device.h"
#include "stream_feeder.h"
#include "tavro_mp4play.h"
#include "window_player.h"

namespace {

using namespace tavro::play;

std::string Stem(const std::string &path) {
  if (path == "-") return "stdin";
  std::string name = path.substr(path.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? "snapshot" : name;
}

int Fail(const std::string &path, const std::string &why) {
  std::fprintf(stderr, "tavro-play: %s: %s\n", path.c_str(), why.c_str());
  return kExitFailed;
}

// Why a file cannot be read, or empty when it can.
std::string Unreadable(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a folder, not a recording";
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "";
}

void CloseAll(const std::vector<std::unique_ptr<PortView>> &views) {
  for (const auto &v : views) {
    if (v->stream)
      TAVRO_MP4Play_CloseStream(v->port);  // also ends the recording of the stream
    else
      TAVRO_MP4Play_CloseFile(v->port);
  }
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  int exit_code = kExitOk;
  if (!ParseOptions(argc, argv, options, exit_code)) return exit_code;

  const char *display = std::getenv("DISPLAY");
  const bool headless = options.headless || !display || !*display;

  // Headless nothing is heard, and with --mute nothing should be: the sound
  // output needs no real device, and the search for one is skipped. Without
  // a device the user is told once.
  if (headless || options.mute) {
    UseSilentSound();
  } else if (const std::string why = NoSoundDevice(); !why.empty()) {
    std::fprintf(stderr, "tavro-play: %s\n", why.c_str());
    UseSilentSound();
    options.silent = true;
  }

  std::vector<std::unique_ptr<PortView>> views;
  for (size_t i = 0; i < options.files.size(); ++i) {
    auto v = std::make_unique<PortView>();
    v->port = static_cast<uint32_t>(i);
    v->path = options.files[i];
    v->stem = Stem(v->path);
    v->stream = options.stream;
    v->snapshot_dir = options.snapshot_dir;
    views.push_back(std::move(v));
  }

  // Every recording opens before anything plays: a bad one is reported
  // and nothing is shown.
  std::unique_ptr<StreamFeeder> feeder;
  int input = -1;
  for (const auto &v : views) {
    if (v->path != "-") {
      const std::string why = Unreadable(v->path);
      if (!why.empty()) return CloseAll(views), Fail(v->path, why);
    }
    if (options.stream) {
      input = v->path == "-" ? STDIN_FILENO : open(v->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (input < 0) return Fail(v->path, std::strerror(errno));
      feeder = std::make_unique<StreamFeeder>(v->port, input);
      std::string error;
      if (!feeder->Open(options.record, error)) return Fail(v->path, error);
    } else if (!TAVRO_MP4Play_OpenFile(v->port, v->path.c_str())) {
      CloseAll(views);
      return Fail(v->path, "not a recording this player can open (no system header or no key frame)");
    }
  }

  int status;
  if (headless) {
    status = PlayHeadless(options, views, feeder.get());
  } else {
    WindowPlayer player(options, views, feeder.get());
    std::string error;
    if (!player.Connect(error)) {
      std::fprintf(stderr, "tavro-play: %s\n", error.c_str());
      CloseAll(views);
      return kExitFailed;
    }
    status = player.Run();
  }
  if (feeder) feeder->Stop();
  CloseAll(views);
  if (input > STDIN_FILENO) close(input);
  return status;
}
