/*
 * Measures a sound-only recording through a helper port. Start opens and plays the file there; the
 * decode callback finds the meter by port and passes samples to OnSound, which stores one peak per
 * chunk. PlayedMs derives the time from the caller's clock, and Level and Ended build on it. Peaks
 * and sample count are shared with the decoding thread under lock_. Callers must pass times from
 * the steady clock, since they are compared with the callback's own stamps.
 */
#include "sound_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tavro_mp4play.h"

namespace tavro::play {

namespace {

// The helper hands out sound frames every 20 to 40 ms; this long without
// one, it has handed out the whole recording.
constexpr int64_t kDoneAfterNs = 1000000000;

SoundMeter *g_meters[64] = {};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TAVRO_CALL Decoded(int32_t port, const uint8_t *data, int32_t size, const TavroDecFrameInfo *info,
                        int32_t, int32_t) {
  if (port < 0 || port > 63 || !info || info->nType != TAVRO_DECTYPE_AUDIO) return;
  if (SoundMeter *m = g_meters[port]) m->OnSound(data, size, NowNs());
}

}  // namespace

bool SoundMeter::Start(uint32_t helper_port, const std::string &path, int64_t now_ns) {
  // The meter enters the table before the port opens, so no early sound is lost; each failure
  // below takes it out again.
  port_ = helper_port & 63;
  g_meters[port_] = this;
  if (!TAVRO_MP4Play_OpenFile(port_, path.c_str())) {
    g_meters[port_] = nullptr;
    return false;
  }
  TAVRO_MP4Play_SetDecCallBack(port_, Decoded);
  if (!TAVRO_MP4Play_Play(port_, 0)) {
    TAVRO_MP4Play_CloseFile(port_);
    g_meters[port_] = nullptr;
    return false;
  }
  running_ = true;
  started_ns_ = now_ns;
  // Must follow running_, which KeepSoundOn checks.
  KeepSoundOn();
  return true;
}

void SoundMeter::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (!running_) return;
  running_ = false;
  TAVRO_MP4Play_StopSoundShare(port_);
  TAVRO_MP4Play_Stop(port_);  // waits for the threads that call OnSound
  TAVRO_MP4Play_CloseFile(port_);
  g_meters[port_] = nullptr;
}

void SoundMeter::KeepSoundOn() const {
  if (running_) TAVRO_MP4Play_PlaySoundShare(port_);
}

void SoundMeter::Pause(bool paused, int64_t now_ns) {
  // A nonzero paused_at_ns_ is itself the paused state, so repeated calls change nothing. A pause
  // from 5 s to 8 s adds 3 s to the total.
  if (paused && !paused_at_ns_) {
    paused_at_ns_ = now_ns;
  } else if (!paused && paused_at_ns_) {
    paused_total_ns_ += now_ns - paused_at_ns_;
    paused_at_ns_ = 0;
  }
}

uint32_t SoundMeter::PlayedMs(int64_t now_ns) const {
  const int64_t until = paused_at_ns_ ? paused_at_ns_ : now_ns;
  const int64_t played = std::max<int64_t>(0, (until - started_ns_ - paused_total_ns_) / 1000000);
  std::lock_guard<std::mutex> hold(lock_);
  // Eight samples make a millisecond at 8 kHz.
  const int64_t length = static_cast<int64_t>(samples_ / 8);
  // Before the helper has handed out the whole sound its length is not
  // known, and the time is not held back by it.
  const bool done = last_ns_.load() && now_ns - last_ns_.load() > kDoneAfterNs;
  return static_cast<uint32_t>(done ? std::min(played, length) : played);
}

double SoundMeter::Level(int64_t now_ns) const {
  // At 1000 ms this is 8000 / 320, chunk 25. PlayedMs takes lock_ itself and the mutex is not
  // recursive, so it has to be called before the lock below.
  const uint64_t chunk = uint64_t{PlayedMs(now_ns)} * 8 / kChunkSamples;
  std::lock_guard<std::mutex> hold(lock_);
  return chunk < peaks_.size() ? peaks_[chunk] / 32768.0 : 0;
}

bool SoundMeter::Ended(int64_t now_ns) const {
  const int64_t last = last_ns_.load();
  if (!last || now_ns - last <= kDoneAfterNs) return false;
  uint64_t samples;
  {
    // Released again before PlayedMs locks it.
    std::lock_guard<std::mutex> hold(lock_);
    samples = samples_;
  }
  return PlayedMs(now_ns) >= samples / 8;
}

void SoundMeter::OnSound(const uint8_t *pcm, int32_t size, int64_t now_ns) {
  std::lock_guard<std::mutex> hold(lock_);
  // Samples are 16 bits wide; an odd last byte is dropped.
  for (int32_t i = 0; pcm && i + 1 < size; i += 2, ++samples_) {
    int16_t sample;
    std::memcpy(&sample, pcm + i, 2);
    const size_t chunk = static_cast<size_t>(samples_ / kChunkSamples);
    if (chunk >= peaks_.size()) peaks_.resize(chunk + 1, 0);
    // Widened first, because the absolute value of -32768 does not fit 16 signed bits; 32768 fits
    // the unsigned peak.
    peaks_[chunk] = std::max<uint16_t>(peaks_[chunk], static_cast<uint16_t>(std::abs(int32_t{sample})));
  }
  last_ns_ = now_ns;
}

std::string LevelText(double level) {
  constexpr int kWidth = 20;
  // In decibels from -48 to 0, as a meter reads.
  const double db = level > 0 ? 20 * std::log10(level) : -96;
  // Level 0.5 is about -6 dB, so 42 / 48 * 20 rounds to 17 marks. Silence stands in as -96 dB and
  // clamps to none.
  const int filled = std::clamp(static_cast<int>(std::lround((db + 48) / 48 * kWidth)), 0, kWidth);
  return "level [" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "]";
}

}  // namespace tavro::play
