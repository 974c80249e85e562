// Bridge autobalance: successive approximation of every bridge channel's potentiometer
// towards mid-scale, then the remaining zero offset into the calibration table.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "rack_internal.h"

namespace rack_internal {

namespace {

struct balance_entry {
    int32_t sum;
    int32_t previous;  // the sum before the latest sample was added
};

constexpr int BRIDGE_CHANNELS = 16;

void configure_quietly(int slot) { (void)configure_module(slot); }
void run_quietly(int on) { (void)set_running(on); }
void wait_for_samples() { usleep(10000); }

// One balance run's view of the rack.
struct balance_state {
    ring_entry* ring;
    uint32_t mask;
    bool bridge[RACK_SLOTS];
    unsigned cycles;  // scan cycles of one potentiometer measurement
    balance_entry acc[RACK_SLOTS * BRIDGE_CHANNELS];
};

uint8_t hold(int p) { return uint8_t(p < 5 ? 5 : p > 250 ? 250 : p); }

// Pushes the settings to the rack, then sums (code - offset) per bridge channel over
// `cycles` scan cycles of the samples that follow. False when the samples stop coming.
bool balance_collect(balance_state& b, int cycles, unsigned offset) {
    for (int s = 0; s < RACK_SLOTS; ++s) balance_rack.configure(s);
    uint32_t read = rack_get_write_pos() & b.mask;
    if (cycles <= 0) return true;
    int cycle_key = -1;
    int completed = 0;
    auto last_sample = std::chrono::steady_clock::now();
    for (;;) {
        uint32_t pos = rack_get_write_pos() & b.mask;
        bool took = false;
        while (read != pos) {
            uint32_t e = b.ring[read];
            read = (read + 1) & b.mask;
            if (e == RING_EVENT) {
                // The event word and the words of its own that it counts; an event is
                // published whole.
                read = (read + 1 + (b.ring[read] & 0xFFFF)) & b.mask;
                continue;
            }
            int slot = int(e >> 29);
            if (!b.bridge[slot]) continue;
            took = true;
            int key = slot * BRIDGE_CHANNELS + int(e >> 24 & 15);
            if (cycle_key < 0) {
                cycle_key = key;
            } else if (key == cycle_key && ++completed >= cycles) {
                return true;
            }
            int32_t value = int32_t((e & 0xFFFFFF) - offset);
            balance_entry& a = b.acc[key];
            a.previous = a.sum;
            a.sum = completed == 0 ? value : int32_t(uint32_t(a.sum) + uint32_t(value));
        }
        auto now = std::chrono::steady_clock::now();
        if (took) {
            last_sample = now;
        } else if (now - last_sample > BALANCE_IDLE_LIMIT) {
            return false;  // the rack sends no bridge samples: give up rather than wait forever
        }
        if (pos == (rack_get_write_pos() & b.mask)) balance_rack.wait();
    }
}

// One approximation step with bit 128 down to 1, or the final step with bit 0.
bool balance_pot_step(balance_state& b, int bit) {
    unsigned offset = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        if (!b.bridge[s]) continue;
        offset = 1u << (rack_modules[s].adc_bits - 1);
        for (int ch = 0; ch < BRIDGE_CHANNELS; ++ch) {
            uint8_t& p = rack_modules[s].channels[ch].param;
            if (bit == 128)
                p = 0x80;
            else if (bit != 0)
                p = hold(p | bit);
            else
                p = hold(b.acc[s * BRIDGE_CHANNELS + ch].sum > 0 ? p + 1 : p - 1);
        }
    }
    if (!balance_collect(b, int(b.cycles), offset)) return false;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        if (!b.bridge[s]) continue;
        for (int ch = 0; ch < BRIDGE_CHANNELS; ++ch) {
            uint8_t& p = rack_modules[s].channels[ch].param;
            const balance_entry& a = b.acc[s * BRIDGE_CHANNELS + ch];
            if (bit != 0) {
                if (a.sum < 0) p = uint8_t(p & ~bit);
            } else if (std::abs(int64_t(a.sum)) > std::abs(int64_t(a.previous))) {
                p = uint8_t(a.sum < a.previous ? p - 1 : p + 1);
            }
        }
    }
    if (bit == 0 && rack_debug) {
        for (int s = 0; s < RACK_SLOTS; ++s) {
            if (!b.bridge[s]) continue;
            printf("Module tavo85 #%d potentiometer values:\n", s);
            for (int ch = 0; ch < BRIDGE_CHANNELS; ++ch) printf(" 0x%02x", rack_modules[s].channels[ch].param);
            printf("\n");
        }
        fflush(stdout);
    }
    return true;
}

// The zero offset that remains after balancing goes into the calibration entry of each
// channel's current range.
void store_offsets(const balance_state& b, int slot, unsigned final_cycles) {
    rack_module& m = rack_modules[slot];
    if (rack_debug) printf("Module tavo85 #%d offsets:\n", slot);
    for (int ch = 0; ch < BRIDGE_CHANNELS; ++ch) {
        float mean = float(b.acc[slot * BRIDGE_CHANNELS + ch].sum) / float(final_cycles);
        int range = m.channels[ch].range;
        float offset = 0;
        // A channel beyond the active ones may hold a range nobody checked: it must not
        // write outside its calibration row.
        if (range >= 0 && range < m.n_ranges) {
            rack_calib& c = m.calib[ch * m.n_ranges + range];
            c.offset = offset = -mean * c.scale;
        }
        if (rack_debug) printf(" %g", double(offset));
    }
    if (rack_debug) printf("\n");
}

}  // namespace

balance_io balance_rack = {configure_quietly, run_quietly, wait_for_samples};

int balance_run(ring_entry* ring, uint32_t mask) {
    balance_state* b = static_cast<balance_state*>(std::calloc(1, sizeof(balance_state)));
    if (!b) {
        set_error("Cannot allocate memory");
        return -4;
    }
    b->ring = ring;
    b->mask = mask;
    int8_t saved[RACK_SLOTS] = {};
    unsigned rate = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        b->bridge[s] = is_bridge(rack_modules[s]);
        if (!b->bridge[s]) continue;
        saved[s] = rack_modules[s].n_channels;
        rack_modules[s].n_channels = BRIDGE_CHANNELS;
        balance_rack.configure(s);
        unsigned r = unsigned(rack_modules[s].rate);
        if (r > rate) rate = r;
    }
    b->cycles = rate * 60 / 1000;
    const unsigned final_cycles = 10 * b->cycles;

    balance_rack.run(1);
    bool ok = true;
    for (int bit : {128, 64, 32, 16, 8, 4, 2, 1, 0})
        if (ok) ok = balance_pot_step(*b, bit);
    if (ok) ok = balance_collect(*b, int(final_cycles), 0);
    balance_rack.run(0);

    for (int s = 0; s < RACK_SLOTS; ++s) {
        if (!b->bridge[s]) continue;
        rack_modules[s].n_channels = saved[s];
        balance_rack.configure(s);
        if (ok) store_offsets(*b, s, final_cycles);
    }
    if (rack_debug) fflush(stdout);
    std::free(b);
    if (!ok) {
        set_error("Autobalance failed: no data from the tavo85 modules");
        return -5;
    }
    return 0;
}

}  // namespace rack_internal

using namespace rack_internal;

int rack_autobalance() {
    if (!stream.published) {
        set_error("Not initialized");
        return -1;
    }
    if (stream.service_mode) {
        set_error("Not supported in service mode");
        return -1;
    }
    if (modules.bridge_count == 0) {
        set_error("No tavo85 modules");
        return -2;
    }
    if (sample_clock.running) {
        set_error("Cannot autobalance while running");
        return -3;
    }
    return balance_run(stream.published, stream.mask);
}
