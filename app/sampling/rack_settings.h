// The rack's settings the application keeps: each module's stored channel count, save
// marks, ranges and parameter (the "module_%d" groups), and the sampling-clock divisor
// ("clock"/"div"). The library calls load_module_settings once inside rack_init.
#pragma once

#include <string>

namespace app {

struct config_store;

struct rack_settings_state {
    int clock_divisor = 0;
    // Bridge modules found by this run, or -1 when no module at all was found.
    int autobalance_count = -1;
    const config_store* stored = nullptr;  // what load_module_settings reads
};
const rack_settings_state& rack_settings();
// Tests only: the record itself, to set up a case or reset it (= {}).
rack_settings_state& rack_settings_for_tests();

// The configuration load_module_settings reads in the next rack_init.
void rack_settings_begin(const config_store* c);
// Library hook, called once inside rack_init after discovery: applies the stored
// module settings and the clock divisor.
void load_module_settings();
// Writes the module groups into c.
void store_module_settings(config_store* c);
// Writes "clock"/"div" into c.
void store_clock_divisor(config_store* c);
// The modules this run found (module_census), kept for the toolbar and the dialogs.
void set_autobalance_count(int count);

// The rack's clock as the library has it: base frequency and divisor limits.
struct clock_limits {
    double base_hz = 0;
    int min_divisor = 0, max_divisor = 0;
};
clock_limits rack_clock_limits();
// The highest per-channel rate in whole hertz: base over the smallest divisor.
double max_rate_hz();
// The sampling rate shown in the status row, kHz: base over the divisor.
double rate_khz();

// Pushes clock_divisor to the library; the library's last answer.
int apply_clock_divisor();
// A divisor the user chose: in force at once, or (restart) at the next rack_init.
void set_clock_divisor(int divisor, bool apply_now);

// The settings dialog has its divisor row.
bool divisor_row_exists();
// Input filter of the divisor text: whether inserting `text` at character `pos` of
// `current` may happen. Only digits, never a leading 0; the field's length limit
// does the rest, so only 1 to 99999 can be typed.
bool divisor_insert_allowed(const std::string& current, int pos, const std::string& text);

struct settings_outcome {
    bool invalid_divisor;  // show "Invalid divisor"
    bool invalid_ip;       // show "Invalid IP"
    bool close;            // the dialog closes
    bool retitle;          // the status row shows a new rate
};
// Apply of the settings dialog; divisor_text is null when there is no divisor row.
settings_outcome settings_apply(const char* divisor_text, const char* ip_text);
// "%g kHz\n%s" of rate_khz and server_ip.
std::string rate_and_address_text();

}  // namespace app
