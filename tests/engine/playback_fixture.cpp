/*
 * Callbacks on the play thread turn raw YV12 buffers into timed I420 records and append them to
 * one process-wide log, waking tests that wait on it. Pictures are converted before the mutex is
 * taken, so readers are not kept waiting by the copy.
 */
#include "playback_fixture.h"

namespace tavro::enginetest {

CallbackLog &Log() {
  static CallbackLog log;
  return log;
}

void TAVRO_CALL OnDisplay(int32_t port, uint8_t *buf, int32_t size, int32_t width, int32_t height,
                          int32_t stamp, int32_t type, int32_t reserved) {
  CallbackLog &l = Log();
  CallbackLog::Shown s{Clock::now(), {}, port, size, width, height, stamp, type, reserved};
  if (type == TAVRO_PICTYPE_YV12 && height > 0) {
    // The buffer holds pitch * height * 3 / 2 bytes, so 38016 bytes at height 144 give pitch 176.
    const int pitch = static_cast<int>(int64_t{size} * 2 / 3 / height);
    s.picture = I420FromYV12(buf, pitch, width, height);
  }
  std::unique_lock<std::mutex> lock(l.m);
  l.shown.push_back(std::move(s));
  l.cv.notify_all();
  // Waiting gives up the mutex, so a test can read the new entry and call Release while this
  // thread is held.
  l.cv.wait(lock, [&l] { return !l.hold; });
}

namespace {

void Decoded(int32_t port, const uint8_t *buf, int32_t size, const TavroDecFrameInfo *info,
             int32_t r1, int32_t r2, bool extended) {
  CallbackLog &l = Log();
  CallbackLog::Decoded d{Clock::now(), buf, {}, port, size, r1, r2, *info, extended};
  if (info->nWidth > 0 && info->nHeight > 0)
    d.picture = I420FromYV12(buf, info->nWidth, info->nWidth, info->nHeight);
  std::lock_guard<std::mutex> lock(l.m);
  l.decoded.push_back(std::move(d));
  l.cv.notify_all();
}

}  // namespace

void TAVRO_CALL OnDecode(int32_t port, const uint8_t *buf, int32_t size,
                         const TavroDecFrameInfo *info, int32_t reserved1, int32_t reserved2) {
  Decoded(port, buf, size, info, reserved1, reserved2, false);
}

void TAVRO_CALL OnDecodeEx(int32_t port, const uint8_t *buf, int32_t size,
                           const TavroDecFrameInfo *info, int32_t reserved) {
  Decoded(port, buf, size, info, reserved, 0, true);
}

}  // namespace tavro::enginetest
