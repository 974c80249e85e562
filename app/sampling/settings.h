// Configuration hook, clock divisor and the toolkit-free logic of the settings and
// file-settings dialogs and of the table-mode list.
#pragma once

#include <string>

namespace app {

// Library hook, called once inside rack_init after discovery: applies the stored
// module settings and the clock divisor.
void load_module_settings();
// Writes the module groups and the application's keys into app_config.
void store_settings();
// Saves app_config to its file only when this run's connection succeeded, so that a
// run without a rack never overwrites the settings of the last run that had one.
// 0 when the file was written.
int save_config_when_connected();

// Pushes clock_divisor to the library and recomputes rate_khz; the library's last answer.
int apply_clock_divisor();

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

// A write duration clamped to 0..1e20 s; 0 also for NaN.
double duration_in_range(double seconds);
// The duration text after one spin step (+1 or -1) of 0.01 s, clamped to 0..1e20.
std::string duration_spin_value(const char* text, int step);
// Apply of the file-settings dialog; item is the selected write-start item, 0 for none.
// The duration is taken clamped to 0..1e20.
void file_settings_apply(const char* duration_text, int item);

void table_mode_select(int item, int state);

// server_ip := text: an optional "raw:", then at most 15 characters of address.
void set_server_ip(const char* text);

// "%g kHz\n%s" of rate_khz and server_ip.
std::string rate_and_address_text();

// Attaches the traces whose stored source this rack has; the others stay detached
// but keep their source.
void reattach_traces(int trace_count);
// Without a connection no trace takes samples: each is detached, keeping its source,
// so that its controls do not look attached from an earlier, connected run.
void detach_traces(int trace_count);

// The type-85 ("tavo85") modules in rack_modules, or -1 when no slot holds a module:
// what autobalance_count holds.
int module_census();

// The hardware version in the device listing ("Device: DI_VIDI_v%d."), 1 without one.
int hardware_version(const char* listing);

}  // namespace app
