// The level and the time of a recording of sound only, as it plays in a
// window. The library shows no picture for such a recording and its
// position exports follow pictures, so a second port opens the same file
// in decode-callback mode with its sound on: it hands the decoded sound to
// the player (none of it is heard), which keeps its loudness every 40 ms.
// The time is the player's own clock of the playing (paused time left
// out), up to the sound's length; the level is the loudness at that time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tavro::play {

class SoundMeter {
 public:
  ~SoundMeter() { Stop(); }

  // Opens the recording on `helper_port` and starts it; false when the
  // port does not open or play. now_ns starts the clock.
  bool Start(uint32_t helper_port, const std::string &path, int64_t now_ns);
  void Stop();

  // The sound's turn on again after the player changed whose sound plays
  // (PlaySound ends every other port's).
  void KeepSoundOn() const;

  void Pause(bool paused, int64_t now_ns);
  uint32_t PlayedMs(int64_t now_ns) const;
  // 0..1: the loudest sample around the time played, of full scale.
  double Level(int64_t now_ns) const;
  // The whole sound was handed out and the time reached its end.
  bool Ended(int64_t now_ns) const;

  // Called by the decode callback.
  void OnSound(const uint8_t *pcm, int32_t size, int64_t now_ns);

 private:
  static constexpr uint64_t kChunkSamples = 320;  // 40 ms at 8 kHz

  uint32_t port_ = 0;
  bool running_ = false;
  int64_t started_ns_ = 0, paused_at_ns_ = 0, paused_total_ns_ = 0;
  mutable std::mutex lock_;
  std::vector<uint16_t> peaks_;  // under lock_: one a chunk
  uint64_t samples_ = 0;         // under lock_
  std::atomic<int64_t> last_ns_{0};
};

// "level [#########.......]": a level as text for the display.
std::string LevelText(double level);

}  // namespace tavro::play
