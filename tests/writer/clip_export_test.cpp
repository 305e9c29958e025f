// Clips by clock time, read back by FFmpeg: the start picture a player
// shows, the pictures and sound a clip holds, and the clock points it
// refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "picture_hashes.h"
#include "recording_walk.h"
#include "support/run_command.h"
#include "support/temp_file.h"
#include "writer/clock_time.h"
#include "writer/recording_export.h"
#include "writer/recording_writer.h"
#include "writer/synthetic_recording.h"

namespace tavro::writer {
namespace {

using platform::ContainerFormat;
using tavro::test::RunCapture;
using tavro::test::TempFile;
using test::PictureHashes;

constexpr uint32_t kStart = 1700000000;  // the synthetic recordings' first second

SynthOptions FourSeconds() {
  SynthOptions o;
  o.width = 176;
  o.height = 144;
  o.duration_ms = 4000;
  o.gop = 25;  // key frames at 0, 1, 2, 3 s
  return o;
}

// Writes the recording, its clock moved on by gap_s from picture
// gap_at on (and the sound from the same time); keeps its H.264 stream.
void WriteRecording(const SynthOptions &o, const std::string &path, std::vector<uint8_t> &video, uint32_t gap_at = 0,
                    uint32_t gap_s = 0) {
  SyntheticRecording synth(o);
  RecordingWriter w(path);
  w.write_sys_head(synth.sys_head());
  Frame f;
  const uint64_t gap_from_us = static_cast<uint64_t>(gap_at) * 1000000 / static_cast<uint64_t>(o.fps);
  while (synth.next(f)) {
    const uint64_t us = static_cast<uint64_t>(f.head.nSecond - kStart) * 1000000 + f.head.nMicrosecond;
    if (gap_s && us >= gap_from_us) f.head.nSecond += gap_s;
    if (!IsAudioFrame(f.head)) video.insert(video.end(), f.payload.begin(), f.payload.end());
    w.write_frame(f.head, f.payload);
  }
  ASSERT_TRUE(w.close());
  ASSERT_TRUE(synth.ok()) << synth.error();
}

ClockPoint Offset(double seconds) {
  ClockPoint p;
  p.given = true;
  p.offset = true;
  p.us = static_cast<int64_t>(seconds * 1e6 + 0.5);
  return p;
}

struct ClipCase {
  const char *name;
  double from, to;       // offsets from the first picture, seconds
  uint32_t gap_s;        // the clock jumps this far at picture 50
  size_t first, count;   // pictures shown: recording's index, number
  size_t key;            // the key frame the clip starts at
};

class ClipByClock : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipByClock, PlayersStartOnThePictureAtFromAndEndBeforeTo) {
  const ClipCase &c = GetParam();
  const TempFile rec("clip_in", ".rec"), es("clip_es", ".h264"), mp4("clip_out", ".mp4"), mkv("clip_out", ".mkv");
  SynthOptions o = FourSeconds();
  std::vector<uint8_t> video;
  WriteRecording(o, rec.str(), video, 50, c.gap_s);
  {
    std::ofstream out(es.path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(video.data()), static_cast<std::streamsize>(video.size()));
  }
  const std::vector<std::string> pictures = PictureHashes("-f h264 -i '" + es.str() + "'");
  ASSERT_EQ(pictures.size(), 100u);

  ExportOptions options;
  options.format = ContainerFormat::Mp4;
  options.from = Offset(c.from);
  options.to = Offset(c.to);
  ExportResult r;
  std::string error;
  ASSERT_TRUE(ExportRecording(rec.str(), mp4.str(), options, &r, &error)) << error;
  EXPECT_EQ(r.first_frame_num, c.first);
  EXPECT_EQ(r.key_frame_num, c.key);
  EXPECT_EQ(r.last_frame_num, c.first + c.count - 1);
  EXPECT_EQ(r.video_frames, c.first + c.count - c.key) << "the key frame and the pictures after it";
  const std::vector<std::string> shown(pictures.begin() + static_cast<std::ptrdiff_t>(c.first),
                                       pictures.begin() + static_cast<std::ptrdiff_t>(c.first + c.count));
  // The edit list hides the pictures before --from: FFmpeg's decoder, as
  // players do, starts on the one at --from.
  EXPECT_EQ(PictureHashes("-i '" + mp4.str() + "'"), shown);
  // Time 0 (the creation time, which MP4 keeps in whole seconds) is that
  // picture's clock.
  std::string created;
  RunCapture("ffprobe -v error -show_entries format_tags=creation_time -of csv=p=0 '" + mp4.str() + "'", created);
  EXPECT_EQ(created.substr(0, 19), FormatClock(r.start_us).substr(0, 19));
  // The sound is cut at the same clock: its track lasts as long as the
  // pictures', within one picture.
  std::string durations;
  RunCapture("ffprobe -v error -show_entries stream=duration -of csv=p=0 '" + mp4.str() + "'", durations);
  std::istringstream lines(durations);
  double video_s = 0, sound_s = 0;
  lines >> video_s >> sound_s;
  EXPECT_NEAR(video_s, static_cast<double>(r.end_us - r.start_us) / 1e6, 0.001);
  EXPECT_NEAR(sound_s, video_s, 0.040);
  std::string sound;

  // Matroska has no edit list: it shows the clip from its key frame, and
  // its PCM sound starts there too, sample for sample.
  options.format = ContainerFormat::Matroska;
  ASSERT_TRUE(ExportRecording(rec.str(), mkv.str(), options, &r, &error)) << error;
  const std::vector<std::string> from_key(pictures.begin() + static_cast<std::ptrdiff_t>(c.key),
                                          pictures.begin() + static_cast<std::ptrdiff_t>(c.first + c.count));
  EXPECT_EQ(PictureHashes("-i '" + mkv.str() + "'"), from_key);
  RunCapture("ffmpeg -nostdin -v error -i '" + mkv.str() + "' -map 0:a -f s16le -", sound);
  // (PCM has no silence put into gaps: the gap's sound is missing.)
  EXPECT_EQ(sound.size(), static_cast<size_t>((r.end_us - r.key_us - c.gap_s * 1000000ll) / 125) * 2);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ClipByClock,
    ::testing::Values(ClipCase{"on_a_key_frame", 1.0, 2.0, 0, 25, 25, 25},
                      ClipCase{"between_key_frames", 1.5, 2.3, 0, 37, 21, 25},
                      ClipCase{"between_pictures", 1.51, 2.29, 0, 37, 21, 25},
                      ClipCase{"whole_recording", 0.0, 4.0, 0, 0, 100, 0},
                      // Pictures 50.. are 3 s later: 1.5 .. 6.5 s holds 37..49 and 50..87.
                      ClipCase{"across_a_gap", 1.5, 6.5, 3, 37, 51, 25}),
    [](const ::testing::TestParamInfo<ClipCase> &info) { return std::string(info.param.name); });

// Grey levels of one picture (n counted from the first FFmpeg shows).
std::vector<uint8_t> Grey(const std::string &input_args, size_t n) {
  std::string raw;
  RunCapture("ffmpeg -nostdin -v error " + input_args + " -vf 'select=eq(n\\," + std::to_string(n) +
                 ")' -frames:v 1 -f rawvideo -pix_fmt gray -",
             raw);
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

double MeanDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  return sum / static_cast<double>(a.size());
}

// --exact: in either container the file begins on the picture at --from;
// the pictures up to the next key frame are encoded again (the start one
// looks like itself, not like its neighbours), the rest are the source's.
TEST(ClipByClock, ExactStartsOnThePictureInBothContainers) {
  const TempFile rec("clip_exact", ".rec"), es("clip_exact", ".h264");
  std::vector<uint8_t> video;
  WriteRecording(FourSeconds(), rec.str(), video);
  {
    std::ofstream out(es.path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(video.data()), static_cast<std::streamsize>(video.size()));
  }
  const std::vector<std::string> pictures = PictureHashes("-f h264 -i '" + es.str() + "'");
  ASSERT_EQ(pictures.size(), 100u);
  const std::string source = "-f h264 -i '" + es.str() + "'";
  for (const ContainerFormat format : {ContainerFormat::Mp4, ContainerFormat::Matroska}) {
    const TempFile out("clip_exact", format == ContainerFormat::Mp4 ? ".mp4" : ".mkv");
    SCOPED_TRACE(out.str());
    ExportOptions options;
    options.format = format;
    options.from = Offset(1.5);
    options.to = Offset(2.4);
    options.exact = true;
    ExportResult r;
    std::string error;
    ASSERT_TRUE(ExportRecording(rec.str(), out.str(), options, &r, &error)) << error;
    EXPECT_EQ(r.reencoded_frames, 13u);  // 37 .. 49
    EXPECT_EQ(r.video_frames, 23u);      // 37 .. 59
    EXPECT_EQ(r.key_frame_num, 37u);
    const std::vector<std::string> hashes = PictureHashes("-i '" + out.str() + "'");
    ASSERT_EQ(hashes.size(), 23u);
    EXPECT_EQ(std::vector<std::string>(hashes.begin() + 13, hashes.end()),
              std::vector<std::string>(pictures.begin() + 50, pictures.begin() + 60))
        << "from the next key frame on, the source's pictures";
    const std::vector<uint8_t> first = Grey("-i '" + out.str() + "'", 0);
    const double own = MeanDifference(first, Grey(source, 37));
    EXPECT_LT(own, 2.0);
    EXPECT_LT(own, MeanDifference(first, Grey(source, 36)) / 2);
    EXPECT_LT(own, MeanDifference(first, Grey(source, 38)) / 2);
    std::string start;
    RunCapture("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + out.str() +
                   "' | head -1",
               start);
    EXPECT_NEAR(std::stod(start), 0.0, 0.0015) << "no hidden pictures before it";
  }
}

TEST(ClipByClock, RefusesPointsOutsideTheRecordingNamingItsRange) {
  const TempFile rec("clip_bad", ".rec"), out("clip_bad", ".mp4");
  std::vector<uint8_t> video;
  WriteRecording(FourSeconds(), rec.str(), video);
  ClockPoint before;
  before.given = true;
  before.us = static_cast<int64_t>(kStart - 10) * 1000000;
  struct Case {
    const char *what;
    ClockPoint from, to;
  };
  for (const Case &c : {Case{"before the start", before, {}}, Case{"after the end", Offset(4.5), {}},
                        Case{"to after the end", {}, Offset(4.1)}, Case{"to before from", Offset(2), Offset(1)},
                        Case{"empty", Offset(2), Offset(2)}}) {
    SCOPED_TRACE(c.what);
    ExportOptions options;
    options.format = ContainerFormat::Mp4;
    options.from = c.from;
    options.to = c.to;
    ExportResult r;
    std::string error;
    EXPECT_FALSE(ExportRecording(rec.str(), out.str(), options, &r, &error));
    EXPECT_TRUE(r.bad_range);
    EXPECT_NE(error.find("2023-11-14T22:13:20.000Z .. 2023-11-14T22:13:24.000Z"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(out.path));
  }
}

// The text track carries each shown picture's clock, from time 0.
TEST(ClipByClock, ClockTrackNamesEveryShownPicture) {
  const TempFile rec("clip_clock", ".rec"), out("clip_clock", ".mp4");
  std::vector<uint8_t> video;
  WriteRecording(FourSeconds(), rec.str(), video);
  ExportOptions options;
  options.format = ContainerFormat::Mp4;
  options.from = Offset(1.5);
  options.to = Offset(2.0);
  options.clock_track = true;
  ExportResult r;
  std::string error;
  ASSERT_TRUE(ExportRecording(rec.str(), out.str(), options, &r, &error)) << error;
  std::string srt;
  ASSERT_EQ(RunCapture("ffmpeg -nostdin -v error -i '" + out.str() + "' -map 0:s -f srt -", srt), 0);
  std::istringstream lines(srt);
  std::vector<std::string> cues;
  for (std::string line; std::getline(lines, line);)
    if (line.find("2023-11-14T") != std::string::npos) cues.push_back(line);
  ASSERT_EQ(cues.size(), 13u);  // pictures 37 .. 49
  EXPECT_NE(cues.front().find("2023-11-14T22:13:21.480Z"), std::string::npos) << cues.front();
  EXPECT_NE(cues.back().find("2023-11-14T22:13:21.960Z"), std::string::npos) << cues.back();
  EXPECT_NE(srt.find("00:00:00,000 --> 00:00:00,040"), std::string::npos) << srt.substr(0, 200);
}

TEST(ClockTime, ParsesTheFormsTheCommandTakes) {
  struct Case {
    const char *text;
    bool ok, offset;
    int64_t us;
  };
  const int64_t day = 1798156800ll * 1000000;  // 2026-12-25T00:00:00Z
  for (const Case &c : {Case{"2026-12-25T21:30:00Z", true, false, day + 77400ll * 1000000},
                        Case{"2026-12-25 21:30:00.25", true, false, day + 77400ll * 1000000 + 250000},
                        Case{"2026-12-25T21:30:00+00:00", true, false, day + 77400ll * 1000000},
                        Case{"2026-12-25T21:30:00+01:00", false, false, 0},
                        Case{"2026-13-25T21:30:00Z", false, false, 0},
                        Case{"1798234200.5", true, false, 1798234200500000},
                        Case{"+90s", true, true, 90000000}, Case{"+1.5", true, true, 1500000},
                        Case{"+1h30m", true, true, 5400000000}, Case{"+2m10.5s", true, true, 130500000},
                        Case{"+01:30", true, true, 90000000}, Case{"+1:02:03", true, true, 3723000000},
                        Case{"+1h30", false, true, 0}, Case{"+", false, true, 0}, Case{"-5", false, false, 0},
                        Case{"12x", false, false, 0}, Case{"", false, false, 0}}) {
    SCOPED_TRACE(c.text);
    ClockPoint p;
    EXPECT_EQ(ParseClockPoint(c.text, p), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.offset, c.offset);
    EXPECT_EQ(p.us, c.us);
  }
  EXPECT_EQ(FormatClock(day + 77400ll * 1000000 + 40000), "2026-12-25T21:30:00.040Z");
}

}  // namespace
}  // namespace tavro::writer
