#include "core/app_state.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "core/parts.h"

namespace app {

int debug_enabled = 0;
int table_digits = 0;
int restart_requested = 0;
char server_ip[4 + SERVER_IP_CHARS + 1] = "127.0.0.1";
int not_connected = 0;

ring_entry* sample_ring = nullptr;
int raw_ring = 0;
int rack_failed = 0;
uint32_t ring_read_index = 0;
int autobalance_count = -1;

int acquiring = 0;
uint32_t save_module_mask = 0;
double max_rate_hz = 0;
int write_state = 0;
int write_trigger_mode = 1;
double write_duration = 0;
double write_start_time = -1.0;

int clock_divisor = 0;
int min_clock_divisor = 0;
int max_clock_divisor = 0;
double base_clock_hz = 0;
double rate_khz = 0;
int table_mode = 1;

shell_hooks shell = {};
part_hooks parts = {};

namespace {

// Messages logged while there is no log (during rack_init, or without a window).
// Bounded: a run without a window must not grow without end.
constexpr size_t PENDING_MAX = 64;
std::deque<std::string> pending;

}  // namespace

void log_printf(const char* fmt, ...) {
    static char text[32767];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The log takes only UTF-8 and drops anything else whole, yet some texts are the
    // rack's raw bytes (identification, serial numbers never written: 0xFF), and the cut
    // above may split a character.
    std::unique_ptr<gchar, decltype(&g_free)> valid(nullptr, g_free);
    const char* shown = text;
    if (!g_utf8_validate(text, -1, nullptr)) {
        valid.reset(g_utf8_make_valid(text, -1));
        shown = valid.get();
    }
    if (shell.log_append) {
        shell.log_append(shown);
        return;
    }
    if (pending.size() == PENDING_MAX) pending.pop_front();
    pending.emplace_back(shown);
}

void log_show_pending() {
    if (!shell.log_append) return;
    while (!pending.empty()) {
        shell.log_append(pending.front().c_str());
        pending.pop_front();
    }
}

void log_drop_pending() { pending.clear(); }

void log_rack_failure(const char* what, int result) {
    rack_failed = 1;
    if (rack_error[0])
        log_printf("%s: %s", what, rack_error);
    else
        log_printf("%s: failed (%d)", what, result);
}

void update_run_controls() {
    if (shell.run_controls) shell.run_controls(acquiring != 0);
}

void update_write_controls(int on) {
    // A service-mode ring holds raw stream words, which no recording takes.
    if (shell.write_controls) shell.write_controls(on != 0, save_module_mask != 0 && !raw_ring);
}

}  // namespace app
