/*
 * Holds the rack settings the application keeps in one record and moves them between a
 * configuration store, the library and the settings dialog. rack_settings_begin names the store,
 * and load_module_settings, called from rack_init, copies each matching slot's stored values onto
 * rack_modules before pushing the stored divisor. The store_* functions write the same keys back.
 * The divisor always passes through apply_clock_divisor, so the record ends up holding what the
 * library accepted. settings_apply checks the dialog's text, may ask for a reconnect, and then
 * applies the divisor at once or leaves it for the next run.
 */
#include "sampling/rack_settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/encodings.h"
#include "core/log.h"
#include "core/modules.h"
#include "core/session.h"
#include "rack.h"
#include "sampling/control.h"

namespace app {

namespace {

rack_settings_state rec;

// Slot 3 gives "module_3".
std::string module_group(int slot) { return "module_" + std::to_string(slot); }

}  // namespace

const rack_settings_state& rack_settings() { return rec; }
rack_settings_state& rack_settings_for_tests() { return rec; }

// Only the pointer is kept, so the store must still exist when load_module_settings runs.
void rack_settings_begin(const config_store* c) { rec.stored = c; }

void load_module_settings() {
    const config_store* c = rec.stored;
    uint32_t save_mask = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        rack_module& m = rack_modules[s];
        if (m.type == 0) continue;
        std::string g = module_group(s);
        // Stored values of a different module type are not applied to this slot.
        if (config_get_int(c, g.c_str(), "type", 0) != m.type) continue;
        // The rack scans a power of two of channels; any other count would be refused at
        // every start and never stored anew.
        int n = config_get_int(c, g.c_str(), "n_channels", 0);
        // n=4 passes because 4&3 is 0; n=6 fails because 6&5 is 4 and is logged. A missing key (0)
        // silently keeps the current count.
        if (n >= 1 && n <= m.max_channels && (n & (n - 1)) == 0)
            m.n_channels = int8_t(n);
        else if (n != 0)
            log_printf("Slot %d: stored channel count %d ignored, %d channels active", s, n, int(m.n_channels));
        uint32_t save = uint32_t(config_get_int(c, g.c_str(), "save", 0));
        // Ranges are packed four channels to a key, one byte each. Channel 5's range is byte 1 of
        // "ranges_4". Modules with three or fewer channels have no ranges or save marks here.
        if (m.max_channels > 3) {
            for (int grp = 0; grp < m.max_channels / 4; ++grp) {
                std::string key = "ranges_" + std::to_string(4 * grp);
                uint32_t r = uint32_t(config_get_int(c, g.c_str(), key.c_str(), 0));
                for (int k = 0; k < 4; ++k) {
                    int ch = 4 * grp + k;
                    if (ch < m.n_channels && (save >> ch & 1)) m.channels[ch].app_flags |= CHANNEL_SAVED;
                    int range = int(r >> (8 * k) & 0xFF);
                    // Ranges the module does not have are ignored, keeping the current one.
                    if (range < m.n_ranges) m.channels[ch].range = int8_t(range);
                }
            }
        }
        // A stored save mark marks the slot, also where no active channel could hold it.
        if (save != 0) save_mask |= 1u << s;
        if (rack_module_traits(m).param == module_param::capacitance)
            m.channels[0].param = uint8_t(config_get_int(c, g.c_str(), "misc0", 0));
    }
    set_save_module_mask(save_mask);
    // Without a stored divisor the smallest one, and so the highest rate, is used.
    rec.clock_divisor = config_get_int(c, "clock", "div", rack_clock_limits().min_divisor);
    apply_clock_divisor();
}

void store_module_settings(config_store* c) {
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const rack_module& m = rack_modules[s];
        if (m.type == 0) continue;
        std::string g = module_group(s);
        config_set_int(c, g.c_str(), "type", m.type);
        config_set_int(c, g.c_str(), "n_channels", m.n_channels);
        uint32_t save = 0;
        if (m.max_channels > 3) {
            for (int grp = 0; grp < m.max_channels / 4; ++grp) {
                uint32_t r = 0;
                for (int k = 0; k < 4; ++k) {
                    int ch = 4 * grp + k;
                    // The uint8_t cast keeps a negative int8_t from sign-extending into the other
                    // three bytes.
                    r |= uint32_t(uint8_t(m.channels[ch].range)) << (8 * k);
                    if (channel_saved(m.channels[ch].app_flags)) save |= 1u << ch;
                }
                std::string key = "ranges_" + std::to_string(4 * grp);
                config_set_int(c, g.c_str(), key.c_str(), int32_t(r));
            }
        }
        config_set_int(c, g.c_str(), "save", int32_t(save));
        if (rack_module_traits(m).param == module_param::capacitance)
            config_set_int(c, g.c_str(), "misc0", m.channels[0].param);
    }
}

void store_clock_divisor(config_store* c) { config_set_int(c, "clock", "div", rec.clock_divisor); }

void set_autobalance_count(int count) { rec.autobalance_count = count; }

clock_limits rack_clock_limits() {
    clock_limits l;
    rack_get_clock(&l.base_hz, &l.min_divisor, &l.max_divisor);
    return l;
}

double max_rate_hz() {
    const clock_limits l = rack_clock_limits();
    // Truncated to whole hertz: a base of 1000 Hz over a divisor of 3 gives 333. A divisor limit
    // of 0 gives 0.
    return l.min_divisor > 0 ? double(int64_t(l.base_hz / l.min_divisor)) : 0.0;
}

double rate_khz() {
    // A base of 1 MHz over 100 gives 10 kHz. A divisor that is not positive gives 0.
    return rec.clock_divisor > 0 ? rack_clock_limits().base_hz / rec.clock_divisor / 1000 : 0.0;
}

int apply_clock_divisor() {
    int r = rack_set_clock_divisor(rec.clock_divisor);
    // A positive answer is taken as the divisor the library settled on. It is stored and pushed
    // again, and the second answer is returned.
    if (r > 0) {
        rec.clock_divisor = r;
        r = rack_set_clock_divisor(r);
    }
    if (r < 0) {
        // Refused (running, not initialised, failed write): show the divisor that is
        // in force rather than a negative one.
        int current = rack_get_clock(nullptr, nullptr, nullptr);
        if (current > 0) rec.clock_divisor = current;
        log_rack_failure("Clock divisor", r);
    }
    return r;
}

void set_clock_divisor(int divisor, bool apply_now) {
    rec.clock_divisor = divisor;
    if (apply_now) apply_clock_divisor();
}

bool divisor_row_exists() {
    const clock_limits l = rack_clock_limits();
    // The row appears only once some module was found and the divisor has more than one allowed
    // value.
    return rec.autobalance_count >= 0 && l.min_divisor != l.max_divisor;
}

bool divisor_insert_allowed(const std::string& current, int pos, const std::string& text) {
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    // A position outside the text means its end.
    const bool at_front = pos == 0 || current.empty();
    // Inserting "0" into "12" at position 0 is refused, but at position 2 it gives "120".
    return !(at_front && !text.empty() && text[0] == '0');
}

settings_outcome settings_apply(const char* divisor_text, const char* ip_text) {
    settings_outcome out{};
    // Without a divisor row the divisor stays as it is.
    int d = rec.clock_divisor;
    unsigned char old_addr[4], new_addr[4];
    const session_state& ses = session();
    // The old address is read before set_server_ip replaces the session's text.
    parse_server_address(ses.server_ip, old_addr);
    const bool old_raw = split_server_text(ses.server_ip).raw;
    const bool ip_ok = parse_server_address(ip_text, new_addr);
    if (divisor_text) {
        const clock_limits l = rack_clock_limits();
        long v = std::strtol(divisor_text, nullptr, 10);
        if (v < l.min_divisor || v > l.max_divisor) {
            out.invalid_divisor = true;
            // Both errors are shown together, and nothing is changed before returning.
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
    if (std::memcmp(new_addr, old_addr, 4) != 0 || split_server_text(ip_text).raw != old_raw || ses.not_connected ||
        ses.rack_failed) {
        request_restart(true);
        stop_acquiring_for_restart();
    }
    out.close = true;
    // An unchanged divisor needs neither a push nor a new title.
    if (d == rec.clock_divisor) return out;
    // The next run stores it into its rack at discovery. The rack of this run goes away,
    // and a lost one would refuse it and cost the divisor the user chose.
    set_clock_divisor(d, !session().restart_requested);
    // A deferred divisor is not yet the rate in force, so the status row keeps its title.
    out.retitle = !session().restart_requested;
    return out;
}

std::string rate_and_address_text() {
    char buf[64];
    // Output longer than 63 characters is truncated by snprintf.
    std::snprintf(buf, sizeof buf, "%g kHz\n%s", rate_khz(), session().server_ip);
    return buf;
}

}  // namespace app
