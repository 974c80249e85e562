// Live streams from rack_sim through the listener thread into the ring, drained by a
// reader the way the application drains it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "entry_hash.h"
#include "sim_fixture.h"

namespace {

// The application's ring size: about a second at the highest rate.
constexpr uint32_t RING_ENTRIES_LIVE = 1u << 23;

// Drains the ring every 20 ms while the stream runs, handing each sample to `take`
// (events are skipped).
void drain_for(ring_entry* ring, double seconds, const std::function<void(uint32_t)>& take) {
    uint32_t read = rack_get_write_pos();
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool last = false;
    while (!last) {
        last = std::chrono::steady_clock::now() >= end;
        if (last) {
            EXPECT_EQ(rack_stop(), 0) << rack_error;
        }
        uint32_t pos = rack_get_write_pos();
        while (read != pos) {
            uint32_t e = ring[read];
            read = (read + 1) & (RING_ENTRIES_LIVE - 1);
            if (e == RING_EVENT) {
                read = (read + 1) & (RING_ENTRIES_LIVE - 1);
                continue;
            }
            take(e);
        }
        if (!last) usleep(20000);
    }
}

using live = sim_fixture;

TEST_F(live, frame_stream_delivers_exactly_what_was_sent) {
    cfg.hw = 2;
    const int types[8][2] = {{10, 2}, {11, 0}, {12, 0}, {15, 0}, {16, 0}, {17, 0}, {31, 0}, {34, 0}};
    for (int s = 0; s < 8; ++s) cfg.slots[s] = module_spec(types[s][0], types[s][1]);
    cfg.record_entries_limit = 30'000'000;
    start_sim("127.0.0.70");
    ASSERT_NE(init("127.0.0.70", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    ASSERT_EQ(rack_get_clock(nullptr, nullptr, nullptr), 192);
    std::vector<uint32_t> got;
    got.reserve(25'000'000);
    ASSERT_EQ(rack_start(), 0);
    drain_for(ring, 10.0, [&](uint32_t e) { got.push_back(e); });

    std::vector<uint32_t> sent = sim.recorded_entries();
    ASSERT_GT(got.size(), 10'000'000u);
    // Synchronisation takes the first frame; the last one waits for a header that never comes.
    auto start = std::search(sent.begin(), sent.begin() + 128, got.begin(), got.begin() + 64);
    size_t skipped = size_t(start - sent.begin());
    EXPECT_EQ(skipped, 8u);
    ASSERT_LE(got.size(), sent.size() - skipped);
    EXPECT_GE(got.size(), sent.size() - skipped - 8);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), start));
    rack_stats st;
    rack_get_stats(&st);
    EXPECT_GT(st.packets, 0u);
    EXPECT_EQ(st.lost + st.reordered + st.long_frames + st.multiple_markers + st.lost_words + st.excessive_words, 0u)
        << "lost " << st.lost << ", lost words " << st.lost_words;
}

struct packet_run {
    std::vector<uint64_t> block_hashes;      // per 64-frame block of the 8 slots
    std::map<uint32_t, uint64_t> per_channel;  // (slot << 5 | channel) -> samples
};

// Eight 16-channel type-17 modules at divisor 48: 512 entries per packet.
packet_run run_packet_stream(ring_entry* ring, double seconds) {
    packet_run r;
    std::vector<uint32_t> block;
    block.reserve(512);
    EXPECT_EQ(rack_start(), 0);
    drain_for(ring, seconds, [&](uint32_t e) {
        block.push_back(e);
        ++r.per_channel[e >> 24];
        if (block.size() == 512) {
            r.block_hashes.push_back(rack_sim::entry_hash(block.data(), block.size()));
            block.clear();
        }
    });
    EXPECT_TRUE(block.empty());
    return r;
}

void eight_type_17(rack_sim::config& cfg) {
    cfg.hw = 3;
    for (int s = 0; s < 8; ++s) cfg.slots[s] = module_spec(17);
    cfg.record_packets = true;
}

TEST_F(live, packet_stream_at_the_highest_rate_loses_nothing) {
    eight_type_17(cfg);
    start_sim("127.0.0.71");
    ASSERT_NE(init("127.0.0.71", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    ASSERT_EQ(rack_get_clock(nullptr, nullptr, nullptr), 48);
    packet_run r = run_packet_stream(ring, 30.0);

    std::vector<rack_sim::packet_record> sent = sim.recorded_packets();
    rack_stats st;
    rack_get_stats(&st);
    EXPECT_EQ(st.packets, sent.size());
    EXPECT_EQ(st.lost, 0u);
    EXPECT_EQ(st.reordered, 0u);
    ASSERT_GT(sent.size(), 100'000u);
    ASSERT_EQ(r.block_hashes.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i].fault, rack_sim::packet_record::intact);
        ASSERT_EQ(sent[i].entries, 512u);
        ASSERT_EQ(r.block_hashes[i], sent[i].hash) << "packet " << i << " differs";
    }
}

TEST_F(live, packet_loss_and_reordering_are_counted_exactly_and_keep_the_timing) {
    eight_type_17(cfg);
    cfg.faults.seed = 7;
    cfg.faults.drop = 0.01;
    cfg.faults.reorder = 0.001;
    start_sim("127.0.0.72");
    ASSERT_NE(init("127.0.0.72", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    packet_run r = run_packet_stream(ring, 10.0);

    // What the receiver can know of: everything up to the newest packet that arrived.
    std::vector<rack_sim::packet_record> sent = sim.recorded_packets();
    ASSERT_FALSE(sent.empty());
    uint64_t first = sent.front().sequence, newest = 0, on_time = 0, late = 0;
    for (const auto& p : sent) {
        if (p.fault == rack_sim::packet_record::late) {
            ++late;
            continue;
        }
        ++on_time;
        newest = std::max(newest, p.sequence);
    }
    rack_sim::counters c = sim.get_counters();
    EXPECT_GT(c.dropped_packets, 500u);
    EXPECT_GT(c.reordered_packets, 50u);
    rack_stats st;
    rack_get_stats(&st);
    EXPECT_EQ(st.lost, newest + 1 - first - on_time);
    EXPECT_EQ(st.reordered, late);
    EXPECT_LE(c.dropped_packets + c.reordered_packets - st.lost, 2u);  // only a tail fault goes unseen
    // Zero bodies stand in for the lost packets, so every channel keeps its rate.
    EXPECT_EQ(st.packets, newest + 1 - first);
    ASSERT_EQ(r.per_channel.size(), 8u * 16u);
    for (const auto& [key, n] : r.per_channel) EXPECT_EQ(n, st.packets * 4) << "slot " << (key >> 5);
}

}  // namespace
