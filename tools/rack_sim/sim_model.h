// The simulated hardware behind the server, as a rack shows it on the wire: the
// module types with their ranges, what a scan word selects, the factory calibration
// images in module memory, the bridge potentiometers and the channel inputs.
// Written from the wire format alone; it shares nothing with the acquisition library.
#pragma once

#include <cstdint>
#include <vector>

#include "rack_sim.h"

namespace rack_sim {

// One input range, in the range's units (V; mV for bridge modules).
struct range_spec {
    float min, max;
};

// How a module decodes a scan word: each field is (word >> shift) & ((1 << bits) - 1).
struct scan_layout {
    uint8_t channel_shift, channel_bits;
    uint8_t range_shift, range_bits;
    const uint8_t* range_codes;  // field value of each range, null: the range index itself
    uint8_t param_shift, param_bits;    // per-channel parameter: the bridge potentiometer
    uint8_t option_shift, option_bits;  // module option byte, the same in every word
    uint16_t fixed;                     // bits set in every word
    uint16_t second_table;              // bit that selects the second calibration table
};

// A module type (over a span of revisions) as the rack and its memory show it.
struct module_kind {
    uint8_t type;
    uint8_t rev_lo, rev_hi;
    int8_t channels;  // input channels
    uint8_t adc_bits;  // 16 or 18
    int8_t n_ranges;
    const range_spec* ranges;
    bool two_tables;   // module memory holds a second calibration table
    bool interleaved;  // the client scans channels in interleaved order (see scan_list)
    bool bridge;       // output offset set per channel by a potentiometer (the param field)
    int8_t pipeline;   // scan positions between a scan word and its sample
    int8_t power_on_channels;  // channels scanned until a scan list is written
    uint8_t power_on_param;    // bridge potentiometers at power-on
    float calib_stretch;       // stored calibration spans stretch times the nominal range
    bool stretch_range0;       // ... range 0 included
    scan_layout layout;
};

// The kind of a type/revision, or null when no such module exists.
const module_kind* find_module_kind(int type, int revision);
// Every kind, for comparing the table with a client's catalogue.
const std::vector<module_kind>& module_kinds();

// Bytes of module memory: 16-byte identity, then the calibration table(s).
int calib_image_size(const module_kind& k);

// What one scan word selects.
struct scan_select {
    int channel;  // physical channel, within the module's channels
    int range;    // within n_ranges
    int param;    // bridge potentiometer, else 0
    int option;   // module option byte, if the type has one
    bool second_table;
    int label;  // channel number the client gives the sample (see scan_label)
};
scan_select decode_scan_word(const module_kind& k, uint16_t w);

// Encoding of a scan word, the inverse of decode_scan_word.
uint16_t encode_scan_word(const module_kind& k, int channel, int range, int param, int option, bool second_table);

// Per-channel settings a client scans with.
struct channel_setting {
    int range = 0;
    int param = 0;
};

// The 32-word scan list of n active channels (a power of two), as a client sends it:
// word i selects channel (pipeline + i) & (n - 1), or with interleaved order twice
// that, less 31 above 31; the second table with more than 16 channels. The option
// byte is channel 0's param.
void scan_list(const module_kind& k, int n, const channel_setting settings[32], uint16_t out[32]);
// The scan list a module uses until a client writes one.
void power_on_scan_list(const module_kind& k, uint16_t out[32]);
// The channel number the client gives a sample of physical channel `channel`: its
// scan position, which interleaved order doubles.
int scan_label(const module_kind& k, int channel);

// Module memory as the factory left it: 16-byte identity, then the calibration
// table(s) unless the slot asks for none or the type is unknown.
std::vector<uint8_t> factory_image(const slot_spec& slot_cfg, int slot);

// A stored calibration entry: value = code * scale + offset.
struct calib_entry {
    float scale, offset;
};
// Entry {scale, offset} read back from an image; {0, 0} beyond its end.
calib_entry image_calib(const std::vector<uint8_t>& image, const module_kind& k, int table, int channel,
                        int range);

// Bridge output offset in mV for a channel's potentiometer setting; zero at the
// channel's balance point, which is fractional and sometimes out of reach.
double bridge_offset_mv(int slot, int channel, int param);
double bridge_balance_point(int slot, int channel);

uint64_t splitmix64(uint64_t& state);

}  // namespace rack_sim
