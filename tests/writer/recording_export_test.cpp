#include "writer/recording_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "picture_hashes.h"
#include "recording_walk.h"
#include "support/run_command.h"
#include "support/temp_file.h"
#include "writer/recording_writer.h"
#include "writer/synthetic_recording.h"
#include "writer/test_tone.h"

namespace tavro::writer {
namespace {

using platform::ContainerFormat;
using tavro::test::RunCapture;
using tavro::test::TempFile;
using test::PictureHashes;
using test::WalkedFrame;

SynthOptions Small() {
  SynthOptions o;
  o.width = 176;
  o.height = 144;
  o.duration_ms = 2000;
  o.gop = 10;
  return o;
}

void WriteFile(const std::filesystem::path &p, const std::vector<uint8_t> &bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Packet time stamps (seconds) of one stream of a container, by ffprobe.
std::vector<double> PacketTimes(const std::string &path, const char *stream) {
  std::string out;
  RunCapture(std::string("ffprobe -v error -select_streams ") + stream +
                 " -show_entries packet=pts_time -of csv=p=0 '" + path + "'",
             out);
  std::vector<double> times;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(std::stod(line));
  return times;
}

struct FormatCase {
  ContainerFormat format;
  const char *ext;
  bool audio_track;
};

class ExportFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ExportFormat, VideoIsCopiedPictureForPicture) {
  const FormatCase &c = GetParam();
  const TempFile rec("export_in", ".rec"), es("export_es", ".h264"), out("export_out", c.ext);
  const std::vector<uint8_t> bytes = SynthesizeRecording(Small());
  WriteFile(rec.path, bytes);
  std::vector<uint8_t> video, pcm;
  for (const WalkedFrame &f : test::WalkFrames(bytes))
    (IsAudioFrame(f.head) ? pcm : video).insert((IsAudioFrame(f.head) ? pcm : video).end(), f.payload.begin(),
                                                f.payload.end());
  WriteFile(es.path, video);

  ExportOptions options;
  options.format = c.format;
  ExportResult result;
  std::string error;
  ASSERT_TRUE(ExportRecording(rec.str(), out.str(), options, &result, &error)) << error;
  EXPECT_EQ(result.video_frames, 50u);
  EXPECT_EQ(result.width, 176);
  EXPECT_EQ(result.height, 144);
  EXPECT_EQ(result.audio_track, c.audio_track);
  EXPECT_EQ(result.audio_frames, c.audio_track ? 50u : 0u);
  EXPECT_EQ(result.restamped_frames, 0u);

  const std::vector<std::string> expected = PictureHashes("-f h264 -i '" + es.str() + "'");
  ASSERT_EQ(expected.size(), 50u);
  EXPECT_EQ(PictureHashes("-i '" + out.str() + "'"), expected);

  const std::vector<double> times = PacketTimes(out.str(), "v:0");
  ASSERT_EQ(times.size(), 50u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.040 * i, 0.0015) << i;

  if (c.audio_track) {
    std::string decoded;
    ASSERT_EQ(RunCapture("ffmpeg -nostdin -v error -i '" + out.str() + "' -map 0:a -f s16le -", decoded), 0);
    EXPECT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.end()), pcm) << "the sound comes back byte for byte";
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, ExportFormat,
                         ::testing::Values(FormatCase{ContainerFormat::Mp4, ".mp4", false},
                                           FormatCase{ContainerFormat::Matroska, ".mkv", true}),
                         [](const ::testing::TestParamInfo<FormatCase> &info) {
                           return std::string(info.param.ext + 1);
                         });

// Every audio coding comes out of a Matroska export as the tone it was made
// from (the codecs' own exactness is the decoder's tests' business).
TEST(ExportRecording, SoundOfEveryCodingComesOutAsTheTone) {
  for (const char *name : {"pcm", "g711a", "g711u", "adpcm", "g726"}) {
    SCOPED_TRACE(name);
    SynthOptions o = Small();
    ASSERT_TRUE(ParseAudioCodec(name, o.audio));
    const TempFile rec("export_codec", ".rec"), out("export_codec", ".mkv");
    WriteFile(rec.path, SynthesizeRecording(o));
    ExportResult result;
    std::string error;
    ASSERT_TRUE(ExportRecording(rec.str(), out.str(), {}, &result, &error)) << error;
    EXPECT_TRUE(result.audio_track);
    EXPECT_EQ(result.audio_frames, 50u);
    std::string raw;
    ASSERT_EQ(RunCapture("ffmpeg -nostdin -v error -i '" + out.str() + "' -map 0:a -f s16le -", raw), 0);
    ASSERT_EQ(raw.size(), 50u * 640u);
    std::vector<int16_t> pcm(raw.size() / 2);
    std::memcpy(pcm.data(), raw.data(), raw.size());
    int crossings = 0;
    double energy = 0;
    for (size_t i = 8000; i < 16000; ++i) {  // the second second
      if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
      energy += static_cast<double>(pcm[i]) * pcm[i];
    }
    EXPECT_NEAR(crossings, 880, 8);
    EXPECT_NEAR(std::sqrt(energy / 8000), kToneAmplitude / std::sqrt(2.0), kToneAmplitude * 0.07);
  }
}

// A recording that starts in the middle of a key-frame interval, holds
// frames too long to play and whose clock jumps back: the undecodable head
// and the long frames are left out, the jump is smoothed.
TEST(ExportRecording, LeavesOutTheHeadBeforeTheFirstKeyAndRestampsJumpsBack) {
  const TempFile rec("export_damaged", ".rec"), out("export_damaged", ".mkv");
  SynthOptions o = Small();
  o.frames = 30;
  SyntheticRecording synth(o);
  RecordingWriter w(rec.str());
  w.write_sys_head(synth.sys_head());
  Frame f;
  uint32_t written_video = 0;
  while (synth.next(f)) {
    if (f.head.nFrameNum == 0 && !IsAudioFrame(f.head)) continue;  // the first key frame is lost
    if (f.head.nFrameNum == 25 && !IsAudioFrame(f.head)) f.head.nSecond -= 5;
    if (!IsAudioFrame(f.head)) ++written_video;
    w.write_frame(f.head, f.payload);
    if (f.head.nFrameNum == 3 && !IsAudioFrame(f.head)) {
      // An oversized key frame before the first real one: no start.
      const std::vector<uint8_t> huge(kMaxVideoPayload + 1, 0x11);
      w.write_frame(MakeFrameHead(kFrameTypeKey, 3, f.head.nSecond, f.head.nMicrosecond, kMaxVideoPayload + 1, 176, 144),
                    huge);
    }
    if (f.head.nFrameNum == 15 && !IsAudioFrame(f.head)) {
      const std::vector<uint8_t> huge(kMaxVideoPayload + 1, 0x22);
      w.write_frame(MakeFrameHead(0, 15, f.head.nSecond, f.head.nMicrosecond, kMaxVideoPayload + 1), huge);
    }
  }
  ASSERT_TRUE(w.close());
  ASSERT_TRUE(synth.ok()) << synth.error();

  ExportResult result;
  std::string error;
  ASSERT_TRUE(ExportRecording(rec.str(), out.str(), {}, &result, &error)) << error;
  // Video 1..9 and audio 0..360 ms come before the first key frame left.
  EXPECT_EQ(result.video_frames, written_video - 9);
  EXPECT_EQ(result.skipped_frames, 9u + 10u + 2u);  // and the two oversized frames
  EXPECT_EQ(result.restamped_frames, 1u);
  EXPECT_EQ(PictureHashes("-i '" + out.str() + "'").size(), 20u);
  const std::vector<double> times = PacketTimes(out.str(), "v:0");
  ASSERT_EQ(times.size(), 20u);
  EXPECT_NEAR(times.front(), 0.0, 0.0015);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << i;
}

TEST(ExportRecording, RefusesWhatCannotBeExported) {
  const TempFile rec("export_bad", ".rec"), out("export_bad", ".mkv");
  RecordingWriter w(rec.str());
  w.write_sys_head(kStreamVideo);
  const std::vector<uint8_t> payload(20, 0);
  w.write_frame(MakeFrameHead(0, 1, 0, 0, 20), payload);  // no key frame anywhere
  ASSERT_TRUE(w.close());
  struct Case {
    const char *what;
    std::string input, output;
  };
  const TempFile good("export_good", ".rec");
  WriteFile(good.path, SynthesizeRecording(Small()));
  for (const Case &c : {Case{"no key frame", rec.str(), out.str()}, Case{"no recording", "/nonexistent-directory/x.rec", out.str()},
                        Case{"onto itself", good.str(), good.str()},
                        Case{"uncreatable output", good.str(), "/nonexistent-directory/x.mkv"}}) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(ExportRecording(c.input, c.output, {}, nullptr, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(out.path));
  }
  EXPECT_GT(std::filesystem::file_size(good.path), 10000u) << "the recording survives";
}

}  // namespace
}  // namespace tavro::writer
