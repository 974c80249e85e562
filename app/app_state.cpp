#include "app_state.h"

#include <cstdarg>
#include <cstdio>

namespace app {

int debug_enabled = 0;
int table_digits = 0;
int restart_requested = 0;
char server_ip[16] = "127.0.0.1";
int not_connected = 0;

ring_entry* sample_ring = nullptr;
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

void log_printf(const char* fmt, ...) {
    static char text[32767];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (shell.log_append) shell.log_append(text);
}

void update_run_controls() {
    if (shell.run_controls) shell.run_controls(acquiring != 0);
}

void update_write_controls(int on) {
    if (shell.write_controls) shell.write_controls(on != 0, save_module_mask != 0);
}

}  // namespace app
