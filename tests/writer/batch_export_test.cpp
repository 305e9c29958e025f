// A batch over an archive with damaged recordings in it, and the manifest
// that proves where the exports came from.
#include "writer/batch_export.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "support/run_command.h"
#include "support/temp_file.h"
#include "writer/export_manifest.h"
#include "writer/json_value.h"
#include "writer/synthetic_recording.h"

namespace tavro::writer {
namespace {

namespace fs = std::filesystem;
using platform::ContainerFormat;

// A folder removed when the test ends.
struct TempDir {
  fs::path path;
  TempDir() : path(tavro::test::TempPath("batch", "")) { fs::create_directories(path); }
  ~TempDir() {
    // Errors are swallowed because a destructor must not throw, least of all while a failed test
    // is being unwound.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::vector<uint8_t> Recording(uint32_t start_second) {
  SynthOptions o;
  o.width = 176;
  o.height = 144;
  // One second of recording, from which an intact file exports the 25 pictures that the batch test
  // counts.
  o.duration_ms = 1000;
  o.gop = 10;
  o.start_second = start_second;
  return SynthesizeRecording(o);
}

void WriteFile(const fs::path &p, const std::vector<uint8_t> &bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The recording with the header of its n-th frame claiming far more bytes
// than the file holds: a reader stops there, with frames behind it.
std::vector<uint8_t> DamagedInTheMiddle(std::vector<uint8_t> bytes, int n) {
  // Walks from head to head: nLength counts the bytes behind a head, so the next one lies
  // kFrameHeadSize + nLength further on. n counts from 0 and includes frames of every kind; the
  // recording must hold more than n of them, as the walk has no end check.
  size_t pos = kSysHeadSize;
  for (int i = 0; i < n; ++i) {
    FrameHead h;
    std::memcpy(&h, bytes.data() + pos, sizeof h);
    pos += kFrameHeadSize + h.nLength;
  }
  const uint32_t huge = 0x7FFFFFF0;
  // Only the length field is overwritten; the rest of the head stays intact. bytes is the
  // function's own copy.
  std::memcpy(bytes.data() + pos + offsetof(FrameHead, nLength), &huge, 4);
  return bytes;
}

void FlipByte(const fs::path &p, uint64_t at) {
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.read(&c, 1);
  // XOR with a fixed bit always changes the byte, and a second call at the same place restores it,
  // which the manifest test uses.
  c = static_cast<char>(c ^ 0x20);
  // The read moved the position on by one, so it is set back; a file stream also needs a seek
  // between reading and writing.
  f.seekp(static_cast<std::streamoff>(at));
  f.write(&c, 1);
}

TEST(BatchExport, DamagedRecordingsFailAloneAndTheManifestVerifies) {
  const TempDir dir;
  const fs::path archive = dir.path / "archive", out = dir.path / "out";
  for (int i = 0; i < 20; ++i) {
    // i % 4 picks the folder, which fixes the paths used further down: rec5 lies in cam1, rec10 in
    // cam2.
    const fs::path p = archive / ("cam" + std::to_string(i % 4)) / ("rec" + std::to_string(i) + ".rec");
    std::vector<uint8_t> bytes = Recording(1700000000 + static_cast<uint32_t>(i) * 60);
    if (i == 7) bytes.assign(5000, 0x55);        // no system header at all
    if (i == 13) bytes = DamagedInTheMiddle(bytes, 40);
    WriteFile(p, bytes);
  }
  WriteFile(archive / "notes.txt", {'x'});        // not a recording's name: not taken
  // A sound recording, so it is the leading dot that keeps it out of the 20 items.
  WriteFile(archive / ".hidden.rec", Recording(1700000000));

  std::vector<BatchItem> items;
  std::string error;
  ASSERT_TRUE(CollectBatch({archive.string()}, out.string(), ".mp4", items, error)) << error;
  ASSERT_EQ(items.size(), 20u);
  EXPECT_EQ(fs::path(items[0].output).lexically_relative(out), fs::path("cam0/rec0.mp4"));

  ExportOptions options;
  options.format = ContainerFormat::Mp4;
  std::vector<BatchOutcome> outcomes;
  uint32_t last_done = 0, calls = 0;
  // The callback changes plain local variables without a lock, so the test counts on its calls
  // coming one at a time, with done never going backwards.
  RunBatch(items, options, 4, true, outcomes, [&](const BatchStatus &s) {
    EXPECT_GE(s.done, last_done);
    last_done = s.done;
    ++calls;
  });
  EXPECT_EQ(last_done, 20u);
  EXPECT_GE(calls, 20u);
  ASSERT_EQ(outcomes.size(), 20u);
  std::vector<std::string> failed;
  std::vector<ManifestEntry> entries;
  for (const BatchOutcome &o : outcomes) {
    if (!o.ok) failed.push_back(fs::path(o.item.input).filename().string() + ": " + o.error);
    // written and ok are separate: rec13 fails yet leaves a file, so it gets a manifest entry.
    // That makes 18 good recordings plus one, 19 entries.
    if (o.written) entries.push_back(o.entry);
    if (o.ok) {
      EXPECT_EQ(o.result.video_frames, 25u) << o.item.input;
    }
  }
  ASSERT_EQ(failed.size(), 2u);
  // Outcomes follow the order of the paths, not of the numbers: rec13 in cam1 comes before rec7 in
  // cam3.
  EXPECT_NE(failed[0].find("rec13.rec: stopped at byte"), std::string::npos) << failed[0];
  EXPECT_NE(failed[1].find("rec7.rec:"), std::string::npos) << failed[1];
  EXPECT_NE(failed[1].find("no system header"), std::string::npos) << failed[1];
  // The damaged one gives what came before the damage; the other, nothing.
  const auto outcome = [&](const std::string &name) {
    for (const BatchOutcome &o : outcomes)
      if (fs::path(o.item.input).filename() == name) return o;
    return BatchOutcome{};
  };
  EXPECT_TRUE(outcome("rec13.rec").written);
  EXPECT_EQ(outcome("rec13.rec").result.video_frames, 20u) << "the pictures before the damaged frame";
  EXPECT_FALSE(outcome("rec7.rec").written);
  EXPECT_FALSE(fs::exists(outcome("rec7.rec").item.output));
  ASSERT_EQ(entries.size(), 19u);
  size_t files = 0;
  // Counted before the manifest is written into the same folder, so the number covers the exports
  // alone.
  for (const auto &e : fs::recursive_directory_iterator(out))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, 19u) << "no temporary file stays behind";

  const fs::path manifest = out / "manifest.json";
  ASSERT_TRUE(WriteManifest(manifest.string(), entries, error)) << error;
  VerifyReport report;
  EXPECT_TRUE(VerifyManifest(manifest.string(), report, error)) << report.mismatch << error;
  // Two files for each of the 19 entries: the output and the recording it came from.
  EXPECT_EQ(report.files_checked, 38u);

  // The manifest names the outputs from its own folder: the whole folder
  // can move with the archive beside it.
  const fs::path moved = dir.path / "moved";
  fs::rename(dir.path / "out", dir.path / "moved_out");
  fs::rename(dir.path / "archive", dir.path / "moved_archive");
  fs::create_directories(moved);
  // out and archive end up side by side again, while their old locations are gone, so an entry
  // that still pointed there could not be verified.
  fs::rename(dir.path / "moved_out", moved / "out");
  fs::rename(dir.path / "moved_archive", moved / "archive");
  const fs::path moved_manifest = moved / "out" / "manifest.json";
  EXPECT_TRUE(VerifyManifest(moved_manifest.string(), report, error)) << report.mismatch << error;

  // One changed byte, in an output or in the bytes of a recording an
  // output came from, is found and named.
  FlipByte(moved / "out" / "cam1" / "rec5.mp4", 2000);
  EXPECT_FALSE(VerifyManifest(moved_manifest.string(), report, error));
  EXPECT_NE(report.mismatch.find("rec5.mp4: SHA-256"), std::string::npos) << report.mismatch;
  FlipByte(moved / "out" / "cam1" / "rec5.mp4", 2000);
  // The second flip undid the first. Passing here shows that the next mismatch comes from the
  // recording alone.
  EXPECT_TRUE(VerifyManifest(moved_manifest.string(), report, error)) << report.mismatch;
  FlipByte(moved / "archive" / "cam2" / "rec10.rec", 3000);
  EXPECT_FALSE(VerifyManifest(moved_manifest.string(), report, error));
  EXPECT_NE(report.mismatch.find("rec10.rec"), std::string::npos) << report.mismatch;
}

TEST(BatchExport, TheToolSaysWhatFailedAndExitsOne) {
  const TempDir dir;
  WriteFile(dir.path / "a.rec", Recording(1700000000));
  WriteFile(dir.path / "b.rec", std::vector<uint8_t>(100, 1));
  const std::string mux = std::string(TAVRO_BINARY_DIR) + "/tavro-mux";
  const std::string manifest = (dir.path / "out" / "m.json").string();
  // The output folder lies inside the scanned one. One good and one bad recording must give exit
  // status 1 and still leave a.mp4 behind.
  const tavro::test::ToolRun run = tavro::test::RunTool(
      mux + " export " + tavro::test::ShellQuote(dir.path.string()) + " --output-dir " +
      tavro::test::ShellQuote((dir.path / "out").string()) + " --jobs 2 --manifest " + tavro::test::ShellQuote(manifest));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("b.rec"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("2 recordings: 1 exported, 1 failed"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(dir.path / "out" / "a.mp4"));
  const tavro::test::ToolRun verify = tavro::test::RunTool(mux + " verify " + tavro::test::ShellQuote(manifest));
  // Success here also shows that the manifest was written although b.rec failed, and that it asks
  // for no output of b.rec.
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  FlipByte(dir.path / "out" / "a.mp4", 100);
  const tavro::test::ToolRun changed = tavro::test::RunTool(mux + " verify " + tavro::test::ShellQuote(manifest));
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.err.find("MISMATCH"), std::string::npos) << changed.err;
  EXPECT_NE(changed.err.find("a.mp4"), std::string::npos) << changed.err;
}

TEST(JsonValue, ReadsWhatTheManifestWritesAndRefusesBrokenText) {
  JsonValue v;
  std::string error;
  // The quoted string mixes a quote, a backslash, a newline, a control character and a non-ASCII
  // letter, so JsonQuote and ParseJson must agree on each of them.
  ASSERT_TRUE(ParseJson("{\"a\": [1, 18446744073709551615, -2.5e3], \"s\": " + JsonQuote("q\"\\\n\x01é") +
                            ", \"t\": true, \"n\": null}",
                        v, error))
      << error;
  uint64_t big = 0;
  // 2^64 - 1 has no exact double; going through one would round it to 2^64, so the integer must be
  // kept apart from number.
  EXPECT_TRUE(v["a"].items[1].as_uint(big));
  EXPECT_EQ(big, 18446744073709551615ull);
  EXPECT_DOUBLE_EQ(v["a"].items[2].number, -2500);
  EXPECT_EQ(v["s"].text, "q\"\\\n\x01é");
  EXPECT_TRUE(v["t"].boolean);
  EXPECT_EQ(v["missing"].kind, JsonValue::Kind::Null);
  // A named string, because the list below holds only a pointer into it. The other texts are an
  // unclosed object, a trailing comma, a missing colon, an unknown escape and a second value after
  // the first.
  const std::string deep(200, '[');
  for (const char *bad : {"{", "[1,]", "{\"a\" 1}", "\"\\x\"", "1 2", deep.c_str()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseJson(bad, v, error));
  }
}

}  // namespace
}  // namespace tavro::writer
