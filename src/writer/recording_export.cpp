#include "writer/recording_export.h"

#include <filesystem>

#include "codec/audio_decoder.h"
#include "platform/voicedec.h"
#include "writer/audio_encoder.h"
#include "writer/h264_headers.h"
#include "writer/recording_scanner.h"

namespace tavro::writer {

namespace {

// Sound the export can carry: raw PCM, or a coding the voice decoder knows.
bool ExportableSound(const FrameHead &h) {
  const int8_t code = AudioCodecCode(h);
  return code == kAudioPcm || CAudioDecoder::LibraryCodec(code) != platform::kVoiceSilence;
}

// The frame's sound as 16-bit PCM: PCM as it is, the rest decoded. False
// for a frame that gives none.
bool DecodeSound(const ScannedFrame &f, CAudioDecoder &decoder, std::vector<uint8_t> &pcm) {
  const int8_t code = AudioCodecCode(f.head);
  if (code == kAudioPcm) {
    if (f.payload.size() % 2) return false;
    pcm = f.payload;
    return true;
  }
  // The voice decoder takes its 4-byte frame header in front of the payload.
  std::vector<uint8_t> frame(platform::kVoiceFrameHeaderBytes, 0);
  frame.insert(frame.end(), f.payload.begin(), f.payload.end());
  decoder.ResetIfChanged(code);
  int16_t samples[platform::kVoiceFrameSamples];
  int16_t length = static_cast<int16_t>(f.payload.size());
  if (decoder.Decode(frame.data(), samples, &length) < 0) return false;
  pcm.resize(sizeof samples);
  for (int i = 0; i < platform::kVoiceFrameSamples; ++i) {
    pcm[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) & 0xFF);
    pcm[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
  }
  return true;
}

// What the first, header-only pass learns.
struct Survey {
  bool have_key = false;
  FrameHead first_key{};
  uint64_t sound_after_key = 0;
};

bool SurveyRecording(const std::string &input, Survey &survey, std::string &error) {
  RecordingScanner scan(input);
  ScannedFrame f;
  while (scan.next(f, false)) {
    if (!survey.have_key && IsKeyFrame(f.head) && f.head.nLength <= kMaxVideoPayload) {
      survey.have_key = true;
      survey.first_key = f.head;
    } else if (survey.have_key && IsAudioFrame(f.head) && ExportableSound(f.head)) {
      ++survey.sound_after_key;
    }
  }
  if (!scan.ok()) {
    error = scan.error();
    return false;
  }
  if (!survey.have_key) {
    error = input + " holds no key frame";
    return false;
  }
  if (survey.first_key.wWidth == 0 || survey.first_key.wHeight == 0) {
    error = "the first key frame carries no picture size";
    return false;
  }
  return true;
}

// Milliseconds from the first key frame; negative when the frame is stamped
// before it (the difference wraps past half the range).
int64_t StampFromKey(const FrameHead &h, const FrameHead &key) {
  return static_cast<int32_t>(FrameTimeDiff(h, key));
}

// Keeps a track's stamps strictly increasing from 0 (last starts at -1).
int64_t Monotonic(int64_t ms, int64_t &last, uint32_t &restamped) {
  if (ms <= last) {
    ms = last + 1;
    ++restamped;
  }
  last = ms;
  return ms;
}

// The video frame waiting for the next one, which tells its duration.
struct PendingVideo {
  bool have = false;
  std::vector<uint8_t> payload;
  int64_t ms = 0;
  bool key = false;
};

bool SameFile(const std::string &a, const std::string &b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

}  // namespace

bool ExportRecording(const std::string &input, const std::string &output, const ExportOptions &options,
                     ExportResult *result, std::string *error, const ExportProgress &progress) {
  ExportResult r;
  std::string why;
  auto fail = [&](const std::string &what) {
    if (error) *error = what;
    if (result) *result = r;
    return false;
  };
  if (SameFile(input, output)) return fail("the output would overwrite the recording");
  Survey survey;
  if (!SurveyRecording(input, survey, why)) return fail(why);

  RecordingScanner scan(input);
  if (!scan.ok()) return fail(scan.error());
  platform::ContainerMuxer mux;
  bool opened = false;
  int64_t last_video = -1, last_audio = -1;
  PendingVideo pending;
  CAudioDecoder voice;
  // The decoder's state is released explicitly, on every way out.
  struct ReleaseVoice {
    CAudioDecoder &decoder;
    ~ReleaseVoice() { decoder.Release(); }
  } release_voice{voice};
  std::vector<uint8_t> pcm;
  int64_t last_duration = 40;  // the last frame lasts as long as the one before
  ScannedFrame f;
  // Whatever the output held is being replaced anyway; a half-written file
  // must not stay behind.
  auto abandon = [&](const std::string &what) {
    mux.close();
    std::error_code ignored;
    if (std::filesystem::is_regular_file(output, ignored)) std::filesystem::remove(output, ignored);
    return fail(what);
  };
  while (scan.next(f, false)) {
    if (progress) progress(f.pos + kFrameHeadSize + f.head.nLength, scan.file_size());
    // Payloads no player takes are not copied (nor held in memory).
    const uint32_t limit = IsAudioFrame(f.head) ? kMaxAudioPayload : kMaxVideoPayload;
    if (f.head.nLength > limit) {
      ++r.skipped_frames;
      continue;
    }
    if (!scan.read_payload(f)) return abandon(scan.error());
    if (!opened) {
      if (!IsKeyFrame(f.head)) {
        ++r.skipped_frames;
        continue;
      }
      platform::ContainerConfig config;
      config.format = options.format;
      config.width = r.width = f.head.wWidth;
      config.height = r.height = f.head.wHeight;
      config.video_headers = ParameterSets(f.payload);
      if (options.audio && survey.sound_after_key) config.pcm_rate = kAudioSampleRate;
      if (!mux.open(output, config)) return abandon(mux.error());
      opened = true;
      r.audio_track = mux.has_audio();
    }
    const int64_t ms = StampFromKey(f.head, survey.first_key);
    if (IsAudioFrame(f.head)) {
      if (!r.audio_track || !ExportableSound(f.head) || !DecodeSound(f, voice, pcm)) {
        ++r.skipped_frames;
        continue;
      }
      if (!mux.write_audio(pcm, Monotonic(ms, last_audio, r.restamped_frames))) return abandon(mux.error());
      ++r.audio_frames;
      continue;
    }
    // Every video frame after the first key frame is kept, whatever its
    // stamp: the frames after it may refer to it.
    const int64_t stamp = Monotonic(ms, last_video, r.restamped_frames);
    if (pending.have) {
      last_duration = stamp - pending.ms;
      if (!mux.write_video(pending.payload, pending.ms, pending.key, last_duration)) return abandon(mux.error());
      ++r.video_frames;
    }
    pending.have = true;
    pending.payload.swap(f.payload);
    pending.ms = stamp;
    pending.key = IsKeyFrame(f.head);
  }
  if (!scan.ok()) return abandon(scan.error());
  if (pending.have) {
    if (!mux.write_video(pending.payload, pending.ms, pending.key, last_duration)) return abandon(mux.error());
    ++r.video_frames;
  }
  if (!mux.close()) return abandon(mux.error());
  if (result) *result = r;
  return true;
}

}  // namespace tavro::writer
