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

// The decoded sound of a file, mono 16-bit at 8000 Hz.
std::vector<int16_t> DecodedSound(const std::string &path) {
  std::string raw;
  RunCapture("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -ac 1 -ar 8000 -f s16le -", raw);
  std::vector<int16_t> pcm(raw.size() / 2);
  std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
  return pcm;
}

// Zero crossings and RMS level over [from, to) samples: the tone's
// frequency (two crossings a period) and level.
void ExpectTone(const std::vector<int16_t> &pcm, size_t from, size_t to) {
  ASSERT_GE(pcm.size(), to);
  int crossings = 0;
  double energy = 0;
  for (size_t i = from; i < to; ++i) {
    if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
    energy += static_cast<double>(pcm[i]) * pcm[i];
  }
  const double seconds = static_cast<double>(to - from) / 8000;
  EXPECT_NEAR(crossings / seconds, 2 * kToneHz, 2 * kToneHz * 0.01);
  EXPECT_NEAR(std::sqrt(energy / static_cast<double>(to - from)), kToneAmplitude / std::sqrt(2.0),
              kToneAmplitude * 0.07);
}

// One ffprobe entry of a file ("stream=r_frame_rate", "format_tags=creation_time" ...), per stream.
std::vector<std::string> Probe(const std::string &path, const std::string &select, const std::string &entry) {
  std::string out;
  RunCapture("ffprobe -v error " + select + " -show_entries " + entry + " -of csv=p=0 '" + path + "'", out);
  std::vector<std::string> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) values.push_back(line);
  return values;
}

struct FormatCase {
  ContainerFormat format;
  const char *ext;
  bool aac;
};

class ExportFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ExportFormat, VideoIsCopiedPictureForPictureWithTheSoundRateAndClock) {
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
  if (c.aac) options.matroska_sound = platform::SoundCoding::Aac;
  ExportResult result;
  std::string error;
  ASSERT_TRUE(ExportRecording(rec.str(), out.str(), options, &result, &error)) << error;
  EXPECT_EQ(result.video_frames, 50u);
  EXPECT_EQ(result.width, 176);
  EXPECT_EQ(result.height, 144);
  EXPECT_TRUE(result.audio_track);
  EXPECT_EQ(result.audio_frames, 50u);
  EXPECT_EQ(result.restamped_frames, 0u);
  EXPECT_EQ(result.frame_rate_num, 25);
  EXPECT_EQ(result.frame_rate_den, 1);

  const std::vector<std::string> expected = PictureHashes("-f h264 -i '" + es.str() + "'");
  ASSERT_EQ(expected.size(), 50u);
  EXPECT_EQ(PictureHashes("-i '" + out.str() + "'"), expected);

  const std::vector<double> times = PacketTimes(out.str(), "v:0");
  ASSERT_EQ(times.size(), 50u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.040 * i, 0.0015) << i;

  // The rate is in the container, so players report it and count frames.
  EXPECT_EQ(Probe(out.str(), "-select_streams v:0", "stream=r_frame_rate"), std::vector<std::string>{"25/1"});
  EXPECT_EQ(Probe(out.str(), "-select_streams v:0", "stream=avg_frame_rate"), std::vector<std::string>{"25/1"});
  // Time 0 is the recorder's clock of the first picture.
  const std::vector<std::string> created = Probe(out.str(), "", "format_tags=creation_time");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].substr(0, 19), "2023-11-14T22:13:20");

  const std::vector<std::string> codecs = Probe(out.str(), "", "stream=codec_name");
  ASSERT_EQ(codecs.size(), 2u);
  EXPECT_EQ(codecs[1], c.aac ? "aac" : "pcm_s16le");
  const std::vector<int16_t> sound = DecodedSound(out.str());
  if (c.aac) {
    // The tracks last as long as each other, within one picture; the
    // decoder gives at most the last AAC packet's padding (1024 samples)
    // more. The sound is the tone.
    // (Matroska keeps no duration a track.)
    if (c.format == ContainerFormat::Mp4) {
      const std::vector<std::string> durations = Probe(out.str(), "", "stream=duration");
      ASSERT_EQ(durations.size(), 2u);
      EXPECT_NEAR(std::stod(durations[0]), 2.0, 0.001);
      EXPECT_NEAR(std::stod(durations[1]), std::stod(durations[0]), 0.040);
    }
    EXPECT_GE(sound.size(), 16000u - 320u);
    EXPECT_LE(sound.size(), 16000u + 1024u);
    ExpectTone(sound, 2000, 14000);
  } else {
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(sound.data()),
                                   reinterpret_cast<const uint8_t *>(sound.data() + sound.size())),
              pcm)
        << "the sound comes back byte for byte";
  }
  if (c.format == ContainerFormat::Mp4) {
    // faststart: the index before the media, so a browser can start at once.
    std::ifstream in(out.path, std::ios::binary);
    std::string head(64, '\0');
    in.read(head.data(), 64);
    const size_t moov = head.find("moov");
    EXPECT_NE(moov, std::string::npos) << "the index is not at the front";
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, ExportFormat,
                         ::testing::Values(FormatCase{ContainerFormat::Mp4, ".mp4", true},
                                           FormatCase{ContainerFormat::Matroska, ".mkv", false},
                                           FormatCase{ContainerFormat::Matroska, ".mkv", true}),
                         [](const ::testing::TestParamInfo<FormatCase> &info) {
                           return std::string(info.param.ext + 1) + (info.param.aac ? "_aac" : "_pcm");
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
                        Case{"uncreatable output", good.str(), "/nonexistent-directory/x.mkv"},
                        Case{"output folder is a file", good.str(), good.str() + "/x.mkv"}}) {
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
