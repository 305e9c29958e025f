// These tests play a host that shuts SDL down on its own thread, after
// which the library's thread brings SDL audio up again.
//
// SDL's global state has no lock that would show that order to the race
// detector, so what SDL itself touches is left out of its reports (our code
// called from SDL's threads is still checked). And SDL brought up again
// after SDL_Quit keeps a few small blocks it no longer points to; those are
// SDL's, not ours.
extern "C" const char *__tsan_default_suppressions() {
  return "called_from_lib:libSDL2-2.0.so.0\n";
}

// SDL brings up D-Bus, which keeps a block of its own in the same way.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libSDL2-2.0.so.0\nleak:libdbus-1.so.3\n";
}
