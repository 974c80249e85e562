// The spectrum view's records and everything it does without the toolkit: the sample
// blocks and their transform into levels in dB (the computation), and the plot data
// path that turns them into curves of the plot model once per timer tick. The
// widgets (fft_view.h) only record the user's requests here and show what the
// data path hands them through spectrum_widgets; the data path runs in tests with no
// display at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "views/osc_model.h"
#include "views/plot.h"

namespace app {

struct config_store;

// The spectrum view has one trace row, one block and two datasets per oscilloscope
// trace.
constexpr int SPECTRUM_TRACES = OSC_MAX_TRACES;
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
};
extern spectrum_input spectrum_inputs[SPECTRUM_TRACES];

extern int fft_max_len;           // N
extern double window_rms;         // RMS of the window over its N entries
extern double db_ref;             // dB of a bin amplitude of 1
extern const double* fft_window;  // the N-point window, null before fft_init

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
// A break in the stream's time: every partly filled block starts afresh, so that no
// block holds samples from both sides; full blocks wait to be plotted as they are.
void spectrum_stream_break();

// Windows, measures and transforms the trace's full block, turns its bins into dB
// relative to the trace's span, and adds their amplitudes into the sum.
void spectrum_compute(int trace);

// ---- the view ---------------------------------------------------------------------------

// spectrum_panel flags
constexpr uint8_t PANEL_ATTACHED = 0x01;     // the row shows the trace attached
constexpr uint8_t PANEL_HIDE = 0x02;         // "Hide" requested
constexpr uint8_t PANEL_HIDE_SUM = 0x04;     // "Hide sum" requested
constexpr uint8_t PANEL_CLEAR_SUM = 0x08;    // "Clear sum" pressed, not yet applied
constexpr uint8_t PANEL_SUM_RESTART = 0x10;  // the next plotting pass restarts the sum

// One trace row. Its widgets live in the view (fft_view.cpp).
struct spectrum_panel {
    uint8_t flags;
    double log_step;  // log10(n) / 1000: step of the decimation grid
};
extern spectrum_panel spectrum_panels[SPECTRUM_TRACES];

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
};
extern spectrum_state_t spectrum_state;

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
// curve buffers, the settings and hide states from the configuration c (may be null:
// defaults), the plot model's axes and its two parked datasets per trace; fills
// spectrum_hooks last. max_len must be a power of two of at least SPECTRUM_MIN_LEN.
// 0 on success; otherwise nothing is held, the hooks are empty (also those of an
// earlier set-up) and the plot is left alone.
int spectrum_setup(plot_model* plot, double max_rate, int max_len, double ref, int sync, const config_store* c);

// The hooks of the oscilloscope's data path.
void spectrum_set_trace(int trace);
void spectrum_tick();

// Writes dataset d (2t the spectrum of trace t, 2t + 1 its sum) from the trace's bins,
// decimated onto a logarithmic grid of at most M points. Returns the points stored.
int spectrum_plot_curve(int dataset);
// Hides a shown curve, shows a hidden one, or with reset parks it; a parked curve stays.
void spectrum_shift_curve(int dataset, bool reset);

// The plot's hooks: tick labels in dB below db_ref, tips naming trace, frequency and level.
void spectrum_ytick_cb(char* label, std::size_t size, double value);
void spectrum_tips_cb(char* tip, std::size_t size);

// The controls' requests, applied by the next tick (the x offset at once).
void spectrum_hide_cb(int name, int state);  // name 2t: "Hide", 2t + 1: "Hide sum"
void clear_sum_cb(int trace);
void fft_points_cb(int item);
void x_offset_cb(int item);

// Writes the groups "fft" and "fft_channel_%d" into app_config and releases the view's
// buffers; the hooks are emptied, so nothing reaches the view afterwards. Nothing
// happens when the view was not set up.
void spectrum_save_config();

}  // namespace app
