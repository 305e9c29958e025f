// What the command-line tools need to know about their terminal.
#pragma once

namespace tavro::tools {

// True when standard output is a terminal (progress bars show only then).
bool stdout_is_terminal();
// Columns of the terminal on standard error, or 80 when it cannot be told.
int stderr_columns();

}  // namespace tavro::tools
