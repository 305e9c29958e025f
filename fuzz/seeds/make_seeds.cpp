// Writes the seed corpora of the fuzz targets, each into <dir>/<target>/,
// from the recording writer: short recordings, their H.264 access units and
// voice frames of each codec, in each target's input format. Small pictures
// and few frames keep the corpora small.
//   make_fuzz_seeds fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/format.h"
#include "writer/audio_encoder.h"
#include "writer/synthetic_recording.h"

namespace {

using namespace tavro;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

fs::path g_top;
bool g_failed = false;

void Save(const std::string &target, const std::string &name, const Bytes &bytes) {
  const fs::path dir = g_top / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) g_failed = true;
}

void AppendChunk(Bytes &out, const Bytes &chunk) {
  const size_t n = std::min<size_t>(chunk.size(), 0xFFFF);
  out.push_back(static_cast<uint8_t>(n));
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
}

void AppendU16(Bytes &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

writer::SynthOptions Options(int width, int height, uint32_t frames, int gop) {
  writer::SynthOptions o;
  o.width = width;
  o.height = height;
  o.frames = frames;
  o.gop = gop;
  o.crf = 40;  // coarse: fewer bytes
  return o;
}

// The access units of a video-only recording.
std::vector<Bytes> VideoUnits(int width, int height, uint32_t frames, int gop) {
  writer::SynthOptions o = Options(width, height, frames, gop);
  o.stream_type = kStreamVideo;
  o.audio = writer::AudioCodec::None;
  writer::SyntheticRecording rec(o);
  std::vector<Bytes> units;
  writer::Frame f;
  while (rec.next(f))
    if (IsVideoFrame(f.head)) units.push_back(f.payload);
  if (!rec.ok() || units.empty()) g_failed = true;
  return units;
}

Bytes Joined(const std::vector<Bytes> &units, size_t keep_percent = 100) {
  Bytes out;
  for (const Bytes &u : units) AppendChunk(out, Bytes(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(u.size() * keep_percent / 100)));
  return out;
}

void H264Seeds() {
  const auto tight = VideoUnits(128, 96, 6, 3);   // a width the tight buffers take
  const auto other = VideoUnits(176, 144, 4, 2);  // one that takes libavcodec's buffers
  Save("h264dec", "units_128x96", Joined(tight));
  Save("h264dec", "units_176x144", Joined(other));
  Save("h264dec", "units_cut_in_half", Joined(tight, 50));

  struct Dest { const char *name; uint8_t type, extra; uint16_t w, h; const std::vector<Bytes> &units; };
  const Dest dests[] = {
      {"yv12_128x96", 0, 0, 128, 96, tight},
      {"uyvy_176x144_padded", 1, 8, 176, 144, other},
      {"yv12_size_changes", 0, 16, 128, 96, other},
      {"decode_only_128x96", 3, 0, 128, 96, tight},
  };
  for (const Dest &d : dests) {
    Bytes b{d.type, d.extra};
    AppendU16(b, d.w);
    AppendU16(b, d.h);
    const Bytes units = Joined(d.units);
    b.insert(b.end(), units.begin(), units.end());
    Save("video_decoder", d.name, b);
  }
}

void VoiceSeeds() {
  struct Codec { const char *name; writer::AudioCodec codec; uint8_t pick; };
  // The pick byte of the voice target: 0 A-law, 1 mu-law, 2 DVI4, 3 G.726.
  const Codec codecs[] = {{"alaw", writer::AudioCodec::G711A, 0},
                          {"ulaw", writer::AudioCodec::G711U, 1},
                          {"dvi4", writer::AudioCodec::Adpcm, 2},
                          {"g726_24", writer::AudioCodec::G726, 3}};
  std::vector<int16_t> samples(writer::kAudioFrameSamples);
  for (const Codec &c : codecs) {
    writer::AudioEncoder encoder(c.codec);
    Bytes seed{c.pick}, payload;
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < writer::kAudioFrameSamples; ++i)
        samples[i] = static_cast<int16_t>(((k * writer::kAudioFrameSamples + i) % 40 - 20) * 800);
      if (!encoder.encode(samples, payload)) g_failed = true;
      AppendChunk(seed, payload);
    }
    Save("voicedec", c.name, seed);
  }
  // A reset to another codec between frames, and an unknown codec number.
  Bytes reset{0};
  AppendChunk(reset, Bytes(160, 0xD5));
  AppendChunk(reset, Bytes{0xFF, 2});
  AppendChunk(reset, Bytes(164, 0x11));
  Save("voicedec", "reset_between_frames", reset);
  Bytes unknown{255};
  AppendChunk(unknown, Bytes(320, 0x55));
  Save("voicedec", "unknown_codec", unknown);
}

void StreamSeeds() {
  writer::SynthOptions both = Options(128, 96, 8, 4);
  both.audio = writer::AudioCodec::G711A;
  writer::SynthOptions video = Options(176, 144, 5, 5);
  video.stream_type = kStreamVideo;
  video.audio = writer::AudioCodec::None;
  writer::SynthOptions damaged = Options(128, 96, 6, 3);
  damaged.audio = writer::AudioCodec::Adpcm;
  damaged.foreign_bytes = 7;
  damaged.foreign_every = 3;
  damaged.cut_last = 100;
  // `how` is the stream target's second control byte: 1 sound, 2 pushed
  // before Play, 4 the low-water callback, (n << 3) pushed 1 << n times,
  // 64 whole frames.
  struct Rec { const char *name; const writer::SynthOptions &options; uint8_t cut, how; };
  const Rec recs[] = {{"video_audio_128x96", both, 2, 1 | 4},
                      {"video_176x144", video, 7, 2 | (6 << 3)},
                      {"damaged", damaged, 8, 1 | 64 | (3 << 3)}};
  for (const Rec &r : recs) {
    std::string error;
    const Bytes rec = writer::SynthesizeRecording(r.options, &error);
    if (rec.size() < kSysHeadSize) {
      std::fprintf(stderr, "make_fuzz_seeds: %s: %s\n", r.name, error.c_str());
      g_failed = true;
      continue;
    }
    Save("file_reader", std::string("writer_") + r.name + ".rec", rec);
    Bytes play{r.cut, r.how};
    play.insert(play.end(), rec.begin(), rec.end());
    Save("stream_play", r.name, play);

    // The sparse-file target: a hole of 1 MiB after two frames, the rest
    // written 40 times over, numbered on.
    Bytes sparse{16, 0, 40, 0, 2, 1};
    sparse.insert(sparse.end(), rec.begin(), rec.end());
    Save("file_sparse", r.name, sparse);

    // The parser's script: the bytes after the system header in blocks of
    // 200 through InputData, taking the frames after every fifth block.
    Bytes script;
    int blocks = 0;
    for (size_t at = kSysHeadSize; at < rec.size(); at += 200, ++blocks) {
      script.push_back(0);
      AppendChunk(script, Bytes(rec.begin() + static_cast<std::ptrdiff_t>(at),
                                rec.begin() + static_cast<std::ptrdiff_t>(std::min(at + 200, rec.size()))));
      if (blocks % 5 == 4) script.push_back(2);
    }
    script.push_back(2);
    Save("stream_parser", r.name, script);
  }

  // The whole of a recording's frames in one block through InputData, then
  // that block 256 times more: more than the source buffer holds.
  {
    std::string error;
    const Bytes rec = writer::SynthesizeRecording(video, &error);
    Bytes script{0};
    AppendChunk(script, Bytes(rec.begin() + kSysHeadSize, rec.end()));
    script.push_back(3 | 8 | (15 << 4));
    script.push_back(2);
    Save("stream_parser", "more_than_fits", script);
  }
  // 40,000 key frames of 8 bytes each, numbered on: a key-frame index past
  // its limit.
  {
    Bytes sparse{0, 0, 0x40, 0x9C, 0, 1};
    SysHead sys{};
    sys.nStartCode = kSysHeadStartCode;
    sys.nStreamType = kStreamVideo;
    const auto *s = reinterpret_cast<const uint8_t *>(&sys);
    sparse.insert(sparse.end(), s, s + sizeof sys);
    FrameHead key{};
    key.nStartCode = kFrameHeadStartCode;
    key.nFrameType = kFrameTypeKey;
    key.nSecond = 1700000000;
    key.nLength = 8;
    key.wWidth = 128;
    key.wHeight = 96;
    const auto *k = reinterpret_cast<const uint8_t *>(&key);
    sparse.insert(sparse.end(), k, k + sizeof key);
    for (uint8_t b : {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}) sparse.push_back(b);
    Save("file_sparse", "index_past_its_limit", sparse);
  }
}

void SnapshotSeeds() {
  // Declared size (in 16-byte units), width, height, type pick; then the picture.
  struct Pic { const char *name; uint16_t w, h, type; size_t bytes; };
  const Pic pics[] = {{"yv12_16x16", 16, 16, 0, 16 * 16 * 3 / 2},
                      {"uyvy_16x8", 16, 8, 1, 16 * 8 * 2},
                      {"rgb32_8x8", 8, 8, 2, 8 * 8 * 4},
                      {"odd_15x9", 15, 9, 0, 15 * 9 * 3 / 2 + 8}};
  for (const Pic &p : pics) {
    Bytes b;
    AppendU16(b, static_cast<uint16_t>((p.bytes + 15) / 16));
    AppendU16(b, p.w);
    AppendU16(b, p.h);
    AppendU16(b, p.type);
    for (size_t i = 0; i < p.bytes; ++i) b.push_back(static_cast<uint8_t>(i * 7));
    Save("snapshot", p.name, b);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_DIR\n");
    return 2;
  }
  g_top = argv[1];
  H264Seeds();
  VoiceSeeds();
  StreamSeeds();
  SnapshotSeeds();
  if (g_failed) std::fprintf(stderr, "make_fuzz_seeds: some seeds could not be made\n");
  return g_failed ? 1 : 0;
}
