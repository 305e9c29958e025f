// A quick sequential walk over a recording's headers: where the system
// header is, how many frames of each kind follow, and what damage the walk
// met on the way. It does not index, seek or decode.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "common/container_format.h"
#include "common/damage_text.h"
#include "file/format.h"
#include "file/mp4_file.h"
#include "platform/voice_codecs.h"
#include "writer/recording_scanner.h"

namespace tavro::mux {

namespace {

// What one walk gathers: Count fills the frame figures, RunDescribe the file size, system header
// and damage. The first and last heads are kept for the number range and the durations. The sets
// hold each audio code and picture size once, in ascending order.
struct Summary {
  uint64_t file_size = 0;
  uint64_t sys_pos = 0;
  SysHead sys{};
  uint64_t frames = 0, video = 0, key = 0, audio = 0;
  writer::ScanDamage damage;
  uint64_t number_gaps = 0;
  bool have_video = false;
  FrameHead first_video{}, last_video{};
  FrameHead first_audio{}, last_audio{};
  std::set<int> audio_codes;
  std::set<std::pair<int, int>> sizes;
  uint32_t largest_video = 0, largest_audio = 0;
};

// Takes the frames in file order, since the gap count and the first and last heads depend on it.
// Whatever is not audio is counted as video.
void Count(Summary &s, const FrameHead &h) {
  ++s.frames;
  if (IsAudioFrame(h)) {
    ++s.audio;
    s.audio_codes.insert(AudioCodecCode(h));
    s.largest_audio = std::max(s.largest_audio, h.nLength);
    if (s.audio == 1) s.first_audio = h;
    s.last_audio = h;
    return;
  }
  ++s.video;
  s.largest_video = std::max(s.largest_video, h.nLength);
  // Compared before last_video is replaced below. A gap is one break in the numbering, however
  // many numbers are missing: 5, 6, 9, 10 has one gap. A repeated or lower number counts as well.
  if (s.have_video && h.nFrameNum != s.last_video.nFrameNum + 1) ++s.number_gaps;
  if (!s.have_video) s.first_video = h;
  s.have_video = true;
  s.last_video = h;
  // Picture sizes are taken from key frames only, so a recording with video but no key frame
  // prints no size.
  if (IsKeyFrame(h)) {
    ++s.key;
    s.sizes.insert({h.wWidth, h.wHeight});
  }
}

void Print(const std::string &path, const Summary &s) {
  std::printf("%s: %" PRIu64 " bytes\n", path.c_str(), s.file_size);
  std::printf("system header: at byte %" PRIu64 ", stream type %u (%s)\n", s.sys_pos, s.sys.nStreamType,
              StreamTypeName(s.sys.nStreamType));
  std::printf("frames: %" PRIu64 " (video %" PRIu64 ", key %" PRIu64 ", audio %" PRIu64 ")\n", s.frames, s.video,
              s.key, s.audio);
  if (s.sizes.empty()) {
    std::printf("picture size: none (no key frame)\n");
  } else {
    std::printf("picture size:");
    for (const auto &[w, h] : s.sizes) std::printf(" %dx%d", w, h);
    std::printf("\n");
  }
  if (s.have_video) {
    std::printf("video frame numbers: %u .. %u, %" PRIu64 " gaps\n", s.first_video.nFrameNum,
                s.last_video.nFrameNum, s.number_gaps);
    // The later frame goes first. The difference is in milliseconds, split for printing: 65,432
    // becomes 65.432 s.
    const uint32_t ms = FrameTimeDiff(s.last_video, s.first_video);
    std::printf("duration: %u.%03u s (first to last video frame)\n", ms / 1000, ms % 1000);
    std::printf("first video time stamp: %u s %u us\n", s.first_video.nSecond, s.first_video.nMicrosecond);
    std::printf("largest video payload: %u bytes\n", s.largest_video);
  }
  if (!s.audio_codes.empty()) {
    std::printf("audio codec codes:");
    for (int code : s.audio_codes) {
      // The codec's name beside its code; a code no recorder uses stays bare.
      const platform::VoiceCodecDescriptor *codec = platform::VoiceCodecByCode(code);
      // For a bare code the format has no place for the name; printf ignores the extra argument,
      // which still has to be a valid expression, hence the empty string.
      std::printf(codec ? " %d (%s)" : " %d", code, codec ? codec->name : "");
    }
    std::printf("\nlargest audio payload: %u bytes\n", s.largest_audio);
    // Only a recording without video is timed by its audio, so at most one duration line is
    // printed.
    if (!s.have_video) {
      const uint32_t ms = FrameTimeDiff(s.last_audio, s.first_audio);
      std::printf("duration: %u.%03u s (first to last audio frame)\n", ms / 1000, ms % 1000);
    }
  }
  // The system header belongs at byte 0, so its position is also the number of bytes in front of
  // it.
  if (s.sys_pos) std::printf("damage: %" PRIu64 " bytes before the system header\n", s.sys_pos);
  const writer::ScanDamage &d = s.damage;
  if (d.foreign_bytes)
    std::printf("damage: %" PRIu64 " foreign bytes between frames, in %" PRIu64 " places\n", d.foreign_bytes,
                d.foreign_runs);
  if (d.cut_last)
    std::printf("damage: last frame cut short (header at byte %" PRIu64 ", %u payload bytes announced, %" PRIu64
                " present)\n",
                d.cut_pos, d.cut_length, d.cut_present);
  if (d.trailing_bytes) std::printf("damage: %" PRIu64 " bytes after the last frame\n", d.trailing_bytes);
}

// The places the player's reader steps over when it indexes the file, in
// the words and byte counts tavro-info uses for them.
void PrintReaderDamage(const std::string &path) {
  auto reader = std::make_unique<CMP4File>();  // large: keep it off the stack
  // Silent, because the summary from the scanner is already printed and this section only adds to
  // it; the exit status does not change either.
  if (!reader->Open(path.c_str(), 0)) return;
  const std::vector<FileDamage> places = reader->IndexDamage();
  if (places.empty()) return;
  std::printf("damage met by the player's index:\n");
  for (const FileDamage &d : places) tools::PrintDamagePlace(stdout, d, "index");
  // The count can be larger than the list of places, so the rest is given as a number: 130 counted
  // with 100 listed prints 30 more.
  const uint32_t all = reader->IndexDamageCount();
  if (all > places.size()) std::printf("  and %zu places more\n", size_t{all} - places.size());
}

}  // namespace

void PrintDescribeUsage() {
  std::printf(
      "usage: tavro-mux describe FILE\n"
      "Walks a recording's headers from the start and prints the system header's\n"
      "stream type, the frame counts, picture sizes, duration and any damage met.\n");
}

int RunDescribe(const std::vector<std::string> &args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    PrintDescribeUsage();
    return kExitOk;
  }
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fprintf(stderr, "usage: tavro-mux describe FILE\n");
    return kExitUsage;
  }
  const std::string &path = args[0];
  writer::RecordingScanner scan(path);
  // Checked before the walk: a scanner that failed at the start has no header to report. The
  // message about a foreign format is preferred, as it tells the user what to do.
  if (!scan.ok()) {
    if (const std::string other = tools::ForeignFormatMessage(path); !other.empty()) {
      std::fprintf(stderr, "tavro-mux describe: %s\n", other.c_str());
      return kExitFailure;
    }
    std::fprintf(stderr, "tavro-mux describe: %s\n", scan.error().c_str());
    return kExitFailure;
  }
  Summary s;
  s.file_size = scan.file_size();
  s.sys_pos = scan.sys_pos();
  s.sys = scan.sys_head();
  writer::ScannedFrame frame;
  while (scan.next(frame, false)) Count(s, frame.head);
  // The loop ends both at the end of the file and on a failure, and only ok() tells them apart.
  // After a failure no summary is printed, as its counts would cover just part of the file.
  if (!scan.ok()) {
    std::fprintf(stderr, "tavro-mux describe: %s\n", scan.error().c_str());
    return kExitFailure;
  }
  // Taken after the walk, since damage is met on the way. Unlike in tavro-info, damage leaves the
  // exit status at 0.
  s.damage = scan.damage();
  Print(path, s);
  PrintReaderDamage(path);
  return kExitOk;
}

}  // namespace tavro::mux
