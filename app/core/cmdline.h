// The command line.
#pragma once

namespace app {

extern const char* const usage_text;

// Reads the arguments after the program path into debug_enabled and table_digits.
// Returns 0 when they are accepted, 1 when the program must print the usage text
// and exit with status 1.
int parse_command_line(int argc, const char* const* argv);

}  // namespace app
