/*
 * Builds one video out of 2 to 16 recordings by stepping an output clock at a fixed rate and
 * asking each camera for its picture at that moment. Every input is surveyed first, because the
 * clip range, cell size and rate depend on all of them. Then, for each step, the cameras decode
 * forward, the cells are composed and labelled, the result is encoded and muxed, and the sound due
 * by the next step follows. Cameras and sound read forward only, so the clock given to them must
 * not go back. The byte ranges gathered on the way go into the result, from which the manifest
 * entry is built.
 */
#include "writer/mosaic_export.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "codec/video_decoder.h"
#include "platform/encode/container_muxer.h"
#include "platform/encode/h264_encoder.h"
#include "platform/encode/mosaic_filter.h"
#include "writer/audio_encoder.h"
#include "writer/h264_headers.h"
#include "writer/recording_scanner.h"
#include "writer/recording_survey.h"
#include "writer/sound_frames.h"
#include "writer/staged_output.h"

namespace tavro::writer {

namespace {

constexpr const char *kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                                  "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
// Microseconds per sound sample: 125 at 8000 Hz.
constexpr int64_t kSampleUs = 1000000 / kAudioSampleRate;

// Gives the first listed font that exists, or an empty path when none does; the error code
// overload keeps a failed lookup from throwing.
std::string FontFile() {
  for (const char *f : kFonts) {
    std::error_code ec;
    if (std::filesystem::exists(f, ec)) return f;
  }
  return {};
}

// One camera: its pictures decoded in order up to the output's clock.
struct Camera {
  std::string path;
  RecordingSurvey survey;
  std::unique_ptr<RecordingScanner> scan;
  CVideoDecoder decoder;
  size_t next = 0;  // survey index of the next picture to decode
  // Stays false until a picture has really been decoded, so a cell is not filled from an unset
  // buffer.
  bool have = false;
  int64_t clock_us = 0;  // of the picture decoded last
  uint64_t read_begin = 0, read_end = 0;  // the bytes read
  std::vector<uint8_t> yv12;
  platform::I420Picture picture;
  ~Camera() { decoder.Destroy(); }

  // Must run before the other methods: the survey gives the picture index they walk and the size
  // of the decode buffer.
  bool open(std::string &error) {
    if (!SurveyRecording(path, survey, error)) {
      error = path + ": " + error;
      return false;
    }
    scan = std::make_unique<RecordingScanner>(path);
    if (decoder.Create(kVideoCodecH264) != 0) {
      error = "cannot make an H.264 decoder";
      return false;
    }
    yv12.resize(static_cast<size_t>(survey.width) * survey.height * 3 / 2);
    return true;
  }

  // Starts decoding at the key frame at or before clock t.
  void seek(int64_t t) {
    // With pictures at 0, 40, 80 and 120 ms and key frames at 0 and 120, a clock of 100 ms first
    // finds the one at 80, then steps back to 0, since the later ones can't be decoded without
    // their key frame. A clock before the first picture gives index 0.
    size_t i = 0;
    while (i + 1 < survey.pictures.size() && survey.pictures[i + 1].clock_us <= t) ++i;
    while (i > 0 && !survey.pictures[i].key) --i;
    next = i;
    // An empty range for now; a camera that decodes nothing in the clip keeps it.
    read_begin = read_end = survey.pictures[i].pos;
  }

  // Decodes every picture up to clock t; false when reading failed.
  bool advance(int64_t t, std::string &error) {
    const auto &pictures = survey.pictures;
    ScannedFrame f;
    // The first call after seek runs from the key frame up to the clip's start; the pictures on
    // the way are decoded because later ones refer to them, but only the last is shown.
    while (next < pictures.size() && pictures[next].clock_us <= t) {
      bool found = false;
      // The scanner goes through all frames in the file, so sound and frames the survey left out
      // are passed over until the file position matches.
      while (scan->next(f, false))
        if (f.pos == pictures[next].pos) {
          found = true;
          break;
        }
      if (!found || !scan->read_payload(f)) {
        error = path + ": " + (scan->ok() ? "a picture could not be read again" : scan->error());
        return false;
      }
      read_end = std::max(read_end, pictures[next].end);
      const int w = survey.width, h = survey.height;
      // A picture that fails to decode is no error: the camera keeps its previous picture and
      // clock, and the walk goes on.
      if (decoder.Decode(f.payload.data(), static_cast<int32_t>(f.payload.size()), kPictureYV12, yv12.data(), w,
                         w, h) == 0 &&
          decoder.wrote_picture()) {
        picture.allocate(w, h);
        // YV12 holds the luma, then V, then U, each chroma plane a quarter of the luma: at
        // 1920x1080, 2073600 bytes and twice 518400. V is therefore copied before U.
        const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 4;
        std::memcpy(picture.y.data(), yv12.data(), luma);
        std::memcpy(picture.v.data(), yv12.data() + luma, chroma);
        std::memcpy(picture.u.data(), yv12.data() + luma + chroma, chroma);
        have = true;
        clock_us = pictures[next].clock_us;
      }
      ++next;
    }
    return true;
  }

  // The picture on screen at clock t, or null (before the first, after
  // the last one's end).
  const platform::I420Picture *at(int64_t t) const {
    // The pointer leads into this camera's own buffer, which the next advance may overwrite, so it
    // has to be used before then.
    return have && t >= survey.start_us() && t < survey.end_us() ? &picture : nullptr;
  }
};

// The sound of one camera, cut to the clip and written as it comes due.
struct SoundSource {
  std::unique_ptr<RecordingScanner> scan;
  CAudioDecoder voice;
  std::vector<uint8_t> pcm;
  bool done = false;
  // Starts out inverted, begin above end, so that min and max work from the first frame and an
  // unused source can be told apart.
  uint64_t read_begin = UINT64_MAX, read_end = 0;  // the sound frames used
  ~SoundSource() { voice.Release(); }

  // Writes the sound frames stamped before `until`; false when writing
  // failed.
  bool write_until(int64_t until, int64_t from, int64_t to, platform::ContainerMuxer &mux, uint32_t &frames) {
    // The scan starts at the beginning of the recording, not at the clip, and each call goes on
    // where the last one stopped.
    ScannedFrame f;
    while (!done) {
      if (!scan->next(f, false)) {
        done = true;
        break;
      }
      if (!IsAudioFrame(f.head) || f.head.nLength > kMaxAudioPayload || !ExportableSound(f.head)) continue;
      const int64_t a = FrameClockUs(f.head);
      if (a >= to) {
        done = true;
        break;
      }
      if (!scan->read_payload(f) || !DecodeSound(f, voice, pcm)) continue;
      // Two bytes per sample. The length is known only after decoding, so sound before the clip is
      // decoded too and then dropped.
      const size_t n = pcm.size() / 2;
      const int64_t end = a + static_cast<int64_t>(n) * kSampleUs;
      if (end <= from) continue;
      // Rounded up, so no sample from before the clip is kept: at 125 us a sample, a frame
      // starting 1001 us early loses 9 samples, one starting 1000 us early loses 8.
      const size_t begin = a < from ? static_cast<size_t>((from - a + kSampleUs - 1) / kSampleUs) : 0;
      const size_t stop = end > to ? static_cast<size_t>((to - a + kSampleUs - 1) / kSampleUs) : n;
      if (begin < stop) {
        const std::span<const uint8_t> kept(pcm.data() + 2 * begin, 2 * (stop - begin));
        if (!mux.write_audio(kept, a + static_cast<int64_t>(begin) * kSampleUs - from)) return false;
        ++frames;
        read_begin = std::min(read_begin, f.pos);
        read_end = std::max<uint64_t>(read_end, f.pos + kFrameHeadSize + f.head.nLength);
      }
      if (a >= until) break;  // written a little ahead: the muxer interleaves
    }
    return true;
  }
};

}  // namespace

bool ExportMosaic(const std::vector<std::string> &inputs, const std::string &output, const ExportOptions &options,
                  MosaicResult *result, std::string *error, const ExportProgress &progress) {
  MosaicResult r;
  // Hands out the result on failure as well, so the caller can read bad_range and whatever was
  // filled in by then.
  auto fail = [&](const std::string &what) {
    if (error) *error = what;
    if (result) *result = r;
    return false;
  };
  if (inputs.size() < 2 || inputs.size() > kMaxMosaicCameras) return fail("a mosaic takes 2 to 16 recordings");
  std::vector<std::unique_ptr<Camera>> cameras;
  int64_t start = INT64_MAX, end = INT64_MIN;
  int width = 0, height = 0;
  int fps = 0;
  for (const std::string &input : inputs) {
    std::error_code ec;
    // Checked before anything is written; an output that doesn't exist yet is not equivalent to
    // any input and passes.
    if (std::filesystem::equivalent(input, output, ec)) return fail("the output would overwrite " + input);
    auto c = std::make_unique<Camera>();
    c->path = input;
    std::string why;
    if (!c->open(why)) return fail(why);
    start = std::min(start, c->survey.start_us());
    end = std::max(end, c->survey.end_us());
    width = std::max(width, c->survey.width);
    height = std::max(height, c->survey.height);
    // Only whole-number rates count; when no camera has one, or the highest is above 60, 25 is
    // used.
    if (c->survey.frame_rate_den == 1) fps = std::max(fps, c->survey.frame_rate_num);
    // The camera is added to the list further down, so the list's size is still this camera's
    // index.
    if (r.sound_from < 0 && options.audio && c->survey.sound_frames) r.sound_from = static_cast<int>(cameras.size());
    cameras.push_back(std::move(c));
  }
  if (fps <= 0 || fps > 60) fps = 25;
  // 4:2:0 pictures halve both sides for chroma, so the cell is made even: 705 becomes 706.
  width += width % 2;
  height += height % 2;
  const int64_t from = options.from.given ? options.from.resolve(start) : start;
  const int64_t to = options.to.given ? options.to.resolve(start) : end;
  const std::string range = "the cameras' clock runs " + FormatClock(start) + " .. " + FormatClock(end);
  // The end is exclusive, so `to` may equal the cameras' end while `from` may not.
  if (from < start || from >= end || to <= from || to > end) {
    r.bad_range = true;
    return fail("--from " + FormatClock(from) + " --to " + FormatClock(to) + " does not fit: " + range);
  }
  // The smallest square that holds them all: 5 recordings take a 3x3 grid with four cells left
  // over.
  r.grid = inputs.size() <= 4 ? 2 : inputs.size() <= 9 ? 3 : 4;
  r.width = width * r.grid;
  r.height = height * r.grid;
  r.fps = fps;
  r.start_us = from;
  r.end_us = to;

  platform::MosaicConfig layout;
  layout.grid = r.grid;
  layout.cell_width = width;
  layout.cell_height = height;
  for (const auto &c : cameras) layout.input_sizes.emplace_back(c->survey.width, c->survey.height);
  layout.font_file = FontFile();
  platform::MosaicFilter mosaic;
  if (!mosaic.open(layout)) return fail(mosaic.error());
  platform::H264Encoder encoder;
  platform::H264EncoderConfig enc;
  enc.width = r.width;
  enc.height = r.height;
  enc.fps = fps;
  enc.gop = fps;
  enc.crf = 23;
  if (!encoder.open(enc)) return fail(encoder.error());
  for (auto &c : cameras) c->seek(from);

  SoundSource sound;
  // A scanner of its own, because the camera's one moves with the pictures and would skip past the
  // sound.
  if (r.sound_from >= 0) sound.scan = std::make_unique<RecordingScanner>(inputs[static_cast<size_t>(r.sound_from)]);
  StagedOutput staged(output);
  platform::ContainerMuxer mux;
  bool opened = false;
  const int64_t step_us = 1000000 / fps;
  const int64_t count = (to - from + step_us - 1) / step_us;
  std::vector<const platform::I420Picture *> cells(cameras.size());
  std::vector<std::string> labels(cameras.size());
  platform::I420Picture composed;
  platform::EncodedPicture encoded;
  std::string why;
  for (int64_t k = 0; k < count; ++k) {
    // Worked out from k each time instead of adding step_us, which is rounded down: at 30 fps
    // picture 30 falls on exactly 1000000 us, not 999990.
    const int64_t t = from + k * 1000000 / fps;
    for (size_t i = 0; i < cameras.size(); ++i) {
      if (!cameras[i]->advance(t, why)) return fail(why);
      cells[i] = cameras[i]->at(t);
      // The label is the shown picture's own clock, not the output's, so a camera with a gap shows
      // how old its picture is.
      labels[i] = cells[i] ? FormatClock(cameras[i]->clock_us) : "no picture at " + FormatClock(t);
    }
    if (!mosaic.compose(cells, labels, composed)) return fail(mosaic.error());
    if (!encoder.encode(composed, encoded)) return fail(encoder.error());
    // The container needs the SPS and PPS, which come with the first encoded picture, so it can't
    // be opened earlier.
    if (!opened) {
      platform::ContainerConfig config;
      config.format = options.format;
      config.width = r.width;
      config.height = r.height;
      config.video_headers = ParameterSets(encoded.data);
      config.frame_rate_num = fps;
      config.frame_rate_den = 1;
      if (r.sound_from >= 0) config.sound_rate = kAudioSampleRate;
      config.sound = options.matroska_sound;
      config.aac_bit_rate = options.aac_bit_rate;
      config.creation_second = from / 1000000;
      config.creation_microsecond = static_cast<uint32_t>(from % 1000000);
      // One per picture, plus twice the AAC packets of 1024 samples, plus 64: 10 s at 25 fps and
      // 8000 Hz gives 250 + 2 * 78 + 64 = 470.
      config.expected_samples =
          static_cast<uint64_t>(count) + static_cast<uint64_t>(to - from) * kAudioSampleRate / 1000000 / 1024 * 2 + 64;
      if (!mux.open(staged.temp_path(), config)) return fail(mux.error());
      opened = true;
    }
    const int64_t stamp = t - from;
    // The last picture is cut at the clip's end: in a 100 ms clip at 25 fps the third starts at 80
    // ms and lasts 20.
    const int64_t next = std::min<int64_t>(from + (k + 1) * 1000000 / fps, to) - from;
    if (!mux.write_video(encoded.data, stamp, encoded.key, next - stamp)) return fail(mux.error());
    ++r.pictures;
    if (r.sound_from >= 0 && !sound.write_until(t + step_us, from, to, mux, r.audio_frames)) return fail(mux.error());
    if (progress) progress(static_cast<uint64_t>(k + 1), static_cast<uint64_t>(count));
  }
  // The container has to be finished before the staged file is committed as the output.
  if (!mux.close()) return fail(mux.error());
  if (!staged.commit(why)) return fail(why);
  for (size_t i = 0; i < cameras.size(); ++i) {
    std::pair<uint64_t, uint64_t> range{cameras[i]->read_begin, cameras[i]->read_end};
    // The sound may reach beyond the pictures read from the same recording, so that range is
    // widened to cover both.
    if (static_cast<int>(i) == r.sound_from && sound.read_end > sound.read_begin) {
      range.first = std::min(range.first, sound.read_begin);
      range.second = std::max(range.second, sound.read_end);
    }
    r.source_ranges.push_back(range);
  }
  if (result) *result = r;
  return true;
}

// Takes the inputs in the order given to ExportMosaic, as ranges are matched by index. The first
// recording supplies the whole entry and each later one adds only its source; on failure the entry
// may be partly filled.
bool DescribeMosaic(const std::vector<std::string> &inputs, const std::string &output, const MosaicResult &result,
                    ManifestEntry &entry, std::string &error) {
  ExportResult one;
  one.zero_us = result.start_us;
  one.end_us = result.end_us;
  for (size_t i = 0; i < inputs.size() && i < result.source_ranges.size(); ++i) {
    one.source_begin = result.source_ranges[i].first;
    one.source_end = result.source_ranges[i].second;
    ManifestEntry part;
    if (!DescribeExport(inputs[i], output, one, part, error)) return false;
    if (i == 0) {
      entry = part;
    } else {
      entry.sources.push_back(part.sources.front());
    }
  }
  return true;
}

}  // namespace tavro::writer
