// SDL's threads and the sound system's D-Bus client keep state of their own
// that is not ours to check (as in the sound suites): the one block the
// message bus library keeps for the process is not a leak of this library.
extern "C" const char *__tsan_default_suppressions() { return "called_from_lib:libSDL2-2.0.so.0\n"; }

extern "C" const char *__lsan_default_suppressions() {
  return "leak:libSDL2-2.0.so.0\nleak:libdbus-1.so.3\n";
}
