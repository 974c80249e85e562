// Stream decoding throughput in ring entries per second, beside a memcpy of the same
// bytes in the same run: the decoders should stay within a small factor of memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "rack_internal.h"

using namespace rack_internal;

namespace {

constexpr int RING = 1 << 20;
std::vector<uint32_t> ring(RING);

void setup_rack(int adc_bits) {
    stream.storage = ring.data();
    stream.mask = RING - 1;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        modules.shadow[s] = rack_module{};
        modules.shadow[s].type = 17;
        modules.shadow[s].n_channels = 16;
        modules.shadow[s].adc_bits = uint8_t(adc_bits);
    }
    stream_layout_update();
}

// 8 occupied slots, frames of marker, header and 8 words.
std::vector<uint16_t> frame_words(int frames) {
    std::vector<uint16_t> w;
    w.reserve(size_t(frames) * 10 + 2);
    for (int f = 0; f < frames; ++f) {
        w.push_back(FRAME_MARKER);
        w.push_back(uint16_t((f % FRAME_COUNTER_MOD) << 5 | (f & 31)));
        for (int s = 0; s < 8; ++s) w.push_back(uint16_t((f * 8 + s) & 0x7FFF));
    }
    w.push_back(FRAME_MARKER);
    w.push_back(uint16_t((frames % FRAME_COUNTER_MOD) << 5));
    return w;
}

constexpr int FRAMES = 65536;

void frame_stream_decode(benchmark::State& state) {
    setup_rack(16);
    std::vector<uint16_t> w = frame_words(FRAMES);
    for (auto _ : state) {
        frame_stream_run_words(w.data(), w.size(), false);
        benchmark::DoNotOptimize(ring.data());
    }
    // The first frame goes to synchronisation.
    state.SetItemsProcessed(int64_t(state.iterations()) * (FRAMES - 1) * 8);
    state.SetLabel("ring entries");
}

void frame_stream_memcpy(benchmark::State& state) {
    std::vector<uint16_t> w = frame_words(FRAMES);
    for (auto _ : state) {
        std::memcpy(ring.data(), w.data(), w.size() * 2);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (FRAMES - 1) * 8);
    state.SetLabel("memcpy of the same bytes, per entry");
}

std::vector<uint8_t> packet_body(int n) {
    std::vector<uint8_t> b;
    for (int f = 0; f < PACKET_FRAMES; ++f) {
        for (int s = 0; s < n; ++s) {
            b.push_back(uint8_t(f + s));
            b.push_back(uint8_t(s * 3));
        }
        uint32_t aux = 0x01234567u & 0x7777;
        b.push_back(uint8_t(aux >> 8));
        b.push_back(uint8_t(aux));
        b.push_back(uint8_t(aux >> 24));
        b.push_back(uint8_t(aux >> 16));
    }
    return b;
}

constexpr int PACKETS = 1024;

void packet_stream_decode(benchmark::State& state) {
    setup_rack(18);
    slot_layout layout{};
    for (int s = 0; s < 8; ++s) {
        layout.present[s] = true;
        layout.wide[s] = true;
        layout.channel_mask[s] = 15;
    }
    std::vector<uint8_t> body = packet_body(8);
    for (auto _ : state) {
        for (int p = 0; p < PACKETS; ++p) decode_packet_v3(body.data(), 8, layout);
        benchmark::DoNotOptimize(ring.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * PACKETS * PACKET_FRAMES * 8);
    state.SetLabel("samples");
}

void packet_stream_memcpy(benchmark::State& state) {
    std::vector<uint8_t> body = packet_body(8);
    for (auto _ : state) {
        uint8_t* dst = reinterpret_cast<uint8_t*>(ring.data());
        for (int p = 0; p < PACKETS; ++p) std::memcpy(dst + size_t(p) * body.size(), body.data(), body.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * PACKETS * PACKET_FRAMES * 8);
    state.SetLabel("memcpy of the same bytes, per sample");
}

}  // namespace

BENCHMARK(frame_stream_decode);
BENCHMARK(frame_stream_memcpy);
BENCHMARK(packet_stream_decode);
BENCHMARK(packet_stream_memcpy);
BENCHMARK_MAIN();
