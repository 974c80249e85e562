// The simulated hardware behind the server: module memory images, scan-list
// decoding and channel inputs. Shared by the server and the simulator's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "rack_internal.h"
#include "rack_sim.h"

namespace rack_sim {

// Catalogue descriptor of a type/revision; false when the type is unknown.
bool lookup_module(int type, int revision, rack_module* out);

// Scan position at which scan word 0 is converted: the ADC pipeline delay.
int scan_start(const rack_module& m);

// The 32 scan words the library sends for m's n_channels, ranges and params.
void library_scan_list(const rack_module& m, uint16_t out[32]);

// What one scan word selects.
struct scan_select {
    int channel;  // physical channel, within max_channels
    int range;    // within n_ranges
    int param;    // bridge potentiometer (type 85), else 0
    bool second_table;
    int label;  // channel number the library gives the sample
};
scan_select decode_scan_word(const rack_module& m, uint16_t w);

// Module memory as the factory left it: 16-byte identity, then the calibration
// table(s) unless the slot asks for none or the type is unknown.
std::vector<uint8_t> factory_image(const slot_spec& slot_cfg, int slot);

// Stored calibration entry {scale, offset} read back from an image.
rack_calib image_calib(const std::vector<uint8_t>& image, const rack_module& m, int table, int channel,
                       int range);

// Bridge output offset in mV for a channel's potentiometer setting; zero at the
// channel's balance point, which is fractional and sometimes out of reach.
double bridge_offset_mv(int slot, int channel, int param);
double bridge_balance_point(int slot, int channel);

uint64_t splitmix64(uint64_t& state);

}  // namespace rack_sim
