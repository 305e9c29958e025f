// A browser plays an export: headless Chromium opens a page with a <video>
// of the MP4 and reports how far it got. Skipped, saying so, where there is
// no Chromium or it cannot start (no display libraries, no sandbox, ...).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/run_command.h"
#include "support/temp_file.h"
#include "writer/recording_export.h"
#include "writer/synthetic_recording.h"

namespace tavro::writer {
namespace {

namespace fs = std::filesystem;
using tavro::test::ShellQuote;

std::string FindChromium() {
  for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
    std::string path;
    if (tavro::test::RunCapture(std::string("command -v ") + name + " 2>/dev/null", path) == 0 && !path.empty()) {
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
      return path;
    }
  }
  return {};
}

// The page plays the video muted (so no gesture is needed), notes where
// it is once it can play, and writes what it saw into the document (which
// --dump-dom prints) when playback has moved on or after 30 s of its time: a loaded
// machine gets time, a fast one finishes early.
constexpr const char *kPage = R"(<!doctype html><html><body>
<video id="v" src="clip.mp4" muted autoplay playsinline></video><pre id="out">no result</pre>
<script>
const v = document.getElementById('v'), out = document.getElementById('out');
let first = -1, polls = 0, done = false;
function report() {
  done = true;
  out.textContent = 'RESULT readyState=' + v.readyState + ' first=' + first + ' later=' + v.currentTime +
      ' width=' + v.videoWidth + ' sound=' + (v.webkitAudioDecodedByteCount || 0);
}
function poll() {
  if (done) return;
  ++polls;
  if (first < 0 && v.readyState >= 3) first = v.currentTime;
  if ((first >= 0 && v.currentTime > first + 0.2 && v.webkitAudioDecodedByteCount > 0) || polls > 300) return report();
  setTimeout(poll, 100);
}
v.addEventListener('error', () => { done = true; out.textContent = 'RESULT error=' + (v.error ? v.error.code : '?'); });
v.play().catch(e => { done = true; out.textContent = 'RESULT refused=' + e; });
poll();
</script></body></html>)";

TEST(BrowserPlayback, ChromiumPlaysTheMp4WithItsSound) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "no Chromium on this machine (Debian's chromium package): not tested";
  const fs::path dir = tavro::test::TempPath("browser", "");
  fs::create_directories(dir / "profile");
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ignored;
      fs::remove_all(p, ignored);
    }
  } remove{dir};

  SynthOptions o;
  o.width = 352;
  o.height = 288;
  o.duration_ms = 6000;
  const std::string rec = (dir / "in.rec").string();
  ASSERT_TRUE(SynthesizeRecordingFile(o, rec));
  ExportOptions options;
  options.format = platform::ContainerFormat::Mp4;
  options.from.given = options.from.offset = true;
  options.from.us = 1500000;  // between key frames: the edit list is in play
  std::string error;
  ASSERT_TRUE(ExportRecording(rec, (dir / "clip.mp4").string(), options, nullptr, &error)) << error;
  std::ofstream(dir / "page.html") << kPage;

  // Virtual time runs the page's timers at once, but the media pipeline
  // plays on the real clock: on a loaded machine the page's time can run
  // out before the picture has moved. Such a run is tried again, up to
  // three runs; an export the browser cannot play never moves.
  std::smatch m;
  std::string result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const tavro::test::ToolRun run = tavro::test::RunTool(
        "timeout 120 " + ShellQuote(chromium) +
        " --headless=new --no-sandbox --disable-gpu --no-first-run --mute-audio"
        " --autoplay-policy=no-user-gesture-required --allow-file-access-from-files --virtual-time-budget=40000"
        " --user-data-dir=" + ShellQuote((dir / "profile").string()) + " --dump-dom " +
        ShellQuote("file://" + (dir / "page.html").string()));
    if (!std::regex_search(run.out, m, std::regex("RESULT ([^<]*)")))
      GTEST_SKIP() << "Chromium cannot start here (exit " << run.status << "): not tested\n"
                   << run.err.substr(0, 2000);
    result = m[1];
    std::smatch moved;
    if (std::regex_search(result, moved, std::regex("first=([-0-9.e]+) later=([-0-9.e]+)")) &&
        std::stod(moved[2]) > std::stod(moved[1]))
      break;
  }
  SCOPED_TRACE(result);
  std::smatch f;
  ASSERT_TRUE(std::regex_search(result, f,
                                std::regex("readyState=(\\d+) first=([-0-9.e]+) later=([-0-9.e]+) width=(\\d+) "
                                           "sound=(\\d+)")));
  EXPECT_GE(std::stoi(f[1]), 3) << "the browser has the data to play on";
  EXPECT_GT(std::stod(f[3]), std::stod(f[2])) << "currentTime advances";
  EXPECT_GE(std::stod(f[2]), 0.0) << "it became playable";
  EXPECT_EQ(std::stoi(f[4]), 352);
  EXPECT_GT(std::stol(f[5]), 0) << "the AAC sound is decoded";
}

}  // namespace
}  // namespace tavro::writer
