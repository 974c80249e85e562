// The packet-stream listener fed datagram by datagram, as it receives them, with starts
// of acquisition and recording-start requests in between.
//
// Input: 8 slot bytes (stream_world.h), an options byte (bit 0: a start is pending,
// bits 1-2: the external sync input unknown, low or high, bit 3: a recording start is
// pending), the 16-bit write position, then operations, each a byte and its operands:
//   0 raw datagram: 16-bit length (at most what the listener receives), the bytes;
//   1 data packet: signed 8-bit step from the expected sequence, slot mask, flags
//     (bit 0: cut short to an 11-bit length that follows), then the body's bytes,
//     repeated to the packet's length when the input has fewer;
//   2 statistics packet: step, slot mask, four 16-bit counts;
//   3 data packet at a 64-bit sequence, then as 1 from the slot mask on;
//   4 start of acquisition; 5 recording start;
//   6 time passes: a 16-bit count of packet times (a datagram arrives one packet time
//     after the one before, at the rack's highest rate).
//
// After each datagram: the write position moved by whole packets, one per 64 frames
// counted, and whole break events, and the count of published entries with it; every
// entry in them is a sample of a present slot and active channel in its frame's place,
// a whole event pair with a known event word (a start marker at a packet's start, once
// per request; edges that alternate and match the sync input's state), or a break
// event of whole packets between packets, at most one per datagram; the counters never
// go down (but at a start) and the snapshot that rack_get_stats returns is what the
// listener knows (or zeros while a start waits for the stream).
#include <cstdint>
#include <vector>

#include "stream_world.h"

namespace {

using namespace fuzz;

constexpr uint32_t RING_ENTRIES = 1 << 16;
constexpr uint64_t PACKET_NS = 64'000;  // a packet's time at divisor 48
constexpr int MAX_OPERATIONS = 512;
// Two faults this target found, mended since; set to true to let their inputs pass.
// A snapshot left at zero after a start while the restarted counts equalled the ones
// shown last before it:
constexpr bool TOLERATE_STALE_ZERO = false;
// A lost count going down on a gap near 2^64 (a packet at 2^64 - 1 confirmed by one at 0):
constexpr bool TOLERATE_LOST_WRAP = false;

uint64_t seq_step(uint64_t expected, uint8_t step) { return expected + uint64_t(int64_t(int8_t(step))); }

void append_be(std::vector<uint8_t>& d, uint64_t v, int bytes) {
    d.resize(d.size() + size_t(bytes));
    uint8_t* at = d.data() + d.size() - bytes;
    if (bytes == 8)
        byte_order::put_be64(at, v);
    else
        byte_order::put_be16(at, uint16_t(v));
}

std::vector<uint8_t> data_packet(reader& in, uint64_t seq) {
    const uint8_t mask = in.u8();
    const uint8_t flags = in.u8();
    const size_t full = PACKET_HEADER + PACKET_FRAMES * (2 * size_t(std::popcount(unsigned(mask))) + 4);
    size_t length = full;
    if (flags & 1) length = in.u16() % 2048 % (PACKET_DATAGRAM_MAX + 1);
    std::vector<uint8_t> d;
    append_be(d, seq, 8);
    append_be(d, mask, 2);
    size_t got;
    const uint8_t* body = in.take(length > PACKET_HEADER ? length - PACKET_HEADER : 0, &got);
    for (size_t i = 0; d.size() < length; ++i) d.push_back(got ? body[i % got] : 0);
    d.resize(length);
    return d;
}

struct listener {
    std::vector<uint32_t> ring = std::vector<uint32_t>(RING_ENTRIES);
    packet_listener_state st;
    slot_view rack[RACK_SLOTS];
    bool synced = false;
    uint64_t now = 0;  // arrival time, ns

    uint32_t at(uint32_t from, uint64_t k) const { return ring[(from + k) & (RING_ENTRIES - 1)]; }

    void feed(const std::vector<uint8_t>& datagram) {
        // A buffer of the received size: a read beyond it is a finding of its own.
        std::vector<uint8_t> received(datagram);
        const uint32_t pos0 = stream.write_pos;
        const uint64_t frames0 = stream.frame_count;
        const uint64_t count0 = stream.write_count;
        const rack_stats live0 = stream.live;
        const bool start0 = stream.resync_request.load() != 0;
        const bool wraps = received.size() >= PACKET_HEADER && st.held &&
                           byte_order::get_be64(st.held_data) == UINT64_MAX && byte_order::get_be64(received.data()) == 0;
        const bool mark0 = stream.marker_request.load() != 0;
        const int sync0 = stream.marker_state;

        now += PACKET_NS;
        const bool go_on = packet_stream_datagram(st, received.data(), int(received.size()), now);
        FUZZ_CHECK(go_on, "the listener wants to end without a stop");

        const bool restarted = start0 && stream.resync_request.load() == 0;
        synced = synced || restarted;
        const uint64_t frames = stream.frame_count - frames0;
        FUZZ_CHECK(frames % PACKET_FRAMES == 0, "%llu frames published", (unsigned long long)frames);
        const uint64_t packets = frames / PACKET_FRAMES;
        const uint32_t moved = (stream.write_pos - pos0) & (RING_ENTRIES - 1);
        FUZZ_CHECK(stream.write_count - count0 == moved, "%llu entries counted as published, the position moved %u",
                   (unsigned long long)(stream.write_count - count0), moved);

        if (restarted)
            FUZZ_CHECK(stream.live.packets == packets, "%llu packets counted after a start, %llu decoded",
                       (unsigned long long)stream.live.packets, (unsigned long long)packets);
        else
            FUZZ_CHECK(stream.live.packets - live0.packets == packets, "%llu packets counted, %llu decoded",
                       (unsigned long long)(stream.live.packets - live0.packets), (unsigned long long)packets);
        if (!restarted && !(TOLERATE_LOST_WRAP && wraps)) check_counters_rise(live0, stream.live, "live counters");
        // A start zeroes what rack_get_stats shows until the listener restarts its counts.
        rack_stats shown;
        rack_get_stats(&shown);
        const bool start_pending = stream.resync_request.load() != 0;
        const bool zero = same(shown, rack_stats{});
        const bool stale_zero = zero && same(stream.live, stream.shown);
        const int differs = first_difference(shown, stream.live);
        FUZZ_CHECK(differs < 0 || (start_pending && zero) || (TOLERATE_STALE_ZERO && stale_zero),
                   "rack_get_stats lags the listener: counter %d shows %llu, the listener has %llu", differs,
                   (unsigned long long)counter(shown, differs), (unsigned long long)counter(stream.live, differs));

        if (synced) {
            for (int s = 0; s < RACK_SLOTS; ++s) {
                FUZZ_CHECK(!st.layout.present[s] || rack[s].present, "empty slot %d decoded as present", s);
                if (st.layout.present[s])
                    FUZZ_CHECK(st.layout.channel_mask[s] == rack[s].channel_mask && st.layout.wide[s] == rack[s].wide &&
                                   st.layout.own_divisor[s] == rack[s].own_divisor,
                               "slot %d decoded with another layout than the rack's", s);
            }
        }
        // A start takes the sync level afresh: its first level is no edge.
        check_entries(pos0, moved, packets, mark0, restarted ? -1 : sync0);
    }

    // The entries of `packets` whole packets, `moved` of them from pos0.
    void check_entries(uint32_t pos0, uint32_t moved, uint64_t packets, bool mark0, int sync0) {
        const bool marked = mark0 && stream.marker_request.load() == 0;
        FUZZ_CHECK(!stream.marker_request.load() || mark0, "a recording start request appeared");
        int slots[RACK_SLOTS];
        int n_present = 0;
        for (int s = 0; s < RACK_SLOTS; ++s)
            if (st.layout.present[s]) slots[n_present++] = s;

        // Samples of frame f of any packet; a frame without any (odd frames when every
        // slot runs on its own divisor, every frame of an empty layout) cannot be told
        // from the next one, so its events are read with the next frame that has samples.
        int frame_samples[PACKET_FRAMES];
        for (int f = 0; f < PACKET_FRAMES; ++f) {
            frame_samples[f] = 0;
            for (int i = 0; i < n_present; ++i) frame_samples[f] += !(st.layout.own_divisor[slots[i]] && (f & 1));
        }
        bool known = sync0 != -1;
        int sync = sync0;
        bool marker_seen = false;
        int breaks = 0;
        uint64_t k = 0;  // more than the ring holds would be an overrun, caught below
        // Event pairs at k; a start marker only where no sample of a packet stands before
        // it and after it in the same packet.
        auto events = [&](bool start_allowed, int f, uint64_t p) {
            while (k < moved && at(pos0, k) == RING_EVENT) {
                const uint32_t word = at(pos0, k + 1);
                if (word == EVENT_BREAK) {
                    FUZZ_CHECK(k == 0 && breaks++ == 0, "break event at frame %d of packet %llu, not first", f,
                               (unsigned long long)p);
                    const uint64_t frames = at(pos0, k + 2) | uint64_t(at(pos0, k + 3)) << 32;
                    FUZZ_CHECK(frames > 0 && frames % PACKET_FRAMES == 0, "a break of %llu frames",
                               (unsigned long long)frames);
                    k += 4;
                    continue;
                }
                if (word == EVENT_START_MARKER) {
                    FUZZ_CHECK(start_allowed, "start marker inside packet %llu, frame %d", (unsigned long long)p, f);
                    FUZZ_CHECK(marked && !marker_seen, "start marker without a request, or twice for one");
                    marker_seen = true;
                } else {
                    FUZZ_CHECK(word == EVENT_EXT_HIGH || word == EVENT_EXT_LOW,
                               "event word 0x%x at frame %d of packet %llu", word, f, (unsigned long long)p);
                    const int level = word == EVENT_EXT_HIGH ? 0x8000 : 0;
                    FUZZ_CHECK(!known || level != sync, "sync edge to the level it already had (0x%x)", word);
                    known = true;
                    sync = level;
                }
                k += 2;
            }
        };
        for (uint64_t p = 0; p < packets; ++p) {
            int before = 0, after = 0;  // samples of this packet before and after frame f
            for (int f = 0; f < PACKET_FRAMES; ++f) after += frame_samples[f];
            for (int f = 0; f < PACKET_FRAMES; ++f) {
                events(before == 0 || after == 0, f, p);
                for (int i = 0; i < n_present; ++i) {
                    const int s = slots[i];
                    const bool own = st.layout.own_divisor[s];
                    if (own && (f & 1)) continue;
                    const uint32_t channel = uint32_t(own ? f >> 1 : f) & st.layout.channel_mask[s];
                    check_sample(at(pos0, k), s, channel, rack[s], "packet stream");
                    ++k;
                }
                before += frame_samples[f];
                after -= frame_samples[f];
            }
        }
        events(true, PACKET_FRAMES, packets);
        FUZZ_CHECK(k == moved, "write position moved %u entries, %llu packets hold %llu", moved,
                   (unsigned long long)packets, (unsigned long long)k);
        FUZZ_CHECK(marker_seen == marked, "start request %s without a start marker", marked ? "taken" : "kept");
        // Every change of the sync input that the decoder noted shows as an edge event.
        if (sync0 != -1) FUZZ_CHECK(stream.marker_state == sync, "sync input 0x%x, the edges say 0x%x", stream.marker_state, sync);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < RACK_SLOTS + 3 || size > 65536) return -1;
    reader in{data, size};
    static listener* l = new listener;  // the ring is large; made once
    l->st = packet_listener_state{};
    l->synced = false;
    set_rack(in, l->rack);
    const uint8_t options = in.u8();
    reset_stream(l->ring, in.u16());
    stream.resync_request = options & 1;
    stream.marker_state = (options >> 1 & 3) == 0 ? -1 : (options >> 1 & 3) == 1 ? 0 : 0x8000;
    stream.marker_request = options >> 3 & 1;
    stream.divisor = 48;
    l->now = 0;

    for (int op = 0; op < MAX_OPERATIONS && !in.empty(); ++op) {
        switch (in.u8() % 7) {
            case 0: {
                size_t got;
                const uint8_t* bytes = in.take(in.u16() % (PACKET_DATAGRAM_MAX + 1), &got);
                l->feed(std::vector<uint8_t>(bytes, bytes + got));
                break;
            }
            case 1: l->feed(data_packet(in, seq_step(l->st.expected_seq, in.u8()))); break;
            case 2: {
                std::vector<uint8_t> d;
                append_be(d, seq_step(l->st.expected_seq, in.u8()), 8);
                append_be(d, 0x8000u | in.u8(), 2);
                for (int i = 0; i < 4; ++i) append_be(d, in.u16(), 2);
                l->feed(d);
                break;
            }
            case 3: l->feed(data_packet(in, in.u64())); break;
            case 4: stream_resync(); break;
            case 5: rack_mark_start(); break;
            case 6: l->now += in.u16() * PACKET_NS; break;
        }
    }
    return 0;
}
