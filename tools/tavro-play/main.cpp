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

#include "clock_span.h"
#include "common/container_format.h"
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

void Skip(const std::string &path, const std::string &why) {
  std::fprintf(stderr, "tavro-play: %s\n", why.find(path) == 0 ? why.c_str() : (path + ": " + why).c_str());
}

// Why a file cannot be read, or empty when it can.
std::string Unreadable(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a folder, not a recording";
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "";
}

// The library opens no file shorter than this: a recording's system header
// and first frames take at least so much.
constexpr off_t kSmallestRecording = 4096;

// Why the player cannot open a recording the library refused.
std::string NotARecording(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < kSmallestRecording)
    return "not a recording: " + std::to_string(st.st_size) + " bytes, shorter than the " +
           std::to_string(kSmallestRecording) + " bytes a recording has at least";
  return "not a recording this player can open (no system header or no key frame)";
}

// A recording of the stream that a failed write (a full disk) ended early:
// said with what it kept, and a failure.
bool RecordingEndedEarly(uint32_t port, const std::string &out) {
  TavroRecordState state{};
  if (!TAVRO_MP4Play_GetRecordState(port, &state) || state.nError == 0) return false;
  std::fprintf(stderr,
               "tavro-play: %s: the recording ended early: %s; %llu of %llu bytes kept\n",
               out.c_str(), std::strerror(state.nError),
               static_cast<unsigned long long>(state.nBytesWritten),
               static_cast<unsigned long long>(state.nBytesOffered));
  return true;
}

// Opens the view's port (or its stream and feeder); empty when it opened,
// otherwise why not.
std::string WhyNotOpened(PortView &v, const Options &options, std::unique_ptr<StreamFeeder> &feeder,
                         int &input) {
  if (v.path != "-") {
    if (std::string why = Unreadable(v.path); !why.empty()) return why;
  }
  if (options.stream) {
    input = v.path == "-" ? STDIN_FILENO : open(v.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return std::strerror(errno);
    feeder = std::make_unique<StreamFeeder>(v.port, input);
    std::string error;
    if (!feeder->Open(options.record, error)) {
      feeder.reset();
      return error;
    }
    // A live feed is shown as it comes; a recording pushed from a file
    // keeps its own pace.
    const int mode = options.stream_mode ? options.stream_mode : v.path == "-" ? 3 : 0;
    if (mode) TAVRO_MP4Play_SetStreamOpenMode(v.port, mode);
    return "";
  }
  if (TAVRO_MP4Play_OpenFile(v.port, v.path.c_str())) {
    TavroSysHead head{};
    uint32_t length = sizeof head;
    if (TAVRO_MP4Play_GetSysHead(v.port, &head, &length)) v.stream_type = head.nStreamType;
    v.total_ms = RecordingLengthMs(v.port);
    v.span = ReadClockSpan(v.port, v.path);
    return "";
  }
  if (std::string other = tavro::tools::ForeignFormatMessage(v.path); !other.empty()) return other;
  return NotARecording(v.path);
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

  // A recording that does not open is skipped, said once, and the others
  // play: one bad file in a grid costs its cell, not the grid.
  std::vector<std::unique_ptr<PortView>> views;
  std::unique_ptr<StreamFeeder> feeder;
  int input = -1;
  bool skipped = false;
  for (const std::string &path : options.files) {
    auto v = std::make_unique<PortView>();
    v->port = static_cast<uint32_t>(views.size());
    v->path = path;
    v->stem = Stem(path);
    v->stream = options.stream;
    v->snapshot_dir = options.snapshot_dir;
    v->snapshot_format = options.snapshot_format;
    if (std::string why = WhyNotOpened(*v, options, feeder, input); !why.empty()) {
      Skip(path, why);
      skipped = true;
      continue;
    }
    views.push_back(std::move(v));
  }
  if (views.empty()) return kExitFailed;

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
  if (!options.record.empty() && RecordingEndedEarly(views.front()->port, options.record))
    status = kExitFailed;
  CloseAll(views);
  if (input > STDIN_FILENO) close(input);
  return skipped && status == kExitOk ? kExitFailed : status;
}
