// The frame stream: 16-bit little-endian words, each frame a marker, a header with the
// frame counter and scan position, and one word per slot.
#include "byte_order.h"
#include "stream.h"

namespace rack_sim {

namespace {

constexpr int FRAME_COUNTER_MODULO = 2039;
constexpr uint16_t MARKER = 0xFFFF;

}  // namespace

void frame_datagram(stream_out& out, const snapshot& s, run_state& rs, bool after_stop) {
    const fault_spec& fs = out.cfg.faults;
    stream_counts& sc = out.sc;
    uint8_t buf[FRAME_UNIT * 16 * 2];
    size_t nb = 0;
    auto put = [&](uint16_t w) {
        byte_order::put_le16(buf + nb, w);
        nb += 2;
    };
    uint32_t ents[FRAME_UNIT * SLOTS];
    uint32_t ne = 0;
    bool drop = fs.frame_drop > 0 && unit01(out.rng) < fs.frame_drop;
    bool any_fault = false;
    double fps = BASE_CLOCK_HZ / s.divisor;
    for (int f = 0; f < FRAME_UNIT; ++f) {
        uint64_t fi = rs.frame + f;
        double t = static_cast<double>(fi) / fps;
        int pos = static_cast<int>(fi & 31);
        enum { none, gap, shrt, lng, rep } kind = none;
        if (!drop) {
            double r = unit01(out.rng);
            if ((r -= fs.counter_gap) < 0) kind = gap;
            else if ((r -= fs.short_frame) < 0) kind = shrt;
            else if ((r -= fs.long_frame) < 0) kind = lng;
            else if ((r -= fs.repeated_marker) < 0) kind = rep;
        }
        if (kind == rep) {
            int k = 1 + static_cast<int>(splitmix64(out.rng) % 5);
            for (int i = 0; i < k; ++i) put(MARKER);
            sc.repeated_marker_runs++;
            sc.repeated_marker_words += k;
            sc.repeated_marker_counted += k / 2;
        }
        put(MARKER);
        if (kind == gap) {
            uint64_t g = 1 + splitmix64(out.rng) % 31;
            rs.counter_offset += g;
            sc.counter_gaps++;
            sc.counter_gap_frames += g;
        }
        uint64_t counter = (fi + rs.counter_offset) % FRAME_COUNTER_MODULO;
        put(static_cast<uint16_t>(counter << 5 | pos));
        uint16_t words[SLOTS];
        uint32_t codes[SLOTS];
        for (int slot = 0; slot < SLOTS; ++slot) {
            const slot_conv& c = s.slots[slot];
            words[slot] = 0;
            codes[slot] = 0;
            if (!c.active) continue;
            uint32_t code = out.syn.convert(c, slot, pos, t);
            if (c.wide) code >>= 2;  // the frame stream carries the top 16 bits
            words[slot] = static_cast<uint16_t>(code > 0xFFFE ? 0xFFFE : code);
            // What the word stands for, in the module's own code units.
            codes[slot] = c.wide ? uint32_t{words[slot]} << 2 : words[slot];
            sc.samples++;
        }
        int ndata = SLOTS;
        if (kind == shrt) {
            ndata = static_cast<int>(splitmix64(out.rng) % SLOTS);
            sc.short_frames++;
            sc.short_frame_words += SLOTS - ndata;
        }
        for (int i = 0; i < ndata; ++i) put(words[i]);
        if (kind == lng) {
            put(0x0BAD);
            sc.long_frames++;
        }
        if (kind != none) any_fault = true;
        // Short and long frames never reach the ring.
        if (!drop && kind != shrt && kind != lng)
            for (int slot = 0; slot < SLOTS; ++slot)
                if (s.slots[slot].active) ents[ne++] = codes[slot] | s.slots[slot].pos[pos].tag;
    }
    rs.frame += FRAME_UNIT;
    sc.frames += FRAME_UNIT;
    uint64_t index = rs.dgram++;
    if (drop) {
        sc.dropped_datagrams++;
        return;
    }
    // Recorded first: whoever has received a datagram finds it recorded.
    out.rec.record(index, ents, ne, any_fault ? packet_record::frame_fault : packet_record::intact, true);
    out.send(s, buf, nb, after_stop);
}

}  // namespace rack_sim
