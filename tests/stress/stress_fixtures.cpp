#include "stress/stress_fixtures.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "writer/synthetic_recording.h"

namespace tavro::test {

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

namespace {

void WriteAll(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A recording the writer made whole opens, and its totals follow from the
// options: the last video frame's index, and its time after the first.
FileFacts GoodRecordingFacts(const writer::SynthOptions &o, const std::vector<uint8_t> &bytes) {
  FileFacts f;
  f.opens = FileFacts::Opens::kYes;
  std::memcpy(&f.head, bytes.data(), sizeof f.head);
  f.head_known = true;
  const writer::SyntheticRecording recording(o);
  if (recording.has_video() && recording.video_frames() > uint32_t(o.gop)) {
    f.totals_known = true;
    f.total_frames = recording.video_frames() - 1;
    f.total_time_ms = uint32_t(uint64_t{f.total_frames} * 1000 / uint32_t(o.fps));
    f.key_interval = uint32_t(o.gop);
    f.frame_ms = 1000 % o.fps == 0 ? uint32_t(1000 / o.fps) : 0;
    if (f.frame_ms == 0) f.key_interval = 0;  // times not whole milliseconds: not predicted
  }
  return f;
}

}  // namespace

bool MakeFixtures(const std::string &dir, Fixtures *f, std::string *error) {
  struct Made {
    const char *name;
    writer::SynthOptions options;
  };
  writer::SynthOptions av;
  av.width = 352;
  av.height = 288;
  av.gop = 10;
  av.duration_ms = 3000;
  writer::SynthOptions video = av;
  video.stream_type = 1;
  video.width = 704;
  video.height = 576;
  video.duration_ms = 1500;
  writer::SynthOptions audio = av;
  audio.stream_type = 2;
  audio.audio = writer::AudioCodec::G711A;
  const Made made[] = {{"av.rec", av}, {"video.rec", video}, {"audio.rec", audio}};
  for (const Made &m : made) {
    const std::string path = dir + "/" + m.name;
    if (!writer::SynthesizeRecordingFile(m.options, path, error)) return false;
    f->files.push_back(path);
    const std::vector<uint8_t> bytes = ReadAll(path);
    if (bytes.size() < 1000) {
      *error = std::string(m.name) + " too short";
      return false;
    }
    f->facts.push_back(GoodRecordingFacts(m.options, bytes));
  }
  // A recording of sound only opens on its first frames alone: what it
  // gives is not predicted.
  f->facts[2] = FileFacts{};
  f->stream = ReadAll(dir + "/av.rec");
  std::memcpy(&f->stream_head, f->stream.data(), sizeof f->stream_head);
  // Damaged copies: cut short, bytes overwritten at random places, and
  // bytes that are no recording at all.
  std::mt19937 rng(7);
  std::vector<uint8_t> cut(f->stream.begin(), f->stream.begin() + f->stream.size() * 3 / 5);
  std::vector<uint8_t> flipped = f->stream;
  for (int i = 0; i < 300; ++i) flipped[rng() % flipped.size()] = uint8_t(rng());
  std::vector<uint8_t> garbage(65536);
  for (auto &b : garbage) b = uint8_t(rng());
  const std::pair<const char *, const std::vector<uint8_t> *> damaged[] = {
      {"cut.rec", &cut}, {"flipped.rec", &flipped}, {"garbage.rec", &garbage}};
  for (const auto &[name, bytes] : damaged) {
    WriteAll(dir + "/" + name, *bytes);
    f->files.push_back(dir + "/" + name);
    f->facts.push_back(FileFacts{});
  }
  f->facts.back().opens = FileFacts::Opens::kNo;  // garbage.rec: no system header at all
  f->files.push_back(dir + "/missing.rec");
  f->facts.push_back(FileFacts{});
  f->facts.back().opens = FileFacts::Opens::kNo;
  return true;
}

}  // namespace tavro::test
