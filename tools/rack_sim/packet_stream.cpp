// The packet stream: big-endian packets of a 64-bit sequence, the slot mask and 64
// frames of the selected slots' words plus an auxiliary word; statistics packets in
// between.
#include <cstring>

#include "byte_order.h"
#include "entry_hash.h"
#include "stream.h"

namespace rack_sim {

namespace {

constexpr size_t HEADER = 10;
constexpr uint16_t STATS_FLAG = 0x8000;

// The body of one packet into buf; returns its expected ring entries in ents.
uint32_t encode_packet(stream_out& out, const snapshot& s, const run_state& rs, uint64_t seq, uint8_t* buf,
                       uint32_t* ents) {
    byte_order::put_be64(buf, seq);
    byte_order::put_be16(buf + 8, s.mask);
    uint32_t ne = 0;
    double fps = BASE_CLOCK_HZ / s.divisor;
    size_t at = HEADER;
    for (int f = 0; f < PACKET_UNIT; ++f) {
        uint64_t fi = rs.frame + f;
        double t = static_cast<double>(fi) / fps;
        uint32_t aux = ext_sync_level(out.cfg, t) ? 0x8000 : 0;
        for (int slot = 0; slot < SLOTS; ++slot) {
            if (!(s.mask >> slot & 1)) continue;
            uint16_t word = 0;
            const slot_conv& c = s.slots[slot];
            bool own = s.own_mask >> slot & 1;
            // A module on its own divisor delivers in even frames only.
            if (c.active && (!own || (f & 1) == 0)) {
                int pos = own ? (f >> 1) & 31 : f & 31;
                uint32_t code = out.syn.convert(c, slot, pos, t);
                if (c.wide) {
                    word = static_cast<uint16_t>(code >> 2);
                    aux |= (code & 3) << (4 * slot);
                } else {
                    word = static_cast<uint16_t>(code);
                }
                ents[ne++] = code | c.pos[pos].tag;
                out.sc.samples++;
            }
            byte_order::put_be16(buf + at, word);
            at += 2;
        }
        byte_order::put_be16(buf + at, static_cast<uint16_t>(aux));
        byte_order::put_be16(buf + at + 2, static_cast<uint16_t>(aux >> 16));
        at += 4;
    }
    return ne;
}

enum fault_kind { intact, drop, reorder, duplicate, cut };

fault_kind draw_fault(stream_out& out, run_state& rs) {
    const fault_spec& fs = out.cfg.faults;
    fault_kind kind = intact;
    if (!rs.force_intact) {
        double r = unit01(out.rng);
        if ((r -= fs.drop) < 0) kind = drop;
        else if ((r -= fs.reorder) < 0) kind = reorder;
        else if ((r -= fs.duplicate) < 0) kind = duplicate;
        else if ((r -= fs.cut) < 0) kind = cut;
    }
    rs.force_intact = false;
    return kind;
}

// Sends (or not) one encoded packet as its fault says, and records what was sent.
void send_packet(stream_out& out, const snapshot& s, run_state& rs, uint64_t seq, const uint8_t* buf, size_t len,
                 const uint32_t* ents, uint32_t ne, bool after_stop) {
    stream_counts& sc = out.sc;
    switch (draw_fault(out, rs)) {
    case drop: sc.dropped_packets++; break;
    case reorder:
        // Held back and sent after the next one, which is therefore sent intact.
        std::memcpy(rs.held, buf, len);
        rs.held_len = len;
        rs.held_seq = seq;
        rs.held_entries = ne;
        rs.held_hash = entry_hash(ents, ne);
        rs.force_intact = true;
        sc.reordered_packets++;
        break;
    case duplicate:
        out.rec.record(seq, ents, ne, packet_record::intact, true);
        out.rec.record(seq, ents, ne, packet_record::duplicate_copy, false);
        out.send(s, buf, len, after_stop);
        out.send(s, buf, len, after_stop);
        sc.data_packets += 2;
        sc.duplicated_packets++;
        break;
    case cut: {
        size_t shorter = HEADER + splitmix64(out.rng) % (len - HEADER);
        out.rec.record(seq, ents, ne, packet_record::cut, false);
        out.send(s, buf, shorter, after_stop);
        sc.data_packets++;
        sc.cut_packets++;
        break;
    }
    case intact:
        out.rec.record(seq, ents, ne, packet_record::intact, true);
        out.send(s, buf, len, after_stop);
        sc.data_packets++;
        flush_held(out, s, rs, after_stop);
        break;
    }
}

void send_stats_when_due(stream_out& out, const snapshot& s, run_state& rs, bool after_stop) {
    const fault_spec& fs = out.cfg.faults;
    if (fs.stats_every <= 0 || ++rs.since_stats < static_cast<uint64_t>(fs.stats_every)) return;
    rs.since_stats = 0;
    uint8_t st[18];
    // Statistics do not consume a sequence number: they carry the next data packet's.
    byte_order::put_be64(st, rs.seq);
    byte_order::put_be16(st + 8, static_cast<uint16_t>(s.mask | STATS_FLAG));
    for (int i = 0; i < 4; ++i) byte_order::put_be16(st + 10 + 2 * i, fs.stats_counts[i]);
    out.send(s, st, sizeof st, after_stop);
    out.sc.stats_packets++;
}

}  // namespace

void packet(stream_out& out, const snapshot& s, run_state& rs, bool after_stop) {
    size_t len = HEADER + PACKET_UNIT * (2 * __builtin_popcount(s.mask) + 4);
    if (replaying(out.cfg, rs)) return replay_packet(out, s, rs, len, after_stop);
    uint8_t buf[PACKET_MAX];
    uint32_t ents[PACKET_UNIT * SLOTS];
    uint64_t seq = rs.seq++;
    uint32_t ne = encode_packet(out, s, rs, seq, buf, ents);
    rs.frame += PACKET_UNIT;
    out.sc.frames += PACKET_UNIT;
    if (out.cfg.replay) keep_for_replay(rs, seq, buf, len, ne);
    send_packet(out, s, rs, seq, buf, len, ents, ne, after_stop);
    send_stats_when_due(out, s, rs, after_stop);
}

void flush_held(stream_out& out, const snapshot& s, run_state& rs, bool after_stop) {
    if (rs.held_len == 0) return;
    out.rec.record_late(rs.held_seq, rs.held_entries, rs.held_hash);
    out.send(s, rs.held, rs.held_len, after_stop);
    out.sc.data_packets++;
    rs.held_len = 0;
}

}  // namespace rack_sim
