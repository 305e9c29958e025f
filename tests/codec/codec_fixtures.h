// Fixtures and outside oracles of the decoder tests: synthetic H.264 from
// the recording writer, the ffmpeg command's decode of the same elementary
// stream, libavcodec's and sox's voice decoders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "writer/synthetic_recording.h"

namespace tavro::codec_test {

// A file under the temporary directory, removed when the test ends.
using test::TempFile;

struct VideoFrame {
  FrameHead head{};
  std::vector<uint8_t> data;  // one access unit
  bool key = false;
};

// The video frames of a synthetic video-only recording.
std::vector<VideoFrame> SynthVideo(int width, int height, uint32_t frames, int gop);

// A 4:2:0 picture as three tight planes (U before V).
struct I420 {
  std::vector<uint8_t> y, u, v;
};

// Runs a shell command; its exit status, or -1 when it did not exit.
int Run(const std::string &command);
bool HaveCommand(const char *name);

// The ffmpeg command's decode of the frames' elementary stream, one thread,
// every picture as it comes out.
std::vector<I420> FfmpegDecode(const std::vector<VideoFrame> &frames, int width, int height);

// 64-bit FNV-1a of a byte range.
uint64_t Hash(const uint8_t *p, size_t n);
inline uint64_t Hash(const std::vector<uint8_t> &v) { return Hash(v.data(), v.size()); }

// libavcodec's decode of each packet with the named decoder (pcm_alaw,
// pcm_mulaw, adpcm_ima_smjpeg), 8000 Hz mono; the samples of all packets.
// Empty when the decoder is missing or refuses a packet.
std::vector<int16_t> LibavDecode(const char *decoder, const std::vector<std::vector<uint8_t>> &packets);

// sox's decode of G.726 at 24 kbit/s (codes from the low bits), through a
// Sun audio file. Empty on failure.
std::vector<int16_t> SoxDecodeG726_24(const std::vector<uint8_t> &codes);

// A sine of the given frequency and amplitude at 8000 Hz.
std::vector<int16_t> Sine(double hz, double amplitude, size_t samples, size_t first = 0);

// Signal-to-noise ratio in dB of `got` against `want` over [from, to).
double SnrDb(const std::vector<int16_t> &want, const std::vector<int16_t> &got, size_t from, size_t to);

}  // namespace tavro::codec_test
