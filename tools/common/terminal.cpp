/*
 * Asks the operating system about the standard streams, with a fixed fallback width for standard
 * error.
 */
#include "common/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tavro::tools {

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

int stderr_columns() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace tavro::tools
