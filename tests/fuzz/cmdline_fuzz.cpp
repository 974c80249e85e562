// The command line: arguments are the input's NUL-separated pieces. The parser must
// accept exactly what the rules allow: "-d" any number of times, "-p N" with N read as
// a base-10 number (white space and a sign in front, stopping at the first non-digit,
// no digits reading as 0) between 2 and 20; anything else is refused.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "fuzz_check.h"

namespace {

// N of "-p N", or nothing when it is outside 2..20 however large it is.
bool digits_argument(const std::string& text, int* n) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (v <= 20) v = v * 10 + (text[i] - '0');
    if (negative) v = -v;
    if (v < 2 || v > 20) return false;
    *n = int(v);
    return true;
}

struct expected {
    bool accepted = true;
    int debug = 0;
    int digits = 0;
};

expected expected_outcome(const std::vector<std::string>& args) {
    expected e;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-d") {
            e.debug = 1;
        } else if (a == "-p" && i + 1 < args.size() && digits_argument(args[i + 1], &e.digits)) {
            ++i;
        } else {
            return expected{false, 0, 0};
        }
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    std::vector<std::string> args;
    std::string piece;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(char(data[i]));
        }
    }
    if (size > 0) args.push_back(piece);

    std::vector<const char*> argv{"tavo_osc"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    app::command_line_options o;
    const int r = app::parse_command_line(int(args.size() + 1), argv.data(), &o);
    const expected e = expected_outcome(args);

    FUZZ_CHECK(r == 0 || r == 1, "result %d", r);
    FUZZ_CHECK((r == 0) == e.accepted, "result %d for %zu arguments, %s expected", r, args.size(),
               e.accepted ? "acceptance" : "refusal");
    if (r == 0) {
        FUZZ_CHECK(o.debug == e.debug, "debug %d, %d expected", o.debug, e.debug);
        FUZZ_CHECK(o.digits == e.digits, "digits %d, %d expected", o.digits, e.digits);
    }
    return 0;
}
