/*
 * Produces the decoder tests' inputs and the reference output they are compared with. Coded video
 * is pulled frame by frame from the recording writer; expected pictures and samples come from
 * command-line tools or from libavcodec called directly. The tool-based decoders share one path:
 * spill the bytes to a temporary file, run a shell command on it, slurp the raw output and cut it
 * into pictures or samples. Their failures come back as an empty vector, so a caller should check
 * the size before comparing.
 */
#include "codec_fixtures.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tavro::codec_test {

std::vector<VideoFrame> SynthVideo(int width, int height, uint32_t frames, int gop) {
  writer::SynthOptions o;
  o.width = width;
  o.height = height;
  o.gop = gop;
  o.frames = frames;
  o.stream_type = kStreamVideo;
  o.audio = writer::AudioCodec::None;
  writer::SyntheticRecording rec(o);
  std::vector<VideoFrame> out;
  writer::Frame f;
  while (rec.next(f)) {
    if (!IsVideoFrame(f.head)) continue;
    out.push_back({f.head, f.payload, IsKeyFrame(f.head)});
  }
  // A recording that fails partway yields nothing rather than a shorter stream, so a size check
  // catches it.
  if (!rec.ok()) out.clear();
  return out;
}

int Run(const std::string &command) {
  const int raw = std::system(command.c_str());
  // system() returns a wait status, not the exit code: on Linux an exit code of 1 arrives as 256.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool HaveCommand(const char *name) {
  // The shell's own lookup finds the program without running it.
  return Run(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

static std::vector<uint8_t> Slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

static bool Spill(const std::filesystem::path &p, const uint8_t *data, size_t n) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(n));
  return static_cast<bool>(out);
}

std::vector<I420> FfmpegDecode(const std::vector<VideoFrame> &frames, int width, int height) {
  TempFile es("codec_es", ""), yuv("codec_yuv", "");
  std::vector<uint8_t> stream;
  for (const VideoFrame &f : frames) stream.insert(stream.end(), f.data.begin(), f.data.end());
  if (!Spill(es.path, stream.data(), stream.size())) return {};
  // One output picture per decoded one: passthrough keeps ffmpeg from repeating or dropping
  // pictures to even out the timing.
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -f h264 -i '" + es.str() +
                              "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y '" + yuv.str() + "'";
  if (Run(command) != 0) return {};
  const std::vector<uint8_t> raw = Slurp(yuv.path);
  // For 176x144, luma is 25344 bytes and each chroma plane 6336, so a picture takes 38016. An
  // incomplete picture at the end is left out.
  const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
  std::vector<I420> pictures;
  for (size_t at = 0; at + luma + 2 * chroma <= raw.size(); at += luma + 2 * chroma) {
    const uint8_t *p = raw.data() + at;
    pictures.push_back({{p, p + luma}, {p + luma, p + luma + chroma}, {p + luma + chroma, p + luma + 2 * chroma}});
  }
  return pictures;
}

uint64_t Hash(const uint8_t *p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

std::vector<int16_t> LibavDecode(const char *name, const std::vector<std::vector<uint8_t>> &packets) {
  const AVCodec *codec = avcodec_find_decoder_by_name(name);
  if (!codec) return {};
  AVCodecContext *c = avcodec_alloc_context3(codec);
  AVPacket *pkt = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  std::vector<int16_t> out;
  bool good = c && pkt && frame;
  if (good) {
    // Raw voice packets carry neither rate nor channel count, so both are set before the codec is
    // opened.
    c->sample_rate = 8000;
    av_channel_layout_default(&c->ch_layout, 1);
    good = avcodec_open2(c, codec, nullptr) == 0;
  }
  for (size_t i = 0; good && i < packets.size(); ++i) {
    if (av_new_packet(pkt, static_cast<int>(packets[i].size())) < 0) {
      good = false;
      break;
    }
    std::copy(packets[i].begin(), packets[i].end(), pkt->data);
    good = avcodec_send_packet(c, pkt) == 0;
    // The decoder keeps its own reference to the data, so the packet can be emptied and reused at
    // once.
    av_packet_unref(pkt);
    while (good && avcodec_receive_frame(c, frame) == 0) {
      // With one channel, planar and interleaved samples lie alike in data[0]; any other sample
      // format fails the whole decode.
      good = frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P;
      const auto *s = reinterpret_cast<const int16_t *>(frame->data[0]);
      if (good) out.insert(out.end(), s, s + frame->nb_samples);
      av_frame_unref(frame);
    }
  }
  // Reached on success and failure alike; these calls accept pointers that were never allocated.
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&c);
  if (!good) out.clear();
  return out;
}

static void PutBe32(std::vector<uint8_t> &v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

std::vector<int16_t> SoxDecodeG726_24(const std::vector<uint8_t> &codes) {
  // Sun audio header: magic, data offset, data size, encoding 25 (3-bit
  // G.723 ADPCM, the 24 kbit/s G.726 of the Sun reference code), rate,
  // channels.
  std::vector<uint8_t> au;
  // Six 4-byte words make 24 bytes, which is the data offset given in the second word.
  for (uint32_t word : {0x2e736e64u, 24u, static_cast<uint32_t>(codes.size()), 25u, 8000u, 1u}) PutBe32(au, word);
  au.insert(au.end(), codes.begin(), codes.end());
  TempFile in("codec_g726", ""), out("codec_pcm", "");
  // sox tells the input format from the extension, so the file needs a name ending in .au.
  // TempFile does not know that name, hence the removal by hand below, done before the status is
  // looked at.
  const std::filesystem::path au_path = in.path.string() + ".au";
  if (!Spill(au_path, au.data(), au.size())) return {};
  const std::string command = "sox -q '" + au_path.string() + "' -t raw -e signed-integer -b 16 -L '" + out.str() + "'";
  const int status = Run(command);
  std::error_code ignored;
  std::filesystem::remove(au_path, ignored);
  if (status != 0) return {};
  const std::vector<uint8_t> raw = Slurp(out.path);
  std::vector<int16_t> pcm(raw.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  return pcm;
}

// `first` offsets the phase: a call with first = 320 continues a 320-sample block without a jump.
std::vector<int16_t> Sine(double hz, double amplitude, size_t samples, size_t first) {
  std::vector<int16_t> s(samples);
  for (size_t i = 0; i < samples; ++i)
    s[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(first + i) / 8000.0)));
  return s;
}

double SnrDb(const std::vector<int16_t> &want, const std::vector<int16_t> &got, size_t from, size_t to) {
  double signal = 0, noise = 0;
  for (size_t i = from; i < to && i < want.size() && i < got.size(); ++i) {
    const double d = static_cast<double>(got[i]) - want[i];
    signal += static_cast<double>(want[i]) * want[i];
    noise += d * d;
  }
  // Identical samples would divide by zero, so 200 dB stands for a perfect match; a range with no
  // samples in it gives 200 too. Otherwise, signal energy 100 times the noise gives 20 dB.
  if (noise == 0) return 200.0;
  return 10.0 * std::log10(signal / noise);
}

}  // namespace tavro::codec_test
