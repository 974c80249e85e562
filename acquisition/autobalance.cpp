// Bridge autobalance: successive approximation of every bridge channel's potentiometer
// towards mid-scale, then the remaining zero offset into the calibration table.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "rack_internal.h"

namespace {

struct balance_entry {
    int32_t sum;
    int32_t previous;  // the sum before the latest sample was added
};

constexpr int BRIDGE_TYPE = 85;
constexpr int BRIDGE_CHANNELS = 16;

unsigned balance_cycles = 0;
ring_entry* balance_ring = nullptr;
uint32_t balance_mask = 0;

bool is_bridge(int slot) { return rack_modules[slot].type == BRIDGE_TYPE; }

uint8_t hold(int p) { return uint8_t(p < 5 ? 5 : p > 250 ? 250 : p); }

}  // namespace

bool balance_collect(balance_entry* acc, int cycles, unsigned offset) {
    for (int s = 0; s < RACK_SLOTS; ++s) (void)rack_configure_module(s);
    uint32_t read = rack_get_write_pos() & balance_mask;
    if (cycles <= 0) return true;
    int cycle_key = -1;
    int completed = 0;
    auto last_sample = std::chrono::steady_clock::now();
    for (;;) {
        uint32_t pos = rack_get_write_pos() & balance_mask;
        bool took = false;
        while (read != pos) {
            uint32_t e = balance_ring[read];
            read = (read + 1) & balance_mask;
            if (e == RING_EVENT) {
                read = (read + 1) & balance_mask;
                continue;
            }
            int slot = int(e >> 29);
            if (!is_bridge(slot)) continue;
            took = true;
            int key = slot * BRIDGE_CHANNELS + int(e >> 24 & 15);
            if (cycle_key < 0) {
                cycle_key = key;
            } else if (key == cycle_key && ++completed >= cycles) {
                return true;
            }
            int32_t value = int32_t((e & 0xFFFFFF) - offset);
            balance_entry& a = acc[key];
            a.previous = a.sum;
            a.sum = completed == 0 ? value : int32_t(uint32_t(a.sum) + uint32_t(value));
        }
        auto now = std::chrono::steady_clock::now();
        if (took) {
            last_sample = now;
        } else if (now - last_sample > BALANCE_IDLE_LIMIT) {
            return false;  // the rack sends no bridge samples: give up rather than wait forever
        }
        if (pos == (rack_get_write_pos() & balance_mask)) usleep(10000);
    }
}

bool balance_pot_step(balance_entry* acc, int bit) {
    unsigned offset = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        if (!is_bridge(s)) continue;
        offset = 1u << (rack_modules[s].adc_bits - 1);
        for (int ch = 0; ch < BRIDGE_CHANNELS; ++ch) {
            uint8_t& p = rack_modules[s].channels[ch].param;
            if (bit == 128)
                p = 0x80;
            else if (bit != 0)
                p = hold(p | bit);
            else
                p = hold(acc[s * BRIDGE_CHANNELS + ch].sum > 0 ? p + 1 : p - 1);
        }
    }
    if (!balance_collect(acc, int(balance_cycles), offset)) return false;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        if (!is_bridge(s)) continue;
        for (int ch = 0; ch < BRIDGE_CHANNELS; ++ch) {
            uint8_t& p = rack_modules[s].channels[ch].param;
            const balance_entry& a = acc[s * BRIDGE_CHANNELS + ch];
            if (bit != 0) {
                if (a.sum < 0) p = uint8_t(p & ~bit);
            } else if (std::abs(int64_t(a.sum)) > std::abs(int64_t(a.previous))) {
                p = uint8_t(a.sum < a.previous ? p - 1 : p + 1);
            }
        }
    }
    if (bit == 0 && rack_debug) {
        for (int s = 0; s < RACK_SLOTS; ++s) {
            if (!is_bridge(s)) continue;
            printf("Module tavo85 #%d potentiometer values:\n", s);
            for (int ch = 0; ch < BRIDGE_CHANNELS; ++ch) printf(" 0x%02x", rack_modules[s].channels[ch].param);
            printf("\n");
        }
        fflush(stdout);
    }
    return true;
}

int balance_run(ring_entry* ring, uint32_t mask) {
    balance_entry* acc = static_cast<balance_entry*>(std::calloc(RACK_SLOTS * BRIDGE_CHANNELS, sizeof(balance_entry)));
    if (!acc) {
        set_error("Cannot allocate memory");
        return -4;
    }
    balance_ring = ring;
    balance_mask = mask;
    int8_t saved[RACK_SLOTS] = {};
    unsigned rate = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        if (!is_bridge(s)) continue;
        saved[s] = rack_modules[s].n_channels;
        rack_modules[s].n_channels = BRIDGE_CHANNELS;
        (void)rack_configure_module(s);
        unsigned r = unsigned(rack_modules[s].rate);
        if (r > rate) rate = r;
    }
    balance_cycles = rate * 60 / 1000;
    const unsigned final_cycles = 10 * balance_cycles;

    (void)rack_start();
    bool ok = true;
    for (int bit : {128, 64, 32, 16, 8, 4, 2, 1, 0})
        if (ok) ok = balance_pot_step(acc, bit);
    if (ok) ok = balance_collect(acc, int(final_cycles), 0);
    (void)rack_stop();

    for (int s = 0; s < RACK_SLOTS; ++s) {
        if (!is_bridge(s)) continue;
        rack_module& m = rack_modules[s];
        m.n_channels = saved[s];
        (void)rack_configure_module(s);
        if (!ok) continue;
        if (rack_debug) printf("Module tavo85 #%d offsets:\n", s);
        for (int ch = 0; ch < BRIDGE_CHANNELS; ++ch) {
            float mean = float(acc[s * BRIDGE_CHANNELS + ch].sum) / float(final_cycles);
            int range = m.channels[ch].range;
            float offset = 0;
            // A channel beyond the active ones may hold a range nobody checked: it
            // must not write outside its calibration row.
            if (range >= 0 && range < m.n_ranges) {
                rack_calib& c = m.calib[ch * m.n_ranges + range];
                c.offset = offset = -mean * c.scale;
            }
            if (rack_debug) printf(" %g", double(offset));
        }
        if (rack_debug) printf("\n");
    }
    if (rack_debug) fflush(stdout);
    std::free(acc);
    if (!ok) {
        set_error("Autobalance failed: no data from the tavo85 modules");
        return -5;
    }
    return 0;
}

int rack_autobalance() {
    if (!ring_published) {
        set_error("Not initialized");
        return -1;
    }
    if (rack_service_mode) {
        set_error("Not supported in service mode");
        return -1;
    }
    if (bridge_count == 0) {
        set_error("No tavo85 modules");
        return -2;
    }
    if (rack_running) {
        set_error("Cannot autobalance while running");
        return -3;
    }
    return balance_run(ring_published, stream_mask);
}
