// The toolbar's acquisition controls against a simulated rack, without a display:
// Start and Stop, a recording armed by the write toggle that starts at the library's
// start marker, and what the controls say once the server has gone away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "channel_dialog/channel_dialog.h"
#include "core/config.h"
#include "core/modules.h"
#include "core/session.h"
#include "core/traces.h"
#include "fake_parts.h"
#include "rack_sim.h"
#include "recording/recorder.h"
#include "sampling/control.h"
#include "sampling/rack_settings.h"
#include "sampling/samples.h"

using namespace app;

namespace {

int acquiring() { return acquisition().acquiring; }
int write_state() { return int(recorder().write_state); }

// Each case has an address of its own: ctest runs them side by side.
struct live_rack : ::testing::Test {
    rack_sim::server sim;
    config_store* config = nullptr;

    void SetUp() override {
        fake::reset_app();
        config = config_new("");  // nothing stored: discovery's settings stay
        rack_settings_begin(config);
    }
    void connect(const char* address) {
        rack_sim::config c = rack_sim::default_rack();
        c.address = address;
        std::string error;
        ASSERT_TRUE(sim.start(c, &error)) << error;
        set_server_ip(address);
        rack_set_config_callback(load_module_settings);
        ring_entry* ring = rack_init(RING_ENTRIES, session().server_ip);
        ASSERT_NE(ring, nullptr) << rack_error;
        sampling_begin_run(ring);
        fake::calls.log.clear();
    }
    void TearDown() override {
        rack_close();
        sampling_end_run();
        config_free(config);
        config = nullptr;
        sim.stop();
    }
    // Ticks until cond holds, for at most 5 s.
    template <class Cond>
    bool tick_until(Cond cond) {
        for (int i = 0; i < 200 && !cond(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            acquisition_tick();
        }
        return cond();
    }
};

bool samples_taken() {
    for (const auto& acc : sampling().channel_acc)
        for (const auto& e : acc.channels)
            if (e.count > 0) return true;
    return false;
}

TEST_F(live_rack, StartStopAndARecordingFromTheStartMarker) {
    ASSERT_NO_FATAL_FAILURE(connect("127.0.3.1"));
    start_stop_cb();
    EXPECT_EQ(acquiring(), 1);
    EXPECT_TRUE(sim.get_counters().running);
    EXPECT_TRUE(tick_until(samples_taken));
    start_stop_cb();
    EXPECT_EQ(acquiring(), 0);
    EXPECT_FALSE(sim.get_counters().running);

    // The write toggle starts the stopped rack and arms; the start marker starts writing.
    // The recording lands in a directory of the test's own.
    namespace fs = std::filesystem;
    const fs::path old_dir = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("tavo_controls_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    rack_modules[0].channels[0].app_flags |= 0x10;
    set_save_module_mask(1);
    write_toggle_cb(1);
    EXPECT_EQ(acquiring(), 1);
    EXPECT_EQ(write_state(), 1);
    EXPECT_TRUE(tick_until([] { return write_state() == 2; }));
    write_toggle_cb(0);
    EXPECT_EQ(write_state(), 0);
    start_stop_cb();
    fs::current_path(old_dir);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.path().extension() == ".tav";
    fs::remove_all(dir);
    EXPECT_EQ(files, 1);
    EXPECT_TRUE(fake::calls.log.empty()) << fake::calls.log.front();
    EXPECT_EQ(session().rack_failed, 0);
}

// Each message names why the server could not be reached, not just a number, and says
// how to connect again.
bool says_server_lost(const std::string& line) {
    return line.ends_with(": Cannot send to server. Change -> Apply connects again") ||
           line.ends_with(": No reply from server. Change -> Apply connects again");
}

TEST_F(live_rack, AServerLostWhileRunningMakesStopSaySo) {
    ASSERT_NO_FATAL_FAILURE(connect("127.0.3.2"));
    start_stop_cb();
    ASSERT_TRUE(tick_until(samples_taken));
    sim.stop();
    start_stop_cb();  // the stop cannot reach the rack
    EXPECT_EQ(acquiring(), 0);
    ASSERT_EQ(fake::calls.log.size(), 1u);
    EXPECT_EQ(fake::calls.log[0].rfind("Stop: ", 0), 0u) << fake::calls.log[0];
    EXPECT_TRUE(says_server_lost(fake::calls.log[0])) << fake::calls.log[0];
    EXPECT_EQ(session().rack_failed, 1);
    // The library may still count the rack as running: Start must not pass for done,
    // and the autobalance must not be refused as if the rack ran.
    fake::calls.log.clear();
    start_stop_cb();
    autobalance_cb();
    EXPECT_EQ(acquiring(), 0);
    ASSERT_EQ(fake::calls.log.size(), 2u);
    EXPECT_EQ(fake::calls.log[0].rfind("Start: ", 0), 0u) << fake::calls.log[0];
    EXPECT_EQ(fake::calls.log[1].rfind("Autobalance: ", 0), 0u) << fake::calls.log[1];
    for (const std::string& line : fake::calls.log) EXPECT_TRUE(says_server_lost(line)) << line;
    // Apply then connects again, to the same address (with a working connection it
    // would not restart).
    settings_outcome out = settings_apply(nullptr, "127.0.3.2");
    EXPECT_TRUE(out.close);
    EXPECT_EQ(session().restart_requested, 1);
}

TEST_F(live_rack, AServerLostWhileStoppedMakesStartAndAutobalanceSaySo) {
    ASSERT_NO_FATAL_FAILURE(connect("127.0.3.3"));
    start_stop_cb();
    ASSERT_TRUE(tick_until(samples_taken));
    start_stop_cb();
    sim.stop();
    fake::calls.run_controls.clear();
    start_stop_cb();
    EXPECT_EQ(acquiring(), 0);
    EXPECT_EQ(fake::calls.run_controls, (std::vector<bool>{true, false}));
    ASSERT_EQ(fake::calls.log.size(), 1u);
    EXPECT_EQ(fake::calls.log[0].rfind("Start: ", 0), 0u) << fake::calls.log[0];
    EXPECT_EQ(session().rack_failed, 1);

    fake::calls.log.clear();
    write_toggle_cb(1);
    EXPECT_EQ(acquiring(), 0);
    EXPECT_EQ(write_state(), 0);
    ASSERT_EQ(fake::calls.log.size(), 1u);
    EXPECT_EQ(fake::calls.log[0].rfind("Start: ", 0), 0u) << fake::calls.log[0];

    fake::calls.log.clear();
    autobalance_cb();
    ASSERT_EQ(fake::calls.log.size(), 1u);
    EXPECT_EQ(fake::calls.log[0].rfind("Autobalance: ", 0), 0u) << fake::calls.log[0];
}

// The server killed while a recording runs: the next tick says so in one line, shows
// the rack stopped and finishes the file with its header; nothing more is said on later
// ticks. Apply then connects again to the same address.
TEST_F(live_rack, AServerKilledWhileRecordingIsSaidAtTheNextTick) {
    ASSERT_NO_FATAL_FAILURE(connect("127.0.13.1"));
    namespace fs = std::filesystem;
    const fs::path old_dir = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("tavo_lost_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    rack_modules[0].channels[0].app_flags |= 0x10;
    set_save_module_mask(1);
    write_toggle_cb(1);
    const bool writing = tick_until([] { return write_state() == 2 && samples_taken(); });
    sim.stop();
    fake::calls.run_controls.clear();
    acquisition_tick();
    for (int i = 0; i < 2 * STREAM_SILENT_TICKS; ++i) acquisition_tick();
    fs::current_path(old_dir);
    std::vector<uint8_t> header(16);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".tav") continue;
        ++files;
        FILE* f = std::fopen(e.path().c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fread(header.data(), 1, 16, f), 16u);
        std::fclose(f);
    }
    fs::remove_all(dir);
    ASSERT_TRUE(writing);
    EXPECT_EQ(fake::calls.log, std::vector<std::string>{"Server lost: the control connection closed. Acquisition "
                                                        "stopped, recording ended. Change -> Apply connects again"});
    EXPECT_EQ(acquiring(), 0);
    EXPECT_EQ(write_state(), 0);
    EXPECT_EQ(fake::calls.run_controls, std::vector<bool>{false});
    ASSERT_EQ(files, 1);
    EXPECT_EQ(std::memcmp(header.data(), "TAVO", 4), 0) << "the header written";
    int64_t end_ms = 0;
    std::memcpy(&end_ms, header.data() + 8, 8);
    EXPECT_GT(end_ms, 0);
    settings_outcome out = settings_apply(nullptr, "127.0.13.1");
    EXPECT_TRUE(out.close);
    EXPECT_EQ(session().restart_requested, 1);
}

// A stream that falls silent while the rack runs and its server still answers: said
// after STREAM_SILENT_TICKS ticks without a sample; the next Start runs the rack again.
TEST_F(live_rack, AStreamFallenSilentIsSaidAndStartRunsAgain) {
    rack_sim::config c = rack_sim::default_rack();
    c.frames_per_run = 64 * 64;
    c.address = "127.0.13.2";
    std::string error;
    ASSERT_TRUE(sim.start(c, &error)) << error;
    set_server_ip(c.address.c_str());
    rack_set_config_callback(load_module_settings);
    ring_entry* ring = rack_init(RING_ENTRIES, session().server_ip);
    ASSERT_NE(ring, nullptr) << rack_error;
    sampling_begin_run(ring);
    fake::calls.log.clear();

    start_stop_cb();
    ASSERT_TRUE(tick_until(samples_taken));
    EXPECT_TRUE(tick_until([] { return acquiring() == 0; }));
    EXPECT_EQ(fake::calls.log, std::vector<std::string>{"Server lost: no samples in the stream for 1.5 s. "
                                                        "Acquisition stopped. Change -> Apply connects again"});
    EXPECT_EQ(rack_connection_lost(), 0) << "the server still answers";
    fake::calls.log.clear();
    start_stop_cb();
    EXPECT_EQ(acquiring(), 1);
    EXPECT_TRUE(fake::calls.log.empty()) << fake::calls.log.front();
    const uint64_t before = rack_get_write_count(nullptr);
    EXPECT_TRUE(tick_until([before] { return rack_get_write_count(nullptr) != before; })) << "the stream runs again";
    EXPECT_TRUE(tick_until([] { return acquiring() == 0; }));
    EXPECT_EQ(fake::calls.log.size(), 1u) << "said again for this start";
}

// A refused Apply of the channel settings dialog: the library puts back the descriptor
// it last sent, with the application's flags of that time. The flags of now stay, so
// the traces and the save marks stay as they are.
TEST_F(live_rack, ARefusedChannelApplyKeepsTracesAndSaveMarks) {
    ASSERT_NO_FATAL_FAILURE(connect("127.0.5.22"));
    // Since discovery channel 3 went on trace 1 and channel 2 was marked for saving.
    channel_to_trace(0, 1, 0, 3);
    rack_modules[0].channels[2].app_flags |= 0x10;
    set_save_module_mask(1);
    fake::calls.set_trace.clear();
    // A stop that never reached the rack: the library counts it as running while the
    // toolbar offers Start, and the dialog offers the channel count.
    ASSERT_EQ(rack_start(), 0);
    const channel_dialog_layout l = channel_dialog_lines(0, 2);
    channel_dialog_values v = channel_dialog_initial(l);
    ASSERT_TRUE(v.channels.active);
    v.channels.value = 1;
    v.save.value = 0;
    channel_dialog_apply(l, v);
    EXPECT_EQ(fake::calls.log, std::vector<std::string>{"Cannot change number of channels while running"});
    EXPECT_EQ(rack_modules[0].n_channels, 16);
    EXPECT_EQ(trace_of_channel(0, 3), 0);
    EXPECT_TRUE(rack_modules[0].channels[2].app_flags & 0x10);
    EXPECT_EQ(save_module_mask(), 1u);
    EXPECT_TRUE(fake::calls.set_trace.empty());
    EXPECT_EQ(rack_stop(), 0);
}

}  // namespace
