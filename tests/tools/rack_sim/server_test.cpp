// Starting, stopping and the program around the server.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "sim_client.h"

using namespace rack_sim;
using sim_test::client;

namespace {

using ms = std::chrono::milliseconds;

TEST(RackSimServer, StartFailsClearlyWhenTheAddressIsUnusable) {
    server holder;
    ASSERT_TRUE(sim_test::start_server(holder, default_rack(), "127.0.10.60"));
    struct start_case {
        const char* address;
        const char* message;
    } cases[] = {
        {"127.0.10.60", "127.0.10.60:3666"},  // port taken by the holder
        {"127.0.10.300", "not an IPv4 address"},
        {"::1", "not an IPv4 address"},
        {"192.0.2.1", "192.0.2.1:3666"},  // not an address of this machine
    };
    for (const start_case& sc : cases) {
        SCOPED_TRACE(sc.address);
        config cfg = default_rack();
        cfg.address = sc.address;
        server srv;
        std::string error;
        EXPECT_FALSE(srv.start(cfg, &error));
        EXPECT_NE(error.find(sc.message), std::string::npos) << error;
        EXPECT_FALSE(srv.running());
    }
    EXPECT_TRUE(holder.running());
}

TEST(RackSimServer, StopsPromptlyWhileStreamingAndAfterItsDuration) {
    config cfg = default_rack();
    cfg.address = "127.0.10.61";
    server srv;
    ASSERT_TRUE(sim_test::start_server(srv, cfg, cfg.address));
    client c;
    ASSERT_TRUE(c.open(cfg.address));
    ASSERT_EQ(c.write(0x40000 + 0xBF), 0);
    ASSERT_EQ(c.set_run(true, 48), 0);
    uint8_t buf[2048];
    ASSERT_GT(c.receive_datagram(buf, sizeof buf, 1000), 0);
    auto t0 = std::chrono::steady_clock::now();
    srv.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, ms(2000));  // bounded, not hanging
    EXPECT_FALSE(srv.running());
    EXPECT_GT(srv.get_counters().data_packets, 0u);  // still readable after stop

    config timed = default_rack();
    timed.duration = 0.2;
    server srv2;
    ASSERT_TRUE(sim_test::start_server(srv2, timed, "127.0.10.62"));
    client c2;
    ASSERT_TRUE(c2.open("127.0.10.62"));  // a connected, idle client does not keep it alive
    EXPECT_TRUE(srv2.running());
    auto t1 = std::chrono::steady_clock::now();
    while (srv2.running() && std::chrono::steady_clock::now() - t1 < ms(5000)) std::this_thread::sleep_for(ms(10));
    EXPECT_FALSE(srv2.running());
}

struct run_result {
    int status;
    std::string output;
};

run_result run(const std::string& args) {
    std::string cmd = std::string(RACK_SIM_EXE) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    run_result r{-1, ""};
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(RackSimProgram, RunsForItsDurationAndPrintsCounters) {
    run_result ok = run("--address 127.0.10.63 --duration 0.2 --module 0:10:2 --signal 0:1:dc=1,sine=2@50 "
                        "--stream-start before-reply --ext-sync 0 --sync-high");
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_NE(ok.output.find("sent: datagrams"), std::string::npos) << ok.output;
    EXPECT_NE(ok.output.find("received: connections 0"), std::string::npos) << ok.output;

    server holder;
    ASSERT_TRUE(sim_test::start_server(holder, default_rack(), "127.0.10.64"));
    struct bad_case {
        const char* args;
        const char* message;
    } cases[] = {
        {"--address 127.0.10.64 --duration 0.2", "cannot listen on 127.0.10.64:3666"},
        {"--drop 2", "probability"},
        {"--module 9:10", "slot"},
        {"--signal 0:1:triangle=1", "signal term"},
        {"--bogus", "unknown option"},
        {"--stream-start soon", "--stream-start delayed|at-once|before-reply"},
    };
    for (const bad_case& bc : cases) {
        SCOPED_TRACE(bc.args);
        run_result r = run(bc.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(bc.message), std::string::npos) << r.output;
    }
    EXPECT_EQ(run("--help").status, 0);
}

TEST(RackSimProgram, ExitsOnSigtermPrintingCounters) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        execl(RACK_SIM_EXE, "rack_sim", "--address", "127.0.10.65", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        std::this_thread::sleep_for(ms(10));
        client probe;
        up = probe.open("127.0.10.65");
    }
    EXPECT_TRUE(up);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int st = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && done == 0; ++i) {
        std::this_thread::sleep_for(ms(10));
        done = waitpid(pid, &st, WNOHANG);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        ADD_FAILURE() << "no exit within 2 s of SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    EXPECT_NE(text.find("received: connections"), std::string::npos) << text;
}

}  // namespace
