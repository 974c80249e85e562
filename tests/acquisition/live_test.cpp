// Live streams from rack_sim through the listener thread into the ring, drained by a
// reader the way the application drains it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "case_name.h"
#include "entry_hash.h"
#include "sim_fixture.h"

using namespace rack_internal;

namespace {

// The application's ring size: about a second at the highest rate.
constexpr uint32_t RING_ENTRIES_LIVE = 1u << 23;

// Reads the ring from `read` up to the write position, handing each sample to `take`
// and each event word, with the first word of its own, to `event`; returns where it
// stopped.
template <class Take, class Event>
uint32_t read_ring(const ring_entry* ring, uint32_t read, Take take, Event event) {
    const uint32_t mask = RING_ENTRIES_LIVE - 1;
    const uint32_t pos = rack_get_write_pos();
    while (read != pos) {
        uint32_t e = ring[read];
        read = (read + 1) & mask;
        if (e == RING_EVENT) {
            const uint32_t word = ring[read];
            event(word, ring[(read + 1) & mask], ring[(read + 2) & mask]);
            read = (read + 1 + (word & 0xFFFF)) & mask;  // an event is published whole
            continue;
        }
        take(e);
    }
    return read;
}

// Drains the ring every 20 ms while the stream runs, handing each sample to `take`
// (events are skipped), from `read` on, by default where the ring stands now.
template <class Take>
void drain_for(ring_entry* ring, double seconds, Take take, uint32_t read = rack_get_write_pos()) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool last = false;
    while (!last) {
        last = std::chrono::steady_clock::now() >= end;
        if (last) {
            EXPECT_EQ(rack_stop(), 0) << rack_error;
        }
        read = read_ring(ring, read, take, [](uint32_t, uint32_t, uint32_t) {});
        if (!last) usleep(20000);
    }
}

using live = sim_fixture;

// How many sent entries the ring left out, when what it holds is what was sent, in
// order, with some left out; SIZE_MAX (and a failure) when it holds anything else.
size_t entries_missing(const std::vector<uint32_t>& sent, const std::vector<uint32_t>& got) {
    size_t j = 0, missing = 0;
    for (uint32_t e : got) {
        while (j < sent.size() && sent[j] != e) {
            ++j;
            ++missing;
        }
        if (j == sent.size()) {
            ADD_FAILURE() << "a sample that was never sent intact";
            return SIZE_MAX;
        }
        ++j;
    }
    return missing;
}

TEST_F(live, frame_stream_delivers_exactly_what_was_sent) {
    cfg.hw = 2;
    const int types[8][2] = {{10, 2}, {11, 0}, {12, 0}, {15, 0}, {16, 0}, {17, 0}, {31, 0}, {34, 0}};
    for (int s = 0; s < 8; ++s) cfg.slots[s] = module_spec(types[s][0], types[s][1]);
    cfg.record_entries_limit = 30'000'000;
    start_sim("127.0.0.70");
    ASSERT_NE(init("127.0.0.70", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    ASSERT_EQ(rack_get_clock(nullptr, nullptr, nullptr), 192);
    // More than 16 active channels: labels need all five channel bits.
    for (int s : {0, 3}) {
        rack_modules[s].n_channels = 32;
        ASSERT_EQ(rack_configure_module(s), 0) << rack_error;
    }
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
    std::vector<bool> filler;                // per block: every code 0, standing in for a lost packet
    std::array<uint64_t, 256> per_channel{};  // (slot << 5 | channel) -> samples
};

// per_packet: entries of one packet (eight 16-channel type-17 modules at divisor 48: 512).
packet_run run_packet_stream(ring_entry* ring, double seconds, size_t per_packet = 512) {
    packet_run r;
    std::vector<uint32_t> block;
    block.reserve(per_packet);
    EXPECT_EQ(rack_start(), 0);
    drain_for(ring, seconds, [&](uint32_t e) {
        block.push_back(e);
        ++r.per_channel[e >> 24];
        if (block.size() == per_packet) {
            r.block_hashes.push_back(rack_sim::entry_hash(block.data(), block.size()));
            r.filler.push_back(std::all_of(block.begin(), block.end(), [](uint32_t x) { return (x & 0xFFFFFF) == 0; }));
            block.clear();
        }
    });
    EXPECT_TRUE(block.empty());
    return r;
}

TEST_F(live, thirty_two_channels_keep_their_labels_on_the_packet_stream) {
    cfg.hw = 3;
    cfg.slots[1] = module_spec(15);
    cfg.slots[4] = module_spec(10, 1);
    cfg.record_packets = true;
    start_sim("127.0.1.8");
    ASSERT_NE(init("127.0.1.8", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    for (int s : {1, 4}) {
        rack_modules[s].n_channels = 32;
        ASSERT_EQ(rack_configure_module(s), 0) << rack_error;
    }
    packet_run r = run_packet_stream(ring, 1.0, 128);
    std::vector<rack_sim::packet_record> sent = sim.recorded_packets();
    ASSERT_EQ(r.block_hashes.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(r.block_hashes[i], sent[i].hash) << "packet " << i;
    for (int ch = 0; ch < 32; ++ch) {
        EXPECT_EQ(r.per_channel[size_t(1 << 5 | ch)], 2 * sent.size()) << "slot 1 channel " << ch;
        EXPECT_EQ(r.per_channel[size_t(4 << 5 | ch)], 2 * sent.size()) << "slot 4 channel " << ch;
    }
}

void eight_type_17(rack_sim::config& cfg) {
    cfg.hw = 3;
    for (int s = 0; s < 8; ++s) cfg.slots[s] = module_spec(17);
    cfg.record_packets = true;
}

// Whether the machine keeps up with the highest rate is measured by bench_ingest; here,
// whatever arrives lands in place, and every packet that did not stands in as zeros.
TEST_F(live, packet_stream_at_the_highest_rate_keeps_every_packet_in_place) {
    eight_type_17(cfg);
    start_sim("127.0.0.71");
    ASSERT_NE(init("127.0.0.71", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    ASSERT_EQ(rack_get_clock(nullptr, nullptr, nullptr), 48);
    packet_run r = run_packet_stream(ring, 10.0);

    std::vector<rack_sim::packet_record> sent = sim.recorded_packets();
    rack_stats st;
    rack_get_stats(&st);
    EXPECT_EQ(st.packets, sent.size());
    EXPECT_EQ(st.reordered, 0u);
    ASSERT_GT(sent.size(), 30'000u);
    ASSERT_EQ(r.block_hashes.size(), sent.size());
    uint64_t fillers = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i].fault, rack_sim::packet_record::intact);
        ASSERT_EQ(sent[i].entries, 512u);
        if (r.filler[i]) {
            ++fillers;
            continue;
        }
        ASSERT_EQ(r.block_hashes[i], sent[i].hash) << "packet " << i << " differs";
    }
    EXPECT_EQ(fillers, st.lost);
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
    // Under a sanitizer the simulator sends fewer packets; there are always some faults.
    EXPECT_GT(c.dropped_packets, 0u);
    EXPECT_GT(c.reordered_packets, 0u);
    rack_stats st;
    rack_get_stats(&st);
    EXPECT_EQ(st.lost, newest + 1 - first - on_time);
    EXPECT_EQ(st.reordered, late);
    EXPECT_LE(c.dropped_packets + c.reordered_packets - st.lost, 2u);  // only a tail fault goes unseen
    // Zero bodies stand in for the lost packets, so every channel keeps its rate.
    EXPECT_EQ(st.packets, newest + 1 - first);
    for (uint32_t key = 0; key < 256; ++key) {
        bool used = (key & 31) < 16;  // eight 16-channel modules
        EXPECT_EQ(r.per_channel[key], used ? st.packets * 4 : 0) << "slot " << (key >> 5) << " channel " << (key & 31);
    }
}


// Each frame-stream fault alone: the library counts what rack_sim injected, and no
// sample of a faulty frame reaches the ring. A fault in the last frame waits for a
// frame that never comes: one fault's worth may go uncounted.
struct frame_fault_case {
    const char* name;
    void (*inject)(rack_sim::fault_spec&);
    // injected (by rack_sim's counters) and counted (by the library's statistics)
    uint64_t (*injected)(const rack_sim::counters&);
    uint64_t (*counted)(const rack_stats&);
    uint64_t one_fault;
};

const frame_fault_case frame_fault_cases[] = {
    {"dropped datagrams", [](rack_sim::fault_spec& f) { f.frame_drop = 0.01; },
     [](const rack_sim::counters& c) { return c.dropped_datagrams; }, [](const rack_stats& s) { return uint64_t(s.lost); },
     1},
    {"counter gaps", [](rack_sim::fault_spec& f) { f.counter_gap = 0.0005; },
     [](const rack_sim::counters& c) { return 10 * c.counter_gap_frames; },
     [](const rack_stats& s) { return uint64_t(s.lost_words) + 320u * s.lost; }, 310},
    {"short frames", [](rack_sim::fault_spec& f) { f.short_frame = 0.0005; },
     [](const rack_sim::counters& c) { return c.short_frame_words; },
     [](const rack_stats& s) { return uint64_t(s.lost_words); }, 8},
    {"long frames", [](rack_sim::fault_spec& f) { f.long_frame = 0.0005; },
     [](const rack_sim::counters& c) { return c.long_frames; }, [](const rack_stats& s) { return uint64_t(s.long_frames); },
     1},
    {"repeated markers", [](rack_sim::fault_spec& f) { f.repeated_marker = 0.0005; },
     [](const rack_sim::counters& c) { return c.repeated_marker_counted; },
     [](const rack_stats& s) { return uint64_t(s.multiple_markers); }, 2},
};

TEST_F(live, frame_stream_faults_are_counted_and_kept_out_of_the_ring) {
    int n = 0;
    for (const frame_fault_case& fc : frame_fault_cases) {
        SCOPED_TRACE(fc.name);
        rack_sim::config c;
        c.address = "127.0.0." + std::to_string(73 + n++);
        c.hw = 2;
        c.slots[1] = module_spec(12);
        c.slots[4] = module_spec(85, 1);
        c.faults.seed = uint64_t(n);
        fc.inject(c.faults);
        c.record_entries_limit = 10'000'000;
        rack_sim::server s;
        std::string err;
        ASSERT_TRUE(s.start(c, &err)) << err;
        ring_entry* r = rack_init(int(RING_ENTRIES_LIVE), c.address.c_str());
        ASSERT_NE(r, nullptr) << rack_error;
        std::vector<uint32_t> got;
        ASSERT_EQ(rack_start(), 0);
        drain_for(r, 3.0, [&](uint32_t e) { got.push_back(e); });
        rack_stats st;
        rack_get_stats(&st);
        rack_sim::counters sc = s.get_counters();
        uint64_t injected = fc.injected(sc), counted = fc.counted(st);
        EXPECT_GT(injected, 5 * fc.one_fault);
        EXPECT_LE(counted, injected);
        EXPECT_GE(counted + fc.one_fault, injected);

        // The ring holds the intact frames in order: a subsequence of what was sent
        // that misses only the frames skipped while synchronising.
        EXPECT_LE(entries_missing(s.recorded_entries(), got), 4u * 2u) << "frames missing from the ring";
        rack_close();
        s.stop();
    }
}


// A reader takes the write position as its read index, from the moment rack_init
// returns: after a session with a larger ring it must already lie inside the new one.
// A ring of the same size keeps the position where it was.
TEST_F(live, smaller_ring_after_a_larger_one_is_read_from_the_write_position) {
    cfg.hw = 3;
    cfg.slots[3] = module_spec(17);
    start_sim("127.0.0.79");
    ring_entry* big = rack_init(1 << 22, "127.0.0.79");
    ASSERT_NE(big, nullptr) << rack_error;
    ASSERT_EQ(rack_start(), 0);
    // One module at divisor 48 fills a million entries in a little over a second.
    for (int i = 0; i < 400 && rack_get_write_pos() < (3u << 19); ++i) usleep(10000);
    ASSERT_EQ(rack_stop(), 0) << rack_error;
    const uint32_t left = rack_get_write_pos();
    ASSERT_GE(left, 3u << 19) << "the position must lie beyond what the smaller ring holds";
    rack_close();
    ring_entry* small = rack_init(1 << 20, "127.0.0.79");
    ASSERT_NE(small, nullptr) << rack_error;
    const uint32_t mask = (1u << 20) - 1;
    uint32_t read = rack_get_write_pos();
    EXPECT_EQ(read, left & mask);
    // Read as the application does, from there on, round the whole ring and more.
    uint64_t samples = 0;
    ASSERT_EQ(rack_start(), 0);
    for (int i = 0; i < 400 && samples < (3u << 19); ++i) {
        usleep(20000);
        const uint32_t pos = rack_get_write_pos();
        ASSERT_LE(pos, mask);
        for (; read != pos; read = (read + 1) & mask) {
            const uint32_t e = small[read];
            if (e == RING_EVENT) {
                read = (read + 1 + (small[(read + 1) & mask] & 0xFFFF)) & mask;
                continue;
            }
            ASSERT_EQ(e >> 29, 3u) << "entry " << read;
            ++samples;
        }
    }
    EXPECT_GE(samples, 3u << 19);
    EXPECT_EQ(rack_stop(), 0);
    const uint32_t kept = rack_get_write_pos();
    rack_close();
    ASSERT_NE(rack_init(1 << 20, "127.0.0.79"), nullptr) << rack_error;
    EXPECT_EQ(rack_get_write_pos(), kept);
}


TEST_F(live, plain_initialisation_after_service_mode_gets_full_entries) {
    cfg.hw = 3;
    cfg.slots[3] = module_spec(17);
    start_sim("127.0.1.1");
    ASSERT_NE(init("raw:127.0.1.1"), nullptr) << rack_error;
    rack_close();
    ASSERT_NE(init("127.0.1.1"), nullptr) << rack_error;
    // The session writes from wherever an earlier one of this process left off.
    const uint32_t mask = RING_ENTRIES - 1;
    const uint32_t from = rack_get_write_pos();
    auto written = [&] { return (rack_get_write_pos() - from) & mask; };
    ASSERT_EQ(rack_start(), 0);
    for (int i = 0; i < 400 && written() < RING_ENTRIES / 2; ++i) usleep(5000);
    ASSERT_EQ(rack_stop(), 0);
    const uint32_t n = written();
    ASSERT_GE(n, uint32_t(RING_ENTRIES / 2));
    // Every entry is a decoded sample of the one module, and the ring holds full entries
    // up to its last one.
    volatile uint32_t last = ring[RING_ENTRIES - 1];
    (void)last;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t i = (from + k) & mask;
        uint32_t e = ring[i];
        if (e == RING_EVENT) {
            k += 1 + (ring[(i + 1) & mask] & 0xFFFF);
            continue;
        }
        ASSERT_EQ(e >> 29, 3u) << "entry " << i;
        ASSERT_LT(e >> 24 & 31, 16u) << "entry " << i;
    }
    EXPECT_NE(rack_autobalance(), -1) << rack_error;  // not refused as service mode
}


// Another host on the network: from its own loopback address it sends one forged
// datagram every 20 ms to the library's stream port, from the moment the library has
// bound it (its identification read follows the port report) until destroyed.
struct forger {
    std::atomic<bool> stop{false};
    std::thread thread;

    forger(const rack_sim::server& sim, const char* from, std::vector<std::vector<uint8_t>> datagrams)
        : thread([this, &sim, from, datagrams = std::move(datagrams)] {
              int fd = socket(AF_INET, SOCK_DGRAM, 0);
              sockaddr_in a{};
              a.sin_family = AF_INET;
              inet_pton(AF_INET, from, &a.sin_addr);
              EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
              sockaddr_in to{};
              to.sin_family = AF_INET;
              inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
              size_t i = 0;
              while (!stop) {
                  if (to.sin_port == 0) {
                      for (const auto& r : sim.requests())
                          if (r.code == 0x42) to.sin_port = htons(uint16_t(sim.get_counters().udp_port));
                      usleep(1000);
                      continue;
                  }
                  const std::vector<uint8_t>& d = datagrams[i++ % datagrams.size()];
                  sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                  usleep(20000);
              }
              close(fd);
          }) {}
    ~forger() {
        stop = true;
        thread.join();
    }
};

std::vector<uint8_t> forged_packet(uint64_t seq, uint16_t info, size_t body_bytes, uint8_t fill) {
    std::vector<uint8_t> d(10 + body_bytes, fill);
    for (int i = 0; i < 8; ++i) d[size_t(i)] = uint8_t(seq >> (56 - 8 * i));
    d[8] = uint8_t(info >> 8);
    d[9] = uint8_t(info);
    return d;
}

// A whole datagram of 32 well-formed frames whose every data word is 0x1234.
std::vector<uint8_t> forged_frames(int first_counter) {
    std::vector<uint8_t> d;
    auto put = [&](uint16_t w) {
        d.push_back(uint8_t(w));
        d.push_back(uint8_t(w >> 8));
    };
    for (int f = 0; f < 32; ++f) {
        put(0xFFFF);
        put(uint16_t((first_counter + f) % 2039 << 5 | f));
        for (int s = 0; s < 8; ++s) put(0x1234);
    }
    return d;
}

rack_stats faults_only(rack_stats s) {
    s.packets = 0;
    s.foreign = 0;
    return s;
}

TEST_F(live, forged_packets_from_another_sender_change_nothing) {
    cfg.hw = 3;
    cfg.slots[2] = module_spec(17);
    cfg.slots[5] = module_spec(17);
    cfg.record_packets = true;
    start_sim("127.0.1.2");
    const size_t body = 64 * (2 * 2 + 4);
    forger f(sim, "127.0.1.3",
             {forged_packet(uint64_t(1) << 31, 0x24, body, 0x5A),        // far ahead
              forged_packet(0x8000, 0x8024, 8, 0xFF),                    // statistics, every count 65535
              forged_packet(1, 0x24, body, 0xA5),                        // close to the real sequence
              forged_packet(0xFFFFFFFFFFull, 0x24, body, 0x11)});
    ASSERT_NE(init("127.0.1.2", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    packet_run r = run_packet_stream(ring, 2.0, 128);

    rack_stats st;
    rack_get_stats(&st);
    EXPECT_GT(st.foreign, 0u);
    EXPECT_EQ(faults_only(st), rack_stats{});
    std::vector<rack_sim::packet_record> sent = sim.recorded_packets();
    EXPECT_EQ(st.packets, sent.size());
    ASSERT_EQ(r.block_hashes.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(r.block_hashes[i], sent[i].hash) << "packet " << i;
}

TEST_F(live, forged_frames_from_another_sender_change_nothing) {
    cfg.hw = 2;
    cfg.slots[1] = module_spec(12);
    cfg.slots[4] = module_spec(85, 1);
    cfg.record_entries_limit = 10'000'000;
    start_sim("127.0.1.4");
    forger f(sim, "127.0.1.5", {forged_frames(0), forged_frames(1000), forged_frames(7)});
    ASSERT_NE(init("127.0.1.4", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    std::vector<uint32_t> got;
    ASSERT_EQ(rack_start(), 0);
    drain_for(ring, 2.0, [&](uint32_t e) { got.push_back(e); });

    rack_stats st;
    rack_get_stats(&st);
    EXPECT_GT(st.foreign, 0u);
    EXPECT_EQ(faults_only(st), rack_stats{});
    std::vector<uint32_t> sent = sim.recorded_entries();
    ASSERT_GT(got.size(), 1000u);
    auto start = std::search(sent.begin(), sent.begin() + 64, got.begin(), got.begin() + 16);
    ASSERT_NE(start, sent.begin() + 64) << "the ring does not start with what the server sent";
    ASSERT_LE(got.size(), size_t(sent.end() - start));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), start));
}


// The ring as blocks of one packet's entries, and the breaks between them: after block
// `at`, `packets` packets' time passed unseen.
struct ring_blocks {
    std::vector<uint64_t> hashes;
    std::vector<bool> filler;  // every code 0: a zero body standing in for a lost packet
    struct gap {
        size_t at;
        uint64_t packets;
    };
    std::vector<gap> breaks;
    std::vector<uint32_t> other_events;
    std::vector<uint32_t> block;
    size_t per_packet;

    explicit ring_blocks(size_t n) : per_packet(n) {}
    void take(uint32_t e) {
        block.push_back(e);
        if (block.size() < per_packet) return;
        hashes.push_back(rack_sim::entry_hash(block.data(), block.size()));
        filler.push_back(std::all_of(block.begin(), block.end(), [](uint32_t x) { return (x & 0xFFFFFF) == 0; }));
        block.clear();
    }
    void event(uint32_t e, uint32_t low, uint32_t high) {
        if (e != EVENT_BREAK) {
            other_events.push_back(e);
            return;
        }
        EXPECT_TRUE(block.empty()) << "a break inside a packet's entries";
        const uint64_t frames = low | uint64_t(high) << 32;
        EXPECT_EQ(frames % 64, 0u);
        breaks.push_back({hashes.size(), frames / 64});
    }
};

// Checks every block against the packet of the sequence it stands for: the blocks
// count the sequence up from the first packet sent, and a break adds its packets. A
// zero body stands for a packet that was lost. Returns the zero bodies.
uint64_t check_blocks_in_time(const ring_blocks& r, const std::vector<rack_sim::packet_record>& sent) {
    std::map<uint64_t, uint64_t> hash_of;
    for (const auto& p : sent)
        if (p.fault == rack_sim::packet_record::intact) hash_of[p.sequence] = p.hash;
    uint64_t seq = sent.empty() ? 0 : sent.front().sequence, fillers = 0;
    size_t next_break = 0;
    for (size_t i = 0; i < r.hashes.size(); ++i, ++seq) {
        while (next_break < r.breaks.size() && r.breaks[next_break].at == i) seq += r.breaks[next_break++].packets;
        if (r.filler[i]) {
            ++fillers;
            continue;
        }
        auto it = hash_of.find(seq);
        if (it == hash_of.end() || it->second != r.hashes[i]) {
            ADD_FAILURE() << "block " << i << " is not the packet of sequence " << seq << ", where it stands";
            break;
        }
    }
    return fillers;
}

// The listener held up for a second at the rack's highest rate: the kernel drops what
// the socket buffer cannot hold, more than zero bodies may stand in for. One break takes
// the place of the whole gap, and every packet after it sits at its true time.
TEST_F(live, a_stalled_listener_leaves_one_break_of_the_gaps_length) {
    eight_type_17(cfg);
    start_sim("127.0.1.9");
    ASSERT_NE(init("127.0.1.9", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    ring_blocks r(512);
    auto take = [&](uint32_t e) { r.take(e); };
    auto event = [&](uint32_t e, uint32_t low, uint32_t high) { r.event(e, low, high); };
    uint32_t read = rack_get_write_pos();
    ASSERT_EQ(rack_start(), 0) << rack_error;
    for (int tick = 0; tick < 25; ++tick) {
        usleep(20000);
        read = read_ring(ring, read, take, event);
    }
    {
        // The listener waits for this lock to publish its next packet, while the server
        // sends more than the socket holds and zero bodies may stand in for: a second at
        // the rack's rate, longer where a sanitizer slows the server down.
        int buffer = 0;
        socklen_t length = sizeof buffer;
        ASSERT_EQ(getsockopt(connection.udp_fd, SOL_SOCKET, SO_RCVBUF, &buffer, &length), 0);
        const uint64_t enough = uint64_t(buffer) / 1290 + 4080 + 2000;
        const uint64_t before = sim.get_counters().data_packets;
        std::lock_guard<std::mutex> stall(stream.mutex);
        usleep(1'000'000);
        for (int i = 0; i < 2000 && sim.get_counters().data_packets - before < enough; ++i) usleep(10000);
    }
    for (int tick = 0; tick < 25; ++tick) {
        usleep(20000);
        read = read_ring(ring, read, take, event);
    }
    ASSERT_EQ(rack_stop(), 0) << rack_error;
    read_ring(ring, read, take, event);

    rack_stats st;
    rack_get_stats(&st);
    ASSERT_EQ(r.breaks.size(), 1u);
    EXPECT_GT(r.breaks[0].packets, 4080u) << "a gap the zero bodies could stand in for";
    // A server that fell behind catches up faster than the rack's pace, and its jump
    // may then need a few packets to show they keep coming: those are in the break.
    EXPECT_EQ(st.reordered, 0u);
    // While the listener catches up the socket may drop a few more: zero bodies stand
    // in for those, each in its place.
    const uint64_t fillers = check_blocks_in_time(r, sim.recorded_packets());
    EXPECT_EQ(st.lost, r.breaks[0].packets + fillers);
    EXPECT_EQ(r.hashes.size() + r.breaks[0].packets, sim.recorded_packets().size());
}

// Two datagrams far ahead from the server's own address, back to back, while the stream
// runs: they change nothing but the count of rejected packets.
TEST_F(live, forged_pairs_from_the_servers_address_change_nothing_but_rejections) {
    cfg.hw = 3;
    cfg.slots[2] = module_spec(17);
    cfg.slots[5] = module_spec(17);
    cfg.record_packets = true;
    start_sim("127.0.1.10");
    ASSERT_NE(init("127.0.1.10", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    const size_t body = 64 * (2 * 2 + 4);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.1.10", &from.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(uint16_t(sim.get_counters().udp_port));
    auto forge_pair = [&](uint64_t seq) {
        for (uint64_t s : {seq, seq + 1}) {
            std::vector<uint8_t> d = forged_packet(s, 0x24, body, 0x5A);
            sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    };
    ring_blocks r(128);
    auto take = [&](uint32_t e) { r.take(e); };
    auto event = [&](uint32_t e, uint32_t low, uint32_t high) { r.event(e, low, high); };
    uint32_t read = rack_get_write_pos();
    ASSERT_EQ(rack_start(), 0) << rack_error;
    for (int tick = 0; tick < 60; ++tick) {
        usleep(20000);
        if (tick == 20) forge_pair(sim.get_counters().data_packets + 1'000'000);
        if (tick == 40) forge_pair(uint64_t(1) << 40);
        read = read_ring(ring, read, take, event);
    }
    ASSERT_EQ(rack_stop(), 0) << rack_error;
    read_ring(ring, read, take, event);
    close(fd);

    rack_stats st;
    rack_get_stats(&st);
    EXPECT_EQ(st.rejected, 4u);
    EXPECT_EQ(st.lost + st.reordered + st.foreign, 0u);
    EXPECT_TRUE(r.breaks.empty());
    const std::vector<rack_sim::packet_record> sent = sim.recorded_packets();
    EXPECT_EQ(check_blocks_in_time(r, sent), 0u) << "zero bodies";
    EXPECT_EQ(r.hashes.size(), sent.size());
}


// An 18-bit module on the frame stream sends the top 16 bits of each code; calibrated
// with the module's own table, the ring's codes give back the input.
TEST_F(live, eighteen_bit_module_on_the_frame_stream_reads_its_inputs) {
    cfg.hw = 2;
    rack_sim::slot_spec& m = cfg.slots[6] = module_spec(17);
    m.custom_signals = true;
    for (int ch = 0; ch < 16; ++ch) m.signals[size_t(ch)].dc = ch < 8 ? -9.5 + 2.5 * ch : -4.9 + 1.3 * (ch - 8);
    start_sim("127.0.1.6");
    ASSERT_NE(init("127.0.1.6", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    for (int ch = 8; ch < 16; ++ch) rack_modules[6].channels[ch].range = 1;  // -5.12 .. 5.12 V
    ASSERT_EQ(rack_configure_module(6), 0) << rack_error;
    std::array<double, 16> sum{};
    std::array<int, 16> n{};
    const rack_module& mod = rack_modules[6];
    ASSERT_EQ(rack_start(), 0);
    drain_for(ring, 0.5, [&](uint32_t e) {
        ASSERT_EQ(e >> 29, 6u);
        int ch = int(e >> 24 & 31);
        const rack_calib& c = mod.calib[ch * mod.n_ranges + mod.channels[ch].range];
        sum[size_t(ch)] += double(e & 0xFFFFFF) * c.scale + c.offset;
        ++n[size_t(ch)];
    });
    for (int ch = 0; ch < 16; ++ch) {
        ASSERT_GT(n[size_t(ch)], 0) << "channel " << ch;
        // Four 18-bit codes: the two bits the frame stream leaves out, and rounding.
        double span = mod.ranges[mod.channels[ch].range].max - mod.ranges[mod.channels[ch].range].min;
        EXPECT_NEAR(sum[size_t(ch)] / n[size_t(ch)], m.signals[size_t(ch)].dc, 4 * span / 262144) << "channel " << ch;
    }
}


// However early the server starts streaming after the run bit, even before its reply,
// every start counts afresh from zero, counts the restart as no fault, leaves no
// resynchronisation pending, and on the packet stream loses no frame.
struct start_case {
    std::string name;
    const char* address;
    int hw;
    rack_sim::config::stream_start_t start;
};

const start_case start_cases[] = {
    {"frame stream after a delay", "127.0.1.40", 2, rack_sim::config::after_delay},
    {"frame stream at once", "127.0.1.41", 2, rack_sim::config::at_once},
    {"frame stream before the reply", "127.0.1.42", 2, rack_sim::config::before_reply},
    {"packet stream after a delay", "127.0.1.43", 3, rack_sim::config::after_delay},
    {"packet stream at once", "127.0.1.44", 3, rack_sim::config::at_once},
    {"packet stream before the reply", "127.0.1.45", 3, rack_sim::config::before_reply},
};

void PrintTo(const start_case& c, std::ostream* os) { *os << c.name; }

struct stream_starts : sim_fixture, ::testing::WithParamInterface<start_case> {};

TEST_P(stream_starts, count_from_zero_and_lose_nothing) {
    const start_case& c = GetParam();
    cfg.hw = c.hw;
    cfg.stream_start = c.start;
    if (c.hw >= 3) {
        cfg.slots[2] = module_spec(17);
        cfg.slots[5] = module_spec(17);
        cfg.record_packets = true;
    } else {
        cfg.slots[1] = module_spec(12);
        cfg.slots[4] = module_spec(85, 1);
        cfg.record_entries_limit = 10'000'000;
    }
    start_sim(c.address);
    ASSERT_NE(init(c.address, int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    std::vector<uint32_t> got;
    uint64_t datagrams_before = 0;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        uint32_t read = rack_get_write_pos();  // samples may land before the start returns
        ASSERT_EQ(rack_start(), 0) << rack_error;
        drain_for(ring, 0.7, [&](uint32_t e) { got.push_back(e); }, read);
        EXPECT_EQ(stream.resync_request.load(), 0) << "a resynchronisation left pending";
        rack_stats st;
        rack_get_stats(&st);
        rack_sim::counters sc = sim.get_counters();
        uint64_t sent = (c.hw >= 3 ? sc.data_packets : sc.datagrams) - datagrams_before;
        datagrams_before = c.hw >= 3 ? sc.data_packets : sc.datagrams;
        rack_stats faults = st;
        faults.packets = 0;
        EXPECT_EQ(faults, rack_stats{});
        if (c.hw >= 3) {
            EXPECT_EQ(st.packets, sent);
        } else {
            EXPECT_LE(st.packets, sent);  // the datagram that synchronises may go uncounted
            EXPECT_GE(st.packets + 2, sent);
        }
    }
    if (c.hw >= 3) {
        std::vector<rack_sim::packet_record> sent = sim.recorded_packets();
        ASSERT_EQ(got.size(), 128 * sent.size());
        for (size_t i = 0; i < sent.size(); ++i)
            ASSERT_EQ(rack_sim::entry_hash(got.data() + 128 * i, 128), sent[i].hash) << "packet " << i;
    } else {
        // In order, missing only what synchronising skips at each start: a frame or two.
        EXPECT_LE(entries_missing(sim.recorded_entries(), got), 3u * 2u * 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(modes, stream_starts, ::testing::ValuesIn(start_cases), case_name());

// Service mode decodes nothing, but its datagram count restarts with each start too.
TEST_F(live, service_mode_counts_each_run_from_zero) {
    cfg.hw = 2;
    cfg.slots[1] = module_spec(12);
    start_sim("127.0.11.1");
    ASSERT_NE(init("raw:127.0.11.1"), nullptr) << rack_error;
    uint64_t datagrams_before = 0;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        const int frames = rack_get_frame_count();
        ASSERT_EQ(rack_start(), 0) << rack_error;
        for (int i = 0; i < 400 && rack_get_frame_count() - frames < 2000; ++i) usleep(5000);
        ASSERT_GE(rack_get_frame_count() - frames, 2000);
        ASSERT_EQ(rack_stop(), 0) << rack_error;
        rack_stats st;
        rack_get_stats(&st);
        const uint64_t datagrams = sim.get_counters().datagrams;
        const uint64_t sent = datagrams - datagrams_before;
        datagrams_before = datagrams;
        EXPECT_LE(st.packets, sent);
        EXPECT_GE(st.packets + 2, sent);  // the datagram that starts the run may go uncounted
    }
}


// The event words of one run: started here and stopped after `ticks` drains 20 ms apart.
std::vector<uint32_t> run_events(ring_entry* ring, int ticks) {
    uint32_t read = rack_get_write_pos();
    EXPECT_EQ(rack_start(), 0) << rack_error;
    std::vector<uint32_t> events;
    for (int tick = 0; tick <= ticks; ++tick) {
        if (tick == ticks) {
            EXPECT_EQ(rack_stop(), 0) << rack_error;
        }
        read = read_ring(ring, read, [](uint32_t) {}, [&](uint32_t e, uint32_t, uint32_t) { events.push_back(e); });
        usleep(20000);
    }
    return events;
}

// Lost packets stand in as zeros, whose marker bit is clear: with the sync input held
// high they must not show as edges, which would start recordings and fire triggers.
TEST_F(live, lost_packets_fake_no_sync_edges) {
    cfg.hw = 3;
    cfg.slots[0] = module_spec(17);
    cfg.ext_sync_hz = 0;
    cfg.ext_sync_high = true;
    cfg.faults.seed = 3;
    cfg.faults.drop = 0.02;
    start_sim("127.0.1.7");
    ASSERT_NE(init("127.0.1.7", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    EXPECT_EQ(run_events(ring, 60), std::vector<uint32_t>{});
    rack_stats st;
    rack_get_stats(&st);
    EXPECT_GT(st.lost, 0u);
    EXPECT_EQ(stream.marker_state, 0x8000);
}

// An edge marks the samples where the sync input changed. A level that differs from
// the last one seen before the stream stood still (here: another rack after a
// reconnection) changed where no sample shows it, and must not start a recording at
// the first sample of the run.
TEST_F(live, sync_level_of_an_earlier_run_makes_no_edge) {
    cfg.hw = 3;
    cfg.slots[0] = module_spec(17);
    cfg.ext_sync_hz = 0;
    cfg.ext_sync_high = true;
    start_sim("127.0.11.3");
    ASSERT_NE(init("127.0.11.3", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    EXPECT_EQ(run_events(ring, 10), std::vector<uint32_t>{});
    EXPECT_EQ(stream.marker_state, 0x8000);
    rack_close();

    rack_sim::config low = cfg;
    low.address = "127.0.11.4";
    low.ext_sync_high = false;
    rack_sim::server other;
    std::string err;
    ASSERT_TRUE(other.start(low, &err)) << err;
    ASSERT_NE(init("127.0.11.4", int(RING_ENTRIES_LIVE)), nullptr) << rack_error;
    EXPECT_EQ(run_events(ring, 10), std::vector<uint32_t>{});
    EXPECT_EQ(stream.marker_state, 0);
    rack_close();
    other.stop();
}

}  // namespace
