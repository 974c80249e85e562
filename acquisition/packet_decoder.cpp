// Decoder of the packet stream (hardware version 3 and later).
#include <bit>
#include <cstring>

#include "byte_order.h"
#include "rack_internal.h"

namespace rack_internal {

namespace {

const uint8_t zero_body[PACKET_FRAMES * (2 * RACK_SLOTS + 4)] = {};

inline uint32_t be16(const uint8_t* p) { return byte_order::get_be16(p); }

void build_layout(packet_listener_state& st, uint8_t slot_mask) {
    st.n = std::popcount(unsigned(slot_mask));
    for (int s = 0; s < RACK_SLOTS; ++s) {
        uint32_t v = stream.layout[s].load(std::memory_order_relaxed);
        st.layout.present[s] = (slot_mask >> s & 1) && (v & LAYOUT_PRESENT);
        st.layout.own_divisor[s] = v & LAYOUT_OWN_DIVISOR;
        st.layout.wide[s] = v & LAYOUT_WIDE;
        st.layout.channel_mask[s] = v & LAYOUT_CHANNEL_MASK;
    }
}

// Zero bodies that may stand in for one gap: at most a quarter of the ring, so that a
// long gap neither holds the listener up nor overruns the reader.
uint64_t gap_fill_limit(int n) {
    uint64_t per_packet = uint64_t(PACKET_FRAMES) * uint64_t(n > 0 ? n : 1) + 2;
    uint64_t limit = (uint64_t(stream.mask) + 1) / 4 / per_packet;
    if (limit > PACKET_GAP_FILL_MAX) limit = PACKET_GAP_FILL_MAX;
    return limit > 0 ? limit : 1;
}

}  // namespace

void decode_packet_v3(const uint8_t* body, int n, const slot_layout& layout, bool filler) {
    uint32_t* ring = static_cast<uint32_t*>(stream.storage);
    const uint32_t mask = stream.mask;
    uint32_t wi = stream.write_pos & mask;  // the listener is its only writer
    if (!filler && stream.marker_request.load() && stream.marker_request.exchange(0)) {
        ring[wi] = RING_EVENT;
        ring[(wi + 1) & mask] = EVENT_START_MARKER;
        wi = (wi + 2) & mask;
    }

    int slots[RACK_SLOTS];
    int n_present = 0;
    for (int s = 0; s < RACK_SLOTS; ++s)
        if (layout.present[s]) slots[n_present++] = s;

    const int frame_bytes = 2 * n + 4;
    for (int f = 0; f < PACKET_FRAMES; ++f) {
        const uint8_t* fr = body + f * frame_bytes;
        uint32_t a = be16(fr + 2 * n) | be16(fr + 2 * n + 2) << 16;
        int m = int(a & 0x8000);
        if (!filler && m != stream.marker_state) {
            if (stream.marker_state != -1) {
                ring[wi] = RING_EVENT;
                ring[(wi + 1) & mask] = m ? EVENT_EXT_HIGH : EVENT_EXT_LOW;
                wi = (wi + 2) & mask;
            }
            stream.marker_state = m;
        }
        for (int i = 0; i < n_present; ++i) {
            int s = slots[i];
            bool own = layout.own_divisor[s];
            if (own && (f & 1)) continue;
            uint32_t w = be16(fr + 2 * i);
            uint32_t v = w << 2 | (a >> (4 * s) & 7);
            uint32_t code = layout.wide[s] ? v : v >> 2;
            uint32_t ch = uint32_t(own ? f >> 1 : f) & layout.channel_mask[s];
            ring[wi] = code | ch << 24 | uint32_t(s) << 29;
            wi = (wi + 1) & mask;
        }
    }
    ++stream.live.packets;
    stream_publish(wi, PACKET_FRAMES, true);
}

namespace {

// A break in time of this many frames, published on its own.
void put_break(uint64_t frames) {
    stream_publish(stream_put_break(stream.write_pos & stream.mask, frames), 0, true);
}

// Packets missing before an accepted one: counted, and stood in for by zero bodies so
// that every channel keeps its timing. A gap too long for that is a break in time: one
// event tells the readers how long, and no zero of it reaches the ring, where a part of
// the gap would pass for all of it.
void fill_gap(const packet_listener_state& st, uint64_t gap) {
    if (gap == 0) return;
    add_saturating(stream.live.lost, gap);
    if (gap <= gap_fill_limit(st.n)) {
        for (uint64_t i = 0; i < gap; ++i) decode_packet_v3(zero_body, st.n, st.layout, true);
        return;
    }
    put_break(gap < (UINT64_MAX >> 6) ? gap * PACKET_FRAMES : UINT64_MAX);
}

// A datagram cut short keeps its place in the sequence: it is counted as lost and
// stands in as zeros, so no byte beyond what arrived is decoded.
void decode_data(const packet_listener_state& st, const uint8_t* body, int body_len) {
    if (body_len < PACKET_FRAMES * (2 * st.n + 4)) {
        add_saturating(stream.live.lost, 1);
        decode_packet_v3(zero_body, st.n, st.layout, true);
    } else {
        decode_packet_v3(body, st.n, st.layout);
    }
}

void take_in_sequence(packet_listener_state& st, uint64_t seq, const uint8_t* body, int body_len, uint64_t now) {
    const uint64_t gap = seq - st.expected_seq;
    st.expected_seq = seq + 1;
    st.last_ns = now;
    st.run_length = 0;
    fill_gap(st, gap);
    decode_data(st, body, body_len);
}

// Nanoseconds from `from` to `to` of the arrival clock; 0 when it went back.
double elapsed_ns(uint64_t from, uint64_t to) { return to > from ? double(to - from) : 0.0; }

// Whether the rack could have sent a packet `gap` beyond the expected one by `now`.
bool jump_plausible(const packet_listener_state& st, uint64_t gap, uint64_t now) {
    if (st.packet_ns <= 0) return false;
    const double sent = (elapsed_ns(st.last_ns, now) + double(PACKET_JUMP_SLACK_NS)) / st.packet_ns;
    return double(gap) <= sent * (1 + PACKET_RATE_TOLERANCE) + double(PACKET_SEQ_JUMP_MAX);
}

// Counts a packet the stream did not take into the run of such packets that continue
// each other; true once the run is a stream of its own.
bool run_takes_over(packet_listener_state& st, uint64_t seq, uint64_t now) {
    if (st.run_length > 0 && seq == st.run_next) {
        ++st.run_length;
    } else {
        st.run_length = 1;
        st.run_first_ns = now;
    }
    st.run_next = seq + 1;
    return st.run_length >= PACKET_RUN_TAKEOVER && elapsed_ns(st.run_first_ns, now) >= 2 * st.packet_ns;
}

// The server's packets went back to an earlier sequence (it began again, or a forged
// jump had been taken): a break whose length only the arrival clock tells, at least the
// run's packets that were dropped.
void go_back_to(packet_listener_state& st, uint64_t seq, const uint8_t* body, int body_len, uint64_t now) {
    double packets = st.packet_ns > 0 ? elapsed_ns(st.last_ns, now) / st.packet_ns - 1 : 0;
    if (packets < PACKET_RUN_TAKEOVER - 1) packets = PACKET_RUN_TAKEOVER - 1;
    put_break(uint64_t(packets + 0.5) * PACKET_FRAMES);
    st.expected_seq = seq + 1;
    st.last_ns = now;
    st.run_length = 0;
    decode_data(st, body, body_len);
}

void add_rack_counts(const uint8_t* body, int body_len) {
    if (body_len < 8) return;
    stream.live.long_frames += be16(body);
    stream.live.multiple_markers += be16(body + 2);
    stream.live.lost_words += be16(body + 4);
    stream.live.excessive_words += be16(body + 6);
}

// Sequence validation in the manner of RFC 3550: a packet far ahead is held until the
// next one shows that the stream really jumped, and is taken only when the rack could
// have got that far since the last packet taken; a stray from the server's address (a
// late packet of an earlier run, or a forged one) is discarded and counted, and the
// stream goes on. Packets that keep coming in a sequence of their own take over.
void take_data_packet(packet_listener_state& st, uint64_t seq, const uint8_t* data, int length, uint64_t now) {
    const uint8_t* body = data + PACKET_HEADER;
    const int body_len = length - PACKET_HEADER;
    if (st.held) {
        st.held = false;
        const uint64_t held_seq = byte_order::get_be64(st.held_data);
        if (seq == held_seq + 1)
            take_in_sequence(st, held_seq, st.held_data + PACKET_HEADER, st.held_length - PACKET_HEADER, st.held_ns);
        else
            ++stream.live.rejected;
    }
    if (seq < st.expected_seq) {
        if (st.expected_seq - seq > PACKET_SEQ_JUMP_MAX && run_takes_over(st, seq, now))
            go_back_to(st, seq, body, body_len, now);
        else
            ++stream.live.reordered;
        return;
    }
    const uint64_t gap = seq - st.expected_seq;
    if (gap <= PACKET_SEQ_JUMP_MAX) {
        take_in_sequence(st, seq, body, body_len, now);
    } else if (jump_plausible(st, gap, now)) {
        st.held = true;
        st.held_length = length;
        st.held_ns = now;
        std::memcpy(st.held_data, data, size_t(length));
    } else if (run_takes_over(st, seq, now)) {
        take_in_sequence(st, seq, body, body_len, now);
    } else {
        ++stream.live.rejected;
    }
}

// The rack's time per packet at the divisor of the start just taken.
double packet_time_ns() {
    const uint32_t divisor = stream.divisor.load(std::memory_order_relaxed);
    return double(PACKET_FRAMES) * divisor / BASE_CLOCK * 1e9;
}

}  // namespace

bool packet_stream_datagram(packet_listener_state& st, const uint8_t* data, int length, uint64_t arrival_ns) {
    if (length < PACKET_HEADER) return true;  // not even a header: nothing to take from it
    if (length > PACKET_DATAGRAM_MAX) length = PACKET_DATAGRAM_MAX;
    const uint64_t seq = byte_order::get_be64(data);
    const uint32_t info = be16(data + 8);
    const bool statistics = info & 0x8000;
    const uint8_t* body = data + PACKET_HEADER;
    const int body_len = length - PACKET_HEADER;

    if (stream.resync_request.load()) {
        if (seq > 0xFFFFFFFFull) return true;
        build_layout(st, uint8_t(info & 0xFF));
        if (st.n == 0) return true;
        stream.resync_request.store(0);
        stream.live = rack_stats{};
        stream.shown = rack_stats{};
        st.held = false;
        st.run_length = 0;
        st.packet_ns = packet_time_ns();
        st.last_ns = arrival_ns;
        // A level the sync input took while the stream stood still changed where no
        // sample shows it: the run's first level is taken silently, not as an edge.
        stream.marker_state = -1;
        if (statistics) {
            st.expected_seq = seq;
            add_rack_counts(body, body_len);
        } else {
            st.expected_seq = seq + 1;
            decode_data(st, body, body_len);
        }
    } else if (statistics) {
        add_rack_counts(body, body_len);  // 32-bit, wrapping; the sequence is not compared
    } else {
        take_data_packet(st, seq, data, length, arrival_ns);
    }
    stream_refresh_snapshot();
    return !stream.listener_stop.load(std::memory_order_relaxed);
}

void* udp_listener_v3(void*) {
    const int fd = connection.udp_fd;
    packet_listener_state st;
    uint8_t buf[PACKET_DATAGRAM_MAX];
    while (!stream.listener_stop.load(std::memory_order_relaxed)) {
        uint64_t arrival_ns = 0;
        int got = stream_receive(fd, buf, sizeof buf, &arrival_ns);
        if (got <= 0) continue;
        if (!packet_stream_datagram(st, buf, got, arrival_ns)) break;
    }
    return nullptr;
}

}  // namespace rack_internal
