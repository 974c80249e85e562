// The oscilloscope's state and plot before any widget exists: step lists, capture
// rings, datasets, edge images.
#include <sys/mman.h>

#include <cmath>
#include <cstdio>

#include "scope/controls.h"
#include "scope/capture.h"

namespace app {

namespace {

// The capture rings: one anonymous mapping, zero-filled by the kernel page by page on
// first touch, so a ring sized for the longest window at the highest rate costs only
// what the captures really fill.
uint32_t* rings = nullptr;
size_t rings_size = 0;

constexpr uint64_t MAX_RING_WORDS = uint64_t(1) << 30;

void plot_setup(int trace_count) {
    osc_plot = plot_model{};
    osc_plot.bg_color = 0x000000;
    osc_plot.fg_color = 0x505000;
    osc_plot.grid_color = 0x3C3C00;
    osc_plot.grid = true;
    osc_plot.margin = plot_margins{0, 0, 0, 0};
    plot_axis axis;
    axis.position = plot_axis_position::origin;
    axis.tick_numbers = false;
    axis.major_span = 1;
    axis.minor_divisions = 5;
    // One grid square per division: 20 across, 10 up, the axes crossing in the middle.
    osc_plot.x = axis;
    osc_plot.x.min = -10;
    osc_plot.x.max = 10;
    osc_plot.y = axis;
    osc_plot.y.min = -5;
    osc_plot.y.max = 5;
    for (int i = 0; i < trace_count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Channel %d", i + 1);
        const int d = plot_add_dataset(osc_plot, name, OSC_TRACE_POINTS, OSC_PARKED_X, 0.0);
        osc_plot.datasets[d].color = trace_colors[i];
    }
    // Below the visible range until the trigger-level line is placed.
    const int m = plot_add_dataset(osc_plot, "Trigger level", 2, -40.0, -10.0);
    plot_set_sample(osc_plot, m, 1, 40.0, -10.0);
    osc_plot.datasets[m].line_style = plot_line_style::dotted;
}

}  // namespace

uint32_t osc_ring_words(double rate, double half_window) {
    double half = half_window * rate;
    if (!(half >= 0)) half = 0;
    double len = std::trunc(2 * half) + 3;
    if (len > double(MAX_RING_WORDS)) len = double(MAX_RING_WORDS);
    const uint64_t capture = uint64_t(len) & ~uint64_t(1);
    uint64_t n = 1024;
    while (n - 1 < capture && n < MAX_RING_WORDS) n <<= 1;
    return uint32_t(n);
}

timediv_range osc_timediv_range(double max_rate, double half_window) {
    // No rate (no module found): every step is offered.
    int64_t sample_ns = 0;
    if (max_rate > 0 && std::isfinite(max_rate)) {
        const double ns = std::trunc(1e9 / max_rate);
        sample_ns = ns < 4e18 ? int64_t(ns) : INT64_MAX;
    }
    const double max_ns = std::trunc(1e9 * half_window / 20.0);
    timediv_range r{0, 0};
    if (!(max_ns > 999999999)) {
        r.first = 1;
        while (timediv_steps[r.first].label && !(timediv_steps[r.first].ns <= max_ns)) ++r.first;
    }
    while (timediv_steps[r.first + r.count].label && sample_ns <= timediv_steps[r.first + r.count].ns) ++r.count;
    return r;
}

bool osc_setup(int trace_count, double max_rate, int tick_ms, const vdiv_step* vdiv_table, double unit_step,
               double half_window) {
    if (trace_count < 0 || trace_count > OSC_MAX_TRACES) return false;
    osc_release();
    const uint32_t n = osc_ring_words(max_rate + OSC_RATE_ALLOWANCE, half_window);
    const size_t bytes = size_t(trace_count > 0 ? trace_count : 1) * n * sizeof(uint32_t);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return false;
    rings = static_cast<uint32_t*>(block);
    rings_size = bytes;

    osc_state.trace_count = trace_count;
    osc_state.vdiv_table = vdiv_table;
    osc_state.unit_step = unit_step;
    // Half the 10-division screen at the coarsest step, formed as the toolkit's floats.
    const float half_screen = 10 * vdiv_table[0].volts * 0.5f;
    osc_state.spin_limit = int(std::trunc(double(half_screen) / unit_step));
    osc_state.lamp_ticks = tick_ms > 0 ? (tick_ms + 199) / tick_ms : 1;
    const timediv_range r = osc_timediv_range(max_rate, half_window);
    osc_state.first_timediv = r.first;
    osc_state.timediv_count = r.count;
    osc_state.ring_mask = n - 1;
    for (int i = 0; i < OSC_MAX_TRACES; ++i) {
        uint32_t* ring = i < trace_count ? rings + size_t(i) * n : nullptr;
        osc_live[i].ring = ring;
        osc_trace& a = osc_acq[i];
        a.ring = ring;
        a.head = a.tail = 0;
        a.flags &= uint8_t(~TRACE_COMPLETE);
        if (!ring) a.flags &= uint8_t(~TRACE_ATTACHED);
    }
    plot_setup(trace_count);
    return true;
}

void osc_release() {
    for (int i = 0; i < OSC_MAX_TRACES; ++i) {
        osc_live[i].ring = nullptr;
        osc_acq[i].ring = nullptr;
        osc_acq[i].head = osc_acq[i].tail = 0;
        osc_acq[i].flags &= uint8_t(~(TRACE_ATTACHED | TRACE_COMPLETE));
    }
    if (rings) munmap(rings, rings_size);
    rings = nullptr;
    rings_size = 0;
}

const uint32_t* osc_rings_block() { return rings; }
size_t osc_rings_bytes() { return rings_size; }

// Bit 19 is the leftmost column. Top-down: a step from low at the left to high at the
// right, with an upward arrowhead on the riser.
const uint32_t edge_icon_bits[EDGE_ICON_SIZE] = {
    0x00000, 0x007FE, 0x00600, 0x00600, 0x00600, 0x00600, 0x00600, 0x00600, 0x00F00, 0x00F00,
    0x01F80, 0x01F80, 0x03FC0, 0x00600, 0x00600, 0x00600, 0x00600, 0x00600, 0x7FE00, 0x00000,
};

void osc_edge_pixels(bool falling, uint8_t out[EDGE_ICON_SIZE * EDGE_ICON_SIZE]) {
    for (int row = 0; row < EDGE_ICON_SIZE; ++row) {
        const uint32_t bits = edge_icon_bits[falling ? EDGE_ICON_SIZE - 1 - row : row];
        for (int col = 0; col < EDGE_ICON_SIZE; ++col)
            out[row * EDGE_ICON_SIZE + col] = (bits >> (EDGE_ICON_SIZE - 1 - col) & 1) ? 0 : 1;
    }
}

}  // namespace app
