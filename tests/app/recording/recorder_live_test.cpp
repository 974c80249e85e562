// Recordings of a live stream without a display: rack_sim in this process, the
// library's listener filling the application's ring, the real process_samples
// draining it on the 75 ms tick. Each file is read back and compared word for word
// with what rack_sim sent, and its values with the signals rack_sim was told to make.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/encodings.h"
#include "core/hooks.h"
#include "core/modules.h"
#include "core/session.h"
#include "fake_parts.h"
#include "rack_sim.h"
#include "recording/recorder.h"
#include "sampling/control.h"
#include "sampling/samples.h"
#include "tav_reader.h"

using namespace app;
namespace fs = std::filesystem;

namespace {

struct live_case {
    const char* name;
    const char* address;
    int type, revision, modules;  // `modules` slots from 0 hold this module
    int n_channels;
    int mode;              // write-start mode
    double ext_sync_hz;    // rack_sim's sync input
    int duration_frames;   // the write duration is this many frames and a half
    int run_ms;            // how long the stream may run at most
};

// Every module's channels carry their own DC and sine, within +-2 units so that both
// ranges used fit them.
rack_sim::signal_spec signal_of(int slot, int ch) {
    rack_sim::signal_spec s;
    s.dc = -1.0 + 0.06 * ch;
    s.sine_amp = 0.5 + 0.05 * slot;
    s.sine_freq = 3.0 + 0.7 * ch + slot;
    s.sine_phase = 0.3 * ch;
    return s;
}
double signal_value(int slot, int ch, double t) {
    const rack_sim::signal_spec s = signal_of(slot, ch);
    return s.dc + s.sine_amp * std::sin(2 * M_PI * s.sine_freq * t + s.sine_phase);
}

// About a third of the channels are saved; the last module is described in the file
// but has no channel marked.
bool saved(const live_case& c, int slot, int ch) { return slot != c.modules - 1 && (ch + slot) % 3 == 0; }
int range_of(int ch) { return (ch / 2) % 2; }

void PrintTo(const live_case& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> log_lines;

// The words process_samples was handed, counted, and where the events stood.
struct ring_observer {
    uint64_t samples = 0;
    std::vector<std::pair<uint64_t, uint32_t>> events;  // samples before it, event word
    void walk(const ring_entry* ring, uint32_t from, uint32_t to) {
        while (from != to) {
            const uint32_t w = ring[from];
            from = (from + 1) & RING_MASK;
            if (w == RING_EVENT) {
                events.emplace_back(samples, ring[from]);
                from = (from + 1 + (ring[from] & 0xFFFF)) & RING_MASK;  // an event is published whole
                continue;
            }
            ++samples;
        }
    }
};

struct recorder_live_base : ::testing::Test {
    rack_sim::server sim;
    fs::path dir, home;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("tavo_rec_live_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        home = fs::current_path();
        fs::current_path(dir);
        log_lines.clear();
        shell = {};
        shell.log_append = [](const char* text) { log_lines.push_back(text); };
        fake::reset_app();
        shell = {};
        shell.log_append = [](const char* text) { log_lines.push_back(text); };
        session_for_tests().debug_enabled = 1;
    }
    void TearDown() override {
        write_stop();
        rack_close();
        sim.stop();
        sampling_end_run();
        acquisition_for_tests().acquiring = 0;
        session_for_tests().debug_enabled = 0;
        shell = {};
        fs::current_path(home);
        fs::remove_all(dir);
    }
    // Eight type-17 modules at the rack's highest rate, every step-th channel of each
    // marked for saving, and a recording armed in Manual mode.
    static constexpr int full_rate_modules = 8;  // at divisor 48: 8 M samples/s
    void arm_full_rate_recording(const char* address, uint64_t entries_limit, int step) {
        rack_sim::config cfg;
        cfg.address = address;
        cfg.hw = 3;
        for (int s = 0; s < full_rate_modules; ++s) {
            cfg.slots[s].type = 17;
            cfg.slots[s].custom_signals = true;
            for (int ch = 0; ch < rack_sim::CHANNELS; ++ch) cfg.slots[s].signals[ch] = signal_of(s, ch);
        }
        cfg.record_entries_limit = entries_limit;
        std::string error;
        ASSERT_TRUE(sim.start(cfg, &error)) << error;
        ring_entry* ring = rack_init(RING_ENTRIES, address);
        ASSERT_NE(ring, nullptr) << rack_error;
        sampling_begin_run(ring);
        for (int s = 0; s < full_rate_modules; ++s) {
            for (int ch = 0; ch < 16; ch += step) rack_modules[s].channels[ch].app_flags |= CHANNEL_SAVED;
            set_save_module_mask(save_module_mask() | 1u << s);
        }
        recorder_for_tests().write_trigger_mode = write_start_mode::manual;
        recorder_for_tests().write_duration = 0;
        session_for_tests().debug_enabled = 0;
        write_toggle_cb(1);
        ASSERT_EQ(int(recorder().write_state), 1);
    }
    // The one file the run wrote, read whole; its header was finished.
    void read_the_recording(tav::file* f) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        ASSERT_EQ(names.size(), 1u);
        std::string error;
        ASSERT_TRUE(tav::read(names[0], f, &error)) << error;
        EXPECT_GT(f->end_ms, 0);
    }
    // Ticks on the timer's period for ms; seen, when given, walks each tick's words.
    static void tick_for(int ms, ring_observer* seen) {
        const auto begin = std::chrono::steady_clock::now();
        auto next = begin;
        while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(ms)) {
            next += std::chrono::milliseconds(TIMER_MS);
            std::this_thread::sleep_until(next);
            const uint32_t from = sampling().ring_read_index;
            acquisition_tick();
            if (seen) seen->walk(sampling().sample_ring, from, sampling().ring_read_index);
        }
    }
};

struct recorder_live : recorder_live_base, ::testing::WithParamInterface<live_case> {};

TEST_P(recorder_live, StoresExactlyTheSavedWordsBetweenStartAndDuration) {
    const live_case& c = GetParam();
    rack_sim::config cfg;
    cfg.address = c.address;
    cfg.hw = 3;
    cfg.ext_sync_hz = c.ext_sync_hz;
    for (int s = 0; s < c.modules; ++s) {
        rack_sim::slot_spec& slot = cfg.slots[s];
        slot.type = c.type;
        slot.revision = c.revision;
        slot.custom_signals = true;
        for (int ch = 0; ch < rack_sim::CHANNELS; ++ch) slot.signals[ch] = signal_of(s, ch);
    }
    // The frames up to the end of the duration, the latest start (a second) included.
    cfg.record_entries_limit = size_t(c.modules) * (size_t(c.duration_frames) + 1'000'000);
    std::string error;
    ASSERT_TRUE(sim.start(cfg, &error)) << error;
    ring_entry* ring = rack_init(RING_ENTRIES, c.address);
    ASSERT_NE(ring, nullptr) << rack_error;
    sampling_begin_run(ring);

    for (int s = 0; s < c.modules; ++s) {
        rack_module& m = rack_modules[s];
        m.n_channels = int8_t(c.n_channels);
        for (int ch = 0; ch < 32; ++ch) {
            m.channels[ch].range = int8_t(range_of(ch));
            if (ch < c.n_channels && saved(c, s, ch)) m.channels[ch].app_flags |= 0x10;
        }
        ASSERT_EQ(rack_configure_module(s), 0) << rack_error;
        set_save_module_mask(save_module_mask() | 1u << s);
    }
    double base = 0;
    const int divisor = rack_get_clock(&base, nullptr, nullptr);
    ASSERT_GT(divisor, 0);
    const double fps = base / divisor;
    recorder_for_tests().write_trigger_mode = write_start_mode(c.mode);
    recorder_for_tests().write_duration = (c.duration_frames + 0.5) / fps;

    // The write toggle on a stopped rack: Start, then arm.
    ring_observer seen;
    write_toggle_cb(1);
    ASSERT_EQ(int(recorder().write_state), 1);
    const auto begin = std::chrono::steady_clock::now();
    auto next = begin;
    while (recorder().write_state != write_phase::idle && std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(c.run_ms)) {
        next += std::chrono::milliseconds(TIMER_MS);
        std::this_thread::sleep_until(next);
        const uint32_t from = sampling().ring_read_index;
        acquisition_tick();
        seen.walk(sampling().sample_ring, from, sampling().ring_read_index);
    }
    EXPECT_EQ(int(recorder().write_state), 0) << "the duration never ended the recording";
    start_stop_cb();  // Stop
    rack_stats st;
    rack_get_stats(&st);
    EXPECT_EQ(st.lost + st.reordered, 0u) << "the stream lost packets: was the machine busy?";
    const std::vector<uint32_t> sent = sim.recorded_entries();

    // Where the recording began: the start marker, or the first edge of the mode.
    const uint32_t wanted = c.mode == 1 ? EVENT_START_MARKER : c.mode == 2 ? EVENT_EXT_LOW : EVENT_EXT_HIGH;
    uint64_t first = UINT64_MAX;
    for (auto [at, e] : seen.events)
        if (e == wanted) {
            first = at;
            break;
        }
    ASSERT_NE(first, UINT64_MAX) << "no start event";
    const uint64_t per_frame = uint64_t(c.modules);
    if (c.mode != 1) {
        // The input goes to 0 at half a sync period (the rising edge of the signal) and
        // back to 1 at a full period; the event precedes the first frame of the change.
        const double edge_s = (c.mode == 2 ? 0.5 : 1.0) / c.ext_sync_hz;
        EXPECT_EQ(first, per_frame * uint64_t(std::ceil(edge_s * fps)));
    }
    // Manual recordings count from acquisition start, the others from the first sample
    // after the edge.
    const uint64_t reference_frame = c.mode == 1 ? 0 : first / per_frame;
    const uint64_t end = per_frame * (reference_frame + uint64_t(c.duration_frames) + 1);
    ASSERT_GE(sent.size(), end);

    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(dir)) names.push_back(f.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    tav::file f;
    ASSERT_TRUE(tav::read(names[0], &f, &error)) << error;
    EXPECT_EQ(f.mask, save_module_mask());
    ASSERT_EQ(f.slots.size(), size_t(c.modules));
    for (const tav::slot& s : f.slots) {
        EXPECT_EQ(s.type, c.type);
        EXPECT_EQ(s.n_channels, c.n_channels);
        EXPECT_EQ(s.rate, fps / c.n_channels);
    }

    size_t k = 0, off = 0;
    double worst = 0;  // largest error, in steps of the channel's calibration
    for (uint64_t i = first; i < end; ++i) {
        const uint32_t w = sent[i];
        const int s = int(w >> 29), ch = int(w >> 24 & 31);
        if (!saved(c, s, ch)) continue;
        ASSERT_LT(k, f.words.size()) << "the file ends early, at sent word " << i;
        ASSERT_EQ(f.words[k], w) << "stored word " << k << " differs from sent word " << i;
        const tav::calib_entry& cal = f.find(s)->calib[size_t(ch * f.find(s)->n_ranges + range_of(ch))];
        const double t = double(i / per_frame) / fps;
        const double err = std::fabs(f.value(w) - signal_value(s, ch, t)) / std::fabs(cal.scale);
        if (err > 0.5 + 1e-6) ++off;
        if (err > worst) worst = err;
        ++k;
    }
    EXPECT_EQ(f.words.size(), k) << "words beyond the duration";
    EXPECT_GT(k, 0u);
    EXPECT_EQ(off, 0u) << "values off by more than half a calibration step; worst " << worst;
    ASSERT_FALSE(log_lines.empty());
    EXPECT_EQ(log_lines.back(), std::to_string(k) + " samples written");
}

// A tick that stalls for longer than the ring lasts at the rack's highest rate: the
// entries the listener wrote over are never read, the recording ends with the words
// before them and a valid header, and reading goes on from the write position.
TEST_F(recorder_live_base, AStalledTickEndsTheRecordingBeforeTheLostEntries) {
    const int modules = full_rate_modules;
    ASSERT_NO_FATAL_FAILURE(arm_full_rate_recording("127.0.5.21", 20'000'000, 5));  // 2.5 s recorded
    ring_observer seen;
    tick_for(600, &seen);
    ASSERT_EQ(int(recorder().write_state), 2) << "no start marker";
    EXPECT_TRUE(log_lines.empty()) << log_lines.front();

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the ring lasts 1.05 s
    unsigned published = 0;
    const uint64_t count = rack_get_write_count(&published);
    const uint64_t behind = count - sampling().ring_read_count;
    acquisition_tick();
    ASSERT_EQ(log_lines.size(), 2u);
    EXPECT_EQ(log_lines[0].rfind("Ring overrun: ", 0), 0u) << log_lines[0];
    EXPECT_GE(std::stoull(log_lines[0].substr(14)), behind);
    EXPECT_EQ(log_lines[1], "Write file: recording ended, samples lost in a ring overrun");
    EXPECT_EQ(int(recorder().write_state), 0);

    // Reading goes on from the write position, without a further loss.
    std::memset(sampling_for_tests().channel_acc, 0, sizeof sampling().channel_acc);
    for (int s = 0; s < modules; ++s) set_channel_clocks(s, rack_modules[s].rate, rack_modules[s].n_channels);
    tick_for(500, nullptr);
    EXPECT_EQ(log_lines.size(), 2u) << log_lines.back();
    for (int s = 0; s < modules; ++s) EXPECT_GT(sampling().channel_acc[s].channels[0].count, 0u) << "slot " << s;
    start_stop_cb();  // Stop

    uint64_t first = UINT64_MAX;
    for (auto [at, e] : seen.events)
        if (e == EVENT_START_MARKER) {
            first = at;
            break;
        }
    ASSERT_NE(first, UINT64_MAX);
    tav::file f;
    ASSERT_NO_FATAL_FAILURE(read_the_recording(&f));
    // The file holds the saved words from the start marker on, each one as sent, up to
    // where the reader fell behind; not one word from later.
    const std::vector<uint32_t> sent = sim.recorded_entries();
    ASSERT_GT(f.words.size(), 0u);
    size_t k = 0;
    uint64_t last = 0;
    for (uint64_t i = first; i < sent.size() && k < f.words.size(); ++i) {
        const uint32_t w = sent[i];
        if (!(rack_modules[w >> 29].channels[w >> 24 & 31].app_flags & CHANNEL_SAVED)) continue;
        ASSERT_EQ(f.words[k], w) << "stored word " << k << " differs from sent word " << i;
        ++k;
        last = i;
    }
    EXPECT_EQ(k, f.words.size()) << "the file holds more words than were sent";
    EXPECT_LT(last, seen.samples) << "a word from beyond what the ticks before the stall read";
}

// The listener held up for more than the socket buffer lasts at the rack's highest rate
// (as a stopped program would be): the recording ends at the break with its words in
// place and a line that says why, and after it every channel's clock counts the frames
// that were lost, so that the samples after the break keep their true time.
TEST_F(recorder_live_base, AStreamBreakEndsTheRecordingAndTheClocksPassOverIt) {
    ASSERT_NO_FATAL_FAILURE(arm_full_rate_recording("127.0.5.22", 24'000'000, 3));  // 3 s recorded
    ring_observer seen;
    tick_for(600, &seen);
    ASSERT_EQ(int(recorder().write_state), 2) << "no start marker";
    {
        // The listener waits for this lock to publish its next packet, while the server
        // sends more than the socket holds and zero bodies may stand in for.
        int buffer = 0;
        socklen_t length = sizeof buffer;
        ASSERT_EQ(getsockopt(rack_testing::stream_socket(), SOL_SOCKET, SO_RCVBUF, &buffer, &length), 0);
        const uint64_t enough = uint64_t(buffer) / 1290 + 4080 + 2000;
        const uint64_t before = sim.get_counters().data_packets;
        const std::unique_lock<std::mutex> stall = rack_testing::hold_listener();
        for (int i = 0; i < 2000 && sim.get_counters().data_packets - before < enough; ++i) usleep(10000);
    }
    tick_for(400, &seen);
    ASSERT_EQ(rack_stop(), 0) << rack_error;
    const uint32_t from = sampling().ring_read_index;
    acquisition_tick();  // what came before the stream fell quiet
    seen.walk(sampling().sample_ring, from, sampling().ring_read_index);

    EXPECT_EQ(int(recorder().write_state), 0);
    ASSERT_EQ(log_lines.size(), 2u);
    EXPECT_EQ(log_lines[0].rfind("Stream break: ", 0), 0u) << log_lines[0];
    EXPECT_EQ(log_lines[1], "Write file: recording ended, samples lost in a stream break");
    // Every frame the rack made is a scan position of every module: read, stood in for
    // by a zero body, or passed over at the break.
    const double frames = double(sim.get_counters().frames);
    for (int s = 0; s < full_rate_modules; ++s) EXPECT_EQ(sampling().channel_acc[s].channels[0].position, frames) << "slot " << s;
    start_stop_cb();  // Stop

    uint64_t first = UINT64_MAX, broke = UINT64_MAX;
    for (auto [at, e] : seen.events) {
        if (e == EVENT_START_MARKER && first == UINT64_MAX) first = at;
        if (e == EVENT_BREAK) broke = at;
    }
    ASSERT_NE(first, UINT64_MAX);
    ASSERT_NE(broke, UINT64_MAX);
    tav::file f;
    ASSERT_NO_FATAL_FAILURE(read_the_recording(&f));
    // The saved words from the start marker up to the break, each as sent, and not one
    // from after it.
    const std::vector<uint32_t> sent = sim.recorded_entries();
    ASSERT_GE(sent.size(), broke);
    size_t k = 0;
    for (uint64_t i = first; i < broke; ++i) {
        const uint32_t w = sent[i];
        if (!(rack_modules[w >> 29].channels[w >> 24 & 31].app_flags & CHANNEL_SAVED)) continue;
        ASSERT_LT(k, f.words.size()) << "the file ends before the break, at sent word " << i;
        ASSERT_EQ(f.words[k], w) << "stored word " << k << " differs from sent word " << i;
        ++k;
    }
    EXPECT_EQ(k, f.words.size()) << "words after the break";
}

// At divisor 48 eight type-17 modules make 8 M samples/s, the rack's highest rate.
// A type-10 module of revision 3 with more than 16 channels uses its second
// calibration set. Sync edges at 3 Hz never fall on a frame.
const live_case cases[] = {
    {"manual_highest_rate_10s", "127.0.4.1", 17, 0, 8, 16, 1, 1, 10'000'000, 13'000},
    {"ext_sync_rising_edge", "127.0.4.2", 17, 0, 8, 16, 2, 3, 250'000, 3'000},
    {"ext_sync_falling_edge", "127.0.4.3", 17, 0, 8, 16, 3, 3, 250'000, 3'000},
    {"second_calibration_set_32_channels", "127.0.4.4", 10, 3, 2, 32, 1, 1, 500'000, 4'000},
};

INSTANTIATE_TEST_SUITE_P(streams, recorder_live, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<live_case>& p) { return std::string(p.param.name); });

}  // namespace
