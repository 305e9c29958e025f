// Exports given a null pointer where they expect an address fail (or, for
// the snapshot, write nothing) instead of crashing, on a valid port.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "api/loaded_library.h"
#include "tavro_mp4play.h"

namespace {

namespace fs = std::filesystem;
using tavro::test::LoadedLibrary;

// The process id keeps test programs running side by side apart; within one process the same
// argument gives the same path, so the snapshot row and the check after the loop mean one file.
std::string ScratchPath(const char *what) {
  return (fs::temp_directory_path() /
          ("tavro-null-" + std::to_string(::getpid()) + "-" + what))
      .string();
}

struct Row {
  // Completes the trace "name: null label", so it names the argument that is null in this row.
  const char *label;
  const char *name;
  int64_t (*call)(void *f);
  int64_t expected;
};

// The arguments are pasted into the lambda's body, so i32, u32 and head in a row are that lambda's
// own locals, zeroed on each call. The lambda captures nothing, which lets it convert to the plain
// pointer in Row::call. NAME is used only as text and inside decltype: the header supplies the
// signature, while the address called is the one looked up at run time.
#define ROW(LABEL, NAME, EXPECTED, ...)                                 \
  Row {                                                                 \
    LABEL, #NAME,                                                       \
        [](void *f) -> int64_t {                                        \
          [[maybe_unused]] int32_t i32 = 0;                             \
          [[maybe_unused]] uint32_t u32 = 0;                            \
          [[maybe_unused]] uint8_t head[28] = {};                       \
          auto fn = reinterpret_cast<decltype(&NAME)>(f);               \
          return static_cast<int64_t>(fn(__VA_ARGS__));                 \
        },                                                              \
        EXPECTED                                                        \
  }

const Row kRows[] = {
    ROW("speed", TAVRO_MP4Play_GetPlaySpeed, 0, 0, nullptr),
    ROW("key frame", TAVRO_MP4Play_GetKeyFramePos, 0, 0, 0u, 1u, nullptr),
    ROW("next key frame", TAVRO_MP4Play_GetNextKeyFramePos, 0, 0, 0u, 1u, nullptr),
    ROW("key frame ex", TAVRO_MP4Play_GetKeyFramePosEx, 0, 0, 0u, 1u, 0u, nullptr),
    ROW("header buffer", TAVRO_MP4Play_GetSysHead, 0, 0, nullptr, &u32),
    ROW("header length", TAVRO_MP4Play_GetSysHead, 0, 0, head, nullptr),
    ROW("width", TAVRO_MP4Play_GetPictureSize, 0, 0, nullptr, &i32),
    ROW("height", TAVRO_MP4Play_GetPictureSize, 0, 0, &i32, nullptr),
    ROW("quality", TAVRO_MP4Play_GetPictureQuality, 0, 0, nullptr),
    ROW("region rectangle", TAVRO_MP4Play_SetDisplayRegion, 0, 0, 0u, nullptr, TAVRO_HWND{0}, 1),
    ROW("stream header", TAVRO_MP4Play_OpenStream, 0, 0, nullptr, 28u, 500000u),
    ROW("stream block", TAVRO_MP4Play_InputData, 0, 0, nullptr, 100u),
    ROW("stream frame", TAVRO_MP4Play_InputDataEx, 0, 0, nullptr, 100u),
    ROW("file name", TAVRO_MP4Play_OpenFile, 0, 0, nullptr),
    ROW("record name", TAVRO_MP4Play_StartRecord, 0, 0, nullptr),
    // The snapshot fails only for want of memory: 1, and no file.
    ROW("snapshot picture", TAVRO_MP4Play_ConvertToBmpFile, 1, nullptr, 96, 8, 8, 4,
        ScratchPath("snapshot.bmp").c_str()),
    ROW("snapshot name", TAVRO_MP4Play_ConvertToBmpFile, 1, head, 24, 4, 4, 4, nullptr),
    ROW("rgb picture", TAVRO_MP4Play_ConvertToRGB24, 0, nullptr, 4, 4, head, 12),
    ROW("rgb output", TAVRO_MP4Play_ConvertToRGB24, 0, head, 4, 4, nullptr, 12),
};
#undef ROW

TEST(NullPointer, ExportsFailInsteadOfCrashing) {
  LoadedLibrary lib;
  // Stops here because find() returns null for every name without a handle: all rows would count
  // as missing and the test would pass having called nothing.
  ASSERT_TRUE(lib.loaded()) << lib.error();
  std::vector<std::string> missing;
  for (const Row &row : kRows) {
    SCOPED_TRACE(std::string(row.name) + ": null " + row.label);
    void *f = lib.find(row.name);
    if (!f) {
      // An absent export is listed at the end, not failed.
      missing.push_back(row.name);
      continue;
    }
    EXPECT_EQ(row.call(f), row.expected);
  }
  EXPECT_FALSE(fs::exists(ScratchPath("snapshot.bmp")));
  if (!missing.empty()) {
    std::cout << "not yet in the library:";
    for (const auto &name : missing) std::cout << ' ' << name;
    std::cout << '\n';
  }
}

}  // namespace
