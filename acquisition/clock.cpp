// Clock divisor and its limits, registers 8 and 9, and the run bit.
#include "rack_internal.h"

namespace rack_internal {

clock_state sample_clock;

void clock_limits_start(int hw) {
    clock_state& c = sample_clock;
    c.limits_version = hw;
    if (hw <= 1) {
        c.max = 384;
        c.base_divisor = 384;
        c.v3_mode = 0;
    } else if (hw == 2) {
        c.max = 16383;
        c.base_divisor = 192;
        c.v3_mode = 0;
    } else {
        c.max = 16383;
        c.base_divisor = 48;
        c.v3_mode = 1;
    }
    c.min = 16383;
    c.largest_module_min = 0;
}

void clock_limits_module(rack_module& m) {
    clock_state& c = sample_clock;
    uint16_t need = c.limits_version <= 1 ? 384 : (m.min_divisor > c.base_divisor ? m.min_divisor : c.base_divisor);
    if (need > c.largest_module_min) c.largest_module_min = need;
    if (need < c.min) c.min = need;
    if (c.limits_version <= 2) m.min_divisor = need;
}

void clock_limits_finish(int n_found) {
    clock_state& c = sample_clock;
    if (c.limits_version <= 2) {
        c.min = n_found ? c.largest_module_min : c.base_divisor;
        c.divisor = c.min;
        return;
    }
    if (n_found) {
        c.divisor = c.min;
    } else {
        c.min = 48;
        c.divisor = 48;
    }
    if (2 * c.divisor < c.largest_module_min) c.min = uint16_t(2 * c.divisor);
}

void clock_v3_setup(uint8_t present_mask) {
    clock_state& c = sample_clock;
    c.reg8[3] = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        rack_module& m = rack_modules[s];
        if (!(present_mask >> s & 1)) {
            c.reg9[s] = 3;
            continue;
        }
        if (m.min_divisor < c.min) m.min_divisor = c.min;
        c.reg9[s] = m.flags & MODULE_IFACE_MASK;
        if (m.flags & MODULE_REG8_MASK) c.reg8[3] |= uint16_t(1u << s);
    }
}

int clock_apply() {
    clock_state& c = sample_clock;
    c.reg8[2] = 0;
    int own_code = -1;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        rack_module& m = rack_modules[s];
        if (m.type == 0) continue;
        uint16_t effective = c.divisor;
        bool own = c.divisor < m.min_divisor;
        if (own) {
            effective = m.min_divisor;
            own_code = m.flags & MODULE_IFACE_MASK;
        }
        m.rate = BASE_CLOCK / effective / m.n_channels;
        modules.shadow[s].rate = m.rate;
        if (c.v3_mode) {
            if (own) {
                m.flags |= MODULE_OWN_DIVISOR;
                c.reg8[2] |= uint16_t(1u << s);
            } else {
                m.flags &= uint16_t(~MODULE_OWN_DIVISOR);
            }
            modules.shadow[s].flags = m.flags;
        }
    }
    stream_layout_update();
    if (!c.v3_mode) return 0;
    c.reg8[0] = c.divisor;
    c.reg8[4] = own_code >= 0 ? uint16_t(1u << own_code) : 0;
    return ctrl_write_regs(8, 5, c.reg8);
}

int set_running(int on) {
    clock_state& c = sample_clock;
    if (on == c.running) return 0;
    if (on) {
        // A server may stream as soon as the run bit is written, even before it replies:
        // the listener must already know that what comes next is a new run, and its pace.
        stream.divisor.store(c.divisor, std::memory_order_relaxed);
        stream_resync();
        c.reg8[0] = uint16_t(c.divisor | 0x8000);
        int r = ctrl_write_regs(8, 1, c.reg8);
        if (r < 0) {
            set_transport_error(r);
            return r;
        }
        c.running = 1;
        return 0;
    }
    c.reg8[0] = c.divisor;
    int r = ctrl_write_regs(8, 1, c.reg8);
    if (r < 0) {
        set_transport_error(r);
        return r;
    }
    int last = rack_get_frame_count();
    int quiet = 0;
    for (int poll = 0; poll < 50; ++poll) {
        sleep_ms(10);
        int now = rack_get_frame_count();
        if (now == last) {
            if (++quiet == 10) {
                c.running = 0;
                return 0;
            }
        } else {
            last = now;
            quiet = 0;
        }
    }
    set_error("Cannot stop data stream");
    return -4;
}

}  // namespace rack_internal

using namespace rack_internal;

int rack_get_clock(double* base_clock, int* min_divisor, int* max_divisor) {
    if (base_clock) *base_clock = BASE_CLOCK;
    if (min_divisor) *min_divisor = sample_clock.min;
    if (max_divisor) *max_divisor = sample_clock.max;
    return sample_clock.divisor;
}

int rack_set_clock_divisor(int divisor) {
    clock_state& c = sample_clock;
    if (c.max == 0) {  // no rack has been initialised yet: there are no limits
        set_error("Not initialized");
        return -1;
    }
    if (c.running) {
        set_error("Cannot change clock divisor while running");
        return -1;
    }
    if (divisor < c.min) return c.min;
    if (divisor == c.divisor) return 0;
    if (divisor > c.max) return c.max;
    c.divisor = uint16_t(divisor);
    int r = clock_apply();
    if (r < 0) set_transport_error(r);
    return r;
}

int rack_set_running(int on) {
    if (!stream.published) {
        set_error("Not initialized");
        return -1;
    }
    rack_error[0] = 0;
    return set_running(on);
}

int rack_start() { return rack_set_running(1); }
int rack_stop() { return rack_set_running(0); }
