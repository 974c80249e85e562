// Clock divisor and its limits, registers 8 and 9, and the run bit.
#include <unistd.h>

#include "rack_internal.h"

uint16_t clock_divisor = 0;
uint16_t clock_min = 0;
uint16_t clock_max = 0;
int v3_mode = 0;
int rack_running = 1;  // so that the first initialisation really stops a rack left running
uint16_t reg8[5];
uint16_t reg9[8];

namespace {
int limits_version = 1;
uint16_t base_divisor = 384;
uint16_t largest_module_min = 0;
}  // namespace

void clock_limits_start(int hw) {
    limits_version = hw;
    if (hw <= 1) {
        clock_max = 384;
        base_divisor = 384;
        v3_mode = 0;
    } else if (hw == 2) {
        clock_max = 16383;
        base_divisor = 192;
        v3_mode = 0;
    } else {
        clock_max = 16383;
        base_divisor = 48;
        v3_mode = 1;
    }
    clock_min = 16383;
    largest_module_min = 0;
}

void clock_limits_module(rack_module& m) {
    uint16_t need = limits_version <= 1 ? 384 : (m.min_divisor > base_divisor ? m.min_divisor : base_divisor);
    if (need > largest_module_min) largest_module_min = need;
    if (need < clock_min) clock_min = need;
    if (limits_version <= 2) m.min_divisor = need;
}

void clock_limits_finish(int n_found) {
    if (limits_version <= 2) {
        clock_min = n_found ? largest_module_min : base_divisor;
        clock_divisor = clock_min;
        return;
    }
    if (n_found) {
        clock_divisor = clock_min;
    } else {
        clock_min = 48;
        clock_divisor = 48;
    }
    if (2 * clock_divisor < largest_module_min) clock_min = uint16_t(2 * clock_divisor);
}

void clock_v3_setup(uint8_t present_mask) {
    reg8[3] = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        rack_module& m = rack_modules[s];
        if (!(present_mask >> s & 1)) {
            reg9[s] = 3;
            continue;
        }
        if (m.min_divisor < clock_min) m.min_divisor = clock_min;
        reg9[s] = m.flags & MODULE_IFACE_MASK;
        if (m.flags & MODULE_REG8_MASK) reg8[3] |= uint16_t(1u << s);
    }
}

int clock_apply() {
    reg8[2] = 0;
    int own_code = -1;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        rack_module& m = rack_modules[s];
        if (m.type == 0) continue;
        uint16_t effective = clock_divisor;
        bool own = clock_divisor < m.min_divisor;
        if (own) {
            effective = m.min_divisor;
            own_code = m.flags & MODULE_IFACE_MASK;
        }
        m.rate = BASE_CLOCK / effective / m.n_channels;
        module_shadow[s].rate = m.rate;
        if (v3_mode) {
            if (own) {
                m.flags |= MODULE_OWN_DIVISOR;
                reg8[2] |= uint16_t(1u << s);
            } else {
                m.flags &= uint16_t(~MODULE_OWN_DIVISOR);
            }
            module_shadow[s].flags = m.flags;
        }
    }
    stream_layout_update();
    if (!v3_mode) return 0;
    reg8[0] = clock_divisor;
    reg8[4] = own_code >= 0 ? uint16_t(1u << own_code) : 0;
    return ctrl_write_regs(8, 5, reg8);
}

int rack_get_clock(double* base_clock, int* min_divisor, int* max_divisor) {
    if (base_clock) *base_clock = BASE_CLOCK;
    if (min_divisor) *min_divisor = clock_min;
    if (max_divisor) *max_divisor = clock_max;
    return clock_divisor;
}

int rack_set_clock_divisor(int divisor) {
    if (clock_max == 0) {  // no rack has been initialised yet: there are no limits
        set_error("Not initialized");
        return -1;
    }
    if (rack_running) {
        set_error("Cannot change clock divisor while running");
        return -1;
    }
    if (divisor < clock_min) return clock_min;
    if (divisor == clock_divisor) return 0;
    if (divisor > clock_max) return clock_max;
    clock_divisor = uint16_t(divisor);
    return clock_apply();
}

int rack_set_running(int on) {
    if (!ring_published) {
        set_error("Not initialized");
        return -1;
    }
    rack_error[0] = 0;
    if (on == rack_running) return 0;
    if (on) {
        // A server may stream as soon as the run bit is written, even before it replies:
        // the listener must already know that what comes next is a new run.
        stream_resync();
        reg8[0] = uint16_t(clock_divisor | 0x8000);
        int r = ctrl_write_regs(8, 1, reg8);
        if (r < 0) return r;
        rack_running = 1;
        return 0;
    }
    reg8[0] = clock_divisor;
    int r = ctrl_write_regs(8, 1, reg8);
    if (r < 0) return r;
    int last = rack_get_frame_count();
    int quiet = 0;
    for (int poll = 0; poll < 50; ++poll) {
        usleep(10000);
        int now = rack_get_frame_count();
        if (now == last) {
            if (++quiet == 10) {
                rack_running = 0;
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

int rack_start() { return rack_set_running(1); }
int rack_stop() { return rack_set_running(0); }
