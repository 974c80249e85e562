// Recording at the rack's highest rate (8 M samples/s, eight 16-channel modules, every
// channel saved): process_samples over one 75 ms tick of samples while writing a file,
// as the share of the tick it takes, beside the same tick without a recording and a
// plain write() of the same bytes to a file on the same file system, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/modules.h"
#include "recording/recorder.h"
#include "sampling/control.h"
#include "sampling/samples.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;

constexpr double TICK_S = 0.075;
constexpr uint32_t SAMPLES_PER_TICK = uint32_t(8e6 * TICK_S);  // 600,000
constexpr int TICKS_PER_FILE = 200;                           // about 480 MB, then a fresh file

struct tick_ring {
    std::vector<ring_entry> ring = std::vector<ring_entry>(app::RING_ENTRIES);
    uint32_t words = 0;
    fs::path dir;

    tick_ring() {
        std::memset(rack_modules, 0, sizeof rack_modules);
        for (int s = 0; s < RACK_SLOTS; ++s) {
            module_ident id{};
            id.type = 17;
            rack_testing::fill_descriptor(&rack_modules[s], id);
            rack_modules[s].rate = 62500;
            for (int ch = 0; ch < 16; ++ch) rack_modules[s].channels[ch].app_flags = 0x10;
        }
        app::set_save_module_mask(0xFF);
        // One frame holds a word of every slot, channel = frame mod 16.
        for (uint32_t n = 0; n < SAMPLES_PER_TICK; ++n) {
            const uint32_t frame = n / 8, s = n % 8, ch = frame % 16;
            ring[words++] = (n * 2654435761u & 0x3FFFF) | ch << 24 | s << 29;
        }
        dir = fs::temp_directory_path() / ("tavo_bench_record_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    ~tick_ring() {
        app::write_stop();
        fs::current_path(dir.parent_path());
        fs::remove_all(dir);
    }
};

tick_ring& data() {
    static tick_ring t;
    return t;
}

void clear_recordings() {
    for (const auto& f : fs::directory_iterator(data().dir)) fs::remove(f.path());
}

void start_recording() {
    clear_recordings();
    app::recorder_for_tests().write_trigger_mode = app::write_start_mode::manual;
    app::recorder_for_tests().write_duration = 0;
    app::write_start();
    app::recorder_event(EVENT_START_MARKER);
}

void set_tick_counters(benchmark::State& state, double seconds) {
    const double per_tick = seconds / double(state.iterations());
    state.counters["ns_per_sample"] = per_tick / SAMPLES_PER_TICK * 1e9;
    state.counters["tick_percent"] = per_tick / TICK_S * 100;
    state.SetBytesProcessed(int64_t(state.iterations()) * SAMPLES_PER_TICK * 4);
}

// One tick of process_samples; the time of each call alone is counted.
template <class Between>
double run_ticks(benchmark::State& state, Between between) {
    tick_ring& t = data();
    app::sampling_for_tests().sample_ring = t.ring.data();
    app::start_acquisition();  // no rack: its refusal does not matter here
    app::acquisition_for_tests().acquiring = 1;
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        between(n++);
        app::sampling_for_tests().ring_read_index = 0;
        rack_testing::set_write_pos(t.words);
        const auto begin = std::chrono::steady_clock::now();
        app::acquisition_tick();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(s);
        total += s;
    }
    return total;
}

void BM_tick_recording_every_channel(benchmark::State& state) {
    const double total = run_ticks(state, [](int n) {
        if (n % TICKS_PER_FILE == 0) {
            app::write_stop();
            start_recording();
        }
    });
    app::write_stop();
    clear_recordings();
    set_tick_counters(state, total);
}
BENCHMARK(BM_tick_recording_every_channel)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_tick_without_recording(benchmark::State& state) {
    app::write_stop();
    set_tick_counters(state, run_ticks(state, [](int) {}));
}
BENCHMARK(BM_tick_without_recording)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Anchor: the same bytes written with plain write() calls of the recorder's buffer size.
void BM_anchor_plain_write(benchmark::State& state) {
    tick_ring& t = data();
    clear_recordings();
    const int fd = open("plain.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const size_t chunk = app::REC_BUFFER_WORDS * 4, bytes = size_t(t.words) * 4;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(t.ring.data());
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        if (n++ % TICKS_PER_FILE == 0) {
            if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) state.SkipWithError("truncate failed");
        }
        const auto begin = std::chrono::steady_clock::now();
        for (size_t at = 0; at < bytes; at += chunk) {
            const size_t len = bytes - at < chunk ? bytes - at : chunk;
            if (write(fd, p + at, len) != ssize_t(len)) state.SkipWithError("write failed");
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(s);
        total += s;
    }
    close(fd);
    clear_recordings();
    set_tick_counters(state, total);
}
BENCHMARK(BM_anchor_plain_write)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
