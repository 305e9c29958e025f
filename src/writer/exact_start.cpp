/*
 * Re-encodes a short run of H.264 pictures in one pass over the recording. Decoding has to begin
 * at a key frame, so the pictures from key on go through the decoder in order, and those from
 * first on are also converted to I420 and encoded. The survey supplies the picture size, the frame
 * rate and each picture's file position.
 */
#include "writer/exact_start.h"

#include <cstring>

#include "codec/video_decoder.h"
#include "writer/recording_scanner.h"

namespace tavro::writer {

namespace {

// Near the copied pictures' look: they are the clip's first moments, the
// ones an operator looks at hardest.
constexpr int kExactCrf = 18;

// A YV12 picture (Y, V, U; chroma pitch half the luma's) as I420.
void Yv12ToI420(const std::vector<uint8_t> &yv12, int w, int h, platform::I420Picture &out) {
  // The planes lie back to back with V before U. For 4x2 the luma takes 8 bytes, V starts at byte
  // 8 and U at byte 10. Width and height must be even, or the halved chroma sizes would not fit.
  out.allocate(w, h);
  const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(w / 2) * (h / 2);
  std::memcpy(out.y.data(), yv12.data(), luma);
  std::memcpy(out.v.data(), yv12.data() + luma, chroma);
  std::memcpy(out.u.data(), yv12.data() + luma + chroma, chroma);
}

}  // namespace

size_t NextKeyFrame(const RecordingSurvey &survey, size_t first, size_t end) {
  for (size_t i = first + 1; i < end; ++i)
    if (survey.pictures[i].key) return i;
  return end;
}

bool EncodeExactStart(const std::string &input, const RecordingSurvey &survey, size_t key, size_t first,
                      size_t until, std::vector<platform::EncodedPicture> &out, std::string &error) {
  out.clear();
  const int w = survey.width, h = survey.height;
  if (w % 2 || h % 2) {
    error = "--exact needs an even picture size";
    return false;
  }
  CVideoDecoder decoder;
  // Destroys the decoder on every return below.
  struct Release {
    CVideoDecoder &d;
    ~Release() { d.Destroy(); }
  } release{decoder};
  if (decoder.Create(kVideoCodecH264) != 0) {
    error = "cannot make an H.264 decoder";
    return false;
  }
  platform::H264Encoder encoder;
  platform::H264EncoderConfig config;
  config.width = w;
  config.height = h;
  config.fps = survey.frame_rate_num > 0 && survey.frame_rate_den == 1 ? survey.frame_rate_num : 25;
  // With first 10 and until 14 the interval is 5 for 4 pictures, so a second key frame does not
  // fall due.
  config.gop = static_cast<int>(until - first) + 1;  // one key frame: the first
  config.crf = kExactCrf;
  if (!encoder.open(config)) {
    error = encoder.error();
    return false;
  }
  std::vector<uint8_t> yv12(static_cast<size_t>(w) * h * 3 / 2);
  platform::I420Picture picture;
  RecordingScanner scan(input);
  ScannedFrame f;
  size_t index = key;
  while (index < until && scan.next(f, false)) {
    // Matching by file position skips other frames and keeps the decoder in step with index.
    if (f.pos != survey.pictures[index].pos) continue;
    if (!scan.read_payload(f)) break;
    if (decoder.Decode(f.payload.data(), static_cast<int32_t>(f.payload.size()), kPictureYV12, yv12.data(), w, w,
                       h) != 0 ||
        !decoder.wrote_picture()) {
      error = "--exact: picture #" + std::to_string(survey.pictures[index].frame_num) + " does not decode";
      return false;
    }
    if (index >= first) {
      Yv12ToI420(yv12, w, h, picture);
      platform::EncodedPicture encoded;
      if (!encoder.encode(picture, encoded)) {
        error = encoder.error();
        return false;
      }
      out.push_back(std::move(encoded));
    }
    ++index;
  }
  if (!scan.ok()) {
    error = scan.error();
    return false;
  }
  // The scan can also end early without an error; the count tells.
  if (out.size() != until - first) {
    error = "--exact: the recording ends before the clip's first pictures";
    return false;
  }
  return true;
}

}  // namespace tavro::writer
