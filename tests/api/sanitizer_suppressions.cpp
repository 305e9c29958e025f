// The sound device's first start brings up the desktop message bus library,
// which keeps one allocation for the life of the process; the leak checker
// of sanitizer builds is told to leave that library alone (the unload test's
// children check for leaks when they exit).
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
