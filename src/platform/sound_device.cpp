// The sound device and its buffers.
//
// Two locks. `control` serialises opening, closing and replacing the
// output; the output's thread never takes it, so closing an output (which
// waits for that thread) is safe under it. `mix` guards the buffers: the
// output's thread holds it for one period of mixing, every buffer
// operation holds it briefly. Order: control, then mix.
//
// A locked region is a copy: Lock copies the buffer's bytes out and Unlock
// copies the caller's bytes in, both under `mix`, so the mixer never reads
// memory that another thread is writing.
#include "platform/sound_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/sound_device/sound_mix.h"
#include "platform/sound_device/sound_output.h"

namespace tavro::platform {

namespace {
constexpr uint32_t kMaxBufferBytes = 16u << 20;
constexpr uint32_t kMixChunkFrames = 1024;
constexpr uint32_t kPeriodBytes = kSoundPeriodFrames * 2;
constexpr auto kWatchInterval = std::chrono::milliseconds(50);
// How often the system's output is tried again while the silent one stands
// in for it: a device plugged in (or a sound server started) after the
// first sound call is heard within this long.
constexpr auto kRetryInterval = std::chrono::seconds(3);
}  // namespace

struct SoundBuffer::Impl {
  std::shared_ptr<SoundCore> core;
  uint32_t flags = 0;
  uint32_t bytes = 0;
  std::vector<int16_t> data;
  uint32_t cursor = 0;  // bytes, even
  bool playing = false;
  bool looping = false;
  bool lost = false;
  int32_t volume = kSoundVolumeMax;
  int32_t gain = kUnityGain;
  std::vector<SoundNotifyPosition> notify;
  bool locked = false;
  uint32_t lock_offset = 0;
  uint32_t lock_bytes1 = 0;
  uint32_t lock_bytes2 = 0;
  std::vector<uint8_t> scratch;

  uint8_t *raw() { return reinterpret_cast<uint8_t *>(data.data()); }
};

struct SoundCore {
  std::mutex control;
  std::unique_ptr<SoundOutput> output;   // under control
  std::unique_ptr<SoundOutput> retired;  // under control: lost, not yet closed
  bool released = false;                 // under control
  bool offline = false;
  std::condition_variable watch_cv;
  bool watch_stop = false;  // under control
  std::thread watch;
  std::atomic<const char *> output_name{"none"};
  uintptr_t window = 0;
  uint32_t level = 0;

  std::mutex mix;
  std::vector<SoundBuffer::Impl *> buffers;  // under mix
  int64_t sum[kMixChunkFrames];              // under mix

  static void Pull(SoundOutput *out, int16_t *samples, uint32_t frames) {
    if (out->retired.load()) {
      std::fill(samples, samples + frames, int16_t{0});
      return;
    }
    static_cast<SoundCore *>(out->mixer)->MixPeriod(samples, frames);
  }

  void MixPeriod(int16_t *out, uint32_t frames) {
    std::lock_guard<std::mutex> lock(mix);
    while (frames > 0) {
      const uint32_t n = std::min(frames, kMixChunkFrames);
      std::fill(sum, sum + n, 0);
      for (SoundBuffer::Impl *b : buffers)
        if (b->playing) Advance(*b, n);
      MixResolve(out, sum, n);
      out += n;
      frames -= n;
    }
  }

  // Mixes `frames` frames of one buffer and moves its cursor over them,
  // signalling each notification position passed on the way.
  void Advance(SoundBuffer::Impl &b, uint32_t frames) {
    const uint32_t total = b.bytes / 2;
    uint32_t done = 0;
    while (done < frames && b.playing) {
      const uint32_t pos = b.cursor / 2;
      const uint32_t n = std::min(frames - done, total - pos);
      if (b.gain != 0) MixAdd(sum + done, b.data.data() + pos, n, b.gain);
      const uint32_t from = pos * 2;
      const uint32_t to = (pos + n) * 2;
      for (const SoundNotifyPosition &p : b.notify)
        if (p.offset != kSoundNotifyOnStop && p.offset >= from && p.offset < to) p.event->set();
      done += n;
      b.cursor = to == b.bytes ? 0 : to;
      if (to == b.bytes && !b.looping) StopLocked(b);
    }
  }

  static void StopLocked(SoundBuffer::Impl &b) {
    if (!b.playing) return;
    b.playing = false;
    for (const SoundNotifyPosition &p : b.notify)
      if (p.offset == kSoundNotifyOnStop) p.event->set();
  }

  void MarkBuffersLost() {
    std::lock_guard<std::mutex> lock(mix);
    for (SoundBuffer::Impl *b : buffers) b->lost = true;
  }

  // ---- outputs, all under control ----

  std::unique_ptr<SoundOutput> NewOutput(const SoundOutputDriver &driver) {
    auto out = std::make_unique<SoundOutput>();
    out->driver = &driver;
    out->pull = &SoundCore::Pull;
    out->mixer = this;
    return out;
  }

  bool OpenOutput(const SoundOutputDriver &driver) {
    auto out = NewOutput(driver);
    if (!driver.init(out.get())) return false;
    output = std::move(out);
    output_name.store(driver.name);
    return true;
  }

  void OpenSystemOrSilent() {
    if (!OpenOutput(kSoundOutputSdl)) OpenOutput(kSoundOutputSilent);
  }

  void CloseOutput(std::unique_ptr<SoundOutput> &out) {
    if (!out) return;
    out->driver->uninit(out.get());
    out.reset();
  }

  // The lost output stops feeding the mixer and the silent output takes
  // over at once, so cursors and notifications go on; every buffer
  // reports the loss at its next lock.
  void RetireOutput() {
    output->retired.store(true);
    retired = std::move(output);
    output_name.store("none");
    OpenOutput(kSoundOutputSilent);
    MarkBuffersLost();
  }

  // Once nobody else is tearing the lost output down, it is closed and
  // the system's output is opened again in place of the silent one.
  void SettleRetired() {
    if (!retired->driver->settled(retired.get())) return;
    CloseOutput(retired);
    CloseOutput(output);
    OpenSystemOrSilent();
  }

  // The silent output is standing in because the system's would not open
  // (no device at the first sound call, or none when a lost one was
  // replaced).
  bool StandingIn() const { return !retired && output && output->driver == &kSoundOutputSilent; }

  // Tries the system's output again. Opening it can take a while (the
  // audio system probes its backends), so it is done without `control`;
  // the new output pulls silence and moves no cursor until it takes over.
  // The hand-over stops the silent output's cursor moves before the new
  // output's begin, so no stretch of sound is played twice or skipped.
  void RetrySystemOutput(std::unique_lock<std::mutex> &lock) {
    std::unique_ptr<SoundOutput> out = NewOutput(kSoundOutputSdl);
    out->retired.store(true);
    lock.unlock();
    const bool opened = kSoundOutputSdl.init(out.get());
    lock.lock();
    if (!opened) return;
    if (watch_stop || released || !StandingIn()) {
      CloseOutput(out);
      return;
    }
    output->retired.store(true);
    out->retired.store(false);
    CloseOutput(output);
    output = std::move(out);
    output_name.store(kSoundOutputSdl.name);
  }

  bool Watching() const { return (output && output->driver->lost) || retired || StandingIn(); }

  void Watch() {
    std::unique_lock<std::mutex> lock(control);
    auto next_retry = std::chrono::steady_clock::now() + kRetryInterval;
    while (!watch_stop) {
      if (!Watching()) {
        watch_cv.wait(lock);
        next_retry = std::chrono::steady_clock::now() + kRetryInterval;
        continue;
      }
      if (watch_cv.wait_for(lock, kWatchInterval, [this] { return watch_stop; })) break;
      if (!retired && output && output->driver->lost && output->driver->lost(output.get()))
        RetireOutput();
      if (retired) SettleRetired();
      if (StandingIn() && std::chrono::steady_clock::now() >= next_retry) {
        RetrySystemOutput(lock);
        next_retry = std::chrono::steady_clock::now() + kRetryInterval;
      }
    }
    // This thread opened (or tried to open) the system's output.
    if (kSoundOutputSdl.thread_done) kSoundOutputSdl.thread_done();
  }
};

// ---- SoundBuffer ----------------------------------------------------------

SoundBuffer::SoundBuffer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SoundBuffer::~SoundBuffer() = default;

int32_t SoundBuffer::SetNotificationPositions(uint32_t count,
                                              const SoundNotifyPosition *positions) {
  Impl &b = *impl_;
  if (!(b.flags & kSoundCapsCtrlPositionNotify)) return kSoundErrControlUnavail;
  if (count > 0 && !positions) return kSoundErrInvalidParam;
  for (uint32_t i = 0; i < count; ++i) {
    const SoundNotifyPosition &p = positions[i];
    if (!p.event || (p.offset != kSoundNotifyOnStop && p.offset >= b.bytes))
      return kSoundErrInvalidParam;
  }
  std::vector<SoundNotifyPosition> copy;
  try {
    copy.assign(positions, positions + count);
  } catch (const std::bad_alloc &) {
    return kSoundErrOutOfMemory;
  }
  std::lock_guard<std::mutex> lock(b.core->mix);
  if (b.playing) return kSoundErrInvalidCall;
  b.notify.swap(copy);
  return kSoundOk;
}

int32_t SoundBuffer::Play(uint32_t flags) {
  Impl &b = *impl_;
  std::lock_guard<std::mutex> lock(b.core->mix);
  b.looping = (flags & kSoundPlayLooping) != 0;
  b.playing = true;
  return kSoundOk;
}

int32_t SoundBuffer::Stop() {
  Impl &b = *impl_;
  std::lock_guard<std::mutex> lock(b.core->mix);
  SoundCore::StopLocked(b);
  return kSoundOk;
}

int32_t SoundBuffer::GetCurrentPosition(uint32_t *play, uint32_t *write) {
  Impl &b = *impl_;
  std::lock_guard<std::mutex> lock(b.core->mix);
  if (play) *play = b.cursor;
  if (write) *write = b.playing ? static_cast<uint32_t>((uint64_t{b.cursor} + kPeriodBytes) % b.bytes)
                                : b.cursor;
  return kSoundOk;
}

int32_t SoundBuffer::Lock(uint32_t offset, uint32_t bytes, void **region1, uint32_t *bytes1,
                          void **region2, uint32_t *bytes2, uint32_t flags) {
  Impl &b = *impl_;
  if (flags != 0 || !region1 || !bytes1) return kSoundErrInvalidParam;
  if (offset >= b.bytes || bytes == 0 || bytes > b.bytes) return kSoundErrInvalidParam;
  const uint32_t n1 = std::min(bytes, b.bytes - offset);
  const uint32_t n2 = bytes - n1;
  if (n2 > 0 && (!region2 || !bytes2)) return kSoundErrInvalidParam;
  std::lock_guard<std::mutex> lock(b.core->mix);
  if (b.lost) return kSoundErrBufferLost;
  if (b.locked) return kSoundErrInvalidCall;
  std::memcpy(b.scratch.data(), b.raw() + offset, n1);
  if (n2 > 0) std::memcpy(b.scratch.data() + n1, b.raw(), n2);
  b.locked = true;
  b.lock_offset = offset;
  b.lock_bytes1 = n1;
  b.lock_bytes2 = n2;
  *region1 = b.scratch.data();
  *bytes1 = n1;
  if (region2) *region2 = n2 > 0 ? b.scratch.data() + n1 : nullptr;
  if (bytes2) *bytes2 = n2;
  return kSoundOk;
}

int32_t SoundBuffer::Unlock(void *region1, uint32_t bytes1, void *region2, uint32_t bytes2) {
  Impl &b = *impl_;
  std::lock_guard<std::mutex> lock(b.core->mix);
  if (!b.locked) return kSoundErrInvalidCall;
  if (region1 != b.scratch.data() || bytes1 > b.lock_bytes1) return kSoundErrInvalidParam;
  if (bytes2 > 0 && (b.lock_bytes2 == 0 || region2 != b.scratch.data() + b.lock_bytes1 ||
                     bytes2 > b.lock_bytes2))
    return kSoundErrInvalidParam;
  std::memcpy(b.raw() + b.lock_offset, b.scratch.data(), bytes1);
  if (bytes2 > 0) std::memcpy(b.raw(), b.scratch.data() + b.lock_bytes1, bytes2);
  b.locked = false;
  return kSoundOk;
}

int32_t SoundBuffer::SetVolume(int32_t hundredths_db) {
  Impl &b = *impl_;
  if (!(b.flags & kSoundCapsCtrlVolume)) return kSoundErrControlUnavail;
  if (hundredths_db < kSoundVolumeMin || hundredths_db > kSoundVolumeMax)
    return kSoundErrInvalidParam;
  const int32_t gain = SoundGain(hundredths_db);
  std::lock_guard<std::mutex> lock(b.core->mix);
  b.volume = hundredths_db;
  b.gain = gain;
  return kSoundOk;
}

int32_t SoundBuffer::GetVolume(int32_t *hundredths_db) {
  Impl &b = *impl_;
  if (!hundredths_db) return kSoundErrInvalidParam;
  if (!(b.flags & kSoundCapsCtrlVolume)) return kSoundErrControlUnavail;
  std::lock_guard<std::mutex> lock(b.core->mix);
  *hundredths_db = b.volume;
  return kSoundOk;
}

// The device brings its output back by itself (see SettleRetired); until
// then the silent output keeps the buffer going.
int32_t SoundBuffer::Restore() {
  Impl &b = *impl_;
  {
    std::lock_guard<std::mutex> lock(b.core->control);
    if (b.core->released) return kSoundErrNoDevice;
  }
  std::lock_guard<std::mutex> lock(b.core->mix);
  b.lost = false;
  return kSoundOk;
}

void SoundBuffer::Release() {
  {
    Impl &b = *impl_;
    std::lock_guard<std::mutex> lock(b.core->mix);
    auto &list = b.core->buffers;
    list.erase(std::remove(list.begin(), list.end(), &b), list.end());
  }
  delete this;
}

// ---- SoundDevice ----------------------------------------------------------

SoundDevice::SoundDevice() : core_(std::make_shared<SoundCore>()) {}
SoundDevice::~SoundDevice() = default;

SoundDevice *SoundDevice::Create() {
  auto *device = new SoundDevice;
  SoundCore &core = *device->core_;
  std::lock_guard<std::mutex> lock(core.control);
  core.OpenSystemOrSilent();
  core.watch = std::thread(&SoundCore::Watch, &core);
  return device;
}

SoundDevice *SoundDevice::CreateOffline() {
  auto *device = new SoundDevice;
  device->core_->offline = true;
  device->core_->output_name.store("offline");
  return device;
}

int32_t SoundDevice::SetCooperativeLevel(uintptr_t window, uint32_t level) {
  if (window == 0 || level < kSoundLevelNormal || level > kSoundLevelExclusive)
    return kSoundErrInvalidParam;
  std::lock_guard<std::mutex> lock(core_->control);
  core_->window = window;
  core_->level = level;
  return kSoundOk;
}

int32_t SoundDevice::CreateSoundBuffer(const SoundBufferDesc &desc, SoundBuffer **buffer) {
  if (!buffer) return kSoundErrInvalidParam;
  *buffer = nullptr;
  const WaveFormat *f = desc.format;
  if (!f) return kSoundErrInvalidParam;
  if (f->wFormatTag != kWaveFormatPcm || f->nChannels != 1 || f->nSamplesPerSec != kSoundRate ||
      f->wBitsPerSample != 16 || f->nBlockAlign != 2 || f->nAvgBytesPerSec != kSoundRate * 2)
    return kSoundErrBadFormat;
  if (desc.bufferBytes < 4 || desc.bufferBytes > kMaxBufferBytes || desc.bufferBytes % 2 != 0)
    return kSoundErrInvalidParam;

  std::unique_ptr<SoundBuffer::Impl> impl;
  try {
    impl = std::make_unique<SoundBuffer::Impl>();
    impl->data.assign(desc.bufferBytes / 2, 0);
    impl->scratch.assign(desc.bufferBytes, 0);
  } catch (const std::bad_alloc &) {
    return kSoundErrOutOfMemory;
  }
  impl->core = core_;
  impl->flags = desc.flags;
  impl->bytes = desc.bufferBytes;

  std::lock_guard<std::mutex> control(core_->control);
  if (core_->released) return kSoundErrNoDevice;
  SoundBuffer::Impl *raw = impl.get();
  auto *created = new (std::nothrow) SoundBuffer(std::move(impl));
  if (!created) return kSoundErrOutOfMemory;
  std::lock_guard<std::mutex> mix(core_->mix);
  try {
    core_->buffers.push_back(raw);
  } catch (const std::bad_alloc &) {
    delete created;
    return kSoundErrOutOfMemory;
  }
  *buffer = created;
  return kSoundOk;
}

void SoundDevice::Render(int16_t *out, uint32_t frames) {
  if (!core_->offline) {
    std::fill(out, out + frames, int16_t{0});
    return;
  }
  core_->MixPeriod(out, frames);
}

const char *SoundDevice::OutputName() const { return core_->output_name.load(); }

void SoundDevice::Release() {
  SoundCore &core = *core_;
  {
    std::lock_guard<std::mutex> lock(core.control);
    core.released = true;
    core.watch_stop = true;
  }
  core.watch_cv.notify_all();
  if (core.watch.joinable()) core.watch.join();
  {
    std::lock_guard<std::mutex> lock(core.control);
    core.CloseOutput(core.output);
    core.output_name.store("none");
    // A lost output being torn down by its host: give that a bounded time.
    for (int i = 0; core.retired && i < 75 && !core.retired->driver->settled(core.retired.get()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    core.CloseOutput(core.retired);
  }
  core.MarkBuffersLost();
  delete this;
}

}  // namespace tavro::platform
