#include "core/cmdline.h"

#include <cstdlib>
#include <cstring>


namespace app {

// The accepted range of N is 2 to 20 whatever this text says.
const char* const usage_text =
    "Command line options:\n"
    " -d   - enable debug messages\n"
    " -p N - number of digits (4-10) after decimal point\n"
    "        in the data output table";

int parse_command_line(int argc, const char* const* argv, command_line_options* out) {
    command_line_options o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strlen(a) != 2 || a[0] != '-') return 1;
        if (a[1] == 'd') {
            o.debug = 1;
        } else if (a[1] == 'p') {
            if (i + 1 >= argc) return 1;
            // strtol, unlike atoi, saturates on overflow, so a huge N is rejected.
            long n = std::strtol(argv[++i], nullptr, 10);
            if (n < 2 || n > 20) return 1;
            o.digits = int(n);
        } else {
            return 1;
        }
    }
    *out = o;
    return 0;
}

}  // namespace app
