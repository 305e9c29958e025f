// Pushes a recording, or whatever arrives on standard input, into a port's
// live-stream input in network-sized pieces. The port's source buffer sets
// the pace: a piece it refuses (full) is offered again once the low-water
// callback says the play thread has taken frames, so a file plays at its
// own speed and nothing is pushed twice.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tavro_mp4play.h"

namespace tavro::play {

class StreamFeeder {
 public:
  static constexpr uint32_t kPieceBytes = 1400;  // about one network packet
  // Shorter blocks are ignored by the library (a frame header is 36 bytes).
  static constexpr uint32_t kMinPieceBytes = sizeof(TavroFrameHead);

  StreamFeeder(uint32_t port, int fd) : port_(port), fd_(fd) {}
  ~StreamFeeder() { Stop(); }
  StreamFeeder(const StreamFeeder &) = delete;
  StreamFeeder &operator=(const StreamFeeder &) = delete;

  // Reads the 28-byte system header, opens the port's stream with it and,
  // when record is not empty, starts recording. False with error set.
  bool Open(const std::string &record, std::string &error);

  void Start();
  // Ends the feeding thread (bounded: every wait in it is).
  void Stop();

  // The input has ended and the port has taken every queued frame.
  bool finished() const { return finished_.load(); }
  uint64_t bytes_pushed() const { return pushed_.load(); }

 private:
  void Run();
  bool Push(const uint8_t *piece, uint32_t size);
  void WaitForRoom();
  void WaitUntilTaken();
  void Wake();
  friend struct FeederCallback;

  uint32_t port_;
  int fd_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, finished_{false};
  std::atomic<uint64_t> pushed_{0};
  std::mutex lock_;
  std::condition_variable room_;
  bool low_ = false;  // under lock_: the low-water callback fired
};

}  // namespace tavro::play
