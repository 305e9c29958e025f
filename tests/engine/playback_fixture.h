// What the playback tests share: recordings made by the writer (and changed
// by hand where a test needs a gap or a jump), FFmpeg's decode of their
// video as the oracle for pictures, a log of what the display and decode
// callbacks saw, and a port played through the public exports in a window
// of the private X server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "audio/sound_test_env.h"
#include "engine/play_port.h"
#include "file/format.h"
#include "file/recording_fixture.h"
#include "support/run_command.h"
#include "support/temp_file.h"
#include "support/x_server_test.h"
#include "tavro_mp4play.h"
#include "writer/recording_writer.h"
#include "writer/synthetic_recording.h"

namespace tavro::enginetest {

using Clock = std::chrono::steady_clock;
using Picture = std::vector<uint8_t>;  // tight I420: Y, then U, then V

// Small pictures (176 x 144 unless asked): quick to make and decode, even
// under the sanitizers.
inline writer::SynthOptions Small(uint32_t frames, uint32_t stream_type = kStreamVideoAudio,
                                  int width = 176, int height = 144) {
  writer::SynthOptions o = filetest::SmallSynth(frames, stream_type);
  o.width = width;
  o.height = height;
  return o;
}

// A recording's frames, which a test may change before saving them.
struct Recording {
  SysHead sys{};
  std::vector<writer::Frame> frames;  // video and audio in recording order
  int width = 0, height = 0;

  explicit Recording(const writer::SynthOptions &o) : width(o.width), height(o.height) {
    writer::SyntheticRecording rec(o);
    sys = rec.sys_head();
    writer::Frame f;
    while (rec.next(f)) frames.push_back(f);
    EXPECT_TRUE(rec.ok()) << rec.error();
  }

  std::vector<writer::Frame *> Video() {
    std::vector<writer::Frame *> v;
    for (auto &f : frames)
      if (IsVideoFrame(f.head)) v.push_back(&f);
    return v;
  }

  // Shifts the stamps of every frame from video frame `from` on by ms.
  void ShiftFrom(uint32_t from_video_index, int64_t ms) {
    uint32_t seen = 0;
    bool on = false;
    for (auto &f : frames) {
      if (IsVideoFrame(f.head) && seen++ == from_video_index) on = true;
      if (!on) continue;
      const int64_t us = int64_t{f.head.nSecond} * 1000000 + f.head.nMicrosecond + ms * 1000;
      f.head.nSecond = static_cast<uint32_t>(us / 1000000);
      f.head.nMicrosecond = static_cast<uint32_t>(us % 1000000);
    }
  }

  // Removes video frame `index` (and nothing else).
  void DropVideo(uint32_t index) {
    uint32_t seen = 0;
    for (auto it = frames.begin(); it != frames.end(); ++it)
      if (IsVideoFrame(it->head) && seen++ == index) {
        frames.erase(it);
        return;
      }
  }

  std::vector<uint8_t> Bytes(bool with_sys_head = true) const {
    writer::RecordingWriter w;
    if (with_sys_head) w.write_sys_head(sys);
    for (const auto &f : frames) w.write_frame(f.head, f.payload);
    return w.bytes();
  }

  void Save(const test::TempFile &file) const {
    const std::vector<uint8_t> b = Bytes();
    std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    ASSERT_TRUE(out.good());
  }

  // FFmpeg's decode of the video, every picture in order, in the given
  // pixel format ("yuv420p" for I420, "bgr0" for what a window shows).
  std::vector<Picture> FfmpegPictures(const char *pix_fmt = "yuv420p") const {
    test::TempFile es("engine_es", ".h264");
    {
      std::ofstream out(es.path, std::ios::binary);
      for (const auto &f : frames)
        if (IsVideoFrame(f.head))
          out.write(reinterpret_cast<const char *>(f.payload.data()),
                    static_cast<std::streamsize>(f.payload.size()));
    }
    std::string raw;
    const int status = test::RunCapture("ffmpeg -nostdin -v error -threads 1 -f h264 -i " +
                                            es.str() + " -f rawvideo -pix_fmt " + pix_fmt + " -",
                                        raw);
    EXPECT_EQ(status, 0);
    const size_t size = std::string(pix_fmt) == "bgr0" ? size_t(width) * height * 4
                                                       : size_t(width) * height * 3 / 2;
    std::vector<Picture> pictures;
    for (size_t at = 0; at + size <= raw.size(); at += size)
      pictures.emplace_back(raw.begin() + at, raw.begin() + at + size);
    return pictures;
  }
};

// A YV12 picture (Y, V, U planes, rows `pitch` bytes apart in the luma and
// pitch / 2 in the chroma planes) as tight I420.
inline Picture I420FromYV12(const uint8_t *p, int pitch, int width, int height) {
  Picture out;
  out.reserve(size_t(width) * height * 3 / 2);
  for (int y = 0; y < height; ++y) out.insert(out.end(), p + y * pitch, p + y * pitch + width);
  const uint8_t *v = p + size_t(pitch) * height;
  const uint8_t *u = v + size_t(pitch / 2) * (height / 2);
  for (const uint8_t *plane : {u, v})
    for (int y = 0; y < height / 2; ++y)
      out.insert(out.end(), plane + y * (pitch / 2), plane + y * (pitch / 2) + width / 2);
  return out;
}

// The index of picture p among FFmpeg's, searching from `from` on; -1 when
// it is none of them.
inline int FindPicture(const std::vector<Picture> &pictures, const Picture &p, int from = 0) {
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < pictures.size(); ++i)
    if (pictures[i] == p) return static_cast<int>(i);
  return -1;
}

// What the callbacks saw, written on the play thread, read by the test.
struct CallbackLog {
  struct Shown {
    Clock::time_point at;
    Picture picture;  // I420
    int32_t port, size, width, height, stamp, type, reserved;
  };
  struct Decoded {
    Clock::time_point at;
    const uint8_t *data;
    Picture picture;  // I420
    int32_t port, size, reserved1, reserved2;
    TavroDecFrameInfo info;
    bool extended;
  };

  std::mutex m;
  std::condition_variable cv;
  std::vector<Shown> shown;
  std::vector<Decoded> decoded;
  // Set by a test to keep the play thread inside the display callback.
  bool hold = false;

  template <typename Pred>
  bool WaitFor(Pred done, int timeout_ms) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done(*this); });
  }
  size_t ShownCount() {
    std::lock_guard<std::mutex> lock(m);
    return shown.size();
  }
  size_t DecodedCount() {
    std::lock_guard<std::mutex> lock(m);
    return decoded.size();
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m);
      hold = false;
    }
    cv.notify_all();
  }
};

// One log for the test program: the callbacks are plain C functions.
CallbackLog &Log();
void TAVRO_CALL OnDisplay(int32_t port, uint8_t *buf, int32_t size, int32_t width, int32_t height,
                          int32_t stamp, int32_t type, int32_t reserved);
void TAVRO_CALL OnDecode(int32_t port, const uint8_t *buf, int32_t size,
                         const TavroDecFrameInfo *info, int32_t reserved1, int32_t reserved2);
void TAVRO_CALL OnDecodeEx(int32_t port, const uint8_t *buf, int32_t size,
                           const TavroDecFrameInfo *info, int32_t reserved);

// Mean ms between the first and the last picture shown from index `from`.
inline double MeanIntervalMs(const std::vector<CallbackLog::Shown> &shown, size_t from = 0) {
  if (shown.size() < from + 2) return -1;
  const auto span = shown.back().at - shown[from].at;
  return std::chrono::duration<double, std::milli>(span).count() / double(shown.size() - from - 1);
}

constexpr uint32_t kEndMsg = 0x0400 + 10;
// How long a test waits for playback that should end well before it.
constexpr int kPlayTimeoutMs = 30000;

// A window of the picture's size (so it shows the picture unscaled) and a
// port to play in it; everything the test set on the port is undone.
class PlaybackTest : public test::XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    test::UseNoAudioDevice();  // these tests look at the pictures only
    Log().shown.clear();
    Log().decoded.clear();
    Log().hold = false;
  }
  void TearDown() override {
    Log().Release();
    TAVRO_MP4Play_Stop(port_);
    TAVRO_MP4Play_CloseFile(port_);
    TAVRO_MP4Play_CloseStream(port_);
    TAVRO_MP4Play_SetDisplayCallBack(port_, nullptr);
    TAVRO_MP4Play_SetDecCallBack(port_, nullptr);
    TAVRO_MP4Play_SetFileEndMsg(port_, 0, 0);
    TAVRO_MP4Play_ThrowBFrameNum(port_, 0);
    TAVRO_MP4Play_SetStreamOpenMode(port_, -1);
    Port(port_).bSpeedCtrl = 1;  // only a stream open changes it
    XServerTest::TearDown();
  }

  uint32_t MakeWindow(int width, int height) {
    window_ = x().CreateWindow(0, 0, width, height, 0, 0x000000);
    EXPECT_NE(window_, 0u);
    return window_;
  }

  // Opens the recording, asks for the end message and plays it in a window
  // of its picture size, with the display callback registered.
  ::testing::AssertionResult PlayFile(const Recording &rec, const test::TempFile &file) {
    rec.Save(file);
    if (!window_) MakeWindow(rec.width, rec.height);
    TAVRO_MP4Play_SetFileEndMsg(port_, window_, kEndMsg);
    if (TAVRO_MP4Play_OpenFile(port_, file.c_str()) != 1)
      return ::testing::AssertionFailure() << "OpenFile failed";
    TAVRO_MP4Play_SetDisplayCallBack(port_, &OnDisplay);
    if (TAVRO_MP4Play_Play(port_, window_) != 1) return ::testing::AssertionFailure() << "Play failed";
    return ::testing::AssertionSuccess();
  }

  // Opens a stream with the recording's system header, pushes every frame
  // and plays it. open_mode -1 leaves the mode as it is.
  ::testing::AssertionResult PlayStream(const Recording &rec, int32_t open_mode) {
    if (!window_) MakeWindow(rec.width, rec.height);
    if (open_mode != -1) TAVRO_MP4Play_SetStreamOpenMode(port_, open_mode);
    if (TAVRO_MP4Play_OpenStream(port_, &rec.sys, sizeof rec.sys, 500000) != 1)
      return ::testing::AssertionFailure() << "OpenStream failed";
    const std::vector<uint8_t> bytes = rec.Bytes(false);
    if (!bytes.empty() &&
        TAVRO_MP4Play_InputData(port_, bytes.data(), static_cast<uint32_t>(bytes.size())) != 1)
      return ::testing::AssertionFailure() << "InputData refused " << bytes.size() << " bytes";
    TAVRO_MP4Play_SetDisplayCallBack(port_, &OnDisplay);
    if (TAVRO_MP4Play_Play(port_, window_) != 1) return ::testing::AssertionFailure() << "Play failed";
    return ::testing::AssertionSuccess();
  }

  // Waits for the end message of the file played on the port.
  ::testing::AssertionResult WaitForEnd(int timeout_ms = kPlayTimeoutMs) {
    const auto msg = x().WaitClientMessage(window_, timeout_ms);
    if (!msg) return ::testing::AssertionFailure() << "no end message";
    if (msg->data32[0] != kEndMsg || msg->data32[1] != port_)
      return ::testing::AssertionFailure() << "another message: " << msg->data32[0];
    return ::testing::AssertionSuccess();
  }

  bool WaitShown(size_t n, int timeout_ms = kPlayTimeoutMs) {
    return Log().WaitFor([n](CallbackLog &l) { return l.shown.size() >= n; }, timeout_ms);
  }

  // The frame indexes of the pictures shown, in the order shown, found
  // among FFmpeg's pictures (-1 for a picture that is none of them).
  std::vector<int> ShownIndexes(const std::vector<Picture> &pictures) {
    std::lock_guard<std::mutex> lock(Log().m);
    std::vector<int> idx;
    int from = 0;
    for (const auto &s : Log().shown) {
      const int i = FindPicture(pictures, s.picture, from);
      idx.push_back(i);
      if (i >= 0) from = i;
    }
    return idx;
  }

  // The window's pixels against a bgr0 picture of the same size.
  ::testing::AssertionResult WindowShows(const Picture &bgr0, int width, int height) {
    const std::vector<uint32_t> px = x().ReadPixels(window_, 0, 0, width, height);
    if (px.size() != size_t(width) * height) return ::testing::AssertionFailure() << "cannot read";
    int64_t total = 0;
    int worst = 0;
    for (size_t i = 0; i < px.size(); ++i) {
      const int r = (px[i] >> 16) & 0xFF, g = (px[i] >> 8) & 0xFF, b = px[i] & 0xFF;
      const int d = std::max({std::abs(b - bgr0[i * 4]), std::abs(g - bgr0[i * 4 + 1]),
                              std::abs(r - bgr0[i * 4 + 2])});
      total += d;
      worst = std::max(worst, d);
    }
    const double mean = double(total) / double(px.size());
    // Two converters of the same matrix differ by their rounding only.
    if (mean > 2.0 || worst > 24)
      return ::testing::AssertionFailure() << "mean difference " << mean << ", worst " << worst;
    return ::testing::AssertionSuccess();
  }

  uint32_t port_ = 5;
  uint32_t window_ = 0;
};

}  // namespace tavro::enginetest
