/*
 * Tests the rack packet decoder by building datagrams byte by byte and feeding them through
 * packet_stream_datagram with a clock that advances one packet's time per datagram. Each datagram
 * has a big-endian sequence, an info word whose top bit marks statistics, and, per frame, the
 * words of the masked slots followed by two auxiliary halves. Each test then checks the ring
 * entries published and the counters in stream.live. The packet_decoder fixture holds the listener
 * state and clock, and its sync helper drops the synchronising packet's output so later checks see
 * only what follows. The table-driven packet_sequences suite replays timed arrivals after
 * synchronising on 9 and rebuilds from the ring which packets landed, became zero bodies or became
 * break events.
 */
#include <string>

#include "stream_fixture.h"

using namespace rack_internal;

namespace {

// One frame as the rack sends it: a 16-bit word for each set mask bit, then a 32-bit auxiliary
// value.
struct frame {
    std::vector<uint16_t> words;  // one per mask bit
    // Bit 15 (0x8000) is the external marker input in these tests; bits from 8 up carry slot 2's
    // extension bits in the code-assembly test.
    uint32_t aux = 0;
};

// Lays out 8 sequence bytes and 2 info bytes, 10 in all, then each frame's words and its auxiliary
// halves; two frames of one word each give 10 + 2 * (2 + 4) = 22 bytes.
std::vector<uint8_t> packet(uint64_t seq, uint16_t info, const std::vector<frame>& frames) {
    std::vector<uint8_t> d;
    // Most significant byte first, so sequence 1 ends in 0x01.
    for (int i = 7; i >= 0; --i) d.push_back(uint8_t(seq >> (8 * i)));
    d.push_back(uint8_t(info >> 8));
    d.push_back(uint8_t(info));
    auto put16 = [&](uint32_t v) {
        d.push_back(uint8_t(v >> 8));
        d.push_back(uint8_t(v));
    };
    for (const frame& f : frames) {
        for (uint16_t w : f.words) put16(w);
        // The low auxiliary half goes before the high one.
        put16(f.aux & 0xFFFF);
        put16(f.aux >> 16);
    }
    return d;
}

// 64 frames of n words; word = base + frame index, no auxiliary bits.
std::vector<frame> ramp(int n, uint16_t base = 0x100, uint32_t aux = 0) {
    std::vector<frame> fs(64);
    for (int f = 0; f < 64; ++f) {
        // Every word of frame f is base + f, so any slot in frame 3 reads 0x103 at the default
        // base.
        fs[size_t(f)].words.assign(size_t(n), uint16_t(base + f));
        fs[size_t(f)].aux = aux;
    }
    return fs;
}

std::vector<uint8_t> stats_packet(uint64_t seq, uint16_t mask, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    // An empty frame list gives the bare header, and 0x8000 in the info word marks the packet as
    // statistics.
    std::vector<uint8_t> p = packet(seq, uint16_t(mask | 0x8000), {});
    // The four counts follow the header; the statistics test shows a to d landing in long_frames,
    // multiple_markers, lost_words and excessive_words.
    for (uint16_t v : {a, b, c, d}) {
        p.push_back(uint8_t(v >> 8));
        p.push_back(uint8_t(v));
    }
    return p;
}

// The rack's time per packet at divisor 48, the fixture's.
constexpr uint64_t PACKET_NS = 64'000;

struct packet_decoder : stream_fixture {
    packet_listener_state st;
    uint64_t now = 1'000'000'000;

    // Each datagram arrives one packet's time after the one before, as the rack sends.
    bool feed(const std::vector<uint8_t>& d) {
        // Advancing before the call puts the first datagram at one packet's time past the start.
        now += PACKET_NS;
        // The decoder's result is passed on; the stop test expects false once listener_stop is
        // set.
        return packet_stream_datagram(st, d.data(), int(d.size()), now);
    }

    // Synchronises on a data packet with the given sequence, then forgets what it decoded.
    void sync(uint64_t seq, uint16_t mask) {
        stream.resync_request = 1;
        // Giving each frame popcount(mask) words makes the packet full length; a shorter datagram
        // would be decoded as zeros.
        feed(packet(seq, mask, ramp(std::popcount(unsigned(mask)))));
        // Clearing the write position, frame count and live counters makes published() and the
        // stats start with the packets after seq.
        stream.write_pos = 0;
        stream.frame_count = 0;
        stream.live = rack_stats{};
    }

    // Returns only sample entries: each RING_EVENT and the one code after it are skipped.
    std::vector<uint32_t> samples() const {
        std::vector<uint32_t> out;
        std::vector<uint32_t> p = published();
        for (size_t i = 0; i < p.size(); ++i) {
            if (p[i] == RING_EVENT) {
                ++i;
                continue;
            }
            out.push_back(p[i]);
        }
        return out;
    }
};

// Mask 0x42 selects slots 1 and 6, whose words go out in ascending slot order; the channel is the
// frame index modulo the module's channel count, so frame 5 gives slot 1 channel 1 and slot 6
// channel 5.
TEST_F(packet_decoder, decodes_slots_in_mask_order_with_channel_from_frame) {
    put_module(1, 4);
    put_module(6, 16);
    stream.resync_request = 1;
    feed(packet(0, 0x42, ramp(2)));
    std::vector<uint32_t> want;
    for (uint32_t f = 0; f < 64; ++f) {
        want.push_back(entry(1, int(f & 3), 0x100 + f));
        want.push_back(entry(6, int(f & 15), 0x100 + f));
    }
    EXPECT_EQ(published(), want);
    EXPECT_EQ(stream.live.packets, 1u);
    EXPECT_EQ(stream.frame_count, 64u);
    // The sequence after the one taken.
    EXPECT_EQ(st.expected_seq, 1u);
    EXPECT_EQ(stream.resync_request.load(), 0);
}

TEST_F(packet_decoder, words_go_to_present_slots_only) {
    put_module(5, 1);  // slot 2 is in the mask but holds no module
    stream.resync_request = 1;
    // Mask 0x24 gives two words per frame; slot 2's is dropped, leaving one entry per frame.
    feed(packet(0, 0x24, ramp(2)));
    ASSERT_EQ(published().size(), 64u);
    EXPECT_EQ(published()[3], entry(5, 0, 0x103));  // the first word of the frame
}

TEST_F(packet_decoder, code_assembly_from_extension_bits) {
    struct row {
        int adc_bits;
        uint32_t ext;
        uint32_t code;
    };
    // At 18 bits, 0x1234 with extension 3 gives 0x1234 * 4 + 3 = 0x48D3; at 16 bits, extension 4
    // raises the word to 0x1235 while 3 leaves it at 0x1234.
    const row rows[] = {{18, 0b011, 0x48D3}, {18, 0b100, 0x48D4}, {16, 0b100, 0x1235}, {16, 0b011, 0x1234}};
    for (const row& r : rows) {
        // Resets the fixture so each row starts from an empty ring.
        SetUp();
        put_module(2, 1, r.adc_bits);
        stream.resync_request = 1;
        std::vector<frame> fs = ramp(1);
        for (frame& f : fs) {
            f.words[0] = 0x1234;
            f.aux = r.ext << 8;  // slot 2's bits
        }
        feed(packet(0, 0x04, fs));
        EXPECT_EQ(published()[0], entry(2, 0, r.code)) << r.adc_bits << " bits, ext " << r.ext;
    }
}

TEST_F(packet_decoder, own_divisor_slot_takes_even_frames_only) {
    put_module(0, 8, 16, true);
    put_module(1, 2);
    stream.resync_request = 1;
    feed(packet(0, 0x03, ramp(2)));
    std::vector<uint32_t> own;
    // Entries whose top three bits are zero are slot 0's here.
    for (uint32_t e : published())
        if ((e >> 29) == 0) own.push_back(e);
    ASSERT_EQ(own.size(), 32u);
    // The i-th own entry comes from frame 2i, so it reads 0x100 + 2i, while its channel steps with
    // entries taken, not frames.
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(own[i], entry(0, int(i & 7), 0x100 + 2 * i)) << i;
}

TEST_F(packet_decoder, external_marker_changes_become_events_before_their_frame) {
    put_module(0, 1);
    // With the stored level low, frame 0's low level raises no event.
    stream.marker_state = 0;
    stream.resync_request = 1;
    std::vector<frame> fs = ramp(1);
    // Frames 1 and 2 are high, so a rise comes before frame 1 and a fall before frame 3, each as a
    // two-entry event: 64 + 4.
    fs[1].aux = fs[2].aux = 0x8000;
    feed(packet(0, 0x01, fs));
    std::vector<uint32_t> p = published();
    ASSERT_EQ(p.size(), 64u + 4u);
    EXPECT_EQ(p[0], entry(0, 0, 0x100));
    EXPECT_EQ(p[1], RING_EVENT);
    EXPECT_EQ(p[2], EVENT_EXT_HIGH);
    EXPECT_EQ(p[3], entry(0, 0, 0x101));
    EXPECT_EQ(p[4], entry(0, 0, 0x102));
    EXPECT_EQ(p[5], RING_EVENT);
    EXPECT_EQ(p[6], EVENT_EXT_LOW);
    EXPECT_EQ(p[7], entry(0, 0, 0x103));
}

// What the sync input did while the stream stood still shows in no sample: a start
// takes the first level of its run silently, and edges within the run as before.
TEST_F(packet_decoder, start_takes_the_sync_level_afresh) {
    put_module(0, 1);
    stream.resync_request = 1;
    feed(packet(0, 0x01, ramp(1, 0x100, 0x8000)));
    ASSERT_EQ(stream.marker_state, 0x8000);
    // Discards the first run so only what follows the start is checked.
    stream.write_pos = 0;
    stream_resync();
    // This low level differs from the stored 0x8000 yet raises no event, being the first of the
    // new run.
    feed(packet(0, 0x01, ramp(1, 0x100, 0)));
    feed(packet(1, 0x01, ramp(1, 0x200, 0x8000)));
    std::vector<uint32_t> p = published();
    ASSERT_EQ(p.size(), 2u * 64u + 2u);
    for (size_t i = 0; i < 64; ++i) EXPECT_NE(p[i], RING_EVENT) << i;
    EXPECT_EQ(p[64], RING_EVENT);
    EXPECT_EQ(p[65], EVENT_EXT_HIGH);
    EXPECT_EQ(p[66], entry(0, 0, 0x200));
}

// Right after synchronising, a high marker bit sets marker_state without publishing an event.
TEST_F(packet_decoder, first_marker_value_is_taken_silently) {
    put_module(0, 1);
    stream.resync_request = 1;
    feed(packet(0, 0x01, ramp(1, 0x100, 0x8000)));
    EXPECT_EQ(published().size(), 64u);
    EXPECT_EQ(stream.marker_state, 0x8000);
}

TEST_F(packet_decoder, start_marker_opens_the_next_packet) {
    put_module(0, 1);
    sync(0, 0x01);
    rack_mark_start();
    rack_mark_start();  // several requests give one marker
    // The marker pair comes before packet 1's first sample: two bodies plus one pair make 130
    // entries.
    feed(packet(1, 0x01, ramp(1)));
    feed(packet(2, 0x01, ramp(1)));
    std::vector<uint32_t> p = published();
    ASSERT_EQ(p.size(), 130u);
    EXPECT_EQ(p[0], RING_EVENT);
    EXPECT_EQ(p[1], EVENT_START_MARKER);
    EXPECT_EQ(stream.marker_request.load(), 0);
}

TEST_F(packet_decoder, sequence_gap_is_filled_with_zero_bodies) {
    put_module(0, 2);
    sync(9, 0x01);
    // After 9, sequence 13 loses 10, 11 and 12: three zero bodies of 64 frames, so 4 packets and
    // 256 frames counted.
    feed(packet(13, 0x01, ramp(1)));
    EXPECT_EQ(stream.live.lost, 3u);
    EXPECT_EQ(stream.live.packets, 4u);
    EXPECT_EQ(stream.frame_count, 256u);
    std::vector<uint32_t> s = samples();
    ASSERT_EQ(s.size(), 256u);
    // Zero bodies keep the channel cycling, 0 and 1 alternating.
    for (size_t i = 0; i < 192; ++i) EXPECT_EQ(s[i], entry(0, int(i & 1), 0)) << i;
    EXPECT_EQ(s[192], entry(0, 0, 0x100));
    EXPECT_EQ(st.expected_seq, 14u);
}

TEST_F(packet_decoder, zero_bodies_for_lost_packets_carry_no_events) {
    put_module(0, 1);
    stream.resync_request = 1;
    feed(packet(9, 0x01, ramp(1, 0x100, 0x8000)));  // the sync input is high
    // Drops the synchronising body; counting starts from write_count here.
    stream.write_pos = 0;
    const uint64_t count_before = stream.write_count;
    rack_mark_start();
    // The two zero bodies for 10 and 11 give 128 zero entries and no falling edge, though their
    // marker bit reads clear.
    feed(packet(12, 0x01, ramp(1, 0x100, 0x8000)));  // 10 and 11 lost
    std::vector<uint8_t> cut = packet(13, 0x01, ramp(1, 0x100, 0x8000));
    // Two bytes short, so packet 13 becomes a zero body; five bodies plus the start pair make 322
    // entries.
    cut.resize(cut.size() - 2);
    feed(cut);  // stands in as zeros too
    feed(packet(14, 0x01, ramp(1, 0x100, 0x8000)));
    EXPECT_EQ(stream.marker_state, 0x8000);
    std::vector<uint32_t> p = published();
    ASSERT_EQ(p.size(), 5u * 64u + 2u);
    EXPECT_EQ(stream.write_count - count_before, p.size()) << "every published entry counted, zero bodies too";
    for (size_t i = 0; i < 128; ++i) EXPECT_EQ(p[i], entry(0, 0, 0)) << i;
    // The start marker waits for the first real packet; no edge is seen anywhere.
    EXPECT_EQ(p[128], RING_EVENT);
    EXPECT_EQ(p[129], EVENT_START_MARKER);
    EXPECT_EQ(p[130], entry(0, 0, 0x100));
    for (size_t i = 130; i < p.size(); ++i) EXPECT_NE(p[i], RING_EVENT) << i;
}

TEST_F(packet_decoder, late_and_duplicate_packets_are_dropped) {
    put_module(0, 1);
    sync(9, 0x01);
    // After sync at 9 the decoder expects 10: 9 is a duplicate and 3 is late, each counted as
    // reordered and neither written.
    feed(packet(9, 0x01, ramp(1)));
    feed(packet(3, 0x01, ramp(1)));
    EXPECT_EQ(stream.live.reordered, 2u);
    EXPECT_EQ(stream.write_pos, 0u);
    EXPECT_EQ(st.expected_seq, 10u);
}

TEST_F(packet_decoder, statistics_packets_add_counts_without_touching_the_sequence) {
    put_module(0, 1);
    sync(9, 0x01);
    // Starting one below 2^32, adding 3 and then 1 wraps to 3.
    stream.live.lost_words = 0xFFFFFFFF;
    // Sequence 500 lies far ahead and 1 lies behind, yet both are taken: statistics packets pass
    // no sequence check.
    feed(stats_packet(500, 0x01, 1, 2, 3, 4));
    feed(stats_packet(1, 0x01, 1, 1, 1, 1));
    EXPECT_EQ(stream.live.long_frames, 2u);
    EXPECT_EQ(stream.live.multiple_markers, 3u);
    EXPECT_EQ(stream.live.lost_words, 3u);  // wraps at 32 bits
    EXPECT_EQ(stream.live.excessive_words, 5u);
    EXPECT_EQ(st.expected_seq, 10u);
    EXPECT_EQ(stream.write_pos, 0u);
}

TEST_F(packet_decoder, statistics_packet_while_resynchronising_sets_counts_and_keeps_its_sequence) {
    put_module(0, 1);
    stream.resync_request = 1;
    // A statistics packet that synchronises replaces counts rather than adding to them, and lost
    // returns to 0.
    stream.live.lost = 77;
    feed(stats_packet(20, 0x01, 5, 6, 7, 8));
    EXPECT_EQ(stream.resync_request.load(), 0);
    EXPECT_EQ(stream.live.lost, 0u);
    EXPECT_EQ(stream.live.long_frames, 5u);
    EXPECT_EQ(stream.live.excessive_words, 8u);
    // Packet 20 lands with no loss, so the statistics packet's sequence became the expected one.
    feed(packet(20, 0x01, ramp(1)));
    EXPECT_EQ(stream.live.lost, 0u);
    EXPECT_EQ(stream.live.packets, 1u);
}

TEST_F(packet_decoder, resync_ignores_wild_sequences_and_empty_masks) {
    put_module(0, 1);
    stream.resync_request = 1;
    // While synchronising, 2^32 is refused, and so is a packet with an empty mask; the request
    // stays pending.
    feed(packet(uint64_t(1) << 32, 0x01, ramp(1)));
    feed(packet(5, 0x00, {}));
    EXPECT_EQ(stream.resync_request.load(), 1);
    EXPECT_EQ(stream.write_pos, 0u);
    // 0xFFFFFFFF, one below, is accepted, and the next expected sequence is 2^32.
    feed(packet(0xFFFFFFFF, 0x01, ramp(1)));
    EXPECT_EQ(stream.resync_request.load(), 0);
    EXPECT_EQ(st.expected_seq, uint64_t(1) << 32);
}

TEST_F(packet_decoder, before_the_first_resync_only_counts_are_kept) {
    put_module(0, 1);
    stream.marker_state = 0;
    // No resync was requested; sequence 3 counting three lost shows that the fresh state expects
    // 0.
    feed(packet(3, 0x01, ramp(0, 0, 0x8000)));  // n is 0: no data words are taken
    EXPECT_EQ(stream.live.lost, 3u);
    EXPECT_EQ(samples().size(), 0u);
    // zero bodies have the marker bit clear, the packet has it set
    EXPECT_EQ(published(), (std::vector<uint32_t>{RING_EVENT, EVENT_EXT_HIGH}));
}

TEST_F(packet_decoder, datagram_cut_short_stands_in_as_zeros) {
    put_module(0, 1);
    put_module(1, 1);
    sync(0, 0x03);
    std::vector<uint8_t> p = packet(1, 0x03, ramp(2, 0x200));
    // One byte short; the header-only packet 2 below also counts as lost, so two zero bodies and
    // three packets in all.
    p.resize(p.size() - 1);
    feed(p);
    std::vector<uint8_t> header_only = packet(2, 0x03, {});
    feed(header_only);
    feed(packet(3, 0x03, ramp(2)));
    EXPECT_EQ(stream.live.lost, 2u);
    EXPECT_EQ(stream.live.packets, 3u);
    std::vector<uint32_t> s = samples();
    ASSERT_EQ(s.size(), 3u * 128u);
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(s[i] & 0xFFFFFF, 0u) << i;
    EXPECT_EQ(s[256], entry(0, 0, 0x100));
    // a datagram too short for its header is ignored
    std::vector<uint8_t> stub(9, 0xFF);
    feed(stub);
    EXPECT_EQ(stream.live.packets, 3u);
}

// A gap the ring cannot stand in for whole is one break event that tells its length,
// without a zero body: a part of the gap in zeros would pass for all of it.
TEST_F(packet_decoder, gap_beyond_the_fill_bound_is_a_break_with_its_length) {
    put_module(0, 2);
    sync(9, 0x01);
    // The test ring holds 4096 entries; a quarter of it takes 15 bodies of 130 entries.
    for (uint64_t gap : {15u, 16u}) {
        SCOPED_TRACE(gap);
        stream.write_pos = 0;
        stream.live = rack_stats{};
        // Each round starts from the expected sequence the previous one left, so exactly gap
        // packets are lost.
        const uint64_t seq = st.expected_seq + gap;
        feed(packet(seq, 0x01, ramp(1, 0x200)));
        std::vector<uint32_t> want;
        if (gap <= 15)
            for (uint64_t i = 0; i < 64 * gap; ++i) want.push_back(entry(0, int(i & 1), 0));
        else
            want = break_event(64 * gap);
        for (uint32_t f = 0; f < 64; ++f) want.push_back(entry(0, int(f & 1), 0x200 + f));
        EXPECT_EQ(published(), want);
        EXPECT_EQ(stream.live.lost, gap);
        // A break counts its packets as lost but not as packets; zero bodies count as both.
        EXPECT_EQ(stream.live.packets, gap <= 15 ? gap + 1 : 1);
    }
}

// Sequence validation, fed after synchronising on sequence 9. Each data packet's words
// start at its own sequence number, so the ring shows which packets landed, "0" for a
// zero body standing in for a lost one, "break N" for a break of N packets' time.
struct arrival {
    // Sequence number of one arriving datagram.
    uint64_t seq;
    // Fractions model a faster sender, and 0 arrives at the same instant.
    double after = 1;  // packets' time since the datagram before
};

// One replayed scenario: its arrivals, the ring labels expected from them and the three counters
// expected.
struct sequence_case {
    std::string name;
    std::vector<arrival> arrivals;
    std::vector<std::string> landed;
    uint32_t lost, reordered, rejected;
};

// Packet words are uint16_t(seq), so only the low 16 bits can show in the ring.
std::string lands(uint64_t seq) { return std::to_string(seq & 0xFFFF); }
std::string broken(uint64_t packets) { return "break " + std::to_string(packets); }

// Sequence numbers far ahead of 10; WILD lies above 32 bits.
const uint64_t FAR = 5000;
const uint64_t WILD = uint64_t(1) << 40;

// In {FAR, FAR - 11}, FAR arrives as much time after 10 as packets 11 to FAR - 1 would take, so
// the jump is accounted for; the three trailing numbers are lost, reordered and rejected.
const sequence_case sequence_cases[] = {
    {"in order", {{10}, {11}, {12}}, {"10", "11", "12"}, 0, 0, 0},
    {"small gap filled at once", {{10}, {13}}, {"10", "0", "0", "13"}, 2, 0, 0},
    {"gap within the jump window taken at once as a break", {{10}, {11 + PACKET_SEQ_JUMP_MAX, 0}},
     {"10", broken(PACKET_SEQ_JUMP_MAX), lands(11 + PACKET_SEQ_JUMP_MAX)}, uint32_t(PACKET_SEQ_JUMP_MAX), 0, 0},
    {"late packet dropped", {{10}, {11}, {12}, {11}}, {"10", "11", "12"}, 0, 1, 0},
    {"far behind dropped", {{10}, {11}, {3}}, {"10", "11"}, 0, 1, 0},
    {"lone stray far ahead rejected", {{10}, {FAR}, {11}, {12}}, {"10", "11", "12"}, 0, 0, 1},
    {"stray far ahead before a late packet", {{10}, {11}, {FAR}, {10}, {12}}, {"10", "11", "12"}, 0, 1, 1},
    {"two strays far apart are both rejected", {{10}, {FAR}, {2 * FAR}, {11}}, {"10", "11"}, 0, 0, 2},
    // A jump as far as the rack could have sent since the last packet taken.
    {"jump after a silence, confirmed by its successor", {{10}, {FAR, FAR - 11}, {FAR + 1}},
     {"10", broken(FAR - 11), lands(FAR), lands(FAR + 1)}, uint32_t(FAR - 11), 0, 0},
    {"jump whose successor is lost is taken at the next pair", {{10}, {FAR, FAR - 10}, {FAR + 2}, {FAR + 3}},
     {"10", broken(FAR + 2 - 11), lands(FAR + 2), lands(FAR + 3)}, uint32_t(FAR + 2 - 11), 0, 1},
    {"jump a little beyond the time's worth taken, for the sender's delays", {{10}, {FAR, FAR - 700}, {FAR + 1}},
     {"10", broken(FAR - 11), lands(FAR), lands(FAR + 1)}, uint32_t(FAR - 11), 0, 0},
    // Forged pairs from the server's address: nothing but their count changes.
    {"forged pair far ahead rejected", {{10}, {FAR, 0.1}, {FAR + 1, 0.1}, {11}, {12}}, {"10", "11", "12"}, 0, 0, 2},
    {"forged pair a million ahead rejected", {{10}, {1'000'010}, {1'000'011}, {11}, {12}}, {"10", "11", "12"}, 0, 0, 2},
    {"forged pair at two to the forty rejected", {{10}, {WILD}, {WILD + 1}, {11}}, {"10", "11"}, 0, 0, 2},
    {"jump beyond twice the time's worth rejected", {{10}, {FAR, FAR / 3}, {FAR + 1}, {11}}, {"10", "11"}, 0, 0, 2},
    {"paced strays between packets taken never take over",
     {{10}, {FAR}, {11}, {FAR + 1}, {12}, {FAR + 2}, {13}, {FAR + 3}, {14}, {FAR + 4}, {15}},
     {"10", "11", "12", "13", "14", "15"}, 0, 0, 5},
    // Packets that keep coming in a sequence of their own take over within a few.
    {"the old sequence takes the stream back after a jump", {{10}, {FAR, FAR}, {FAR + 1}, {11}, {12}, {13}, {14}, {15}},
     {"10", broken(FAR - 11), lands(FAR), lands(FAR + 1), broken(3), "14", "15"}, uint32_t(FAR - 11), 3, 0},
    {"a server that began again is taken up", {{10}, {40, 0}, {41}, {0, 20}, {1}, {2}, {3}, {4}},
     {"10", broken(29), "40", "41", broken(22), "3", "4"}, 29, 3, 0},
    {"a burst far behind does not take over", {{10}, {40, 0}, {41}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {42}},
     {"10", broken(29), "40", "41", "42"}, 29, 5, 0},
    {"a jump the clock cannot account for is taken once its packets keep coming",
     {{10}, {FAR}, {FAR + 1}, {FAR + 2}, {FAR + 3}, {FAR + 4}},
     {"10", broken(FAR + 3 - 11), lands(FAR + 3), lands(FAR + 4)}, uint32_t(FAR + 3 - 11), 0, 3},
    {"a server four times faster than its divisor says is followed after a jump",
     {{10}, {FAR, 0.25}, {FAR + 1, 0.25}, {FAR + 2, 0.25}, {FAR + 3, 0.25}, {FAR + 4, 0.25}, {FAR + 5, 0.25},
      {FAR + 6, 0.25}, {FAR + 7, 0.25}, {FAR + 8, 0.25}, {FAR + 9, 0.25}},
     {"10", broken(FAR + 8 - 11), lands(FAR + 8), lands(FAR + 9)}, uint32_t(FAR + 8 - 11), 0, 8},
    {"a burst far ahead does not take over", {{10}, {FAR, 0}, {FAR + 1, 0}, {FAR + 2, 0}, {FAR + 3, 0}, {11}},
     {"10", "11"}, 0, 0, 4},
};

// Lets googletest print a case by its name.
void PrintTo(const sequence_case& c, std::ostream* os) { *os << c.name; }

class packet_sequences : public stream_fixture, public ::testing::WithParamInterface<sequence_case> {};

TEST_P(packet_sequences, validate) {
    const sequence_case& c = GetParam();
    packet_listener_state st;
    put_module(0, 1);
    stream.resync_request = 1;
    double now = 1e9;
    // Synchronising packet 9, whose words read 9.
    std::vector<uint8_t> first = packet(9, 0x01, ramp(1, 9));
    packet_stream_datagram(st, first.data(), int(first.size()), uint64_t(now));
    // Drops packet 9's body so the labels start with what follows.
    stream.write_pos = 0;
    for (const arrival& a : c.arrivals) {
        // Kept as double so fractional and zero spacings work; converted to nanoseconds only at
        // the call.
        now += a.after * double(PACKET_NS);
        std::vector<uint8_t> p = packet(a.seq, 0x01, ramp(1, uint16_t(a.seq)));
        packet_stream_datagram(st, p.data(), int(p.size()), uint64_t(now));
    }
    std::vector<std::string> landed;
    std::vector<uint32_t> p = published();
    uint64_t bodies = 0;
    for (size_t i = 0; i < p.size();) {
        if (p[i] == RING_EVENT) {
            // A break is four entries: RING_EVENT, EVENT_BREAK, then the frame count's low and
            // high 32 bits; 64 frames make one packet.
            ASSERT_EQ(p[i + 1], EVENT_BREAK);
            const uint64_t frames = p[i + 2] | uint64_t(p[i + 3]) << 32;
            EXPECT_EQ(frames % 64, 0u);
            landed.push_back(broken(frames / 64));
            i += 4;
            continue;
        }
        // A body's first word is its sequence's low 16 bits, and a zero body reads "0".
        landed.push_back(std::to_string(p[i] & 0xFFFF));
        ++bodies;
        // One word per frame, so each body is 64 entries.
        i += 64;
    }
    EXPECT_EQ(landed, c.landed);
    // What rack_get_stats shows never lags the decoder, whatever path the last datagram took.
    rack_stats shown;
    rack_get_stats(&shown);
    EXPECT_EQ(shown, stream.live);
    EXPECT_EQ(shown.lost, c.lost);
    EXPECT_EQ(shown.reordered, c.reordered);
    EXPECT_EQ(shown.rejected, c.rejected);
    // The synchronising packet plus every body, zero bodies included, breaks not.
    EXPECT_EQ(shown.packets, 1 + bodies);
}

INSTANTIATE_TEST_SUITE_P(after_sync, packet_sequences, ::testing::ValuesIn(sequence_cases), case_name());

TEST_F(packet_decoder, statistics_packet_reaches_the_snapshot_at_once) {
    put_module(0, 1);
    sync(9, 0x01);
    // The snapshot shows the counts with no further datagram after the statistics packet.
    feed(stats_packet(10, 0x01, 1, 2, 3, 4));
    rack_stats shown;
    rack_get_stats(&shown);
    EXPECT_EQ(shown.long_frames, 1u);
    EXPECT_EQ(shown.excessive_words, 4u);
}

TEST_F(packet_decoder, counts_restarted_by_a_start_reach_the_snapshot_even_when_equal_to_the_last_shown) {
    put_module(0, 1);
    stream.resync_request = 1;
    feed(stats_packet(10, 0x01, 1, 2, 3, 4));
    stream_resync();  // a start: the snapshot is zeroed, the listener restarts its counts
    // The same counts as shown before the start; the snapshot, zeroed by the start, must still
    // take them.
    feed(stats_packet(11, 0x01, 1, 2, 3, 4));
    rack_stats shown;
    rack_get_stats(&shown);
    EXPECT_EQ(shown, stream.live);
    EXPECT_EQ(shown.long_frames, 1u);
    EXPECT_EQ(shown.excessive_words, 4u);
}

TEST_F(packet_decoder, lost_count_never_goes_down_on_gaps_near_two_to_the_64) {
    put_module(0, 1);
    sync(9, 0x01);
    const uint64_t last = ~uint64_t(0);
    uint32_t before = 0;
    // Packets that keep coming at the top of the sequence space take over, and their
    // successors wrap to 0.
    for (uint64_t seq : {last - 3, last - 2, last - 1, last, uint64_t(0), uint64_t(1), last, uint64_t(2)}) {
        feed(packet(seq, 0x01, ramp(1)));
        EXPECT_GE(stream.live.lost, before) << "after sequence " << seq;
        before = stream.live.lost;
    }
    // The lost count stops at the 32-bit maximum rather than wrapping to a small number.
    EXPECT_EQ(stream.live.lost, 0xFFFFFFFFu);
    EXPECT_EQ(st.expected_seq, 3u);
    // The break's length saturates too, never wrapping round to a short one.
    const std::vector<uint32_t> p = published();
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>(p.begin(), p.begin() + 4), break_event(UINT64_MAX));
}

TEST_F(packet_decoder, stop_flag_ends_the_listener_after_the_packet) {
    put_module(0, 1);
    sync(0, 0x01);
    stream.listener_stop = 1;
    // False asks the listener to stop, yet this packet is still decoded and counted.
    EXPECT_FALSE(feed(packet(1, 0x01, ramp(1))));
    EXPECT_EQ(stream.live.packets, 1u);
}

}  // namespace
