// Every export that takes a port, called on the shared library with ports
// 64 and 0xFFFFFFFF: each returns its failure value, writes through none of
// its pointers, calls no callback, creates no file and changes no port.
//
// The library is loaded with dlopen and each export looked up by name, with
// the type the public header declares, so the test sees the library exactly
// as a program linked against it does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "api/header_exports.h"
#include "api/loaded_library.h"
#include "tavro_mp4play.h"

namespace {

namespace fs = std::filesystem;
using tavro::test::LoadedLibrary;

// Exports without a port argument: not part of this test.
const std::set<std::string> kWithoutPort = {
    "TAVRO_MP4Play_GetSdkVersion", "TAVRO_MP4Play_AutoSync",      "TAVRO_MP4Play_GetFileHeadLength",
    "TAVRO_MP4Play_InitDDraw",     "TAVRO_MP4Play_RealeseDDraw",  "TAVRO_MP4Play_GetCaps",
    "TAVRO_MP4Play_ConvertToBmpFile", "TAVRO_MP4Play_StopSound",  "TAVRO_MP4Play_SetAudioMode",
    "TAVRO_MP4Play_ConvertToRGB24",
};

// What a caller can see of the ports through the getters the library has.
std::vector<int64_t> ObservablePorts(const LoadedLibrary &lib) {
  // A flat list: for each getter a presence flag, then its 64 values if it was found. With all ten
  // getters present that makes 650 entries. Two snapshots of the same library line up entry by
  // entry, so the caller can compare them with ==.
  std::vector<int64_t> seen;
  auto each_port = [&](const char *name, const std::function<int64_t(void *, uint32_t)> &get) {
    void *f = lib.find(name);
    seen.push_back(f ? 1 : 0);
    if (!f) return;
    for (uint32_t port = 0; port < 64; ++port) seen.push_back(get(f, port));
  };
// The name serves twice: as text for the lookup and, through decltype, as the declared type for
// the cast. A getter whose signature changes in the header is therefore called with the new type.
#define TAVRO_GETTER(NAME, ...)                                             \
  each_port(#NAME, [](void *f, uint32_t port) -> int64_t {                  \
    return static_cast<int64_t>(reinterpret_cast<decltype(&NAME)>(f)(port)); \
  })
  // With the last error in the snapshot, the comparison also notices a bad-port call that leaves
  // an error code on a valid port.
  TAVRO_GETTER(TAVRO_MP4Play_GetLastError);
  TAVRO_GETTER(TAVRO_MP4Play_GetStreamOpenMode);
  TAVRO_GETTER(TAVRO_MP4Play_GetFileTotalFrames);
  TAVRO_GETTER(TAVRO_MP4Play_GetCurrentFrameNum);
  TAVRO_GETTER(TAVRO_MP4Play_GetSourceBufferRemain);
  TAVRO_GETTER(TAVRO_MP4Play_GetVolume);
#undef TAVRO_GETTER
  each_port("TAVRO_MP4Play_GetPlaySpeed", [](void *f, uint32_t port) -> int64_t {
    // The result of the call is ignored. If the getter writes nothing, -99 goes into the list, and
    // it does so in both snapshots.
    int32_t speed = -99;
    reinterpret_cast<decltype(&TAVRO_MP4Play_GetPlaySpeed)>(f)(port, &speed);
    return speed;
  });
  each_port("TAVRO_MP4Play_GetPictureSize", [](void *f, uint32_t port) -> int64_t {
    int32_t w = -1, h = -1;
    reinterpret_cast<decltype(&TAVRO_MP4Play_GetPictureSize)>(f)(port, &w, &h);
    // Packs both sizes into one entry, width in the upper half: 704 x 576 becomes 704 * 2^32 +
    // 576. The cast matters for a negative height, whose sign bits would otherwise overwrite the
    // width.
    return int64_t{w} << 32 | static_cast<uint32_t>(h);
  });
  each_port("TAVRO_MP4Play_GetPictureQuality", [](void *f, uint32_t port) -> int64_t {
    TAVRO_BOOL q = -1;
    reinterpret_cast<decltype(&TAVRO_MP4Play_GetPictureQuality)>(f)(port, &q);
    return q;
  });
  each_port("TAVRO_MP4Play_GetSysHead", [](void *f, uint32_t port) -> int64_t {
    uint8_t head[28] = {};
    uint32_t length = 0;
    reinterpret_cast<decltype(&TAVRO_MP4Play_GetSysHead)>(f)(port, head, &length);
    uint64_t sum = length;  // wraps: a hash, not a count
    // Each step multiplies before adding, so two header bytes that trade places normally change
    // the result, which a plain sum would miss.
    for (uint8_t b : head) sum = sum * 31 + b;
    return static_cast<int64_t>(sum);
  });
  return seen;
}

// Argument values, with sentinels in everything an export could write.
struct Args {
  // The integer sentinels repeat the byte 0x5A, the same one the constructor puts into the array
  // and struct outputs. A new output needs its sentinel here or there and a comparison in
  // untouched().
  int32_t int_out = 0x5A5A5A5A;
  int32_t int_out2 = 0x5A5A5A5A;
  TAVRO_BOOL bool_out = 0x5A5A5A5A;
  uint32_t length_out = 0x5A5A5A5A;
  uint32_t uint_out = 0x5A5A5A5A;
  uint8_t head_out[28];
  TavroKeyFramePos key_out;
  TavroSysHead sys_in{};
  // Room for one frame: a 36-byte header, then 16 payload bytes that stay zero. The constructor
  // sets nLength to match.
  uint8_t frame_in[36 + 16] = {};
  TavroRect rect{0, 0, 16, 16};
  std::string record_path;
  TavroRecordState record_state;

  // The outputs are filled with memset, so their padding bytes are known too and untouched() can
  // compare whole structs.
  Args() {
    std::memset(head_out, 0x5A, sizeof head_out);
    std::memset(&key_out, 0x5A, sizeof key_out);
    std::memset(&record_state, 0x5A, sizeof record_state);
    // The stream inputs get start codes, types and a matching length, so that a call is not turned
    // down merely for being handed an empty header.
    sys_in.nStartCode = 0xAA010000u;
    sys_in.nStreamType = 3;
    TavroFrameHead fh{};
    fh.nStartCode = 0xAB010000u;
    fh.nFrameType = 1;
    fh.nLength = 16;
    std::memcpy(frame_in, &fh, sizeof fh);
    // The process id keeps test runs going on at the same time from sharing a path. Nothing here
    // creates the file, so its existence at the end means that a call did.
    record_path = (fs::temp_directory_path() /
                   ("tavro-invalid-port-" + std::to_string(::getpid()) + ".rec"))
                      .string();
  }
  // Covers the outputs alone: sys_in, frame_in and rect are inputs and are not compared. The
  // sentinels are never restored, so after one stray write this stays false for the rows that
  // follow.
  bool untouched() const {
    uint8_t head_sentinel[28], key_sentinel[sizeof key_out], state_sentinel[sizeof record_state];
    std::memset(head_sentinel, 0x5A, sizeof head_sentinel);
    std::memset(key_sentinel, 0x5A, sizeof key_sentinel);
    std::memset(state_sentinel, 0x5A, sizeof state_sentinel);
    return int_out == 0x5A5A5A5A && int_out2 == 0x5A5A5A5A && bool_out == 0x5A5A5A5A &&
           length_out == 0x5A5A5A5A && uint_out == 0x5A5A5A5A && !std::memcmp(head_out, head_sentinel, sizeof head_out) &&
           !std::memcmp(&key_out, key_sentinel, sizeof key_out) &&
           !std::memcmp(&record_state, state_sentinel, sizeof record_state);
  }
};

// The table's lambdas have to become plain function pointers and so can't capture anything. They
// reach the arguments through this pointer, which must be set before a row is called.
Args *g_args = nullptr;
int g_callbacks = 0;

// The callbacks differ in signature alone and share one counter. The trace of the failing row
// tells which export made the call.
void TAVRO_CALL OnDisplay(int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  ++g_callbacks;
}
void TAVRO_CALL OnDec(int32_t, const uint8_t *, int32_t, const TavroDecFrameInfo *, int32_t, int32_t) {
  ++g_callbacks;
}
void TAVRO_CALL OnDecEx(int32_t, const uint8_t *, int32_t, const TavroDecFrameInfo *, int32_t) {
  ++g_callbacks;
}
void TAVRO_CALL OnFastBackEnd(int32_t) { ++g_callbacks; }
void TAVRO_CALL OnDraw(int32_t, TavroDrawContext *, TAVRO_USER) { ++g_callbacks; }
void TAVRO_CALL OnDrawEx(int32_t, TavroDrawContext *, int32_t, int32_t, TAVRO_USER) { ++g_callbacks; }
void TAVRO_CALL OnFileRef(uint32_t, TAVRO_USER) { ++g_callbacks; }
void TAVRO_CALL OnSourceBuf(int32_t, uint32_t, TAVRO_USER, TAVRO_USER) { ++g_callbacks; }

// Exports of different types fit one table because the function pointer is passed untyped and the
// result is widened to 64 bits. The lambda in each row restores the real type before calling.
struct Row {
  const char *name;
  int64_t (*call)(void *f, uint32_t port);
  // Compared after widening, so the sign counts: an unsigned 0xFFFFFFFF becomes 4294967295, while
  // a signed -1 would stay -1 and not match.
  int64_t expected;
};

// One row an export: the arguments after the port, and the result for a
// port above 63. The fixed-result display exports check no port at all.
#define ROW(NAME, EXPECTED, ...)                                             \
  Row {                                                                      \
    #NAME,                                                                   \
        [](void *f, uint32_t port) -> int64_t {                              \
          [[maybe_unused]] Args &a = *g_args;                                \
          auto fn = reinterpret_cast<decltype(&NAME)>(f);                    \
          return static_cast<int64_t>(fn(port __VA_OPT__(, ) __VA_ARGS__));  \
        },                                                                   \
        EXPECTED                                                             \
  }

// Arguments are evaluated when a row is called, not when the table is built, so &a.int_out refers
// to the Args object in use at that time. __VA_OPT__ adds the comma only where arguments follow:
// CloseFile becomes fn(port), Pause becomes fn(port, 1).
const Row kRows[] = {
    ROW(TAVRO_MP4Play_GetLastError, 0xFFFFFFFFll),
    // Playback control
    ROW(TAVRO_MP4Play_OpenFile, 0, "/nonexistent/tavro.rec"),
    ROW(TAVRO_MP4Play_CloseFile, 0),
    ROW(TAVRO_MP4Play_Play, 0, TAVRO_HWND{0}),
    ROW(TAVRO_MP4Play_Stop, 0),
    ROW(TAVRO_MP4Play_Pause, 0, 1),
    ROW(TAVRO_MP4Play_Fast, 0),
    ROW(TAVRO_MP4Play_Slow, 0),
    ROW(TAVRO_MP4Play_OneByOne, 0),
    ROW(TAVRO_MP4Play_OneByOneBack, 0),
    ROW(TAVRO_MP4Play_FastBack, 0, TAVRO_HWND{0}, 1, OnFastBackEnd),
    ROW(TAVRO_MP4Play_SetPlaySpeed, 0, 2),
    ROW(TAVRO_MP4Play_GetPlaySpeed, 0, &a.int_out),
    ROW(TAVRO_MP4Play_ThrowBFrameNum, 0, 1),
    ROW(TAVRO_MP4Play_StopVideoAnalysis, 0, 1),
    // Frame callbacks
    ROW(TAVRO_MP4Play_SetDisplayCallBack, 0, OnDisplay),
    ROW(TAVRO_MP4Play_SetDecCallBack, 0, OnDec),
    ROW(TAVRO_MP4Play_SetDecCallBackEx, 0, OnDecEx),
    ROW(TAVRO_MP4Play_RigisterDrawFun, 0, OnDraw, TAVRO_USER{7}),
    ROW(TAVRO_MP4Play_RigisterDrawFunEx, 0, OnDrawEx, TAVRO_USER{7}),
    // Recorded files
    ROW(TAVRO_MP4Play_SetFileRefCallBack, 0, OnFileRef, TAVRO_USER{7}),
    ROW(TAVRO_MP4Play_SetFileEndMsg, 0, TAVRO_HWND{1}, 0x400u),
    // Position and time
    ROW(TAVRO_MP4Play_GetFileTotalFrames, 0),
    ROW(TAVRO_MP4Play_GetFileTime, 0),
    ROW(TAVRO_MP4Play_GetPlayedTimeEx, 0),
    ROW(TAVRO_MP4Play_GetPlayedTime, 0),
    ROW(TAVRO_MP4Play_GetPlayedOSDTime, 0),
    ROW(TAVRO_MP4Play_GetCurrentFrameNum, 0),
    ROW(TAVRO_MP4Play_GetCurrentFrameRate, 0),
    Row{"TAVRO_MP4Play_GetPlayPos",
        [](void *f, uint32_t port) -> int64_t {
          // Written out by hand because ROW would cast the float to an integer, and a wrong result
          // such as 0.5 would be cut to 0 and pass. Here anything but zero, NaN included, becomes
          // 1.
          const float pos = reinterpret_cast<decltype(&TAVRO_MP4Play_GetPlayPos)>(f)(port);
          return pos == 0.0f ? 0 : 1;
        },
        0},
    ROW(TAVRO_MP4Play_SetPlayPos, 0, 0.5f),
    ROW(TAVRO_MP4Play_SetPlayedTimeEx, 0, 1000u),
    ROW(TAVRO_MP4Play_SetCurrentFrameNum, 0, 10u),
    ROW(TAVRO_MP4Play_GetKeyFramePos, 0, 0u, 1u, &a.key_out),
    ROW(TAVRO_MP4Play_GetNextKeyFramePos, 0, 0u, 1u, &a.key_out),
    ROW(TAVRO_MP4Play_GetKeyFramePosEx, 0, 0u, 1u, 0u, &a.key_out),
    ROW(TAVRO_MP4Play_GetSysHead, 0, a.head_out, &a.length_out),
    // Live streams
    ROW(TAVRO_MP4Play_OpenStream, 0, &a.sys_in, 28u, 500000u),
    ROW(TAVRO_MP4Play_OpenStreamEx, 0, &a.sys_in, 28u, 500000u, 0),
    ROW(TAVRO_MP4Play_InputData, 0, a.frame_in, uint32_t{sizeof a.frame_in}),
    ROW(TAVRO_MP4Play_InputDataEx, 0, a.frame_in, uint32_t{sizeof a.frame_in}),
    ROW(TAVRO_MP4Play_CloseStream, 0),
    ROW(TAVRO_MP4Play_GetSourceBufferRemain, 0),
    ROW(TAVRO_MP4Play_ResetSourceBuffer, 0),
    ROW(TAVRO_MP4Play_SetSourceBufCallBack, 0, 100u, OnSourceBuf, TAVRO_USER{1}, TAVRO_USER{2}),
    ROW(TAVRO_MP4Play_ResetSourceBufFlag, 0),
    ROW(TAVRO_MP4Play_GetStreamOpenMode, 0),
    ROW(TAVRO_MP4Play_SetStreamOpenMode, 0, 2),
    ROW(TAVRO_MP4Play_SetPlayerBufNumber, 0, 4u),
    // Stream recording
    ROW(TAVRO_MP4Play_StartRecord, 0, a.record_path.c_str()),
    ROW(TAVRO_MP4Play_StopRecord, 0),
    ROW(TAVRO_MP4Play_GetRecordState, 0, &a.record_state),
    // Display
    ROW(TAVRO_MP4Play_SetDisplayRegion, 0, 0u, &a.rect, TAVRO_HWND{0}, 1),
    ROW(TAVRO_MP4Play_LocalZoom, 0, 1, 0, 0, 16, 16),
    ROW(TAVRO_MP4Play_GetPictureSize, 0, &a.int_out, &a.int_out2),
    ROW(TAVRO_MP4Play_SetPicQuality, 0, 1),
    ROW(TAVRO_MP4Play_GetPictureQuality, 0, &a.bool_out),
    ROW(TAVRO_MP4Play_SetOverlayMode, 1, 1u, 0u),
    ROW(TAVRO_MP4Play_Refresh, 0),
    ROW(TAVRO_MP4Play_GetColorKey, 0),
    ROW(TAVRO_MP4Play_GetDisplayBuf, 0),
    ROW(TAVRO_MP4Play_GetOverlayMode, 0),
    ROW(TAVRO_MP4Play_SetDisplayBuf, 1, 3u),
    ROW(TAVRO_MP4Play_ChangeBright, 1, 50u),
    ROW(TAVRO_MP4Play_ChangeContrast, 1, 50u),
    ROW(TAVRO_MP4Play_RefreshPlay, 1),
    // Sound
    ROW(TAVRO_MP4Play_PlaySound, 0),
    ROW(TAVRO_MP4Play_PlaySoundShare, 0),
    ROW(TAVRO_MP4Play_StopSoundShare, 0),
    ROW(TAVRO_MP4Play_SetVolume, 0, 0xFFFFu),
    ROW(TAVRO_MP4Play_GetVolume, 0),
    // Extensions: incident review
    ROW(TAVRO_MP4Play_SetPlayedClock, 0, 1700000000u, 0u),
    ROW(TAVRO_MP4Play_GetPlayedClock, 0, &a.length_out, &a.uint_out),
    ROW(TAVRO_MP4Play_SetPlayDirection, 0, -1),
    ROW(TAVRO_MP4Play_GetPlayDirection, 0, &a.int_out),
    ROW(TAVRO_MP4Play_SetSyncGroup, 0, 1),
    ROW(TAVRO_MP4Play_GetSyncGroup, 0, &a.int_out),
    ROW(TAVRO_MP4Play_GetSyncClock, 0, &a.length_out, &a.uint_out),
};
#undef ROW

TEST(InvalidPort, TheTableCoversEveryExportWithAPort) {
  // Starting from the exports without a port makes insert() fail both for a name listed twice in
  // the table and for one that is in both lists.
  std::set<std::string> covered(kWithoutPort);
  for (const Row &row : kRows) EXPECT_TRUE(covered.insert(row.name).second) << row.name << " twice";
  // Equality works in both directions: a declared export without a row fails, and so does a row or
  // exception whose name the header no longer declares. The library itself isn't loaded for this.
  EXPECT_EQ(covered, tavro::test::DeclaredExports());
}

TEST(InvalidPort, EveryExportFailsAndChangesNothing) {
  LoadedLibrary lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  Args args;
  // Has to come before the first row.call(), since the rows dereference the pointer without
  // checking it.
  g_args = &args;
  g_callbacks = 0;
  // Taken before the first bad-port call, as the reference for the comparison at the end.
  const std::vector<int64_t> before = ObservablePorts(lib);

  std::vector<std::string> missing;
  for (const Row &row : kRows) {
    void *f = lib.find(row.name);
    // An export that isn't found is noted and skipped, so it adds a line to the output but doesn't
    // fail the test.
    if (!f) {
      missing.push_back(row.name);
      continue;
    }
    // 64 is the first number past the valid ports 0 to 63 and catches an off-by-one check.
    // 0xFFFFFFFF is -1 when read as signed, so it would slip past a range check that tests just
    // the upper bound on a signed value.
    for (uint32_t port : {64u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(std::string(row.name) + " port " + std::to_string(port));
      EXPECT_EQ(row.call(f, port), row.expected);
      // Neither the sentinels nor the callback counter are reset between calls, so one offence
      // makes the later rows fail as well. The first trace reported names the export to look at.
      EXPECT_TRUE(args.untouched()) << "wrote through an out pointer";
      EXPECT_EQ(g_callbacks, 0) << "called a callback";
    }
  }
  // One check after the loop is enough, because a file created by either port would still be there
  // unless a later call removed it.
  EXPECT_FALSE(fs::exists(args.record_path)) << "a recording file was created";
  // Reads the valid ports again through the same getters, which shows effects that neither a
  // return value nor an out pointer would reveal.
  EXPECT_EQ(ObservablePorts(lib), before) << "a port changed";
  // args is local to this test, so the global must not keep pointing at it after the return.
  g_args = nullptr;
  // Exports still being built are looked up again when they land.
  if (!missing.empty()) {
    std::cout << "not yet in the library:";
    for (const auto &name : missing) std::cout << ' ' << name;
    std::cout << '\n';
  }
}

}  // namespace
