// The program as a process: rejected command lines and a missing display end it
// before any window, with the texts on standard output.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// The parent's environment, copied below without its display variables.
extern char** environ;

namespace {

struct outcome {
    int status;
    std::string out;
};

// Runs tavo_osc with the arguments and without a display.
outcome run_program(const std::vector<std::string>& args) {
    // The child's standard output goes into this pipe, and the parent reads the other end.
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // The child drops the read end, so only the parent holds it.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv{const_cast<char*>(TAVO_OSC_PATH)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        // Both display variables are dropped, so the program finds no display.
        if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
        env_store.push_back(v);
    }
    // Restricts GTK to X11, which then has no DISPLAY to open.
    env_store.push_back("GDK_BACKEND=x11");
    std::vector<char*> env;
    for (auto& v : env_store) env.push_back(v.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, TAVO_OSC_PATH, &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its write end first; otherwise read would never reach end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return {-1, ""};
    }
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, the same as a failed spawn.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

const char* const usage =
    "Command line options:\n -d   - enable debug messages\n -p N - number of digits (4-10) after decimal point\n"
    "        in the data output table\n";

TEST(Program, RejectedCommandLinePrintsUsageAndExitsWithOne) {
    // Unknown options, "-p" without a value or with 21 (outside 4 to 10), and a stray argument are
    // each refused.
    const std::vector<std::vector<std::string>> cases = {{"-x"}, {"-p"}, {"-p", "21"}, {"--d"}, {"-d", "file"}};
    for (const auto& args : cases) {
        outcome o = run_program(args);
        EXPECT_EQ(o.status, 1) << args[0];
        EXPECT_EQ(o.out, usage) << args[0];
    }
}

TEST(Program, WithoutADisplayItCannotOpenTheGui) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-d", "-p", "6"}}) {
        outcome o = run_program(args);
        EXPECT_NE(o.status, 0);
        EXPECT_EQ(o.out, "Cannot open GUI\n");
    }
}

}  // namespace
