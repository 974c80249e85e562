// The spectrum view's records and everything it does without the toolkit: the sample
// blocks and their transform into levels in dB (the computation, compute.cpp), and the
// plot data path that turns them into curves of the plot model once per timer tick
// (curves.cpp). The widgets (gtk/spectrum_view.h) only record the user's requests here
// and show what the data path hands them through spectrum_widgets; the data path runs
// in tests with no display at all. Each trace's scaling comes with its set-up from the
// oscilloscope's data path (spectrum_hooks), not from the oscilloscope's records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/traces.h"
#include "plot/plot.h"

namespace app {

struct config_store;
struct trace_sample;

// The spectrum view has one trace row, one block and two datasets per oscilloscope
// trace.
constexpr int SPECTRUM_TRACES = TRACE_COUNT;
constexpr int SPECTRUM_MIN_LEN = 64;  // shortest FFT; also the smallest view N

// ---- the computation --------------------------------------------------------------------

// spectrum_input flags
constexpr uint8_t SPECTRUM_HIDDEN = 0x01;      // the spectrum curve is drawn hidden
constexpr uint8_t SPECTRUM_HIDDEN_SUM = 0x02;  // the sum curve is drawn hidden
constexpr uint8_t SPECTRUM_COMPUTED = 0x04;    // transformed, waits to be plotted

// One trace's block. Its states: filling (count < fft_len), full (further samples are
// dropped), transformed (computed), plotted (count back to 0).
struct spectrum_input {
    uint8_t flags;
    int32_t count;      // samples in the block
    int32_t fft_len;    // n: a power of two, SPECTRUM_MIN_LEN <= n <= fft_max_len
    int32_t sum_count;  // blocks in sum; 0: the next block restarts it
    double rms;         // of the last transformed block, in the trace's units
    double* data;       // N + 1 samples; after the transform bins 0 .. n/2 - 1 in dB
    double* sum;        // N/2 sums of linear bin amplitudes
    trace_setup setup;  // the trace's rate and scaling; attached while on
};

// The computation's record, written only by compute.cpp.
struct spectrum_computation {
    spectrum_input spectrum_inputs[SPECTRUM_TRACES];
    int fft_max_len = 0;             // N
    double window_rms = 0;           // RMS of the window over its N entries
    double window_gain = 0;          // share of a bin-centred sine's amplitude the window keeps
    double db_ref = 0;               // dB of a bin amplitude of 1
    const double* fft_window = nullptr;  // the N-point window, null before fft_init
    double* twiddles = nullptr;      // N/2 entries, built by the first transform
    int* work = nullptr;             // the transform's ip
};
const spectrum_computation& spectrum_blocks();
// Tests only: the record itself, to set up a case or reset it (= {}).
spectrum_computation& spectrum_blocks_for_tests();

// The window the spectrum applies: fills table[0 .. n - 1] and returns its coherent gain.
double fill_window(double* table, int n);

// Work-area ints the transform needs for lengths up to max_len = 2^c: 2 + 2^((c-1)/2).
int fft_ip_len(int max_len);

// Allocates one zero-filled block for every trace's data and sum, the window, the
// transform's twiddle table and its ip_len work ints (a block already held is released
// first), resets the trace records and fills the window. 0 on success, 1 when the
// allocation fails (nothing is then held).
int fft_init(int max_len, int ip_len);
void fft_free();

// Per sample of an attached trace: code * gain + base into the trace's block while it
// has room; a full block drops the sample. time is not used.
void spectrum_add_sample(int trace, uint32_t code, double time);
// The samples of a batch whose traces have their bits set in `traces`, as many
// spectrum_add_sample calls in order would take them.
void spectrum_add_samples(const trace_sample* samples, int n, unsigned traces);
// A break in the stream's time: every partly filled block starts afresh, so that no
// block holds samples from both sides; full blocks wait to be plotted as they are.
void spectrum_stream_break();

// Windows, measures and transforms the trace's full block, turns its bins into dB
// relative to the trace's span, and adds their amplitudes into the sum; the block is
// then computed, waiting to be plotted.
void spectrum_compute(int trace);
// dB of a bin amplitude of 1.
void set_db_ref(double ref);
// A trace's set-up: its scaling, and a new empty block of n samples whose sum restarts.
void spectrum_block_setup(int trace, const trace_setup& setup, int n);
// The block was plotted: it fills again; with restart_sum its sum starts anew.
void spectrum_block_plotted(int trace, bool restart_sum);
// The curves drawn hidden (SPECTRUM_HIDDEN, SPECTRUM_HIDDEN_SUM bits).
void spectrum_set_hidden(int trace, uint8_t hidden_bits);

// ---- the view ---------------------------------------------------------------------------

// spectrum_panel flags
constexpr uint8_t PANEL_ATTACHED = 0x01;     // the row shows the trace attached
constexpr uint8_t PANEL_HIDE = 0x02;         // "Hide" requested
constexpr uint8_t PANEL_HIDE_SUM = 0x04;     // "Hide sum" requested
constexpr uint8_t PANEL_CLEAR_SUM = 0x08;    // "Clear sum" pressed, not yet applied
constexpr uint8_t PANEL_SUM_RESTART = 0x10;  // the next plotting pass restarts the sum

// The bins at which a trace's decimation groups end. They follow from its length and
// log_step alone, so they are found once for both of its curves and every block.
struct decimation_grid {
    double step;  // the log_step they were found for
    int bins;
    int groups;  // -1: not found yet
    int* ends;   // M entries (no more groups can be stored), in the curves' allocation
};

// One trace row. Its widgets live in the view (gtk/spectrum_view.cpp).
struct spectrum_panel {
    uint8_t flags;
    double log_step;  // log10(n) / 1000: step of the decimation grid
    decimation_grid grid;
};
struct spectrum_state_t {
    plot_model* plot;  // the plot the view draws; its widget lives in the view
    double max_rate;   // R, Hz
    int curve_points;  // M
    double* curve_x;   // M + M doubles, both work buffers of spectrum_plot_curve
    double* curve_y;
    double axis_rate;  // twice the x maximum last set by spectrum_set_trace
    int points_item;   // 1-based item of " FFT points"
    int selected_points;
    int applied_points;
    int x_offset_item;  // 1-based item of " X offset, Hz"
    double base_decade;
    int redraw_requested;
    int sync;  // 1: compute only after the oscilloscope drew a capture
    int new_capture;  // the oscilloscope drew a capture since the last plotting pass
};

// The view's record, written only by curves.cpp.
struct spectrum_view_record {
    spectrum_panel spectrum_panels[SPECTRUM_TRACES] = {};
    spectrum_state_t spectrum_state = {};
};
const spectrum_view_record& spectrum_view();
// Tests only: the record itself, to set up a case or reset it (= {}).
spectrum_view_record& spectrum_view_for_tests();

// Points of every curve for a view of length N: 1000 + trunc((1 - 3/log10(N/2)) * 1000).
int spectrum_curve_points(int max_len);
// Items of the " FFT points" list for N: log2 N - 9 (none for N <= 512).
int spectrum_points_items(int max_len);
// Values of the " X offset, Hz" items for rate R: base, 10 base, ... while <= R/100;
// writes at most max of them, returns the count.
int spectrum_x_offset_values(double max_rate, double base_decade, double* values, int max);
// 10^(trunc(log10 R) - 6); R below 1 Hz counts as 1 Hz.
double spectrum_base_decade(double max_rate);

// Everything of spectrum_view_create that needs no widget: the computation's block, the
// curve buffers, the settings and hide states from the configuration (may be null:
// defaults), the plot model's axes and its two parked datasets per trace; fills
// spectrum_hooks last. max_len must be a power of two of at least SPECTRUM_MIN_LEN.
// 0 on success; otherwise nothing is held, the hooks are empty (also those of an
// earlier set-up) and the plot is left alone.
// The rate R the view is laid out for while no module gives one (no connection, or a
// rack without modules): its axis is drawn and its " X offset, Hz" list offers the
// decades it would on a rack of that rate, rather than a black plot and an empty list.
constexpr double SPECTRUM_NOMINAL_RATE = 100000.0;
struct spectrum_setup_options {
    double max_rate = 0;     // R, Hz; below 1 Hz: SPECTRUM_NOMINAL_RATE
    int max_len = 65536;     // N
    double db_ref = 140;     // dB of a bin amplitude of 1
    int sync = 1;            // compute only after the oscilloscope drew a capture
    const config_store* config = nullptr;
};
int spectrum_setup(plot_model* plot, const spectrum_setup_options& o);

// The hooks of the oscilloscope's data path.
void spectrum_set_trace(int trace, const trace_setup& setup);
void spectrum_tick(bool new_capture);

// Writes dataset d (2t the spectrum of trace t, 2t + 1 its sum) from the trace's bins,
// decimated onto a logarithmic grid of at most M points. Returns the points stored.
int spectrum_plot_curve(int dataset);
// Hides a shown curve, shows a hidden one, or with reset parks it; a parked curve stays.
void spectrum_shift_curve(int dataset, bool reset);

// The plot's hooks: tick labels in dB below db_ref, tips naming trace, frequency and level.
void spectrum_ytick_cb(char* label, std::size_t size, double value);
void spectrum_tips_cb(char* tip, std::size_t size);

// The controls' requests, applied by the next tick (the x offset at once).
void spectrum_hide_cb(int trace, bool sum, int state);  // "Hide", or "Hide sum"
void clear_sum_cb(int trace);
void fft_points_cb(int item);
void x_offset_cb(int item);

// Writes the groups "fft" and "fft_channel_%d" into c (when not null) and releases the
// view's buffers; the hooks are emptied, so nothing reaches the view afterwards.
// Nothing happens when the view was not set up.
void spectrum_save_config(config_store* c);

}  // namespace app
