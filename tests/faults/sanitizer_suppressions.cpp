// The X-server scenario points $DISPLAY at a new server while ports play,
// as a host that switches displays does; the C library's environment has no
// lock that the race detector could see, so that one write is left out of
// its reports. SDL's threads and the sound system's D-Bus client keep state
// of their own that is not ours to check (as in the sound suites).
extern "C" const char *__tsan_default_suppressions() {
  return "race:__add_to_environ\ncalled_from_lib:libSDL2-2.0.so.0\n";
}

extern "C" const char *__lsan_default_suppressions() {
  return "leak:libSDL2-2.0.so.0\nleak:libdbus-1.so.3\n";
}
