// The streams: format, what each sample is (channel, range, value), pacing, faults.
// Samples are decoded here the way the acquisition library decodes them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "byte_order.h"
#include "entry_hash.h"
#include "sim_client.h"
#include "sim_model.h"

using namespace rack_sim;
using sim_test::client;

namespace {

constexpr int TEST_SLOT = 3;
constexpr uint16_t DIVISOR = 480;  // 100,000 frames per second

enum class stream_kind { frame, packet, packet_own_divisor };

using byte_order::get_be16;
using byte_order::get_be64;
using byte_order::get_le16;

// What the library knows of each slot.
struct layout {
    bool present[SLOTS] = {};
    bool own[SLOTS] = {};
    bool wide[SLOTS] = {};
    int n_channels[SLOTS] = {};
};

// Entries of one clean frame-stream datagram (32 whole frames).
std::vector<uint32_t> frame_entries(const uint8_t* d, int len, const layout& l) {
    std::vector<uint32_t> out;
    for (int at = 0; at + 20 <= len; at += 20) {
        uint16_t h = get_le16(d + at + 2);
        for (int s = 0; s < SLOTS; ++s) {
            if (!l.present[s]) continue;
            // An 18-bit module's word is the top 16 bits of its code.
            uint32_t code = get_le16(d + at + 4 + 2 * s);
            if (l.wide[s]) code <<= 2;
            out.push_back(code | (h & (l.n_channels[s] - 1)) << 24 | s << 29);
        }
    }
    return out;
}

// Entries of one data packet body.
std::vector<uint32_t> packet_entries(const uint8_t* d, uint8_t mask, const layout& l) {
    std::vector<uint32_t> out;
    int n = __builtin_popcount(mask);
    const uint8_t* frame = d + 10;
    for (int f = 0; f < 64; ++f, frame += 2 * n + 4) {
        uint32_t a = get_be16(frame + 2 * n) | static_cast<uint32_t>(get_be16(frame + 2 * n + 2)) << 16;
        int word = 0;
        for (int s = 0; s < SLOTS; ++s) {
            if (!(mask >> s & 1)) continue;
            uint16_t w = get_be16(frame + 2 * word++);
            if (!l.present[s] || (l.own[s] && (f & 1))) continue;
            uint32_t v = static_cast<uint32_t>(w) << 2 | ((a >> (4 * s)) & 7);
            uint32_t code = l.wide[s] ? v : v >> 2;
            int ch = (l.own[s] ? f >> 1 : f) & (l.n_channels[s] - 1);
            out.push_back(code | ch << 24 | s << 29);
        }
    }
    return out;
}

TEST(RackSimStream, ScanListBuilderMatchesKnownWords) {
    const module_kind* m = find_module_kind(34, 0);
    ASSERT_NE(m, nullptr);
    channel_setting set[32];
    const int ranges34[4] = {0, 1, 3, 5};
    for (int c = 0; c < 4; ++c) set[c].range = ranges34[c];
    uint16_t w[32];
    scan_list(*m, 4, set, w);
    EXPECT_EQ(w[0], 0x4011);
    EXPECT_EQ(w[1], 0x4024);
    EXPECT_EQ(w[2], 0x4037);
    EXPECT_EQ(w[3], 0x4000);

    m = find_module_kind(85, 1);
    ASSERT_NE(m, nullptr);
    for (int c = 0; c < 16; ++c) set[c] = {2, 127};
    scan_list(*m, 16, set, w);
    EXPECT_EQ(w[0], 0x7F43);

    m = find_module_kind(10, 2);
    ASSERT_NE(m, nullptr);
    scan_list(*m, 32, set, w);
    const int expect[32] = {6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 1, 3, 5,
                            7,  9,  11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 0, 2, 4};
    for (int i = 0; i < 32; ++i) EXPECT_EQ(w[i] & 31, expect[i]) << "word " << i;
}

struct module_case {
    const char* what;
    int type, revision, n_channels;
};

const module_case module_cases[] = {
    {"type 10 rev 2, 32 channels, interleaved", 10, 2, 32},
    {"type 10 rev 2, 8 channels, interleaved", 10, 2, 8},
    {"type 10 rev 3, 32 channels, second table", 10, 3, 32},
    {"type 15, 16 channels", 15, 0, 16},
    {"type 17, 18 bits, start 4", 17, 0, 16},
    {"type 34, start 1, coded ranges", 34, 0, 4},
    {"type 85, potentiometers", 85, 1, 16},
    {"type 12, 8 channels", 12, 0, 8},
    {"type 16, 2 channels", 16, 0, 2},
    {"type 31, one channel", 31, 0, 1},
};

// DC input per channel, inside whatever range the channel is given.
double channel_dc(const module_kind& m, int range, int ch) {
    const range_spec& r = m.ranges[range];
    return (r.min + r.max) / 2 + (r.max - r.min) / 2 * (-0.6 + 0.035 * ch);
}

// Every sample the library would label channel j of the test slot must read back as
// the input of the channel entry the library's scan list put there, through the
// module's stored calibration for that channel's range.
void check_samples_match_channels(stream_kind kind, const std::string& address) {
    for (const module_case& mc : module_cases) {
        SCOPED_TRACE(mc.what);
        const module_kind* found = find_module_kind(mc.type, mc.revision);
        ASSERT_NE(found, nullptr);
        const module_kind& m = *found;
        channel_setting set[32];
        config cfg;
        cfg.hw = kind == stream_kind::frame ? 2 : 3;
        cfg.slots[0].type = 16;  // a neighbour on its default scan list
        slot_spec& slot_cfg = cfg.slots[TEST_SLOT];
        slot_cfg.type = mc.type;
        slot_cfg.revision = mc.revision;
        slot_cfg.custom_signals = true;
        for (int ch = 0; ch < m.channels; ++ch) {
            set[ch].range = ch % m.n_ranges;
            if (m.bridge) {
                double bal = std::clamp(std::round(bridge_balance_point(TEST_SLOT, ch)), 5.0, 250.0);
                set[ch].param = static_cast<int>(std::clamp(bal + (ch % 3 - 1), 5.0, 250.0));
            }
            slot_cfg.signals[ch].dc = channel_dc(m, set[ch].range, ch);
        }
        cfg.frames_per_run = 2048;
        cfg.record_entries_limit = 1 << 20;
        cfg.record_packets = true;
        cfg.faults.stats_every = 0;
        server srv;
        ASSERT_TRUE(sim_test::start_server(srv, cfg, address));
        client c;
        ASSERT_TRUE(c.open(address));

        uint16_t scan[32];
        scan_list(m, mc.n_channels, set, scan);
        ASSERT_EQ(c.write_scan_list(TEST_SLOT, scan), 0);
        const uint8_t mask = 1 | 1 << TEST_SLOT;
        layout l;
        l.present[0] = l.present[TEST_SLOT] = true;
        l.n_channels[0] = 4;
        l.n_channels[TEST_SLOT] = mc.n_channels;
        l.wide[TEST_SLOT] = m.adc_bits == 18;
        if (kind != stream_kind::frame) {
            ASSERT_EQ(c.write(0x40000 + mask), 0);
        }
        if (kind == stream_kind::packet_own_divisor) {
            l.own[TEST_SLOT] = true;
            ASSERT_EQ(c.write_regs(8, {DIVISOR, 0, 1 << TEST_SLOT, 0, 0}), 0);
        }
        ASSERT_EQ(c.set_run(true, DIVISOR), 0);

        std::vector<uint32_t> entries;
        std::vector<packet_record> mine;
        uint8_t buf[2048];
        int frames = 0;
        while (frames < 2048) {
            int n = c.receive_datagram(buf, sizeof buf, 2000);
            ASSERT_GT(n, 0) << "stream ended after " << frames << " frames";
            std::vector<uint32_t> e = kind == stream_kind::frame ? frame_entries(buf, n, l)
                                                                 : packet_entries(buf, mask, l);
            mine.push_back({static_cast<uint64_t>(mine.size()), static_cast<uint32_t>(e.size()),
                            entry_hash(e.data(), e.size()), packet_record::intact});
            entries.insert(entries.end(), e.begin(), e.end());
            frames += kind == stream_kind::frame ? 32 : 64;
        }
        EXPECT_EQ(srv.recorded_entries(), entries);
        std::vector<packet_record> theirs = srv.recorded_packets();
        ASSERT_EQ(theirs.size(), mine.size());
        for (size_t i = 0; i < mine.size(); ++i) {
            EXPECT_EQ(theirs[i].sequence, mine[i].sequence);
            EXPECT_EQ(theirs[i].entries, mine[i].entries);
            EXPECT_EQ(theirs[i].hash, mine[i].hash);
        }

        std::vector<uint8_t> image = srv.module_memory(TEST_SLOT);
        int table = m.two_tables && mc.n_channels > 16 ? 1 : 0;
        int checked = 0, bad = 0;
        for (uint32_t e : entries) {
            if ((e >> 29) != TEST_SLOT) continue;
            int j = (e >> 24) & 31;
            int k = j;
            if (m.interleaved) k = 2 * j > 31 ? 2 * j - 31 : 2 * j;
            int r = set[k].range;
            calib_entry cal = image_calib(image, m, table, k, r);
            uint32_t code = e & 0xFFFFFF;
            // The frame stream drops an 18-bit code's two low bits.
            double scale_steps = kind == stream_kind::frame && m.adc_bits == 18 ? 4.5 : 1.0;
            double expect = channel_dc(m, r, k);
            if (m.bridge) expect += bridge_offset_mv(TEST_SLOT, k, set[k].param);
            double got = code * static_cast<double>(cal.scale) + cal.offset;
            if (std::fabs(got - expect) > scale_steps * cal.scale && bad++ < 5)
                ADD_FAILURE() << "label " << j << " (channel " << k << ", range " << r << "): got " << got
                              << ", expected " << expect;
            ++checked;
        }
        int per_frame = kind == stream_kind::packet_own_divisor ? 1024 : 2048;
        EXPECT_EQ(checked, per_frame);
    }
}

TEST(RackSimStream, FrameStreamSamplesFollowTheScanList) {
    check_samples_match_channels(stream_kind::frame, "127.0.10.20");
}
TEST(RackSimStream, PacketStreamSamplesFollowTheScanList) {
    check_samples_match_channels(stream_kind::packet, "127.0.10.21");
}
TEST(RackSimStream, OwnDivisorSlotSamplesFollowTheScanList) {
    check_samples_match_channels(stream_kind::packet_own_divisor, "127.0.10.22");
}

TEST(RackSimStream, FrameStreamFormat) {
    config cfg;
    cfg.hw = 1;
    cfg.slots[2].type = 10, cfg.slots[2].revision = 1;
    cfg.slots[2].custom_signals = true;
    for (auto& s : cfg.slots[2].signals) s.dc = 100;  // far above the range: the code saturates
    cfg.slots[5].type = 12;
    cfg.frames_per_run = 2112;  // past one wrap of the frame counter
    server srv;
    ASSERT_TRUE(sim_test::start_server(srv, cfg, "127.0.10.23"));
    client c;
    ASSERT_TRUE(c.open("127.0.10.23"));
    ASSERT_EQ(c.set_run(true, DIVISOR), 0);
    uint8_t buf[2048];
    uint64_t g = 0;
    while (g < cfg.frames_per_run) {
        int n = c.receive_datagram(buf, sizeof buf, 2000);
        ASSERT_EQ(n, 640) << "after frame " << g;
        for (int f = 0; f < 32; ++f, ++g) {
            const uint8_t* fr = buf + 20 * f;
            ASSERT_EQ(get_le16(fr), 0xFFFF);
            EXPECT_EQ(get_le16(fr + 2), (g % 2039) << 5 | (g & 31)) << "frame " << g;
            for (int s = 0; s < SLOTS; ++s) {
                uint16_t w = get_le16(fr + 4 + 2 * s);
                if (s == 2) {
                    EXPECT_EQ(w, 0xFFFE);
                } else if (s != 5) {
                    EXPECT_EQ(w, 0);
                }
            }
        }
    }
    EXPECT_EQ(c.receive_datagram(buf, sizeof buf, 50), -1);
    counters k = srv.get_counters();
    EXPECT_EQ(k.frames, 2112u);
    EXPECT_EQ(k.datagrams, 66u);
    EXPECT_EQ(k.samples, 2112u * 2);
    EXPECT_EQ(k.runs, 1u);
}

TEST(RackSimStream, PacketStreamFormat) {
    config cfg;
    cfg.slots[1].type = 17;                            // 18 bits
    cfg.slots[4].type = 10, cfg.slots[4].revision = 1;  // on its own divisor
    cfg.frames_per_run = 9 * 64;
    cfg.faults.stats_every = 3;
    cfg.faults.stats_counts = {1, 2, 3, 4};
    cfg.ext_sync_hz = 48e6 / DIVISOR / 256;  // 128 frames high, 128 low
    server srv;
    ASSERT_TRUE(sim_test::start_server(srv, cfg, "127.0.10.24"));
    client c;
    ASSERT_TRUE(c.open("127.0.10.24"));
    const uint8_t mask = 1 << 1 | 1 << 4 | 1 << 6;  // slot 6 is empty yet selected
    ASSERT_EQ(c.write(0x40000 + mask), 0);
    ASSERT_EQ(c.write_regs(8, {DIVISOR, 0, 1 << 4, 0, 1 << 1}), 0);
    ASSERT_EQ(c.set_run(true, DIVISOR), 0);

    uint8_t buf[2048];
    uint64_t next_seq = 0, data = 0, stats = 0, g = 0;
    bool low_bits_seen = false;
    while (data < 9 || stats < 3) {
        int n = c.receive_datagram(buf, sizeof buf, 2000);
        ASSERT_GT(n, 0);
        uint16_t info = get_be16(buf + 8);
        if (info & 0x8000) {
            ASSERT_EQ(n, 18);
            EXPECT_EQ(info, 0x8000 | mask);
            EXPECT_EQ(get_be64(buf), next_seq);  // the next data packet's sequence
            EXPECT_EQ(data % 3, 0u);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(get_be16(buf + 10 + 2 * i), i + 1);
            ++stats;
            continue;
        }
        ASSERT_EQ(n, 10 + 64 * (2 * 3 + 4));
        EXPECT_EQ(info, mask);
        EXPECT_EQ(get_be64(buf), next_seq++);
        ++data;
        for (int f = 0; f < 64; ++f, ++g) {
            const uint8_t* fr = buf + 10 + f * 10;
            uint32_t a = get_be16(fr + 6) | static_cast<uint32_t>(get_be16(fr + 8)) << 16;
            EXPECT_EQ((a >> 15) & 1, (g % 256) < 128 ? 1u : 0u) << "frame " << g;
            EXPECT_EQ((a >> 6) & 1, 0u);                   // slot 1 bit 2 stays clear
            EXPECT_EQ((a >> 16) & 7, 0u);                  // slot 4: 16 bits, no extension
            EXPECT_EQ(a & ~(0x8000u | 0x30u), 0u);         // nothing else set
            low_bits_seen |= ((a >> 4) & 3) != 0;
            if (f & 1) {
                EXPECT_EQ(get_be16(fr + 2), 0) << "own-divisor slot in odd frame " << f;
            }
            EXPECT_EQ(get_be16(fr + 4), 0);  // empty slot 6
        }
    }
    EXPECT_TRUE(low_bits_seen);
    EXPECT_EQ(c.receive_datagram(buf, sizeof buf, 50), -1);
    counters k = srv.get_counters();
    EXPECT_EQ(k.data_packets, 9u);
    EXPECT_EQ(k.stats_packets, 3u);
    EXPECT_EQ(k.datagrams, 12u);
    EXPECT_EQ(k.samples, 9u * 64 + 9u * 32);

    // Every run starts its sequence over.
    ASSERT_EQ(c.set_run(false, DIVISOR), 0);
    ASSERT_EQ(c.set_run(true, DIVISOR), 0);
    ASSERT_EQ(c.receive_datagram(buf, sizeof buf, 1000), 650);
    EXPECT_EQ(get_be64(buf), 0u);
    EXPECT_EQ(srv.get_counters().runs, 2u);
}

TEST(RackSimStream, ConstantExternalSyncLevel) {
    struct level_case {
        const char* what;
        bool high;
        const char* address;
    } cases[] = {
        {"low", false, "127.0.2.30"},
        {"high", true, "127.0.2.31"},
    };
    for (const level_case& lc : cases) {
        SCOPED_TRACE(lc.what);
        config cfg;
        cfg.slots[0].type = 16;
        cfg.ext_sync_hz = 0;
        cfg.ext_sync_high = lc.high;
        cfg.frames_per_run = 4 * 64;
        server srv;
        ASSERT_TRUE(sim_test::start_server(srv, cfg, lc.address));
        client c;
        ASSERT_TRUE(c.open(lc.address));
        ASSERT_EQ(c.write(0x40000 + 0x01), 0);
        ASSERT_EQ(c.set_run(true, DIVISOR), 0);
        uint8_t buf[2048];
        int frames = 0;
        while (frames < 4 * 64) {
            ASSERT_EQ(c.receive_datagram(buf, sizeof buf, 2000), 10 + 64 * 6);
            for (int f = 0; f < 64; ++f, ++frames) {
                uint16_t aux_low = get_be16(buf + 10 + 6 * f + 2);
                EXPECT_EQ((aux_low >> 15) & 1, lc.high ? 1 : 0) << "frame " << frames;
            }
        }
    }
}

// How closely the pacing follows the rack's rate, and what it costs, is measured by
// bench_sim; here only that it paces at all, against an upper bound that a loaded
// machine cannot break (it can only make the sender later), and stops when told.
TEST(RackSimStream, NeverAheadOfTheRackClockAndQuietAfterStop) {
    struct pacing_case {
        double speed;
        bool never_quiet;
    } cases[] = {{1, false}, {4, false}, {1, true}};
    int n = 0;
    for (const pacing_case& pc : cases) {
        SCOPED_TRACE("speed " + std::to_string(pc.speed) + (pc.never_quiet ? ", never quiet" : ""));
        std::string address = "127.0.10." + std::to_string(30 + n++);
        config cfg;
        cfg.hw = 2;
        cfg.speed = pc.speed;
        cfg.faults.never_quiet = pc.never_quiet;
        cfg.slots[0].type = 10;
        server srv;
        ASSERT_TRUE(sim_test::start_server(srv, cfg, address));
        client c;
        ASSERT_TRUE(c.open(address));
        const uint16_t divisor = 4800;  // 10,000 frames per second at speed 1
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(c.set_run(true, divisor), 0);
        uint8_t buf[2048];
        ASSERT_GT(c.receive_datagram(buf, sizeof buf, 1000), 0);
        int frames = 32;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(400))
            if (c.receive_datagram(buf, sizeof buf, 50) > 0) frames += 32;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Unpaced, it would send orders of magnitude more.
        EXPECT_LE(frames, 10000 * pc.speed * elapsed + 32);

        ASSERT_EQ(c.set_run(false, divisor), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (c.receive_datagram(buf, sizeof buf, 0) > 0) {
        }
        int later = 0;
        auto t1 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t1 < std::chrono::milliseconds(100))
            if (c.receive_datagram(buf, sizeof buf, 20) > 0) ++later;
        if (pc.never_quiet) {
            EXPECT_GT(later, 0);
            EXPECT_GT(srv.get_counters().sent_after_stop, 0u);
        } else {
            EXPECT_EQ(later, 0);
            EXPECT_EQ(srv.get_counters().sent_after_stop, 0u);
        }
    }
}

TEST(RackSimFaults, PacketStreamFaultsAreCountedAsSent) {
    struct fault_case {
        const char* what;
        double fault_spec::*rate;
        uint64_t counters::*count;
    } cases[] = {
        {"drop", &fault_spec::drop, &counters::dropped_packets},
        {"reorder", &fault_spec::reorder, &counters::reordered_packets},
        {"duplicate", &fault_spec::duplicate, &counters::duplicated_packets},
        {"cut", &fault_spec::cut, &counters::cut_packets},
    };
    const int packets = 500;
    int n = 0;
    for (const fault_case& fc : cases) {
        SCOPED_TRACE(fc.what);
        std::string address = "127.0.10." + std::to_string(40 + n++);
        config cfg;
        cfg.slots[2].type = 34;
        cfg.frames_per_run = packets * 64;
        cfg.faults.stats_every = 0;
        cfg.faults.seed = 7;
        cfg.faults.*fc.rate = 0.05;
        server srv;
        ASSERT_TRUE(sim_test::start_server(srv, cfg, address));
        client c;
        ASSERT_TRUE(c.open(address));
        ASSERT_EQ(c.write(0x40000 + 0x04), 0);
        ASSERT_EQ(c.set_run(true, 96), 0);

        std::map<uint64_t, int> seen;
        uint64_t late = 0, cut = 0, highest = 0;
        bool any = false;
        uint8_t buf[2048];
        for (;;) {
            int len = c.receive_datagram(buf, sizeof buf, 200);
            if (len < 0) break;
            uint64_t seq = get_be64(buf);
            if (len < 10 + 64 * 6) {
                ++cut;
                continue;
            }
            if (any && seq < highest && !seen.count(seq)) ++late;
            highest = std::max(highest, seq);
            any = true;
            seen[seq]++;
        }
        uint64_t missing = 0, twice = 0;
        for (uint64_t s = 0; s < packets; ++s) {
            if (!seen.count(s)) ++missing;
            else if (seen[s] == 2) ++twice;
        }
        counters k = srv.get_counters();
        uint64_t injected = k.*fc.count;
        EXPECT_GT(injected, 5u);
        EXPECT_LT(injected, 60u);
        EXPECT_EQ(k.dropped_packets + k.cut_packets, missing);
        EXPECT_EQ(k.duplicated_packets, twice);
        EXPECT_EQ(k.reordered_packets, late);
        EXPECT_EQ(k.cut_packets, cut);
    }
}

// The library's frame loop on a word stream, without its resynchronisation.
struct frame_counts {
    uint64_t lost = 0, lost_words = 0, long_frames = 0, multiple_markers = 0, frames = 0;
};

struct frame_decoder {
    std::vector<uint16_t> words;
    size_t at = 0;
    bool more() const { return at < words.size(); }
    uint16_t next() { return words[at++]; }

    frame_counts run() {
        frame_counts k;
        int expected = 2038;
        while (more() && next() != 0xFFFF) {
        }
        if (!more()) return k;
        uint16_t h = next();
        while (more()) {
            if (h == 0xFFFF) {
                uint16_t w = next();
                if (w == 0xFFFF) {
                    k.multiple_markers++;
                    if (!more()) break;
                    h = next();
                    continue;
                }
                h = w;
            }
            expected = expected + 1 > 2038 ? 0 : expected + 1;
            int cnt = h >> 5;
            if (cnt != expected) {
                int gap = cnt - expected;
                if (gap < 0) gap += 2039;
                if (gap % 32 == 0) k.lost += gap / 32;
                else k.lost_words += 10 * gap;
                expected = cnt;
            }
            bool short_frame = false;
            for (int s = 0; s < 8 && more(); ++s) {
                if (next() == 0xFFFF) {
                    k.lost_words += 8 - s;
                    short_frame = true;
                    break;
                }
            }
            if (!more()) break;
            if (short_frame) {
                h = next();
                continue;
            }
            uint16_t w = next();
            if (w != 0xFFFF) {
                while (more() && next() != 0xFFFF) {
                }
                k.long_frames++;
            } else {
                k.frames++;
            }
            if (!more()) break;
            h = next();
        }
        return k;
    }
};

TEST(RackSimFaults, FrameStreamFaultsAreWhatADecoderCounts) {
    struct fault_case {
        const char* what;
        double fault_spec::*rate;
    } cases[] = {
        {"dropped datagrams", &fault_spec::frame_drop}, {"counter gaps", &fault_spec::counter_gap},
        {"short frames", &fault_spec::short_frame},      {"long frames", &fault_spec::long_frame},
        {"repeated markers", &fault_spec::repeated_marker},
    };
    int n = 0;
    for (const fault_case& fc : cases) {
        SCOPED_TRACE(fc.what);
        std::string address = "127.0.10." + std::to_string(50 + n++);
        config cfg;
        cfg.hw = 2;
        cfg.slots[0].type = 10;
        cfg.slots[7].type = 85;
        cfg.frames_per_run = 300 * 32;
        cfg.faults.seed = 3;
        cfg.faults.*fc.rate = fc.rate == &fault_spec::frame_drop ? 0.05 : 0.005;
        cfg.record_entries_limit = 1 << 20;
        server srv;
        ASSERT_TRUE(sim_test::start_server(srv, cfg, address));
        client c;
        ASSERT_TRUE(c.open(address));
        ASSERT_EQ(c.set_run(true, 192), 0);
        frame_decoder d;
        uint8_t buf[2048];
        for (;;) {
            int len = c.receive_datagram(buf, sizeof buf, 200);
            if (len < 0) break;
            ASSERT_EQ(get_le16(buf), 0xFFFF) << "a datagram starts at a marker";
            for (int i = 0; i + 1 < len; i += 2) d.words.push_back(get_le16(buf + i));
        }
        d.words.push_back(0xFFFF);  // closes the last frame
        d.words.push_back(0);
        frame_counts got = d.run();
        counters k = srv.get_counters();
        uint64_t injected = k.dropped_datagrams + k.counter_gaps + k.short_frames + k.long_frames +
                            k.repeated_marker_runs;
        EXPECT_GT(injected, 5u);
        EXPECT_EQ(got.lost, k.dropped_datagrams);
        EXPECT_EQ(got.lost_words, 10 * k.counter_gap_frames + k.short_frame_words);
        EXPECT_EQ(got.long_frames, k.long_frames);
        EXPECT_EQ(got.multiple_markers, k.repeated_marker_counted);
        // Only frames a decoder keeps are recorded.
        EXPECT_EQ(srv.recorded_entries().size(), got.frames * 2);
    }
}

}  // namespace
