// What the trick-play tests stand on: a real recording from the writer,
// FFmpeg's own decode of its video as the oracle for every picture, and a
// log of what the port's display and decode callbacks saw.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/play_port.h"
#include "file/recording_fixture.h"
#include "support/run_command.h"
#include "support/temp_file.h"
#include "tavro_mp4play.h"
#include "writer/recording_writer.h"
#include "writer/synthetic_recording.h"

namespace tavro::trickplaytest {

using Picture = std::vector<uint8_t>;  // tight I420: Y, then U, then V

// One stretch of a recording at one picture size.
struct Part {
  int width = 176, height = 144;
  uint32_t frames = 0;
  int gop = 25;
};

// A recording of one or more parts whose frame numbers and time stamps run
// on across the parts (25 fps, video only), with FFmpeg's decode of every
// frame in recording order.
class Recording {
 public:
  explicit Recording(const std::vector<Part> &parts) : file_("trick", ".rec") {
    writer::RecordingWriter out(file_.str());
    out.write_sys_head(kStreamVideo);
    uint32_t first = 0;
    for (const Part &p : parts) {
      writer::SynthOptions o = filetest::SmallSynth(p.frames, kStreamVideo);
      o.width = p.width;
      o.height = p.height;
      o.gop = p.gop;
      o.first_frame_num = 1000 + first;  // frame numbers need not start at 0
      o.start_second = filetest::kBaseSecond + first / 25;
      o.start_microsecond = (first % 25) * 40000;
      std::vector<uint8_t> es;
      for (const writer::Frame &f : filetest::SynthFrames(o)) {
        out.write_frame(f.head, f.payload);
        es.insert(es.end(), f.payload.begin(), f.payload.end());
        sizes_.push_back({p.width, p.height});
      }
      Decode(es, p.width, p.height);
      first += p.frames;
    }
    ok_ = out.close() && pictures_.size() == sizes_.size();
  }

  bool ok() const { return ok_; }
  const char *path() const { return file_.c_str(); }
  uint32_t frames() const { return static_cast<uint32_t>(pictures_.size()); }
  const Picture &picture(uint32_t index) const { return pictures_.at(index); }
  const std::vector<uint32_t> &rgb(uint32_t index) const { return rgb_.at(index); }
  int width(uint32_t index) const { return sizes_.at(index).first; }
  int height(uint32_t index) const { return sizes_.at(index).second; }

 private:
  // FFmpeg's pictures of one part, as I420 and as 0x00RRGGBB words.
  void Decode(const std::vector<uint8_t> &es, int width, int height) {
    test::TempFile h264("trick_es", ".h264"), yuv("trick_yuv", ".yuv"), rgb("trick_rgb", ".rgb");
    {
      std::ofstream f(h264.path, std::ios::binary);
      f.write(reinterpret_cast<const char *>(es.data()), static_cast<std::streamsize>(es.size()));
    }
    std::string ignored;
    const std::string in = "ffmpeg -nostdin -v error -threads 1 -f h264 -i '" + h264.str() + "' -fps_mode passthrough -f rawvideo ";
    if (test::RunCapture(in + "-pix_fmt yuv420p -y '" + yuv.str() + "'", ignored) != 0) return;
    if (test::RunCapture(in + "-pix_fmt bgr0 -y '" + rgb.str() + "'", ignored) != 0) return;
    const size_t luma = size_t(width) * height, each = luma * 3 / 2;
    const std::vector<uint8_t> raw = Slurp(yuv.str()), words = Slurp(rgb.str());
    for (size_t at = 0; at + each <= raw.size(); at += each)
      pictures_.emplace_back(raw.begin() + at, raw.begin() + at + each);
    for (size_t at = 0; at + luma * 4 <= words.size(); at += luma * 4) {
      std::vector<uint32_t> px(luma);
      for (size_t i = 0; i < luma; ++i) {
        const uint8_t *b = &words[at + i * 4];
        px[i] = uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
      }
      rgb_.push_back(std::move(px));
    }
  }
  static std::vector<uint8_t> Slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

  test::TempFile file_;
  std::vector<Picture> pictures_;
  std::vector<std::vector<uint32_t>> rgb_;
  std::vector<std::pair<int, int>> sizes_;
  bool ok_ = false;
};

// What the callbacks saw, written on the play thread, read by the test.
struct Shown {
  uint32_t frame_num = 0;  // videoHead when the picture was handed out
  Picture picture;         // I420
  int width = 0, height = 0;
  std::chrono::steady_clock::time_point at;
};

class CallbackLog {
 public:
  void Add(Shown s) {
    std::lock_guard<std::mutex> lock(m_);
    s.at = std::chrono::steady_clock::now();
    all_.push_back(std::move(s));
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_);
    all_.clear();
  }
  std::vector<Shown> Get() const {
    std::lock_guard<std::mutex> lock(m_);
    return all_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(m_);
    return all_.size();
  }
  Shown Last() const {
    std::lock_guard<std::mutex> lock(m_);
    return all_.empty() ? Shown{} : all_.back();
  }

 private:
  mutable std::mutex m_;
  std::vector<Shown> all_;
};

// Tight I420 from YV12 rows `pitch` bytes apart (V before U).
inline Picture FromYV12(const uint8_t *p, int pitch, int width, int height) {
  Picture out;
  out.reserve(size_t(width) * height * 3 / 2);
  for (int y = 0; y < height; ++y) out.insert(out.end(), p + size_t(y) * pitch, p + size_t(y) * pitch + width);
  const uint8_t *v = p + size_t(pitch) * height;
  const uint8_t *u = v + size_t(pitch / 2) * (height / 2);
  for (const uint8_t *plane : {u, v})
    for (int y = 0; y < height / 2; ++y)
      out.insert(out.end(), plane + size_t(y) * (pitch / 2), plane + size_t(y) * (pitch / 2) + width / 2);
  return out;
}

// Polls until the condition holds; generous bounds for loaded and
// sanitised runs.
inline bool WaitUntil(const std::function<bool()> &done, int timeout_ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Mean absolute difference per channel between a window's pixels and a
// picture of the same size.
inline double MeanDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16}) sum += std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
  return sum / (3.0 * a.size());
}

}  // namespace tavro::trickplaytest
