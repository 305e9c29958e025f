// The voice decoder layer against outside decoders (libavcodec's G.711 and
// IMA ADPCM, sox's G.726), and its handling of odd input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "platform/encode/voice_encoder.h"
#include "platform/voicedec.h"

namespace tavro::platform {
namespace {

using codec_test::LibavDecode;
using codec_test::Sine;
using codec_test::SnrDb;

constexpr int kFrames = 25;  // one second
constexpr size_t kSamples = kFrames * kVoiceFrameSamples;

// A tone with some movement in it: two sines and a slow swell.
std::vector<int16_t> Speechish() {
  std::vector<int16_t> a = Sine(440, 9000, kSamples), b = Sine(1230, 5000, kSamples);
  std::vector<int16_t> s(kSamples);
  for (size_t i = 0; i < kSamples; ++i) {
    const double swell = 0.3 + 0.7 * static_cast<double>(i) / kSamples;
    s[i] = static_cast<int16_t>(swell * (a[i] + b[i]));
  }
  return s;
}

std::vector<std::vector<uint8_t>> Encode(int32_t codec, const std::vector<int16_t> &pcm) {
  VoiceEncoder enc(codec);
  std::vector<std::vector<uint8_t>> payloads;
  if (!enc.ok()) return payloads;
  for (size_t at = 0; at + kVoiceFrameSamples <= pcm.size(); at += kVoiceFrameSamples) {
    std::vector<uint8_t> p;
    if (!enc.encode(&pcm[at], p)) return {};
    payloads.push_back(p);
  }
  return payloads;
}

// A voice state area as a port holds it, released at the end.
struct State {
  alignas(8) uint8_t area[kVoiceStateBytes] = {};
  ~State() { VOICE_DecRelease(area); }
};

// Decodes one payload the way the sound thread hands it over: a frame
// header (here filled with bytes the decoder must not read as data), then
// the payload, length preset to the payload size.
struct Decoded {
  int32_t result;
  int16_t length;
  std::vector<int16_t> pcm;
};
Decoded DecodeOne(State &s, const std::vector<uint8_t> &payload, int16_t length) {
  uint8_t frame[kVoiceFrameHeaderBytes + kVoiceMaxPayloadBytes];
  std::memset(frame, 0xEE, sizeof frame);
  std::copy(payload.begin(), payload.begin() + std::min<size_t>(payload.size(), kVoiceMaxPayloadBytes),
            frame + kVoiceFrameHeaderBytes);
  Decoded d{0, length, std::vector<int16_t>(kVoiceFrameSamples + 16, 0x7777)};
  d.result = VOICE_DecodeFrame(s.area, frame, d.pcm.data(), &d.length);
  return d;
}

std::vector<int16_t> DecodeAll(State &s, const std::vector<std::vector<uint8_t>> &payloads, bool reset_each = false,
                               int32_t codec = 0) {
  std::vector<int16_t> out;
  for (const auto &p : payloads) {
    if (reset_each) VOICE_DecReset(s.area, codec);
    const Decoded d = DecodeOne(s, p, static_cast<int16_t>(p.size()));
    out.insert(out.end(), d.pcm.begin(), d.pcm.begin() + kVoiceFrameSamples);
  }
  return out;
}

struct CodecCase {
  const char *name;
  int32_t codec;
  const char *libav;   // the outside decoder
  uint32_t payload;    // bytes a frame
  double min_snr_db;   // against the tone, after the first frame
};

void PrintTo(const CodecCase &c, std::ostream *os) { *os << c.name; }

class VoiceCodec : public ::testing::TestWithParam<CodecCase> {};

// Each codec's frames of a tone decode, frame by frame, to exactly what
// libavcodec decodes from the same payloads, and sound like the tone.
TEST_P(VoiceCodec, MatchesLibavcodecBitForBit) {
  const CodecCase c = GetParam();
  const std::vector<int16_t> tone = Speechish();
  const auto payloads = Encode(c.codec, tone);
  ASSERT_EQ(payloads.size(), static_cast<size_t>(kFrames));
  for (const auto &p : payloads) ASSERT_EQ(p.size(), c.payload);

  State s;
  ASSERT_EQ(VOICE_DecReset(s.area, c.codec), 0);
  std::vector<int16_t> ours;
  for (const auto &p : payloads) {
    const Decoded d = DecodeOne(s, p, static_cast<int16_t>(p.size()));
    EXPECT_EQ(d.result, kVoiceFrameSamples);
    EXPECT_EQ(d.length, 640);
    EXPECT_TRUE(std::all_of(d.pcm.begin() + kVoiceFrameSamples, d.pcm.end(), [](int16_t v) { return v == 0x7777; }))
        << "wrote past 320 samples";
    ours.insert(ours.end(), d.pcm.begin(), d.pcm.begin() + kVoiceFrameSamples);
  }
  const std::vector<int16_t> theirs = LibavDecode(c.libav, payloads);
  ASSERT_EQ(theirs.size(), ours.size()) << c.libav;
  size_t first_difference = ours.size();
  for (size_t i = 0; i < ours.size() && first_difference == ours.size(); ++i)
    if (ours[i] != theirs[i]) first_difference = i;
  EXPECT_EQ(first_difference, ours.size()) << "sample " << first_difference;
  EXPECT_GT(SnrDb(tone, ours, kVoiceFrameSamples, kSamples), c.min_snr_db);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VoiceCodec,
                         ::testing::Values(CodecCase{"alaw", kVoiceAlaw, "pcm_alaw", 320, 30},
                                           CodecCase{"ulaw", kVoiceUlaw, "pcm_mulaw", 320, 30},
                                           CodecCase{"dvi4", kVoiceDvi4, "adpcm_ima_smjpeg", 164, 18}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VoiceG726, AgreesWithSoxOnASine) {
  if (!codec_test::HaveCommand("sox")) GTEST_SKIP() << "no sox command";
  const std::vector<int16_t> tone = Sine(1000, 8000, kSamples);
  const auto payloads = Encode(kVoiceG726_24, tone);
  ASSERT_EQ(payloads.size(), static_cast<size_t>(kFrames));
  std::vector<uint8_t> codes;
  for (const auto &p : payloads) {
    ASSERT_EQ(p.size(), 120u);
    codes.insert(codes.end(), p.begin(), p.end());
  }
  State s;
  ASSERT_EQ(VOICE_DecReset(s.area, kVoiceG726_24), 0);
  const std::vector<int16_t> ours = DecodeAll(s, payloads);
  const std::vector<int16_t> theirs = codec_test::SoxDecodeG726_24(codes);
  ASSERT_EQ(theirs.size(), ours.size());
  EXPECT_EQ(theirs, ours);
  EXPECT_GT(SnrDb(tone, ours, kVoiceFrameSamples, kSamples), 12.0);
}

// The adaptive state runs on from frame to frame: starting each frame from
// the initial state ruins the sound.
TEST(VoiceG726, StateCarriesAcrossFrames) {
  const std::vector<int16_t> tone = Speechish();
  const auto payloads = Encode(kVoiceG726_24, tone);
  ASSERT_EQ(payloads.size(), static_cast<size_t>(kFrames));
  State carried, restarted;
  ASSERT_EQ(VOICE_DecReset(carried.area, kVoiceG726_24), 0);
  const double carried_snr = SnrDb(tone, DecodeAll(carried, payloads), kVoiceFrameSamples, kSamples);
  const double restarted_snr =
      SnrDb(tone, DecodeAll(restarted, payloads, true, kVoiceG726_24), kVoiceFrameSamples, kSamples);
  EXPECT_GT(carried_snr, 12.0);
  EXPECT_GT(carried_snr, restarted_snr + 6.0) << "carried " << carried_snr << " dB, restarted " << restarted_snr;
}

// A block header's step index indexes the step table: above 88 the frame is
// refused as silence, and the next good block decodes as it should.
TEST(VoiceDvi4, StepIndexAbove88IsRefused) {
  const auto payloads = Encode(kVoiceDvi4, Speechish());
  ASSERT_GE(payloads.size(), 3u);
  const std::vector<int16_t> want = LibavDecode("adpcm_ima_smjpeg", {payloads[2]});
  ASSERT_EQ(want.size(), static_cast<size_t>(kVoiceFrameSamples));
  struct Case {
    uint8_t step_index;
    bool refused;
  };
  for (const Case c : {Case{88, false}, Case{89, true}, Case{200, true}, Case{255, true}}) {
    State s;
    ASSERT_EQ(VOICE_DecReset(s.area, kVoiceDvi4), 0);
    std::vector<uint8_t> bad = payloads[1];
    bad[2] = c.step_index;
    const Decoded d = DecodeOne(s, bad, 164);
    EXPECT_EQ(d.length, 640);
    if (c.refused) {
      EXPECT_EQ(d.result, -1) << int(c.step_index);
      EXPECT_TRUE(std::all_of(d.pcm.begin(), d.pcm.begin() + kVoiceFrameSamples, [](int16_t v) { return v == 0; }));
    } else {
      EXPECT_EQ(d.result, kVoiceFrameSamples);
    }
    const Decoded next = DecodeOne(s, payloads[2], 164);
    EXPECT_EQ(std::vector<int16_t>(next.pcm.begin(), next.pcm.begin() + kVoiceFrameSamples), want);
  }
}

// Lengths other than the codec's frame: what the payload holds is decoded,
// silence fills the rest, at most 640 bytes are read, and 320 samples are
// always written.
TEST(VoiceDecoder, PayloadLengthsOtherThanAFrame) {
  const std::vector<int16_t> tone = Speechish();
  struct Case {
    const char *name;
    int32_t codec;
    int16_t length;
    int32_t result;    // also the samples decoded before the silence
  };
  const Case cases[] = {
      {"alaw short", kVoiceAlaw, 100, 100},         {"alaw long", kVoiceAlaw, 640, 320},
      {"alaw beyond the buffer", kVoiceAlaw, 30000, 320},
      {"alaw negative", kVoiceAlaw, -5, 0},         {"ulaw empty", kVoiceUlaw, 0, 0},
      {"dvi4 header and 10 bytes", kVoiceDvi4, 14, 20}, {"dvi4 header cut", kVoiceDvi4, 3, -1},
      {"g726 half", kVoiceG726_24, 60, 160},        {"g726 long", kVoiceG726_24, 500, 320},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto payloads = Encode(c.codec, tone);
    ASSERT_FALSE(payloads.empty());
    std::vector<uint8_t> payload = payloads[3];
    payload.resize(kVoiceMaxPayloadBytes, 0x55);
    State s;
    ASSERT_EQ(VOICE_DecReset(s.area, c.codec), 0);
    const Decoded d = DecodeOne(s, payload, c.length);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.length, 640);
    const size_t decoded = c.result > 0 ? static_cast<size_t>(c.result) : 0;
    EXPECT_TRUE(std::all_of(d.pcm.begin() + decoded, d.pcm.begin() + kVoiceFrameSamples,
                            [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(d.pcm.begin() + kVoiceFrameSamples, d.pcm.end(), [](int16_t v) { return v == 0x7777; }));
    if (decoded > 0) {
      EXPECT_FALSE(std::all_of(d.pcm.begin(), d.pcm.begin() + decoded, [](int16_t v) { return v == 0; }));
    }
  }
}

// States that decode to silence: the untouched zero-filled area, codec 0,
// and codec numbers that do not exist (refused).
TEST(VoiceDecoder, SilentStates) {
  const auto payloads = Encode(kVoiceAlaw, Speechish());
  struct Case {
    const char *name;
    bool reset;
    int32_t codec;
    int32_t reset_result;
  };
  for (const Case c : {Case{"zero-filled", false, 0, 0}, Case{"codec 0", true, kVoiceSilence, 0},
                       Case{"codec 4", true, 4, -1}, Case{"codec -1", true, -1, -1},
                       Case{"codec 1000", true, 1000, -1}}) {
    SCOPED_TRACE(c.name);
    State s;
    VOICE_DecReset(s.area, kVoiceDvi4);  // a state that owned a decoder before
    if (c.reset) {
      EXPECT_EQ(VOICE_DecReset(s.area, c.codec), c.reset_result);
    } else {
      VOICE_DecRelease(s.area);
      std::memset(s.area, 0, sizeof s.area);
    }
    const Decoded d = DecodeOne(s, payloads[5], 320);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.length, 640);
    EXPECT_TRUE(std::all_of(d.pcm.begin(), d.pcm.begin() + kVoiceFrameSamples, [](int16_t v) { return v == 0; }));
  }
}

}  // namespace
}  // namespace tavro::platform
