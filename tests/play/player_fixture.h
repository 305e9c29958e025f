// Running tavro-play the way a user does, on recordings written for the
// test by tavro-mux synth (352 x 288, 25 pictures a second, the frame
// counter in every picture).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "play/player_window.h"
#include "support/child_process.h"
#include "support/run_command.h"
#include "support/temp_file.h"
#include "support/x_server_test.h"

namespace tavro::test {

// Generous bounds: the suite runs in parallel and under sanitizers.
inline constexpr int kStartMs = 30000;
inline constexpr int kExitMs = 30000;

inline std::string PlayTool() { return std::string(TAVRO_BINARY_DIR) + "/tavro-play"; }

// Writes a synthetic recording of `seconds` to the file; false on failure.
inline ::testing::AssertionResult WriteRecording(const TempFile &file, int seconds,
                                                 const std::string &extra = "") {
  const ToolRun r = RunTool(std::string(TAVRO_BINARY_DIR) + "/tavro-mux synth -o " +
                            ShellQuote(file.str()) + " --size 352x288 --fps 25 --gop 25" +
                            " --duration " + std::to_string(seconds) + " " + extra);
  if (r.status != 0) return ::testing::AssertionFailure() << r.out << r.err;
  return ::testing::AssertionSuccess();
}

// The environment of the programs the tests run: no sound device is needed
// for the pictures, and in a sanitizer build the leak report leaves out what
// the libraries below keep (third_party.lsan).
inline std::string SanitizerEnv() {
  return "LSAN_OPTIONS=suppressions=" +
         ShellQuote(std::string(TAVRO_SOURCE_DIR) + "/tests/play/third_party.lsan") + " ";
}
inline std::string ChildEnv() { return "SDL_AUDIODRIVER=dummy " + SanitizerEnv(); }

inline std::string PlayCommand(const std::string &args) {
  return ChildEnv() + "exec " + ShellQuote(PlayTool()) + " " + args;
}

// A player in a window on the test's private X server.
class PlayerTest : public XServerTest {
 protected:
  // Starts the player and waits for its window (title holding
  // title_part); the window's id, or 0 with a failure recorded.
  uint32_t StartPlayer(const std::string &args, const std::string &title_part) {
    player_ = std::make_unique<ChildProcess>(PlayCommand(args));
    EXPECT_TRUE(player_->started());
    const uint32_t window = WaitForPlayerWindow(x(), title_part, kStartMs);
    EXPECT_NE(window, 0u) << "no player window; stderr: " << player_->err();
    return window;
  }

  // Writes a recording of `seconds` and plays it; the top-level window, or
  // 0 with a failure recorded.
  uint32_t PlayRecording(const TempFile &rec, int seconds, const std::string &options = "--mute") {
    const auto written = WriteRecording(rec, seconds);
    EXPECT_TRUE(written);
    return written ? StartPlayer(options + " " + ShellQuote(rec.str()), rec.str()) : 0;
  }

  // q, and the player ends with status 0.
  void QuitWithKey(uint32_t top) {
    EXPECT_TRUE(SendKey(x(), top, 'q'));
    EXPECT_EQ(player().WaitExit(kExitMs), std::optional<int>(0)) << player().err();
  }

  // The cell of a single recording (its picture and display in it).
  uint32_t PortWindow(uint32_t top) {
    const auto children = CellWindows(x(), top);
    EXPECT_EQ(children.size(), 1u);
    return children.empty() ? 0 : children[0];
  }

  ChildProcess &player() { return *player_; }

 private:
  std::unique_ptr<ChildProcess> player_;
};

}  // namespace tavro::test
