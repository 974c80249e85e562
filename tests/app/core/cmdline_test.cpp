// The command line: which argument lists are accepted and what they set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmdline.h"

using namespace app;

namespace {

// One argument list after the program name, the result parse_command_line must give for it (0
// accepted, 1 rejected), and the debug and digits it must leave in the options when accepted.
struct cmdline_case {
    std::vector<const char*> args;
    int result;
    int debug;
    int digits;
};

TEST(CommandLine, AcceptsAndRejectsArgumentLists) {
    // The cases accept a -p value from 2 through 20, read from its leading number, so "8x" gives 8
    // and " +7" gives 7. A later option overrides an earlier one, so "-p 4 -p 6" gives 6. Flags
    // cannot be joined as "-dp", letters are case-sensitive, and any argument that is not an
    // option rejects the list.
    const cmdline_case cases[] = {
        {{}, 0, 0, 0},
        {{"-d"}, 0, 1, 0},
        {{"-p", "2"}, 0, 0, 2},
        {{"-p", "20"}, 0, 0, 20},
        {{"-p", "8x"}, 0, 0, 8},
        {{"-p", " +7"}, 0, 0, 7},
        {{"-d", "-d", "-p", "4", "-p", "6"}, 0, 1, 6},
        {{"-p", "1"}, 1, 0, 0},
        {{"-p", "21"}, 1, 0, 0},
        {{"-p", "abc"}, 1, 0, 0},
        {{"-p"}, 1, 0, 0},
        {{"-p", "99999999999999999999"}, 1, 0, 0},
        {{"-p", "-4"}, 1, 0, 0},
        {{"-dp"}, 1, 0, 0},
        {{"--d"}, 1, 0, 0},
        {{"-"}, 1, 0, 0},
        {{"d"}, 1, 0, 0},
        {{"-x"}, 1, 0, 0},
        {{"-D"}, 1, 0, 0},
        {{"-d", "extra"}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        command_line_options o;
        // The parser is handed a program name in argv[0], as a real command line has.
        std::vector<const char*> argv{"tavo_osc"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        // Each argument is shown in brackets so a leading space or a lone "-" is visible in a
        // failure.
        for (auto* a : c.args) shown += std::string("[") + a + "]";
        EXPECT_EQ(parse_command_line(int(argv.size()), argv.data(), &o), c.result) << shown;
        // The options are checked only for lists that are accepted.
        if (c.result == 0) {
            EXPECT_EQ(o.debug, c.debug) << shown;
            EXPECT_EQ(o.digits, c.digits) << shown;
        }
    }
}

TEST(CommandLine, UsageText) {
    EXPECT_STREQ(usage_text,
                 "Command line options:\n -d   - enable debug messages\n -p N - number of digits (4-10) after decimal "
                 "point\n        in the data output table");
}

}  // namespace
