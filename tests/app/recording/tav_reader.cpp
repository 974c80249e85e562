/*
 * Loads the whole file into memory and parses it as a recording, stopping at the first problem
 * with a message in the caller's error string. The 16-byte header gives the magic, version, slot
 * mask and end time. Then, for each slot set in the mask in ascending order, come a 160-byte
 * descriptor head, its range table and its calibration table. The remaining bytes are
 * little-endian sample words, each checked against the slot and channel it names. Both read and
 * file::value use find to map a word's top three bits to a described slot.
 */
#include "tav_reader.h"

#include <cstdio>
#include <cstring>

#include "byte_order.h"

namespace tav {

namespace {

using byte_order::get_le16;
using byte_order::get_le32;
using byte_order::get_le64;

// Copies the little-endian bits into the float with memcpy, which avoids pointer casts that break
// aliasing rules.
float f32(const uint8_t* p) {
    uint32_t u = get_le32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

double f64(const uint8_t* p) {
    uint64_t u = get_le64(p);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// Accepts a null error pointer, so callers that only want a yes or no can pass nullptr.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

bool load(const std::string& path, std::vector<uint8_t>* bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

}  // namespace

const slot* file::find(int number) const {
    for (const slot& s : slots)
        if (s.number == number) return &s;
    return nullptr;
}

// Assumes the word already passed read's checks, because a missing slot or an out-of-table range
// is not guarded here. For example, with 2 ranges, word 0x23000010 is slot 1, channel 3, raw value
// 16, and channel range 1 picks calib entry 3*2+1 = 7.
double file::value(uint32_t word) const {
    const slot* s = find(int(word >> 29));
    const int ch = int(word >> 24 & 31);
    const calib_entry& k = s->calib[size_t(ch * s->n_ranges + s->channels[ch].range)];
    return double(word & 0xFFFFFF) * k.scale + k.offset;
}

bool read(const std::string& path, file* out, std::string* error) {
    *out = file{};
    std::vector<uint8_t> b;
    if (!load(path, &b)) return fail(error, "cannot open " + path);
    if (b.size() < 16) return fail(error, "shorter than the header");
    if (std::memcmp(b.data(), "TAVO", 4) != 0) return fail(error, "no magic");
    out->version = get_le16(&b[4]);
    out->mask = get_le16(&b[6]);
    out->end_ms = int64_t(get_le64(&b[8]));
    if (out->version != 1) return fail(error, "version " + std::to_string(out->version));
    if (out->mask >> 8) return fail(error, "mask names slots beyond 7");
    size_t at = 16;
    for (int n = 0; n < 8; ++n) {
        if (!(out->mask >> n & 1)) continue;
        // Subtracting from the size cannot wrap, because at never passes b.size() here.
        if (b.size() - at < 160) return fail(error, "descriptor head of slot " + std::to_string(n) + " cut");
        slot s;
        s.number = n;
        const uint8_t* h = &b[at];
        std::memcpy(s.head, h, 160);
        s.type = h[0];
        s.revision = h[1];
        // The serial field takes up to 14 bytes and ends early at the first NUL.
        s.serial.assign(reinterpret_cast<const char*>(h + 2), strnlen(reinterpret_cast<const char*>(h + 2), 14));
        s.adc_bits = h[16];
        s.max_channels = int8_t(h[17]);
        s.n_ranges = int8_t(h[18]);
        s.n_channels = int8_t(h[19]);
        s.flags = get_le16(h + 20);
        s.min_divisor = get_le16(h + 22);
        s.rate = f64(h + 24);
        for (int c = 0; c < 32; ++c)
            s.channels[c] = {int8_t(h[32 + 4 * c]), h[33 + 4 * c], get_le16(h + 34 + 4 * c)};
        // Byte counts of 0x80 and above become negative through the int8_t casts and are refused
        // here. The limit of 32 matches the channels array.
        if (s.n_ranges < 0 || s.n_channels < 0 || s.n_channels > 32)
            return fail(error, "slot " + std::to_string(n) + ": bad table sizes");
        at += 160;
        // For example, 2 ranges and 4 channels need 2*(12+32) = 88 bytes: 24 of range entries,
        // then 64 of calibration entries.
        const size_t tables = size_t(s.n_ranges) * (12 + 8 * size_t(s.n_channels));
        if (b.size() - at < tables) return fail(error, "tables of slot " + std::to_string(n) + " cut");
        for (int r = 0; r < s.n_ranges; ++r, at += 12)
            s.ranges.push_back({f32(&b[at]), f32(&b[at + 4]), get_le16(&b[at + 8]), int16_t(get_le16(&b[at + 10]))});
        for (int i = 0; i < s.n_channels * s.n_ranges; ++i, at += 8) s.calib.push_back({f32(&b[at]), f32(&b[at + 4])});
        out->slots.push_back(std::move(s));
    }
    if ((b.size() - at) % 4 != 0) return fail(error, "a partial sample word at the end");
    out->words.reserve((b.size() - at) / 4);
    for (; at < b.size(); at += 4) {
        const uint32_t w = get_le32(&b[at]);
        const slot* s = out->find(int(w >> 29));
        const int ch = int(w >> 24 & 31);
        char where[64];
        std::snprintf(where, sizeof where, "word %zu (0x%08X): ", out->words.size(), w);
        // An all-ones word is refused before any slot lookup, since it would otherwise read as
        // slot 7, channel 31.
        if (w == 0xFFFFFFFFu) return fail(error, std::string(where) + "an event word");
        if (!s) return fail(error, std::string(where) + "slot not described");
        if (ch >= s->n_channels) return fail(error, std::string(where) + "channel not active");
        if (!(s->channels[ch].app_flags & 0x10)) return fail(error, std::string(where) + "channel not saved");
        if (s->channels[ch].range < 0 || s->channels[ch].range >= s->n_ranges)
            return fail(error, std::string(where) + "range outside the table");
        out->words.push_back(w);
    }
    return true;
}

}  // namespace tav
