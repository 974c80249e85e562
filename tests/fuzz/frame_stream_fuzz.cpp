// The frame-stream decoder fed datagram by datagram: the listener's state after each
// datagram is what the decoder leaves when the words run out there, so every prefix of
// the stream that ends at a datagram's end is run from the same start and compared
// with the one before.
//
// Input: 8 slot bytes (stream_world.h), an options byte (bit 0: service mode, bit 1: a
// recording start is pending), the 16-bit word index at which acquisition starts
// (0xFFFF: none), the 16-bit write position, then datagrams, each a byte and operands:
//   even: raw bytes, a 16-bit length (at most what the listener receives) and the bytes;
//   odd: 1 to 16 frames, each from two bytes: a control byte (bits 0-1: the counter's
//     step, 1, a multiple of 32, 2 to 9, or 0; bits 5-7: 5 cuts the frame short, 6 adds a
//     word, 7 doubles the marker) and the scan position.
// The listener takes the words of a datagram of 2 bytes or more (little-endian, an odd
// last byte dropped).
//
// After each datagram: the write position moved forward by whole frames, one per frame
// counted, and whole break events, the count of published entries with it, and what was
// published before stays as it was; every entry is a sample of a present slot in slot
// order with the channel of its frame's header and a code within the module's width,
// the start-marker pair, once, before a frame with header 0, or a break event of less
// than the counter's 11 bits can tell between frames; the counters never go down but at a start.
// In service mode the ring holds the words from the first header on, published up to
// just after the last marker taken.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "stream_world.h"

namespace {

using namespace fuzz;

constexpr uint32_t RING_ENTRIES = 1 << 15;
constexpr size_t MAX_WORDS = 1 << 14;
constexpr int MAX_DATAGRAMS = 64;
constexpr uint32_t POISON = 0xFFFFFFFE;  // slot 7, channel 31, a code no module has

void frames_datagram(reader& in, std::vector<uint16_t>& words, int& counter) {
    const int n = in.u8() % 16 + 1;
    for (int i = 0; i < n; ++i) {
        const uint8_t c = in.u8();
        const uint8_t scan = in.u8();
        const int steps[4] = {1, 32 * (1 + (c >> 2 & 3)), 2 + (c >> 2 & 7), 0};
        counter = (counter + steps[c & 3]) % FRAME_COUNTER_MOD;
        const int glitch = c >> 5;
        words.push_back(FRAME_MARKER);
        if (glitch == 7) words.push_back(FRAME_MARKER);
        words.push_back(uint16_t(counter << 5 | (scan & 31)));
        const int data = glitch == 5 ? (c >> 2 & 7) : glitch == 6 ? RACK_SLOTS + 1 : RACK_SLOTS;
        for (int s = 0; s < data; ++s) words.push_back(uint16_t((scan * 257 + s * 4099 + c) % 0xFFFF));
    }
}

struct run_result {
    uint32_t moved;  // entries published from the start position
    uint64_t frames;
    rack_stats live;
    bool start_pending;
    std::vector<uint32_t> published;
};

struct decoder_runs {
    std::vector<uint32_t> ring = std::vector<uint32_t>(RING_ENTRIES);
    slot_view rack[RACK_SLOTS];
    uint32_t start = 0;
    bool service = false;
    bool mark = false;
    size_t resync_at = SIZE_MAX;

    uint32_t entry(uint32_t k) const { return ring[(start + k) & (RING_ENTRIES - 1)]; }
    uint16_t raw(uint32_t k) const {
        return static_cast<const uint16_t*>(static_cast<const void*>(ring.data()))[(start + k) & (RING_ENTRIES - 1)];
    }

    run_result run(const std::vector<uint16_t>& words, size_t count) {
        std::fill(ring.begin(), ring.end(), POISON);
        reset_stream(ring, start);
        stream.service_mode = service;
        stream.marker_request = mark;
        frame_stream_run_words(words.data(), count, service, resync_at);
        run_result r;
        r.moved = (stream.write_pos - start) & (RING_ENTRIES - 1);
        FUZZ_CHECK(stream.write_count == r.moved, "%llu entries counted as published, the position moved %u",
                   (unsigned long long)stream.write_count, r.moved);
        r.frames = stream.frame_count;
        r.live = stream.live;
        r.start_pending = stream.resync_request.load() != 0;
        for (uint32_t k = 0; k < r.moved; ++k) r.published.push_back(service ? raw(k) : entry(k));
        return r;
    }

    // Break events at k, each whole and of a length a frame counter can show.
    void skip_breaks(const run_result& r, uint32_t& k) {
        while (k + 1 < r.moved && entry(k) == RING_EVENT && entry(k + 1) == EVENT_BREAK) {
            FUZZ_CHECK(k + 4 <= r.moved, "break event cut short");
            const uint64_t frames = entry(k + 2) | uint64_t(entry(k + 3)) << 32;
            // A header's 11 counter bits may hold more than the counter's cycle.
            FUZZ_CHECK(frames > 0 && frames < 2048, "a break of %llu frames", (unsigned long long)frames);
            k += 4;
        }
    }

    // The published entries of a run as whole frames, breaks between them.
    void check_frames(const run_result& r) {
        uint32_t k = 0;
        bool marker_seen = false;
        for (uint64_t f = 0; f < r.frames; ++f) {
            bool header_zero = false;
            skip_breaks(r, k);
            if (k + 1 < r.moved && entry(k) == RING_EVENT) {
                FUZZ_CHECK(entry(k + 1) == EVENT_START_MARKER, "event word 0x%x on the frame stream", entry(k + 1));
                FUZZ_CHECK(mark && !marker_seen, "start marker without a request, or twice for one");
                marker_seen = header_zero = true;
                k += 2;
            }
            uint32_t header_bits = 0, header_mask = 0;  // what the frame's samples say of its header
            for (int s = 0; s < RACK_SLOTS; ++s) {
                if (!rack[s].present) continue;
                FUZZ_CHECK(k < r.moved, "frame %llu of %llu cut short at slot %d", (unsigned long long)f,
                           (unsigned long long)r.frames, s);
                const uint32_t e = entry(k++);
                const uint32_t ch = e >> 24 & 31;
                check_sample(e, s, ch, rack[s], "frame stream");
                FUZZ_CHECK((ch & header_mask) == (header_bits & rack[s].channel_mask),
                           "slot %d channel %u does not fit the frame's other channels", s, ch);
                FUZZ_CHECK(!header_zero || ch == 0, "slot %d channel %u in the frame after a start marker", s, ch);
                header_bits |= ch;
                header_mask |= rack[s].channel_mask;
                // An 18-bit module's word is the top of its code.
                const uint32_t word = rack[s].wide ? (e & 0xFFFFFF) >> 2 : e & 0xFFFFFF;
                FUZZ_CHECK(!rack[s].wide || (e & 3) == 0, "slot %d: 18-bit code 0x%x from a 16-bit word", s,
                           e & 0xFFFFFF);
                FUZZ_CHECK(word != FRAME_MARKER, "a marker word stored as slot %d's sample", s);
            }
        }
        skip_breaks(r, k);  // before a frame that was then dropped
        FUZZ_CHECK(k == r.moved, "write position moved %u entries, %llu frames hold %u", r.moved,
                   (unsigned long long)r.frames, k);
        if (marker_seen) FUZZ_CHECK(stream.marker_request.load() == 0, "start marker written and still requested");
    }

    // Service mode: the raw words from the first header on, up to just after the last
    // marker taken; nothing counted but frames.
    void check_raw(const run_result& r, const std::vector<uint16_t>& words, size_t count) {
        size_t i = 0;
        for (int markers = 0; markers < 2 && i < count; ++i) markers += words[i] == FRAME_MARKER;
        if (i >= count) {
            FUZZ_CHECK(r.moved == 0 && r.frames == 0, "published without a frame header");
            return;
        }
        const size_t header = i;  // the words stored: a marker, then words[header...]
        size_t last_marker = 0;   // entries up to and including the last marker taken after the header
        uint64_t markers = 0;
        for (size_t j = header + 1; j < count; ++j)
            if (words[j] == FRAME_MARKER) {
                last_marker = j - header + 2;
                ++markers;
            }
        FUZZ_CHECK(r.moved == last_marker, "service ring published %u words, %zu expected", r.moved, last_marker);
        FUZZ_CHECK(r.frames == markers, "service mode counted %llu frames, %llu markers taken",
                   (unsigned long long)r.frames, (unsigned long long)markers);
        for (uint32_t k = 0; k < r.moved; ++k) {
            const uint16_t want = k == 0 ? FRAME_MARKER : words[header + k - 1];
            FUZZ_CHECK(r.published[k] == want, "service word %u is 0x%04x, 0x%04x expected", k, r.published[k], want);
        }
        FUZZ_CHECK(same(r.live, rack_stats{}), "a counter changed in service mode");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < RACK_SLOTS + 5 || size > 65536) return -1;
    reader in{data, size};
    static decoder_runs* d = new decoder_runs;  // the ring is large; made once
    set_rack(in, d->rack);
    const uint8_t options = in.u8();
    d->service = options & 1;
    d->mark = (options >> 1 & 1) && !d->service;
    const uint16_t resync_word = in.u16();
    d->resync_at = resync_word == 0xFFFF ? SIZE_MAX : resync_word;
    d->start = in.u16() & (RING_ENTRIES - 1);

    std::vector<uint16_t> words;
    std::vector<size_t> ends;  // word count after each datagram
    int counter = 0;
    while (!in.empty() && ends.size() < MAX_DATAGRAMS && words.size() < MAX_WORDS) {
        if (in.u8() & 1) {
            frames_datagram(in, words, counter);
        } else {
            size_t got;
            const uint8_t* bytes = in.take(in.u16() % (FRAME_DATAGRAM_MAX + 1), &got);
            if (got < 2) continue;  // the listener ignores it
            for (size_t i = 0; i + 1 < got; i += 2) words.push_back(byte_order::get_le16(bytes + i));
        }
        ends.push_back(words.size());
    }

    run_result before{};
    size_t before_count = 0;
    for (size_t count : ends) {
        const run_result r = d->run(words, count);
        if (d->service)
            d->check_raw(r, words, count);
        else
            d->check_frames(r);
        FUZZ_CHECK(r.moved >= before.moved && r.frames >= before.frames,
                   "after a datagram the write position or the frame count went back (%u -> %u, %llu -> %llu)",
                   before.moved, r.moved, (unsigned long long)before.frames, (unsigned long long)r.frames);
        FUZZ_CHECK(std::equal(before.published.begin(), before.published.end(), r.published.begin()),
                   "entries published before this datagram changed");
        // The counters restart only when a start was pending or raised during this datagram.
        const bool may_restart = before.start_pending || (d->resync_at > before_count && d->resync_at <= count);
        if (!may_restart) check_counters_rise(before.live, r.live, "frame stream counters");
        before = r;
        before_count = count;
    }
    return 0;
}
