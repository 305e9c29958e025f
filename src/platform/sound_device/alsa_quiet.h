// Keeps the system sound library's error messages off the host's stderr
// while the SDL output opens. With no sound card, SDL's ALSA backend fails
// to open the default device and ALSA prints every step of its failed
// configuration lookup (eight lines) before the silent output takes over;
// the output retries as devices come and go, so each attempt would print
// them again.
#pragma once

namespace tavro::platform {

// While one lives, ALSA's error handler is a silent one; the handler in
// place before (the host's own, or ALSA's default) comes back at its end.
// Without libasound it does nothing. No link dependency: the library is
// found at run time, as SDL itself finds it.
class QuietAlsaErrors {
 public:
  QuietAlsaErrors();
  ~QuietAlsaErrors();
  QuietAlsaErrors(const QuietAlsaErrors &) = delete;
  QuietAlsaErrors &operator=(const QuietAlsaErrors &) = delete;

 private:
  void *library_ = nullptr;
  void *previous_ = nullptr;  // the handler to put back
  bool installed_ = false;
};

}  // namespace tavro::platform
