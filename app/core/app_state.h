// State and helpers of the oscilloscope application shared by its parts. Nothing
// here depends on the GUI toolkit.
//
// The application lives in namespace app: the acquisition library keeps globals of
// its own (clock_divisor among them) that would otherwise clash at link time.
#pragma once

#include <cstdint>

#include "rack.h"

namespace app {

constexpr int RING_ENTRIES = 8388608;  // 2^23
constexpr uint32_t RING_MASK = 0x7FFFFF;
constexpr int TIMER_MS = 75;

// ---- process-wide state (survives a restart) --------------------------------------
extern int debug_enabled;
extern int table_digits;  // 0: automatic
extern int restart_requested;
// The address text: at most 15 characters, behind an optional "raw:" (service mode).
constexpr int SERVER_IP_CHARS = 15;
extern char server_ip[4 + SERVER_IP_CHARS + 1];
extern int not_connected;

// ---- one run of the GUI -----------------------------------------------------------
extern ring_entry* sample_ring;
// 1 when this run's ring holds the 16-bit words of service mode: the address this run
// passed to rack_init began with "raw:" and a ring came back. The address text itself
// may change (settings dialog) before the run ends.
extern int raw_ring;
// 1 once a start, stop, autobalance or divisor change failed in this run (a server that
// went away, most often): Apply in the settings dialog then connects again, also to
// the same address.
extern int rack_failed;
extern uint32_t ring_read_index;
extern int autobalance_count;  // type-85 modules found, -1 when no module at all

// ---- acquisition and recording ------------------------------------------------------
extern int acquiring;
extern uint32_t save_module_mask;
extern double max_rate_hz;
extern int write_state;  // 0 idle, 1 armed, 2 writing
extern int write_trigger_mode;
extern double write_duration;
extern double write_start_time;

// ---- clock and table ------------------------------------------------------------------
extern int clock_divisor;
extern int min_clock_divisor;
extern int max_clock_divisor;
extern double base_clock_hz;
extern double rate_khz;
extern int table_mode;

// What the window offers to the toolkit-free code. Every member may be null: before
// the window exists, after it is gone, and in tests without one.
struct shell_hooks {
    void (*log_append)(const char* text);
    void (*run_controls)(bool running);
    void (*write_controls)(bool on, bool can_write);
};
extern shell_hooks shell;

// Appends one message to the log (cut at 32,766 characters). Before the log exists
// the message is kept (up to a bound) until log_show_pending.
void log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Passes the kept messages to the log, oldest first; nothing without a log.
void log_show_pending();
// Drops the kept messages (a new run starts with an empty log).
void log_drop_pending();
// Logs why a library operation failed: "<what>: " and the library's message, or the
// result code when the library left no message. Sets rack_failed.
void log_rack_failure(const char* what, int result);

void update_run_controls();
void update_write_controls(int on);

}  // namespace app
