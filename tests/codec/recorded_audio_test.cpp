// Recordings with each audio coding: the writer stores payloads of the
// codec's size under its code, and the port's audio decoder turns them back
// into the writer's tone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "codec/audio_decoder.h"
#include "codec_fixtures.h"
#include "writer/synthetic_recording.h"
#include "writer/test_tone.h"

namespace tavro {
namespace {

struct Coding {
  const char *name;
  writer::AudioCodec codec;
  int8_t code;
  uint32_t payload;
  double min_snr_db;  // of the decoded tone, after its first frame
};

void PrintTo(const Coding &c, std::ostream *os) { *os << c.name; }

class RecordedAudio : public ::testing::TestWithParam<Coding> {};

TEST_P(RecordedAudio, DecodesBackToTheTone) {
  const Coding c = GetParam();
  writer::SynthOptions o;
  o.width = 176;
  o.height = 144;
  o.stream_type = kStreamAudio;
  o.audio = c.codec;
  o.duration_ms = 1000;
  writer::SyntheticRecording rec(o);
  ASSERT_TRUE(rec.ok()) << rec.error();

  CAudioDecoder decoder;
  std::vector<int16_t> decoded;
  writer::Frame f;
  uint32_t frames = 0;
  while (rec.next(f)) {
    ASSERT_TRUE(IsAudioFrame(f.head));
    ASSERT_EQ(AudioCodecCode(f.head), c.code);
    ASSERT_EQ(f.payload.size(), c.payload);
    ASSERT_EQ(f.head.nLength, c.payload);
    // As the sound thread hands a frame over: 4 bytes of frame header, then
    // the payload; the length preset from the header.
    uint8_t frame[644] = {};
    std::memcpy(frame + 4, f.payload.data(), f.payload.size());
    int16_t length = static_cast<int16_t>(f.head.nLength & 0xFFFF);
    decoder.ResetIfChanged(AudioCodecCode(f.head));
    int16_t pcm[320];
    decoder.Decode(frame, pcm, &length);
    decoded.insert(decoded.end(), pcm, pcm + 320);
    ++frames;
  }
  ASSERT_TRUE(rec.ok()) << rec.error();
  ASSERT_EQ(frames, 25u);
  std::vector<int16_t> tone(decoded.size());
  writer::DrawTestTone(0, tone);
  EXPECT_GT(codec_test::SnrDb(tone, decoded, 320, tone.size()), c.min_snr_db);
}

INSTANTIATE_TEST_SUITE_P(
    Codings, RecordedAudio,
    ::testing::Values(Coding{"g711a", writer::AudioCodec::G711A, 1, 320, 30},
                      Coding{"g711u", writer::AudioCodec::G711U, 2, 320, 30},
                      Coding{"adpcm", writer::AudioCodec::Adpcm, 8, 164, 18},
                      Coding{"g726", writer::AudioCodec::G726, 4, 120, 12}),
    [](const auto &info) { return std::string(info.param.name); });

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tool takes every coding by name and writes its code.
TEST(RecordedAudio, MuxToolWritesEveryCoding) {
  struct Case {
    const char *name;
    const char *codes;  // what describe reports
  };
  for (const Case c : {Case{"g711a", "audio codec codes: 1 (G.711 A-law)\n"}, Case{"g711u", "audio codec codes: 2 (G.711 mu-law)\n"},
                       Case{"adpcm", "audio codec codes: 8 (DVI4)\n"}, Case{"g726", "audio codec codes: 4 (G.726-24)\n"},
                       Case{"pcm", "audio codec codes: 9 (PCM)\n"}}) {
    const codec_test::TempFile rec("codec_mux", ""), out("codec_mux_out", "");
    const std::string mux = std::string(TAVRO_BINARY_DIR) + "/tavro-mux";
    ASSERT_EQ(codec_test::Run(mux + " synth -o '" + rec.str() + "' --size 176x144 --frames 5 --audio " + c.name +
                              " >/dev/null 2>&1 </dev/null"),
              0)
        << c.name;
    ASSERT_EQ(codec_test::Run(mux + " describe '" + rec.str() + "' >'" + out.str() + "' 2>&1 </dev/null"), 0);
    EXPECT_NE(Slurp(out.str()).find(c.codes), std::string::npos) << c.name << ":\n" << Slurp(out.str());
  }
}

}  // namespace
}  // namespace tavro
