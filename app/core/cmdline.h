// The command line.
#pragma once

namespace app {

extern const char* const usage_text;

struct command_line_options {
    int debug = 0;   // -d
    int digits = 0;  // -p N, 0 without
};
// Reads the arguments after the program path into *out. Returns 0 when they are
// accepted, 1 when the program must print the usage text and exit with status 1.
int parse_command_line(int argc, const char* const* argv, command_line_options* out);

}  // namespace app
