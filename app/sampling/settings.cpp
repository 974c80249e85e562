#include "sampling/settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/app_state.h"
#include "core/config.h"
#include "core/parts.h"

namespace app {

namespace {

std::string module_group(int slot) { return "module_" + std::to_string(slot); }

// The numeric value of a text, 0 when it does not start with a number.
double text_value(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }

}  // namespace

void load_module_settings() {
    save_module_mask = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        rack_module& m = rack_modules[s];
        if (m.type == 0) continue;
        std::string g = module_group(s);
        if (config_get_int(app_config, g.c_str(), "type", 0) != m.type) continue;
        // The rack scans a power of two of channels; any other count would be refused at
        // every start and never stored anew.
        int n = config_get_int(app_config, g.c_str(), "n_channels", 0);
        if (n >= 1 && n <= m.max_channels && (n & (n - 1)) == 0)
            m.n_channels = int8_t(n);
        else if (n != 0)
            log_printf("Slot %d: stored channel count %d ignored, %d channels active", s, n, int(m.n_channels));
        uint32_t save = uint32_t(config_get_int(app_config, g.c_str(), "save", 0));
        if (m.max_channels > 3) {
            for (int grp = 0; grp < m.max_channels / 4; ++grp) {
                std::string key = "ranges_" + std::to_string(4 * grp);
                uint32_t r = uint32_t(config_get_int(app_config, g.c_str(), key.c_str(), 0));
                for (int k = 0; k < 4; ++k) {
                    int c = 4 * grp + k;
                    if (c < m.n_channels && (save >> c & 1)) m.channels[c].app_flags |= 0x10;
                    int range = int(r >> (8 * k) & 0xFF);
                    if (range < m.n_ranges) m.channels[c].range = int8_t(range);
                }
            }
        }
        if (save != 0) save_module_mask |= 1u << s;
        if (m.type == 31) m.channels[0].param = uint8_t(config_get_int(app_config, g.c_str(), "misc0", 0));
    }
    rack_get_clock(&base_clock_hz, &min_clock_divisor, &max_clock_divisor);
    max_rate_hz = min_clock_divisor > 0 ? double(int64_t(base_clock_hz / min_clock_divisor)) : 0.0;
    clock_divisor = config_get_int(app_config, "clock", "div", min_clock_divisor);
    apply_clock_divisor();
}

void store_settings() {
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const rack_module& m = rack_modules[s];
        if (m.type == 0) continue;
        std::string g = module_group(s);
        config_set_int(app_config, g.c_str(), "type", m.type);
        config_set_int(app_config, g.c_str(), "n_channels", m.n_channels);
        uint32_t save = 0;
        if (m.max_channels > 3) {
            for (int grp = 0; grp < m.max_channels / 4; ++grp) {
                uint32_t r = 0;
                for (int k = 0; k < 4; ++k) {
                    int c = 4 * grp + k;
                    r |= uint32_t(uint8_t(m.channels[c].range)) << (8 * k);
                    if (m.channels[c].app_flags & 0x10) save |= 1u << c;
                }
                std::string key = "ranges_" + std::to_string(4 * grp);
                config_set_int(app_config, g.c_str(), key.c_str(), int32_t(r));
            }
        }
        config_set_int(app_config, g.c_str(), "save", int32_t(save));
        if (m.type == 31) config_set_int(app_config, g.c_str(), "misc0", m.channels[0].param);
    }
    config_set_double(app_config, "file", "time", write_duration);
    config_set_int(app_config, "file", "mode", write_trigger_mode);
    config_set_int(app_config, "clock", "div", clock_divisor);
    config_set_int(app_config, "table", "mode", table_mode);
    config_set_str(app_config, "server", "ip", server_ip);
}

int save_config_when_connected() { return not_connected == 0 ? config_save(app_config) : -1; }

int apply_clock_divisor() {
    int r = rack_set_clock_divisor(clock_divisor);
    if (r > 0) {
        clock_divisor = r;
        r = rack_set_clock_divisor(r);
    }
    if (r < 0) {
        // Refused (running, not initialised, failed write): show the divisor that is
        // in force rather than a negative one.
        int current = rack_get_clock(nullptr, nullptr, nullptr);
        if (current > 0) clock_divisor = current;
        log_rack_failure("Clock divisor", r);
    }
    rate_khz = clock_divisor > 0 ? base_clock_hz / clock_divisor / 1000 : 0.0;
    return r;
}

bool divisor_row_exists() { return autobalance_count >= 0 && min_clock_divisor != max_clock_divisor; }

bool divisor_insert_allowed(const std::string& current, int pos, const std::string& text) {
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    // A position outside the text means its end.
    const bool at_front = pos == 0 || current.empty();
    return !(at_front && !text.empty() && text[0] == '0');
}

namespace {

bool has_raw_prefix(const char* text) { return std::strncmp(text, "raw:", 4) == 0; }

// The address of a text with an optional "raw:" in front; 0 when it does not parse.
bool parse_server(const char* text, uint32_t* addr) {
    *addr = 0;
    if (!text) return false;
    return rack_parse_ip(has_raw_prefix(text) ? text + 4 : text, addr) != 0;
}

}  // namespace

void set_server_ip(const char* text) {
    const bool raw = has_raw_prefix(text);
    const char* address = raw ? text + 4 : text;
    size_t kept = strnlen(address, SERVER_IP_CHARS);
    // A cut inside a character would leave text that is not UTF-8, which the file, the
    // labels and the log refuse: cut before the character instead.
    while (kept > 0 && (uint8_t(address[kept]) & 0xC0) == 0x80) --kept;
    std::snprintf(server_ip, sizeof server_ip, "%s%.*s", raw ? "raw:" : "", int(kept), address);
}

settings_outcome settings_apply(const char* divisor_text, const char* ip_text) {
    settings_outcome out{};
    int d = clock_divisor;
    uint32_t old_addr = 0, new_addr = 0;
    parse_server(server_ip, &old_addr);
    const bool old_raw = has_raw_prefix(server_ip);
    bool ip_ok = parse_server(ip_text, &new_addr);
    if (divisor_text) {
        long v = std::strtol(divisor_text, nullptr, 10);
        if (v < min_clock_divisor || v > max_clock_divisor) {
            out.invalid_divisor = true;
            out.invalid_ip = !ip_ok;
            return out;
        }
        d = int(v);
    }
    if (!ip_ok) {
        out.invalid_ip = true;
        return out;
    }
    set_server_ip(ip_text);
    // Without a working connection Apply connects again, also to the same address.
    if (new_addr != old_addr || has_raw_prefix(ip_text) != old_raw || not_connected || rack_failed) {
        restart_requested = 1;
        acquiring = 0;
    }
    out.close = true;
    if (d == clock_divisor) return out;
    clock_divisor = d;
    // The next run stores it into its rack at discovery. The rack of this run goes away,
    // and a lost one would refuse it and cost the divisor the user chose.
    if (restart_requested) return out;
    apply_clock_divisor();
    out.retitle = true;
    return out;
}

double duration_in_range(double seconds) {
    // A negative duration (or a NaN typed as "nan") would end every recording at its
    // first sample, leaving a file without samples.
    if (!(seconds >= 0)) return 0;
    return seconds > 1e20 ? 1e20 : seconds;
}

std::string duration_spin_value(const char* text, int step) {
    const double v = duration_in_range(text_value(text) + step * 0.01);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

void file_settings_apply(const char* duration_text, int item) {
    write_duration = duration_in_range(text_value(duration_text));
    write_trigger_mode = item;
}

void table_mode_select(int item, int state) {
    if (state == 1) table_mode = item;
}

std::string rate_and_address_text() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g kHz\n%s", rate_khz, server_ip);
    return buf;
}

void reattach_traces(int trace_count) {
    for (int i = 0; i < trace_count; ++i) {
        int slot = -1, channel = -1;
        if (parts.osc_get_trace) parts.osc_get_trace(i, &slot, &channel);
        if (slot < 0 || channel < 0) continue;
        if (slot <= 7 && rack_modules[slot].type != 0 && channel < rack_modules[slot].n_channels) {
            uint16_t& f = rack_modules[slot].channels[channel].app_flags;
            f = uint16_t((f & ~0x7u) | uint16_t(i + 1));
            if (parts.channel_to_trace) parts.channel_to_trace(i, 1, slot, channel);
        } else if (parts.osc_set_trace) {
            parts.osc_set_trace(i, 0, slot, channel, 1.0, 1.0, 1.0, 1.0);
        }
    }
}

void detach_traces(int trace_count) {
    for (int i = 0; i < trace_count; ++i) {
        int slot = -1, channel = -1;
        if (parts.osc_get_trace) parts.osc_get_trace(i, &slot, &channel);
        if (slot >= 0 && channel >= 0 && parts.osc_set_trace) parts.osc_set_trace(i, 0, slot, channel, 1.0, 1.0, 1.0, 1.0);
    }
}

int module_census() {
    int present = 0, bridges = 0;
    for (const rack_module& m : rack_modules) {
        if (m.type == 0) continue;
        ++present;
        if (m.type == 85) ++bridges;
    }
    return present == 0 ? -1 : bridges;
}

int hardware_version(const char* listing) {
    int v = 0;
    if (std::sscanf(listing, "Device: DI_VIDI_v%d.", &v) == 1) return v;
    return 1;
}

}  // namespace app
