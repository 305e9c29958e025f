// CAudioDecoder: the code table, when the sound thread's check resets the
// state, and a stream decoded through the port's member as the sound thread
// feeds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/audio_decoder.h"
#include "codec_fixtures.h"
#include "file/format.h"
#include "platform/encode/voice_encoder.h"

namespace tavro {
namespace {

TEST(AudioDecoder, ConstructedUnsetAndZeroFilled) {
  CAudioDecoder d;
  EXPECT_EQ(d.m_nCodec, -1);
  EXPECT_TRUE(std::all_of(std::begin(d.m_State), std::end(d.m_State), [](uint8_t b) { return b == 0; }));
}

TEST(AudioDecoder, CodeSelectsLibraryCodec) {
  struct Case {
    int32_t code, library;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{4, 5}, Case{8, 3}, Case{9, 0}, Case{0, 0}, Case{3, 0},
                       Case{-56, 0}, Case{-1, 0}, Case{127, 0}}) {
    EXPECT_EQ(CAudioDecoder::LibraryCodec(c.code), c.library) << c.code;
    CAudioDecoder d;
    d.Reset(c.code);
    EXPECT_EQ(d.m_nCodec, c.code);
  }
}

FrameHead AudioHead(uint8_t code_byte) {
  FrameHead h{};
  h.nFrameType = kFrameTypeAudio;
  h.wWidth = static_cast<uint16_t>(0x1200 | code_byte);  // only the low byte is the code
  return h;
}

// The code is the low byte of wWidth read as a signed byte, and only a
// change of it resets: 200 reads as -56, and 0xFF on the fresh state is
// already the -1 it was constructed with.
TEST(AudioDecoder, ResetsOnlyWhenTheCodeChanges) {
  struct Step {
    uint8_t byte;
    bool resets;
    int32_t codec_after;
  };
  const Step steps[] = {
      {0xFF, false, -1}, {0xFF, false, -1}, {200, true, -56}, {200, false, -56}, {8, true, 8}, {8, false, 8},
      {4, true, 4},      {8, true, 8},      {4, true, 4},     {4, false, 4},     {1, true, 1}, {0xFF, true, -1},
  };
  CAudioDecoder d;
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(d.ResetIfChanged(AudioCodecCode(AudioHead(steps[i].byte))), steps[i].resets) << "step " << i;
    EXPECT_EQ(d.m_nCodec, steps[i].codec_after) << "step " << i;
  }
}

// A first frame with code byte 0xFF decodes on the zero-filled state, with
// no reset: silence.
TEST(AudioDecoder, ZeroFilledStateDecodesSilence) {
  CAudioDecoder d;
  ASSERT_FALSE(d.ResetIfChanged(-1));
  uint8_t frame[644];
  std::memset(frame, 0x3C, sizeof frame);
  std::vector<int16_t> pcm(320, 0x1111);
  int16_t length = 320;
  d.Decode(frame, pcm.data(), &length);
  EXPECT_EQ(length, 640);
  EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](int16_t v) { return v == 0; }));
}

// The frames of one stream in turn, as the sound thread feeds them: the
// check, the frame header it writes for codes 4 and 8, then the decode.
std::vector<int16_t> Feed(CAudioDecoder &d, int8_t code, const std::vector<std::vector<uint8_t>> &payloads) {
  std::vector<int16_t> out;
  for (const auto &p : payloads) {
    uint8_t frame[644] = {};
    if (code == 8) std::memcpy(frame, "\x00\x01\x52\x00", 4);
    if (code == 4) std::memcpy(frame, "\x00\x01\x3C\x00", 4);
    std::memcpy(frame + 4, p.data(), p.size());
    int16_t length = static_cast<int16_t>(p.size());
    d.ResetIfChanged(code);
    int16_t pcm[320];
    d.Decode(frame, pcm, &length);
    out.insert(out.end(), pcm, pcm + 320);
  }
  return out;
}

std::vector<std::vector<uint8_t>> Encode(int32_t codec, const std::vector<int16_t> &pcm) {
  platform::VoiceEncoder enc(codec);
  std::vector<std::vector<uint8_t>> payloads;
  for (size_t at = 0; at + 320 <= pcm.size(); at += 320) {
    std::vector<uint8_t> p;
    EXPECT_TRUE(enc.encode(&pcm[at], p));
    payloads.push_back(p);
  }
  return payloads;
}

// Streams that switch codec reset the state each time: a G.726 stream
// after a DVI4 one decodes exactly as on a fresh decoder, and back again.
TEST(AudioDecoder, CodecSwitchesStartFromAFreshState) {
  const std::vector<int16_t> tone = codec_test::Sine(700, 9000, 10 * 320);
  const auto dvi4 = Encode(platform::kVoiceDvi4, tone);
  const auto g726 = Encode(platform::kVoiceG726_24, tone);
  CAudioDecoder fresh_dvi4, fresh_g726;
  const std::vector<int16_t> want_dvi4 = Feed(fresh_dvi4, 8, dvi4);
  const std::vector<int16_t> want_g726 = Feed(fresh_g726, 4, g726);
  EXPECT_EQ(want_dvi4, codec_test::LibavDecode("adpcm_ima_smjpeg", dvi4));

  CAudioDecoder d;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Feed(d, 8, dvi4), want_dvi4) << "round " << round;
    EXPECT_EQ(Feed(d, 4, g726), want_g726) << "round " << round;
  }
  // Alternating frame by frame: every frame resets, and nothing leaks.
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(d.ResetIfChanged(i % 2 ? 4 : 8));
  }
  d.Release();
}

}  // namespace
}  // namespace tavro
