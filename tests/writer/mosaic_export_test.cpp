// A mosaic of four recordings that start at different clocks, read back by
// FFmpeg: at three clock times each cell shows its camera's latest picture
// at or before that clock, black where the camera has none.
#include "writer/mosaic_export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "picture_hashes.h"
#include "support/run_command.h"
#include "support/temp_file.h"
#include "writer/synthetic_recording.h"

namespace tavro::writer {
namespace {

using tavro::test::RunCapture;
using tavro::test::TempFile;

constexpr int kW = 176, kH = 144;

SynthOptions Camera(uint32_t start_second) {
  SynthOptions o;
  o.width = kW;
  o.height = kH;
  o.duration_ms = 3000;
  o.gop = 25;
  o.start_second = start_second;
  return o;
}

// Grey levels of picture n of a file (or an H.264 stream).
std::vector<uint8_t> Grey(const std::string &input_args, int64_t n) {
  std::string raw;
  RunCapture("ffmpeg -nostdin -v error " + input_args + " -vf 'select=eq(n\\," + std::to_string(n) +
                 ")' -frames:v 1 -f rawvideo -pix_fmt gray -",
             raw);
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

// The cell's grey levels, without the bottom rows where the clock is drawn.
constexpr int kLabelRows = 30;
std::vector<uint8_t> Cell(const std::vector<uint8_t> &mosaic, int cell) {
  std::vector<uint8_t> out;
  if (mosaic.size() != static_cast<size_t>(4 * kW * kH)) return out;
  const int x0 = cell % 2 * kW, y0 = cell / 2 * kH;
  for (int y = 0; y < kH - kLabelRows; ++y)
    for (int x = 0; x < kW; ++x) out.push_back(mosaic[static_cast<size_t>((y0 + y) * 2 * kW + x0 + x)]);
  return out;
}
std::vector<uint8_t> Top(const std::vector<uint8_t> &picture) {
  return std::vector<uint8_t>(picture.begin(), picture.begin() + std::min(picture.size(),
                                                                          static_cast<size_t>(kW * (kH - kLabelRows))));
}

double MeanDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  return sum / static_cast<double>(a.size());
}

double Mean(const std::vector<uint8_t> &a) {
  double sum = 0;
  for (const uint8_t v : a) sum += v;
  return a.empty() ? 1e9 : sum / static_cast<double>(a.size());
}

TEST(MosaicExport, EachCellShowsItsCamerasLatestPictureOrBlack) {
  // Camera c starts c seconds after camera 0 and lasts 3 s.
  const uint32_t s0 = 1700000000;
  std::vector<std::unique_ptr<TempFile>> recs;
  std::vector<std::string> paths;
  for (uint32_t c = 0; c < 4; ++c) {
    recs.push_back(std::make_unique<TempFile>("mosaic_in", ".rec"));
    ASSERT_TRUE(SynthesizeRecordingFile(Camera(s0 + c), recs.back()->str()));
    paths.push_back(recs.back()->str());
  }
  // Every camera shows the same pictures; its own stream is the reference.
  const TempFile es("mosaic_es", ".h264"), out("mosaic_out", ".mp4");
  {
    SyntheticRecording synth(Camera(s0));
    std::ofstream v(es.path, std::ios::binary);
    Frame f;
    while (synth.next(f))
      if (!IsAudioFrame(f.head))
        v.write(reinterpret_cast<const char *>(f.payload.data()), static_cast<std::streamsize>(f.payload.size()));
  }
  ExportOptions options;
  options.format = platform::ContainerFormat::Mp4;
  MosaicResult r;
  std::string error;
  ASSERT_TRUE(ExportMosaic(paths, out.str(), options, &r, &error)) << error;
  EXPECT_EQ(r.grid, 2);
  EXPECT_EQ(r.width, 2 * kW);
  EXPECT_EQ(r.height, 2 * kH);
  EXPECT_EQ(r.pictures, 150u);  // 0 .. 6 s at 25 fps
  EXPECT_EQ(r.sound_from, 0);
  std::string streams;
  RunCapture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + out.str() + "'", streams);
  EXPECT_EQ(streams, "h264\naac\n");

  // The manifest names every camera the mosaic came from.
  {
    const TempFile manifest("mosaic_manifest", ".json");
    ManifestEntry entry;
    ASSERT_TRUE(DescribeMosaic(paths, out.str(), r, entry, error)) << error;
    ASSERT_EQ(entry.sources.size(), 4u);
    for (const ManifestSource &src : entry.sources) EXPECT_GT(src.range_end, src.range_begin);
    ASSERT_TRUE(WriteManifest(manifest.str(), {entry}, error)) << error;
    VerifyReport report;
    EXPECT_TRUE(VerifyManifest(manifest.str(), report, error)) << report.mismatch << error;
    EXPECT_EQ(report.files_checked, 5u);
  }

  const std::string source = "-f h264 -i '" + es.str() + "'";
  struct Moment {
    double t;              // seconds after camera 0's start
    int picture[4];        // each camera's picture index, -1 for black
  };
  for (const Moment &m : {Moment{0.5, {12, -1, -1, -1}}, Moment{2.5, {62, 37, 12, -1}},
                          Moment{4.5, {-1, -1, 62, 37}}}) {
    SCOPED_TRACE(m.t);
    // Output picture 12 is at 0.48 s: the latest at or before 0.5 s.
    const std::vector<uint8_t> mosaic = Grey("-i '" + out.str() + "'", static_cast<int64_t>(m.t * 25));
    ASSERT_EQ(mosaic.size(), static_cast<size_t>(4 * kW * kH));
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE(c);
      const std::vector<uint8_t> cell = Cell(mosaic, c);
      if (m.picture[c] < 0) {
        EXPECT_LT(Mean(cell), 20) << "black where the camera has no picture";
        continue;
      }
      const double own = MeanDifference(cell, Top(Grey(source, m.picture[c])));
      EXPECT_LT(own, 6.0);
      EXPECT_LT(own, MeanDifference(cell, Top(Grey(source, m.picture[c] - 1))));
      EXPECT_LT(own, MeanDifference(cell, Top(Grey(source, m.picture[c] + 1))));
    }
  }
}

TEST(MosaicExport, RefusesTooFewCamerasAndClocksOutsideThem) {
  const TempFile a("mosaic_bad", ".rec"), b("mosaic_bad", ".rec"), out("mosaic_bad", ".mp4");
  ASSERT_TRUE(SynthesizeRecordingFile(Camera(1700000000), a.str()));
  ASSERT_TRUE(SynthesizeRecordingFile(Camera(1700000002), b.str()));
  ExportOptions options;
  options.format = platform::ContainerFormat::Mp4;
  MosaicResult r;
  std::string error;
  EXPECT_FALSE(ExportMosaic({a.str()}, out.str(), options, &r, &error));
  options.from.given = options.from.offset = true;
  options.from.us = 6000000;
  EXPECT_FALSE(ExportMosaic({a.str(), b.str()}, out.str(), options, &r, &error));
  EXPECT_TRUE(r.bad_range);
  EXPECT_NE(error.find("2023-11-14T22:13:20.000Z .. 2023-11-14T22:13:25.000Z"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(out.path));
}

}  // namespace
}  // namespace tavro::writer
