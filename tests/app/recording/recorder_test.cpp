// The recorder through the real sample road (process_samples over a ring filled by
// the test): the files it writes, read back by a reader that knows only the file
// layout; the write-start modes and the duration; names that never overwrite; write
// errors against a real file-size limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/modules.h"
#include "core/session.h"
#include "core/traces.h"
#include "fake_parts.h"
#include "recording/recorder.h"
#include "sampling/control.h"
#include "sampling/samples.h"
#include "tav_reader.h"

using namespace app;
namespace fs = std::filesystem;

namespace {

// Packs a ring word: the code in the low 24 bits, the channel (0 to 31) from bit 24 and the slot
// (0 to 7) from bit 29, with no masking, so a code wider than 24 bits would spill into the
// channel. For example, word(3, 0, 0x123456) is 0x60123456, which the byte test below expects
// stored as 0x56 0x34 0x12 0x60.
uint32_t word(int slot, int ch, uint32_t code) { return code | uint32_t(ch) << 24 | uint32_t(slot) << 29; }

// Milliseconds since the epoch from the UTC clock, with the nanoseconds truncated; tests take it
// before write_start and after write_stop to bracket the end time the file records.
int64_t wall_ms() {
    timespec ts;
    timespec_get(&ts, TIME_UTC);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The name a recording started at `t` gets first.
std::string base_name(time_t t) {
    // localtime_r fills a caller-owned tm, so names follow the local time zone; the 19-character
    // stamp fits the 40-byte buffer with room to spare.
    tm lt;
    localtime_r(&t, &lt);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d-%02d-%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec);
    return text;
}

// "YYYY-MM-DD-hh-mm-ss.tav"
bool plain_time_name(const std::string& name) {
    // 23 is the 19-character stamp plus ".tav": dashes at 4, 7, 10, 13 and 16 and digits
    // everywhere else, so a suffixed name such as one ending "_01.tav" is rejected.
    if (name.size() != 23 || name.compare(19, 4, ".tav") != 0) return false;
    for (size_t i = 0; i < 19; ++i)
        if (i == 4 || i == 7 || i == 10 || i == 13 || i == 16 ? name[i] != '-' : !std::isdigit((unsigned char)name[i]))
            return false;
    return true;
}

// The whole file as text; a file that cannot be opened gives an empty string.
std::string file_text(const std::string& name) {
    std::ifstream in(name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A calibration entry that no other (slot, table, channel, range) shares.
rack_calib calib_value(int slot, int table, int ch, int range) {
    // The scale grows by 1e-4 per slot (and by 8e-4 for the second table) and by 1e-7 per
    // channel-range step, while the offset carries the slot, table and range in its integer part
    // and the channel in its thousandths. For example, slot 3, table 0, channel 1, range 1 gives
    // scale 0.0004009 and offset -301.001.
    return {1e-4f * float(1 + slot + 8 * table) + 1e-7f * float(8 * ch + range),
            -float(100 * slot + 10 * table + range) - 0.001f * float(ch)};
}

struct module_setup {
    int slot, type, revision, n_channels;
    double rate;
    std::vector<int> saved;  // channels marked for saving
};

// The shell hooks below are captureless lambdas, so they can only record into these globals; reset
// clears both.
std::vector<std::string> captured_log;
std::vector<std::pair<bool, bool>> captured_controls;  // (on, can write)

struct recorder_fixture : ::testing::Test {
    fake::control_connection control;  // the run is connected (its sample ring is set)
    fs::path dir, home;
    // fill counts every word ever pushed and is masked on each store, so the ring wraps like the
    // real one while fill keeps growing.
    std::vector<ring_entry> ring = std::vector<ring_entry>(RING_ENTRIES);
    uint32_t fill = 0;
    // rack_modules[slot].calib points into these vectors, so they live as long as the fixture;
    // reset clears them before modules are described again.
    std::vector<rack_calib> calib_tables[RACK_SLOTS];

    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterised test names contain '/', which would otherwise nest the path.
        std::replace(name.begin(), name.end(), '/', '_');
        // The pid and test name keep concurrent runs apart; remove_all clears anything a previous
        // run with the same name left.
        dir = fs::temp_directory_path() / ("tavo_rec_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        home = fs::current_path();
        // The recorder writes into the current directory, so each test records inside its own dir.
        fs::current_path(dir);
        reset();
    }
    void TearDown() override {
        // The recording is closed before the working directory is restored and dir removed, and
        // the sample ring pointer is cleared because it points into this fixture's vector.
        write_stop();
        fs::current_path(home);
        fs::remove_all(dir);
        sampling_for_tests().sample_ring = nullptr;
        rack_testing::set_write_pos(0);
        std::memset(rack_modules, 0, sizeof rack_modules);
        shell = {};
    }

    void reset() {
        // An open recording from a previous case is closed first, so its file is complete before
        // the directory contents are deleted at the end.
        write_stop();
        for (auto& t : calib_tables) t.clear();
        fake::reset_app();
        shell = {};
        // Reinstalled on every reset because shell is cleared just above.
        shell.log_append = [](const char* text) { captured_log.push_back(text); };
        shell.write_controls = [](bool on, bool can) { captured_controls.emplace_back(on, can); };
        captured_log.clear();
        captured_controls.clear();
        // Read and write positions both start at entry 0, matching fill, so the first tick reads
        // exactly what the case pushed.
        sampling_for_tests().sample_ring = ring.data();
        fill = 0;
        sampling_for_tests().ring_read_index = 0;
        rack_testing::set_write_pos(0);
        for (const auto& f : fs::directory_iterator(dir)) fs::remove_all(f.path());
    }

    // A module as discovery leaves it, with calibration tables of distinct values; the
    // second set is the active one above 16 channels.
    void add_module(const module_setup& m) {
        rack_module& d = rack_modules[m.slot];
        module_ident id{};
        id.type = uint8_t(m.type);
        id.revision = uint8_t(m.revision);
        std::snprintf(id.serial, sizeof id.serial, "SN%d-%02d", m.slot, m.type);
        // A failing ASSERT here returns only from add_module; the test itself carries on.
        ASSERT_TRUE(rack_testing::fill_descriptor(&d, id)) << m.type;
        d.n_channels = int8_t(m.n_channels);
        d.rate = m.rate;
        // The block is laid out table by table, then channel by channel over max_channels, then
        // range by range, so entry (t, c, r) sits at (t * max_channels + c) * n_ranges + r.
        const int tables = (d.flags & MODULE_TWO_CALIB) ? 2 : 1;
        std::vector<rack_calib>& block = calib_tables[m.slot];
        for (int t = 0; t < tables; ++t)
            for (int c = 0; c < d.max_channels; ++c)
                for (int r = 0; r < d.n_ranges; ++r) block.push_back(calib_value(m.slot, t, c, r));
        // With two tables and more than 16 channels the pointer skips the first table; for
        // example, with max_channels 32 and 4 ranges it starts 128 entries in.
        d.calib = block.data() + (tables == 2 && m.n_channels > 16 ? d.max_channels * d.n_ranges : 0);
        // All 32 channel records get a different param and a range cycling through n_ranges, so a
        // byte mix-up in the file's channel records shows.
        for (int c = 0; c < 32; ++c) {
            d.channels[c].range = int8_t(c % d.n_ranges);
            d.channels[c].param = uint8_t(c + 1);
        }
        // Bit 0x10 marks a channel saved (saved_only tests the same bit), and a slot with saved
        // channels also gets its bit in the save mask.
        for (int c : m.saved) d.channels[c].app_flags |= 0x10;
        if (!m.saved.empty()) set_save_module_mask(save_module_mask() | 1u << m.slot);
    }

    void start_run() {
        start_acquisition();  // the library is not initialised: its refusal does not matter
        captured_log.clear();
        // Forced on so that acquisition_tick processes the ring.
        acquisition_for_tests().acquiring = 1;
    }
    void push(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) ring[fill++ & RING_MASK] = w;
    }
    void push(const std::vector<uint32_t>& words) {
        for (uint32_t w : words) ring[fill++ & RING_MASK] = w;
    }
    void tick() {
        // Publishes everything pushed so far as written; acquisition_tick then reads from the read
        // index up to this position.
        rack_testing::set_write_pos(fill & RING_MASK);
        acquisition_tick();
    }

    std::vector<std::string> recordings() const {
        std::vector<std::string> names;
        for (const auto& f : fs::directory_iterator(dir))
            if (f.path().extension() == ".tav") names.push_back(f.path().filename().string());
        // Sorted by byte order, which set_difference in the naming test relies on.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Reads the one recording in the directory.
    tav::file only_recording() {
        // With no recording or several of them, the failed expectation is reported and an empty
        // file is returned.
        tav::file f;
        std::vector<std::string> names = recordings();
        EXPECT_EQ(names.size(), 1u);
        if (names.size() != 1) return f;
        std::string error;
        EXPECT_TRUE(tav::read(names[0], &f, &error)) << names[0] << ": " << error;
        return f;
    }
};

// Scan order of a rack: per frame one word of every module, channel frame mod n.
std::vector<uint32_t> frames(const std::vector<module_setup>& modules, int n_frames) {
    // Module order within a frame follows the vector. Codes are varied and kept to 16 bits: for f
    // = 1 in slot 2 with 16 channels, channel 1 gets 7919 + 262 + 1 = 8182.
    std::vector<uint32_t> out;
    for (int f = 0; f < n_frames; ++f)
        for (const module_setup& m : modules) {
            const int ch = f % m.n_channels;
            out.push_back(word(m.slot, ch, uint32_t(f * 7919 + m.slot * 131 + ch) & 0xFFFF));
        }
    return out;
}

// Decodes slot and channel from the word's top bits and reads rack_modules, so it must run after
// add_module and before TearDown clears the modules.
std::vector<uint32_t> saved_only(const std::vector<uint32_t>& words) {
    std::vector<uint32_t> out;
    for (uint32_t w : words)
        if (rack_modules[w >> 29].channels[w >> 24 & 31].app_flags & 0x10) out.push_back(w);
    return out;
}

// ---- the file, field by field ---------------------------------------------------------------

struct format_case {
    const char* name;
    std::vector<module_setup> modules;
    uint32_t extra_mask;  // slots described although none of their channels is marked
    int n_frames;
    bool started;  // false: the start event never comes
};

using recorder_format = recorder_fixture;

TEST_F(recorder_format, FilesReadBackAsTheRackWasDescribed) {
    // A later case uses 3 * REC_BUFFER_WORDS + 77 frames, so the words fill several buffers and
    // end in a partial one.
    const format_case cases[] = {
        {"one slot", {{2, 17, 0, 16, 62500, {0, 3, 15}}}, 0, 50, true},
        {"several slots in ascending order",
         {{1, 10, 2, 8, 5000, {0, 1, 7}}, {4, 34, 0, 4, 12500, {2}}, {7, 85, 1, 16, 1000, {0, 15}}},
         0,
         64,
         true},
        {"described slot without marked channels", {{0, 16, 0, 4, 2000, {1}}, {5, 12, 0, 8, 2000, {}}}, 1u << 5, 40,
         true},
        {"two calibration sets, the second active", {{6, 10, 3, 32, 1000, {0, 17, 31}}}, 0, 96, true},
        {"two calibration sets, the first active", {{6, 10, 3, 16, 1000, {0, 15}}}, 0, 48, true},
        {"several sample buffers", {{0, 17, 0, 16, 62500, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}},
         0,
         3 * REC_BUFFER_WORDS + 77,
         true},
        {"armed, never started", {{1, 11, 0, 16, 2000, {4}}}, 0, 30, false},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // With debug on the recorder logs its start and its count of samples written; the last
        // line is checked below.
        session_for_tests().debug_enabled = 1;
        for (const module_setup& m : c.modules) add_module(m);
        set_save_module_mask(save_module_mask() | c.extra_mask);
        start_run();
        // Mode 1 starts on the start marker; mode 2 waits for an edge that this ring never holds,
        // so the file gets its descriptions but no words.
        recorder_for_tests().write_trigger_mode = write_start_mode(c.started ? 1 : 2);
        const int64_t before = wall_ms();
        write_start();
        const std::vector<uint32_t> words = frames(c.modules, c.n_frames);
        // An event takes two ring entries: RING_EVENT and then the event code.
        push({RING_EVENT, EVENT_START_MARKER});
        push(words);
        tick();
        write_stop();
        const int64_t after = wall_ms();

        const std::vector<uint32_t> expected = c.started ? saved_only(words) : std::vector<uint32_t>{};
        std::vector<std::string> names = recordings();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(plain_time_name(names[0])) << names[0];
        const tav::file f = only_recording();
        EXPECT_EQ(f.version, 1);
        // The mask includes extra_mask slots, which are described although none of their words is
        // kept.
        EXPECT_EQ(f.mask, save_module_mask());
        EXPECT_GE(f.end_ms, before);
        EXPECT_LE(f.end_ms, after);
        size_t descriptions = 0;
        // One slot record for each bit of the mask, so a described slot without marked channels
        // still has one.
        ASSERT_EQ(f.slots.size(), size_t(__builtin_popcount(save_module_mask())));
        for (const tav::slot& s : f.slots) {
            SCOPED_TRACE(s.number);
            const rack_module& m = rack_modules[s.number];
            // The descriptor head byte for byte, and as its fields.
            EXPECT_EQ(std::memcmp(s.head, &m, 160), 0);
            EXPECT_EQ(s.type, m.type);
            EXPECT_EQ(s.revision, m.revision);
            EXPECT_EQ(s.serial, std::string(m.serial));
            EXPECT_EQ(s.n_ranges, m.n_ranges);
            EXPECT_EQ(s.n_channels, m.n_channels);
            EXPECT_EQ(s.flags, m.flags);
            EXPECT_EQ(s.rate, m.rate);
            for (int ch = 0; ch < 32; ++ch) {
                EXPECT_EQ(s.channels[ch].range, m.channels[ch].range);
                EXPECT_EQ(s.channels[ch].param, m.channels[ch].param);
                EXPECT_EQ(s.channels[ch].app_flags, m.channels[ch].app_flags);
            }
            ASSERT_EQ(s.ranges.size(), size_t(m.n_ranges));
            for (int r = 0; r < m.n_ranges; ++r) {
                EXPECT_EQ(s.ranges[r].min, m.ranges[r].min);
                EXPECT_EQ(s.ranges[r].max, m.ranges[r].max);
                EXPECT_EQ(s.ranges[r].unit, m.ranges[r].unit);
                EXPECT_EQ(s.ranges[r].exp10, m.ranges[r].exp10);
            }
            // The active table, whichever set that is.
            const int table = (m.flags & MODULE_TWO_CALIB) && m.n_channels > 16 ? 1 : 0;
            ASSERT_EQ(s.calib.size(), size_t(m.n_channels * m.n_ranges));
            for (int ch = 0; ch < m.n_channels; ++ch)
                for (int r = 0; r < m.n_ranges; ++r) {
                    const rack_calib want = calib_value(s.number, table, ch, r);
                    EXPECT_EQ(s.calib[ch * m.n_ranges + r].scale, want.scale) << ch << " " << r;
                    EXPECT_EQ(s.calib[ch * m.n_ranges + r].offset, want.offset) << ch << " " << r;
                }
            // Each slot takes 160 head bytes, then for each range 12 bytes of range record and 8
            // bytes (scale and offset) per active channel; for example, 1 range and 1 channel take
            // 180 bytes.
            descriptions += 160 + size_t(m.n_ranges) * (12 + 8 * size_t(m.n_channels));
        }
        EXPECT_EQ(f.words, expected);
        // A 16-byte file header, the descriptions, then 4 bytes per stored word.
        EXPECT_EQ(fs::file_size(names[0]), 16 + descriptions + 4 * expected.size());
        ASSERT_FALSE(captured_log.empty());
        EXPECT_EQ(captured_log.back(), std::to_string(expected.size()) + " samples written");
        EXPECT_EQ(int(recorder().write_state), 0);
    }
}

// Every byte of a small file, written out by hand from the layout: little-endian
// fields, IEEE floats, the descriptor head as stored, whatever the helpers that
// assemble and read them do.
TEST_F(recorder_format, ASmallFileByteForByte) {
    // Static, so the pointers stored in rack_modules[3] stay valid after the test returns.
    static const rack_range ranges[] = {{-2.0f, 2.0f, 16, -3}};
    static rack_calib calib[] = {{0.5f, -1.0f}};
    rack_module& m = rack_modules[3];
    m.type = 31;
    m.revision = 2;
    std::strcpy(m.serial, "AB");
    m.adc_bits = 16;
    m.max_channels = 1;
    m.n_ranges = 1;
    m.n_channels = 1;
    m.flags = 0x0151;
    m.min_divisor = 96;
    m.rate = 1024.0;
    // Flags 0x0010 mark channel 0 saved; channel_to_trace below adds to the flags the file stores.
    m.channels[0] = {0, 200, 0x0010};
    m.ranges = ranges;
    m.calib = calib;
    channel_to_trace(0, 1, 3, 0);  // the file keeps the trace in the channel's flags
    set_save_module_mask(1u << 3);
    start_run();
    const int64_t before = wall_ms();
    write_start();
    // Channel 1 is not active and slot 5 not described: neither is stored.
    push({RING_EVENT, EVENT_START_MARKER, word(3, 0, 0x123456), word(3, 1, 7), word(5, 0, 9), word(3, 0, 0xABCDEF)});
    tick();
    write_stop();
    const int64_t after = wall_ms();

    // Magic and the fixed header fields; the next 8 bytes are the end time, which is checked
    // against the clock instead of being given here.
    std::vector<uint8_t> want = {'T', 'A', 'V', 'O', 0x01, 0x00, 0x08, 0x00};
    const std::vector<uint8_t> head = {
        0x1F, 0x02, 'A',  'B',  0,    0,    0,    0,    0,    0,    0,    0,  // type, revision, serial
        0,    0,    0,    0,    0x10, 0x01, 0x01, 0x01, 0x51, 0x01, 0x60, 0x00,  // adc bits .. min divisor
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x40,                          // rate 1024.0
        0x00, 0xC8, 0x11, 0x00,                                                  // channel 0
    };
    const std::vector<uint8_t> tables = {
        0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x40, 0x10, 0x00, 0xFD, 0xFF,  // -2, 2, V, 10^-3
        0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBF,                          // 0.5, -1
        0x56, 0x34, 0x12, 0x60, 0xEF, 0xCD, 0xAB, 0x60,                          // the two words
    };
    std::vector<uint8_t> got;
    {
        const std::vector<std::string> names = recordings();
        ASSERT_EQ(names.size(), 1u);
        std::ifstream in(names[0], std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Header 16, head 160, one range record 12, one calibration entry 8, and two words of 4 bytes
    // each.
    ASSERT_EQ(got.size(), 16 + 160 + 12 + 8 + 8u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 8), want);
    int64_t end_ms = 0;
    // The end time is read as a little-endian 64-bit value from bytes 8 to 15.
    for (int i = 7; i >= 0; --i) end_ms = end_ms << 8 | got[size_t(8 + i)];
    EXPECT_GE(end_ms, before);
    EXPECT_LE(end_ms, after);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 16, got.begin() + 16 + long(head.size())), head);
    // Channels 1 to 31 were never set, so the rest of the head stays zero.
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 16 + long(head.size()), got.begin() + 16 + 160),
              std::vector<uint8_t>(160 - head.size(), 0))
        << "channels 1 to 31";
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 16 + 160, got.end()), tables);
}

TEST_F(recorder_format, WordValuesFollowTheCalibrationOfTheirRange) {
    add_module({3, 10, 2, 4, 1000, {0, 1, 2, 3}});
    start_run();
    write_start();
    push({RING_EVENT, EVENT_START_MARKER, word(3, 0, 0), word(3, 1, 1000), word(3, 2, 0xFFFF), word(3, 3, 40000)});
    tick();
    write_stop();
    const tav::file f = only_recording();
    ASSERT_EQ(f.words.size(), 4u);
    const uint32_t codes[] = {0, 1000, 0xFFFF, 40000};
    for (int ch = 0; ch < 4; ++ch) {
        const rack_calib k = calib_value(3, 0, ch, ch % 4);  // channel ch is on range ch % 4
        // A stored word is read as its code times the active table's scale plus its offset,
        // covering code 0, a full 0xFFFF and a value in between.
        EXPECT_DOUBLE_EQ(f.value(f.words[ch]), double(codes[ch]) * k.scale + k.offset) << ch;
    }
}

// ---- write-start modes and the duration -------------------------------------------------------

// Slot 0: two channels at 1024 Hz, so that channel times are exact binary fractions:
// channel 0 at k/1024 s, channel 1 half a period later. Only channel 0 is saved.
uint32_t c0(int k) { return word(0, 0, uint32_t(k)); }
// Bit 0x100 keeps channel 1's words apart from channel 0's words with the same k.
uint32_t c1(int k) { return word(0, 1, 0x100 | uint32_t(k)); }

struct start_case {
    const char* name;
    int mode;
    double duration;  // in periods of 1/1024 s
    std::vector<uint32_t> ring;
    std::vector<uint32_t> stored;
    // write_state after the tick: in these cases 1 means still armed, 2 still writing and 0 ended
    // by the duration.
    int state_after;
};

using recorder_start = recorder_fixture;

TEST_F(recorder_start, TheModeChoosesTheStartAndTheDurationTheLastSample) {
    // Going by the case names, "E, 0" is the start marker, "E, 0x10000" the rising edge and "E,
    // 0x20000" the falling edge.
    const uint32_t E = RING_EVENT;
    // Example "rising edge": the edge is followed first by c1(1) at 1.5/1024 s, so a duration of 2
    // periods ends at 3.5/1024 and keeps c0(2) and c0(3). In the second case the reference c0(1)
    // is at 1/1024 and a duration of 3 periods stops before 4/1024, which drops c0(4).
    const start_case cases[] = {
        {"manual: from the marker on", 1, 0, {c0(0), c1(0), E, 0, c0(1), c1(1), c0(2)}, {c0(1), c0(2)}, 2},
        {"manual: the duration counts from the first sample after the marker",
         1,
         3,
         {c0(0), c1(0), E, 0, c0(1), c1(1), c0(2), c1(2), c0(3), c0(4)},
         {c0(1), c0(2), c0(3)},
         0},
        {"manual: armed after the rack ran longer than the duration",
         1,
         1,
         {c0(0), c1(0), c0(1), E, 0, c0(2), c0(3)},
         {c0(2)},
         0},
        {"manual: edges do not start it", 1, 0, {E, 0x10000, c0(0), E, 0x20000, c0(1)}, {}, 1},
        {"rising edge: the first sample after it, of any channel, is the reference",
         2,
         2,
         {c0(0), c1(0), E, 0, E, 0x20000, c0(1), E, 0x10000, c1(1), c0(2), c1(2), c0(3), c1(3), c0(4)},
         {c0(2), c0(3)},
         0},
        {"rising edge: a later edge does not move the reference",
         2,
         2,
         {E, 0x10000, c0(0), c1(0), E, 0x10000, c0(1), c1(1), c0(2)},
         {c0(0), c0(1)},
         0},
        {"falling edge", 3, 0, {c0(0), E, 0x10000, c0(1), E, 0x20000, c0(2), c1(0), c0(3)}, {c0(2), c0(3)}, 2},
        {"falling edge: duration exactly on a sample excludes it",
         3,
         1,
         {E, 0x20000, c0(0), c1(0), c0(1), c0(2)},
         {c0(0)},
         0},
        {"a mode outside the list never starts", 5, 0, {E, 0, E, 0x10000, E, 0x20000, c0(0), c0(1)}, {}, 1},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        add_module({0, 16, 0, 2, 1024, {0}});
        start_run();
        recorder_for_tests().write_trigger_mode = write_start_mode(c.mode);
        // The duration is set in seconds: periods divided by 1024.
        recorder_for_tests().write_duration = c.duration / 1024;
        write_start();
        push(c.ring);
        tick();
        // Checked before write_stop, which would end an armed or writing recording anyway.
        EXPECT_EQ(int(recorder().write_state), c.state_after);
        write_stop();
        EXPECT_EQ(only_recording().words, c.stored);
    }
}

// At 3000 Hz a period is no binary fraction: channel clocks that added it up sample by
// sample fell short of 2 s after 6000 samples and stored a 6001st.
TEST_F(recorder_start, TheDurationHoldsToTheSampleAtAnyRate) {
    const uint32_t E = RING_EVENT;
    struct duration_case {
        const char* name;
        int mode;
        int lead;  // scans before the start event
    } cases[] = {{"manual", 1, 0}, {"rising edge after 777 scans", 2, 777}, {"rising edge after 4, a time that rounds down", 2, 4}, {"falling edge after 1", 3, 1}};
    for (const duration_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // At 3000 Hz a 2.0 s duration is exactly 6000 scans, and 6100 scans follow the event, so
        // more than 6000 are offered; three of the 16 channels are saved, giving 18000 words.
        add_module({0, 10, 0, 16, 3000, {0, 5, 15}});
        start_run();
        recorder_for_tests().write_trigger_mode = write_start_mode(c.mode);
        recorder_for_tests().write_duration = 2.0;
        write_start();
        std::vector<uint32_t> words;
        // Each mode gets its own start event; the lead scans before it must not be stored.
        const uint32_t event = c.mode == 1 ? EVENT_START_MARKER : c.mode == 2 ? EVENT_EXT_LOW : EVENT_EXT_HIGH;
        for (int k = 0; k < c.lead + 6100; ++k) {
            if (k == c.lead) words.insert(words.end(), {E, event});
            for (int ch = 0; ch < 16; ++ch) words.push_back(word(0, ch, uint32_t(k)));
        }
        push(words);
        tick();
        EXPECT_EQ(int(recorder().write_state), 0);
        const tav::file f = only_recording();
        ASSERT_EQ(f.words.size(), 3u * 6000);
        // 6000 scans of the three saved channels from the first one after the start on.
        EXPECT_EQ(f.words.front(), word(0, 0, uint32_t(c.lead)));
        EXPECT_EQ(f.words.back(), word(0, 15, uint32_t(c.lead + 5999)));
    }
}

TEST_F(recorder_start, StopEndsArmedAndWritingRecordingsAlike) {
    for (int started = 0; started < 2; ++started) {
        SCOPED_TRACE(started ? "writing" : "armed");
        reset();
        add_module({0, 16, 0, 2, 1024, {0, 1}});
        start_run();
        write_start();
        if (started) push({RING_EVENT, 0});
        push({c0(0), c1(0)});
        tick();
        // Stop ends both the acquisition and the recording; the controls hook reports on and off,
        // each time with writing possible.
        start_stop_cb();  // Stop
        EXPECT_EQ(int(recorder().write_state), 0);
        EXPECT_EQ(acquisition().acquiring, 0);
        const std::vector<uint32_t> stored = started ? std::vector<uint32_t>{c0(0), c1(0)} : std::vector<uint32_t>{};
        // An armed recording that never started still leaves a file, only without words.
        EXPECT_EQ(only_recording().words, stored);
        EXPECT_EQ(captured_controls, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
    }
}

// ---- names and refusals -----------------------------------------------------------------------

TEST_F(recorder_fixture, RecordingsWithinOneSecondNeverOverwriteAndSortInTimeOrder) {
    add_module({0, 16, 0, 2, 1024, {0}});
    start_run();
    // Files of this second and the next two, as an earlier recording would have left.
    const time_t now = time(nullptr);
    std::vector<std::string> older;
    for (int d = 0; d < 3; ++d) {
        older.push_back(base_name(now + d) + ".tav");
        std::ofstream(older.back()) << "older";
    }
    std::vector<std::string> made;
    for (int i = 0; i < 4; ++i) {
        const std::vector<std::string> before = recordings();
        write_start();
        push({RING_EVENT, 0, c0(i)});
        tick();
        write_stop();
        std::vector<std::string> after = recordings(), added;
        // set_difference needs both lists sorted, which recordings() provides.
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
        ASSERT_EQ(added.size(), 1u);
        made.push_back(added[0]);
        tav::file f;
        std::string error;
        ASSERT_TRUE(tav::read(added[0], &f, &error)) << added[0] << ": " << error;
        EXPECT_EQ(f.words, std::vector<uint32_t>{c0(i)});
    }
    for (const std::string& name : older) EXPECT_EQ(file_text(name), "older") << name;
    // Byte order (the C locale's) lists them as they were made, each after the older
    // file of its second.
    EXPECT_TRUE(std::is_sorted(made.begin(), made.end())) << made[0] << " " << made[1] << " " << made[2];
    for (const std::string& name : made) {
        // The stamp plus ".tav" sorts first because '.' comes before '_' in byte order: "…-05.tav"
        // < "…-05_01.tav" < "…-05_02.tav".
        const std::string older_one = name.substr(0, 19) + ".tav";
        EXPECT_LT(older_one, name);
    }
}

struct refusal_case {
    const char* name;
    void (*prepare)(recorder_fixture&);
    const char* message;
};

TEST_F(recorder_fixture, AStartThatCannotRecordLeavesNoFileAndTheControlsOff) {
    const refusal_case cases[] = {
        {"nothing marked", [](recorder_fixture&) { set_save_module_mask(0); }, "Nothing to write"},
        {"working directory gone",
         [](recorder_fixture& t) {
             // Making a directory the working one and then removing it leaves a working directory
             // in which no file can be created.
             fs::create_directory(t.dir / "gone");
             fs::current_path(t.dir / "gone");
             fs::remove(t.dir / "gone");
         },
         "Write file: No such file or directory"},
        {"every name of the second taken",
         [](recorder_fixture&) {
             const time_t now = time(nullptr);
             // The plain name and all suffixes _01 to _99 for three seconds, 300 files in all, so
             // no name is left.
             for (int d = 0; d < 3; ++d) {
                 const std::string base = base_name(now + d);
                 std::ofstream(base + ".tav") << "older";
                 for (int k = 1; k <= 99; ++k) {
                     char suffix[8];
                     std::snprintf(suffix, sizeof suffix, "_%02d", k);
                     std::ofstream(base + suffix + ".tav") << "older";
                 }
             }
         },
         "Write file: File exists"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        add_module({0, 16, 0, 2, 1024, {0}});
        c.prepare(*this);
        // Read after prepare: only the "nothing marked" case makes the controls report that
        // writing is not possible.
        const bool can = save_module_mask() != 0;
        const std::vector<std::string> before = recordings();
        start_run();
        write_start();
        EXPECT_EQ(captured_log, std::vector<std::string>{c.message});
        EXPECT_EQ(int(recorder().write_state), 0);
        EXPECT_EQ(captured_controls, (std::vector<std::pair<bool, bool>>{{true, can}, {false, can}}));
        // The "working directory gone" case left the process in a deleted directory.
        fs::current_path(dir);
        EXPECT_EQ(recordings(), before);
        for (const std::string& name : before) ASSERT_EQ(file_text(name), "older") << name;
    }
}

TEST_F(recorder_fixture, ASecondStartIsRefusedAndChangesNothing) {
    add_module({0, 16, 0, 2, 1024, {0}});
    start_run();
    write_start();
    push({RING_EVENT, 0, c0(0)});
    tick();
    // The second call is logged and leaves the running recording writing, so words pushed before
    // and after it all reach one file.
    write_start();
    EXPECT_EQ(captured_log, std::vector<std::string>{"write_start() called twice"});
    EXPECT_EQ(int(recorder().write_state), 2);
    push({c0(1)});
    tick();
    write_stop();
    EXPECT_EQ(only_recording().words, (std::vector<uint32_t>{c0(0), c0(1)}));
}

// ---- write errors against a file-size limit ---------------------------------------------------

struct limit_case {
    const char* name;
    // limit is added to the header and description block to give the file-size limit.
    long limit;  // bytes beyond the header block; negative: inside it
    int words;   // sample words offered
    int kept;    // -1: no file at all
};

using recorder_limit = recorder_fixture;

// Runs a recording of `words` words in a child process whose files may not grow past
// `limit` bytes; returns the child's log lines.
std::vector<std::string> record_with_size_limit(long limit, int words) {
    int out[2];
    if (pipe(out) != 0) return {"pipe failed"};
    const pid_t pid = fork();
    // The child sets the size limit and runs the recording, so neither affects the test process;
    // it inherits the modules described by the fixture.
    if (pid == 0) {
        close(out[0]);
        // Static because the captureless log hook cannot capture the pipe descriptor.
        static int log_fd;
        log_fd = out[1];
        shell.log_append = [](const char* text) {
            std::string line = std::string(text) + "\n";
            if (write(log_fd, line.data(), line.size()) < 0) _exit(3);
        };
        // With SIGXFSZ ignored, writing past the limit fails with EFBIG, which the recorder logs
        // as "File too large", instead of killing the child.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{rlim_t(limit), rlim_t(limit)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
        session_for_tests().debug_enabled = 1;
        recorder_for_tests().write_trigger_mode = write_start_mode(1);
        write_start();
        recorder_event(EVENT_START_MARKER);
        // Samples go straight to recorder_sample, bypassing the ring, and stop once a write error
        // ends the writing.
        for (int i = 0; i < words && recorder().write_state == write_phase::writing; ++i) recorder_sample(word(0, i % 16, uint32_t(i)), 0.0);
        write_stop();
        // _exit skips the test framework's exit handlers in the child; exit codes 2 and 3 signal a
        // setup failure or a failed log write.
        _exit(0);
    }
    // Closing the parent's write end lets read return 0 once the child exits.
    close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Any abnormal end of the child shows as a single "child failed" line, which fails the
    // comparison.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    return lines;
}

TEST_F(recorder_limit, AFullDiskEndsTheRecordingWithAValidHeaderAndWholeWords) {
    // One type-17 slot, all 16 channels saved: 16 + 160 + 2 * (12 + 8 * 16) bytes of block.
    const long block = 16 + 160 + 2 * (12 + 8 * 16);
    const limit_case cases[] = {
        {"inside the first buffer, mid-word", 4 * 1000 + 2, 200000, 1000},
        {"inside the second buffer, on a word", 4 * 70000, 200000, 70000},
        {"at the final flush", 4 * 500 + 3, 1000, 500},
        {"exactly the samples", 4 * 1000, 1000, 1000},
        {"inside the descriptions", -100, 1000, -1},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        add_module({0, 17, 0, 16, 62500, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}});
        std::vector<std::string> expected_log;
        if (c.kept >= 0) expected_log.push_back("Write started");
        // When every offered word fits, as in "exactly the samples", no error is logged.
        if (c.kept != c.words) expected_log.push_back("Write file: File too large");
        expected_log.push_back(std::to_string(c.kept < 0 ? 0 : c.kept) + " samples written");
        EXPECT_EQ(record_with_size_limit(block + c.limit, c.words), expected_log);
        if (c.kept < 0) {
            EXPECT_TRUE(recordings().empty());
            continue;
        }
        const tav::file f = only_recording();
        EXPECT_EQ(f.mask, 1u);
        // A nonzero end time shows the header was completed after the write error.
        EXPECT_GT(f.end_ms, 0);
        ASSERT_EQ(f.words.size(), size_t(c.kept));
        for (int i = 0; i < c.kept; ++i) ASSERT_EQ(f.words[size_t(i)], word(0, i % 16, uint32_t(i))) << i;
    }
}

// ---- a reader that falls a ring behind ---------------------------------------------------------
// The listener's count of published entries says how far behind the tick is; the ring
// here holds only the words the test pushed.

struct overrun_case {
    const char* name;
    uint64_t behind;  // entries published beyond the read position
    bool overrun;
};

using recorder_overrun = recorder_fixture;

// Starts a recording of slot 2's channels 0 and 3 and has it write `frames` frames.
const std::vector<module_setup> overrun_rack = {{2, 17, 0, 16, 62500, {0, 3}}};

TEST_F(recorder_overrun, MoreThanARingBehindSkipsToTheWritePositionAndEndsTheRecording) {
    const uint64_t ring = RING_ENTRIES;
    const overrun_case cases[] = {
        {"a ring less the listener's unpublished slack reads on", ring - 65536, false},
        {"one entry more has lost entries", ring - 65536 + 1, true},
        {"two rings", 2 * ring, true},
    };
    for (const overrun_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        add_module(overrun_rack[0]);
        start_run();
        write_start();
        const std::vector<uint32_t> before = frames(overrun_rack, 40);
        push({RING_EVENT, EVENT_START_MARKER});
        push(before);
        // The listener's published count equals exactly what was pushed, so this tick is not
        // behind.
        rack_testing::set_write_count(sampling().ring_read_count + fill);
        tick();
        ASSERT_EQ(int(recorder().write_state), 2);
        const uint32_t count_before = sampling().channel_acc[2].channels[0].count;

        push(frames(overrun_rack, 20));
        // Claims c.behind entries published beyond the read position; up to a ring less 65536
        // counts as in reach, and one more is an overrun.
        rack_testing::set_write_count(sampling().ring_read_count + c.behind);
        captured_log.clear();
        tick();
        // Whether or not it overran, the tick leaves the read index at the write position.
        EXPECT_EQ(sampling().ring_read_index, fill & RING_MASK);
        if (!c.overrun) {
            EXPECT_TRUE(captured_log.empty()) << captured_log.front();
            EXPECT_EQ(int(recorder().write_state), 2);
            // 20 frames over 16 channels hold channel 0 at frames 0 and 16, hence two more.
            EXPECT_EQ(sampling().channel_acc[2].channels[0].count, count_before + 2);
            continue;
        }
        EXPECT_EQ(captured_log, (std::vector<std::string>{
                                    "Ring overrun: " + std::to_string(c.behind) + " entries skipped",
                                    "Write file: recording ended, samples lost in a ring overrun"}));
        EXPECT_EQ(int(recorder().write_state), 0);
        EXPECT_EQ(sampling().channel_acc[2].channels[0].count, count_before) << "nothing of the skipped tick was taken";
        const tav::file f = only_recording();
        // The file keeps the words before the overrun and nothing of the skipped tick.
        EXPECT_EQ(f.words, saved_only(before));

        // The next tick reads again, from where the listener was.
        push(frames(overrun_rack, 16));
        rack_testing::add_write_count(16);
        tick();
        // 16 frames hold channel 0 once, so only this tick's words counted and none of the skipped
        // one.
        EXPECT_EQ(sampling().channel_acc[2].channels[0].count, count_before + 1);
    }
}

// The listener comes round to the oldest unread entries while the tick reads them: the
// words the tick took may be newer ones and leave the recording, wherever they got to.
struct lap_case {
    const char* name;
    int frames_in_tick;
    double duration;  // 0: none
};

// Set before the tick and cleared by the hook, so the lap is made exactly once, in the middle of
// that tick.
bool lap_pending = false;  // the trace hook bumps the library's count once

TEST_F(recorder_overrun, ALapDuringTheTickTakesItsWordsOutOfTheRecording) {
    const lap_case cases[] = {
        {"words still buffered", 30, 0},
        {"words already in the file", 3 * REC_BUFFER_WORDS, 0},
        {"a recording its duration ended within the tick", 3 * REC_BUFFER_WORDS, 0.005},
    };
    // Every channel saved: a tick's words fill several buffers.
    const std::vector<module_setup> rack = {{2, 17, 0, 16, 62500, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}};
    for (const lap_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        add_module(rack[0]);
        channel_to_trace(0, 1, 2, 5);  // on trace 1
        parts = {};
        // The first trace sample of the tick advances the listener's count by a whole ring, as if
        // it had come round while the tick was reading.
        parts.osc_add_sample = [](int, uint32_t, double) {
            if (!lap_pending) return;
            rack_testing::add_write_count(RING_ENTRIES);
            lap_pending = false;
        };
        start_run();
        // 0.005 s lies beyond the 4 ms of the first tick, so in the last case the duration runs
        // out during the lapped tick.
        recorder_for_tests().write_duration = c.duration;
        write_start();
        // 62.5 kHz per channel, one channel a frame: 4000 frames take 4 ms.
        const std::vector<uint32_t> all = frames(rack, 4000 + c.frames_in_tick);
        const std::vector<uint32_t> before(all.begin(), all.begin() + 4000);
        push({RING_EVENT, EVENT_START_MARKER});
        push(before);
        rack_testing::set_write_count(sampling().ring_read_count + fill);
        tick();
        ASSERT_EQ(int(recorder().write_state), 2);

        push(std::vector<uint32_t>(all.begin() + 4000, all.end()));
        // The published count matches what was pushed, so the lap in the hook is the only overrun.
        rack_testing::add_write_count(uint64_t(c.frames_in_tick));
        lap_pending = true;
        captured_log.clear();
        tick();
        EXPECT_FALSE(lap_pending) << "the lap was never made";
        ASSERT_FALSE(captured_log.empty());
        EXPECT_EQ(captured_log.front().rfind("Ring overrun: ", 0), 0u) << captured_log.front();
        EXPECT_EQ(int(recorder().write_state), 0);
        const tav::file f = only_recording();
        EXPECT_EQ(f.words.size(), before.size());
        // Even words already flushed to the file are removed; only the words before this tick
        // remain.
        EXPECT_TRUE(f.words == before) << "the words before the tick, and no other";
        EXPECT_GT(f.end_ms, 0);
    }
    // Cleared so the hook does not outlive this test.
    parts = {};
}

TEST_F(recorder_overrun, WhileStoppedNothingCounts) {
    add_module(overrun_rack[0]);
    push(frames(overrun_rack, 10));
    // Three rings behind, but not acquiring, so nothing is reported; the read index still moves to
    // the write position.
    rack_testing::set_write_count(sampling().ring_read_count + 3 * uint64_t(RING_ENTRIES));
    tick();
    EXPECT_TRUE(captured_log.empty());
    EXPECT_EQ(sampling().ring_read_index, fill & RING_MASK);
    // A start after a long stop begins afresh.
    start_run();
    push(frames(overrun_rack, 16));
    rack_testing::add_write_count(16);
    tick();
    EXPECT_TRUE(captured_log.empty());
    // Counting starts from zero after the start: channel 0 appears once in the 16 frames.
    EXPECT_EQ(sampling().channel_acc[2].channels[0].count, 1u);
}

}  // namespace
