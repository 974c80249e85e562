// A reader of recording files for the tests, written from the file layout alone:
// header, one description per slot of the mask, then sample words. It refuses
// anything a correct file cannot hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tav {

struct range_entry {
    float min, max;
    uint16_t unit;
    int16_t exp10;
};

struct calib_entry {
    float scale, offset;
};

struct channel {
    int8_t range;
    uint8_t param;
    uint16_t app_flags;
};

struct slot {
    int number = 0;
    uint8_t head[160] = {};  // as stored
    uint8_t type = 0, revision = 0;
    std::string serial;
    uint8_t adc_bits = 0;
    int max_channels = 0, n_ranges = 0, n_channels = 0;
    uint16_t flags = 0, min_divisor = 0;
    double rate = 0;
    channel channels[32] = {};
    std::vector<range_entry> ranges;  // n_ranges
    std::vector<calib_entry> calib;  // channel c, range r at c * n_ranges + r
};

struct file {
    uint16_t version = 0;
    uint16_t mask = 0;
    int64_t end_ms = 0;
    std::vector<slot> slots;  // ascending slot numbers
    std::vector<uint32_t> words;

    const slot* find(int number) const;
    // The word's value in its range's units: code * scale + offset of the channel's
    // calibration for its stored range.
    double value(uint32_t word) const;
};

// False, with the reason in *error, when the file is not a well-formed recording.
bool read(const std::string& path, file* out, std::string* error);

}  // namespace tav
