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

// Zero bodies inserted for one gap: at most a quarter of the ring, so that a wild
// sequence number neither holds the listener up nor overruns the reader.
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

// Packets missing before an accepted one: counted, and stood in for by zero bodies so
// that every channel keeps its timing, up to the fill bound.
void fill_gap(const packet_listener_state& st, uint64_t gap) {
    add_saturating(stream.live.lost, gap);
    const uint64_t limit = gap_fill_limit(st.n);
    const uint64_t fill = gap < limit ? gap : limit;
    for (uint64_t i = 0; i < fill; ++i) decode_packet_v3(zero_body, st.n, st.layout, true);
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

void take_in_sequence(packet_listener_state& st, uint64_t seq, const uint8_t* body, int body_len) {
    const uint64_t gap = seq - st.expected_seq;
    st.expected_seq = seq + 1;
    fill_gap(st, gap);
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
// next one shows that the stream really jumped; a stray from the server's address (a
// late packet of an earlier run) is discarded and counted, and the stream goes on.
void take_data_packet(packet_listener_state& st, uint64_t seq, const uint8_t* data, int length) {
    if (st.held) {
        st.held = false;
        const uint64_t held_seq = byte_order::get_be64(st.held_data);
        if (seq == held_seq + 1)
            take_in_sequence(st, held_seq, st.held_data + PACKET_HEADER, st.held_length - PACKET_HEADER);
        else
            ++stream.live.rejected;
    }
    if (seq < st.expected_seq) {
        ++stream.live.reordered;
    } else if (seq - st.expected_seq > PACKET_SEQ_JUMP_MAX) {
        st.held = true;
        st.held_length = length;
        std::memcpy(st.held_data, data, size_t(length));
    } else {
        take_in_sequence(st, seq, data + PACKET_HEADER, length - PACKET_HEADER);
    }
}

}  // namespace

bool packet_stream_datagram(packet_listener_state& st, const uint8_t* data, int length) {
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
        take_data_packet(st, seq, data, length);
    }
    stream_refresh_snapshot();
    return !stream.listener_stop.load(std::memory_order_relaxed);
}

void* udp_listener_v3(void*) {
    const int fd = connection.udp_fd;
    packet_listener_state st;
    uint8_t buf[PACKET_DATAGRAM_MAX];
    while (!stream.listener_stop.load(std::memory_order_relaxed)) {
        int got = stream_receive(fd, buf, sizeof buf);
        if (got <= 0) continue;
        if (!packet_stream_datagram(st, buf, got)) break;
    }
    return nullptr;
}

}  // namespace rack_internal
