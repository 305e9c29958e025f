#include "writer/recording_export.h"

#include <algorithm>
#include <filesystem>
#include <span>

#include "writer/audio_encoder.h"
#include "writer/clip_range.h"
#include "writer/exact_start.h"
#include "writer/h264_headers.h"
#include "writer/recording_scanner.h"
#include "writer/recording_survey.h"
#include "writer/sound_frames.h"
#include "writer/staged_output.h"

namespace tavro::writer {

namespace {

constexpr int64_t kSampleUs = 1000000 / kAudioSampleRate;

bool SameFile(const std::string &a, const std::string &b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

// Samples of a sound frame at clock a that fall in [from, to): the first
// one kept and one past the last.
void SoundCut(int64_t a, size_t samples, int64_t from, int64_t to, size_t &keep_begin, size_t &keep_end) {
  const auto index = [&](int64_t clock) {
    if (clock <= a) return size_t{0};
    return std::min(samples, static_cast<size_t>((clock - a + kSampleUs - 1) / kSampleUs));
  };
  keep_begin = index(from);
  keep_end = index(to);
}

// Everything the second pass keeps between frames.
struct Writing {
  const RecordingSurvey &survey;
  const ClipRange &clip;
  const ExportOptions &options;
  platform::ContainerMuxer &mux;
  ExportResult &r;
  // The clock at the file's time 0: the first shown picture in MP4, whose
  // edit list hides the pictures before it; the clip's key frame in
  // Matroska, which has no edit list and shows them.
  int64_t zero_us = 0;
  size_t next_picture = 0;   // survey index of the next picture in the file
  int64_t last_audio_us = INT64_MIN;
  CAudioDecoder voice;
  std::vector<uint8_t> pcm;

  Writing(const RecordingSurvey &s, const ClipRange &c, const ExportOptions &o, platform::ContainerMuxer &m,
          ExportResult &res)
      : survey(s), clip(c), options(o), mux(m), r(res) {}
  ~Writing() { voice.Release(); }

  bool video(std::span<const uint8_t> payload, size_t index, bool key) {
    const SurveyedPicture &p = survey.pictures[index];
    const int64_t stamp = p.clock_us - zero_us;
    const int64_t until = index + 1 < clip.end ? survey.pictures[index + 1].clock_us : clip.end_us;
    const int64_t duration = std::max<int64_t>(until - p.clock_us, 1000);
    if (!mux.write_video(payload, stamp, key, duration)) return false;
    if (options.clock_track && index >= clip.first && !mux.write_text(FormatClock(p.clock_us), stamp, duration))
      return false;
    ++r.video_frames;
    if (p.restamped) ++r.restamped_frames;
    r.source_end = std::max(r.source_end, p.end);
    return true;
  }

  // False only when writing failed; sound that is not kept is counted.
  bool audio(const ScannedFrame &f) {
    if (!r.audio_track || !ExportableSound(f.head) || !DecodeSound(f, voice, pcm)) {
      ++r.skipped_frames;
      return true;
    }
    int64_t a = FrameClockUs(f.head);
    if (a <= last_audio_us) {  // the clock went back: keep the sound in order
      a = last_audio_us + 1000;
      ++r.restamped_frames;
    }
    size_t begin, end;
    SoundCut(a, pcm.size() / 2, zero_us, clip.end_us, begin, end);
    if (begin >= end) {
      ++r.skipped_frames;
      return true;
    }
    last_audio_us = a;
    const std::span<const uint8_t> kept(pcm.data() + 2 * begin, 2 * (end - begin));
    if (!mux.write_audio(kept, a + static_cast<int64_t>(begin) * kSampleUs - zero_us)) return false;
    ++r.audio_frames;
    r.source_end = std::max<uint64_t>(r.source_end, f.pos + kFrameHeadSize + f.head.nLength);
    return true;
  }
};

}  // namespace

bool ExportRecording(const std::string &input, const std::string &output, const ExportOptions &options,
                     ExportResult *result, std::string *error, const ExportProgress &progress) {
  ExportResult r;
  auto fail = [&](const std::string &what) {
    if (error) *error = what;
    if (result) *result = r;
    return false;
  };
  if (SameFile(input, output)) return fail("the output would overwrite the recording");
  RecordingSurvey survey;
  std::string why;
  if (!SurveyRecording(input, survey, why)) return fail(why);
  r.recording_start_us = survey.start_us();
  r.recording_end_us = survey.end_us();
  ClipRange clip;
  const std::string bad = ChooseClip(survey, options.from, options.to, clip);
  if (!bad.empty()) {
    r.bad_range = true;
    return fail(bad);
  }
  const std::vector<SurveyedPicture> &pictures = survey.pictures;
  r.width = survey.width;
  r.height = survey.height;
  r.frame_rate_num = survey.frame_rate_num;
  r.frame_rate_den = survey.frame_rate_den;
  r.key_frame_num = pictures[clip.key].frame_num;
  r.first_frame_num = pictures[clip.first].frame_num;
  r.last_frame_num = pictures[clip.end - 1].frame_num;
  r.key_us = pictures[clip.key].clock_us;
  r.start_us = clip.start_us;
  r.last_us = pictures[clip.end - 1].clock_us;
  r.end_us = clip.end_us;
  r.source_begin = r.source_end = pictures[clip.key].pos;  // the decoder reads from the key frame on

  RecordingScanner scan(input);
  if (!scan.ok()) return fail(scan.error());
  StagedOutput staged(output);
  platform::ContainerMuxer mux;
  Writing w(survey, clip, options, mux, r);
  // --exact: the pictures from the start picture to the next key frame
  // are encoded again, so the file begins on the start picture.
  std::vector<platform::EncodedPicture> exact;
  size_t write_from = clip.key, exact_until = clip.key;
  if (options.exact && clip.first != clip.key) {
    exact_until = NextKeyFrame(survey, clip.first, clip.end);
    if (!EncodeExactStart(input, survey, clip.key, clip.first, exact_until, exact, why)) return fail(why);
    write_from = clip.first;
    r.key_frame_num = r.first_frame_num;
    r.key_us = clip.start_us;
    r.reencoded_frames = static_cast<uint32_t>(exact.size());
  }
  w.zero_us = r.zero_us = options.format == platform::ContainerFormat::Mp4 || !exact.empty() ? clip.start_us : r.key_us;
  bool opened = false;
  // The frames of the clip lie between its key frame and a little after
  // its last picture (a recorder writes the sound of a moment next to its
  // pictures).
  const uint64_t stop_after = clip.end < pictures.size() ? pictures[clip.end].end : survey.file_size;
  ScannedFrame f;
  while (scan.next(f, false)) {
    if (progress) progress(f.pos + kFrameHeadSize + f.head.nLength, scan.file_size());
    const bool is_picture = !IsAudioFrame(f.head) && w.next_picture < pictures.size() &&
                            pictures[w.next_picture].pos == f.pos;
    const size_t index = is_picture ? w.next_picture++ : 0;
    if (f.pos < pictures[clip.key].pos) {
      // Frames before the clip are not its business; before the first key
      // frame of the file, they are frames no player could show.
      if (clip.key == 0) ++r.skipped_frames;
      continue;
    }
    if (is_picture && index >= clip.end) {
      if (f.pos >= stop_after) break;
      continue;
    }
    if (is_picture && index < write_from) continue;  // replaced by the encoded start
    if (!opened && !is_picture) continue;             // sound from before the first picture
    if (!is_picture && (IsVideoFrame(f.head) || f.head.nLength > kMaxAudioPayload)) {
      ++r.skipped_frames;  // too long to play
      continue;
    }
    if (!is_picture && f.pos >= stop_after) break;
    const bool encoded = is_picture && index < exact_until;
    if (!encoded && !scan.read_payload(f)) return fail(scan.error());
    if (!opened) {
      // The first frame here is the clip's key frame.
      platform::ContainerConfig config;
      config.format = options.format;
      config.width = r.width;
      config.height = r.height;
      config.video_headers = ParameterSets(encoded ? exact.front().data : f.payload);
      config.frame_rate_num = survey.frame_rate_num;
      config.frame_rate_den = survey.frame_rate_den;
      if (options.audio && survey.sound_frames) config.sound_rate = kAudioSampleRate;
      config.sound = options.matroska_sound;
      config.aac_bit_rate = options.aac_bit_rate;
      config.creation_second = w.zero_us / 1000000;
      config.creation_microsecond = static_cast<uint32_t>(w.zero_us % 1000000);
      config.text_track = options.clock_track;
      // Pictures (and their clock cues), and AAC packets of 1024 samples
      // over the clip's span, with a margin for the silence put into gaps.
      const uint64_t pictures_in_clip = clip.end - write_from;
      const uint64_t span_us = static_cast<uint64_t>(clip.end_us - w.zero_us);
      config.expected_samples = 2 * pictures_in_clip + span_us * kAudioSampleRate / 1000000 / 1024 * 2 + 64;
      if (!mux.open(staged.temp_path(), config)) return fail(mux.error());
      opened = true;
      r.audio_track = mux.has_audio();
    }
    const bool written = !is_picture ? w.audio(f)
                         : encoded  ? w.video(exact[index - clip.first].data, index, exact[index - clip.first].key)
                                    : w.video(f.payload, index, survey.pictures[index].key);
    if (!written) return fail(mux.error());
  }
  if (!scan.ok()) return fail(scan.error());
  if (!mux.close()) return fail(mux.error());
  if (!staged.commit(why)) return fail(why);
  // What the walk stopped at matters only when the clip reaches it.
  if (!survey.stopped.empty() && clip.end == pictures.size()) r.stopped = survey.stopped;
  if (progress) progress(scan.file_size(), scan.file_size());
  if (result) *result = r;
  return true;
}

}  // namespace tavro::writer
