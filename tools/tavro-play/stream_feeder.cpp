#include "stream_feeder.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tavro_mp4play.h"

namespace tavro::play {

struct FeederCallback {
  // The play thread took frames and the buffer is at or below the low-water
  // mark: the feeder may offer its piece again.
  static void TAVRO_CALL Low(int32_t, uint32_t, TAVRO_USER user, TAVRO_USER) {
    reinterpret_cast<StreamFeeder *>(user)->Wake();
  }
};

namespace {

// Reads up to size bytes, and at least at_least of them unless the input
// ends first, waiting for a pipe or a socket in slices so that stop is
// seen; the count read, 0 at the end of the input, -1 on an error.
ssize_t ReadSome(int fd, uint8_t *buf, size_t size, size_t at_least, const std::atomic<bool> &stop) {
  size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (stop.load()) return 0;
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    const ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return got ? static_cast<ssize_t>(got) : -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got >= at_least) break;
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

bool StreamFeeder::Open(const std::string &record, std::string &error) {
  TavroSysHead head{};
  const ssize_t got = ReadSome(fd_, reinterpret_cast<uint8_t *>(&head), sizeof head, sizeof head, stop_);
  if (got != static_cast<ssize_t>(sizeof head)) {
    error = got < 0 ? std::strerror(errno) : "the stream ends before its 28-byte system header";
    return false;
  }
  if (!TAVRO_MP4Play_OpenStream(port_, &head, sizeof head, 500000)) {
    error = "not a stream of recorder frames (no system header at its start)";
    return false;
  }
  if (!record.empty() && !TAVRO_MP4Play_StartRecord(port_, record.c_str())) {
    error = "cannot write the recording " + record;
    TAVRO_MP4Play_CloseStream(port_);
    return false;
  }
  TAVRO_MP4Play_SetSourceBufCallBack(port_, 500000, FeederCallback::Low,
                                     reinterpret_cast<TAVRO_USER>(this), 0);
  return true;
}

void StreamFeeder::Start() { thread_ = std::thread([this] { Run(); }); }

void StreamFeeder::Stop() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
}

void StreamFeeder::Wake() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    low_ = true;
  }
  room_.notify_all();
}

// The buffer refused the piece: wait for the low-water callback, or a
// while at most (the callback fires once per arming, and the play thread
// may be paused), then arm it again.
void StreamFeeder::WaitForRoom() {
  std::unique_lock<std::mutex> hold(lock_);
  room_.wait_for(hold, std::chrono::milliseconds(100), [this] { return low_ || stop_.load(); });
  low_ = false;
  hold.unlock();
  TAVRO_MP4Play_ResetSourceBufFlag(port_);
}

bool StreamFeeder::Push(const uint8_t *piece, uint32_t size) {
  while (!stop_.load()) {
    if (TAVRO_MP4Play_InputData(port_, piece, size)) {
      pushed_ += size;
      return true;
    }
    WaitForRoom();
  }
  return false;
}

// The input has ended: the last frames are still queued. Done once the
// queue is empty and stays so for a moment (the last picture is on screen).
void StreamFeeder::WaitUntilTaken() {
  int empty_checks = 0;
  while (!stop_.load() && empty_checks < 5) {
    empty_checks = TAVRO_MP4Play_GetSourceBufferRemain(port_) == 0 ? empty_checks + 1 : 0;
    std::unique_lock<std::mutex> hold(lock_);
    room_.wait_for(hold, std::chrono::milliseconds(40), [this] { return stop_.load(); });
  }
}

void StreamFeeder::Run() {
  uint8_t piece[kPieceBytes];
  for (;;) {
    if (stop_.load()) return;
    // The library ignores a block shorter than a frame header, so a pipe
    // or socket that hands over a few bytes at a time must not be passed on
    // in such slivers: those bytes would be lost from the stream.
    const ssize_t n = ReadSome(fd_, piece, sizeof piece, kMinPieceBytes, stop_);
    if (n <= 0) break;
    if (!Push(piece, static_cast<uint32_t>(n))) return;
  }
  WaitUntilTaken();
  finished_ = true;
}

}  // namespace tavro::play
