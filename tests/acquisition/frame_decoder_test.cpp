/*
 * Tests the frame decoder by feeding hand-built 16-bit word sequences through
 * frame_stream_run_words and comparing the published ring entries, the live statistics, the frame
 * count and the marker request with what each case expects. Helpers build a frame as a header word
 * (counter above bit 5, scan position below) followed by eight slot words. They wrap frames in the
 * two-marker lead-in and the closing header the decoder needs, and write the expected ring as
 * entries for slots 0 and 3, the modules most tests install. A parameterised table covers markers,
 * counter gaps and wraps, short and long frames and start markers. Single tests cover resync
 * requests, service mode, 18-bit modules and the ring's wraparound.
 */
#include <algorithm>
#include <array>
#include <string>

#include "stream_fixture.h"

using namespace rack_internal;

namespace {

using words = std::vector<uint16_t>;
constexpr uint16_t M = FRAME_MARKER;

// The scan position fills the low five bits and the counter sits above them, so header(6, 2) is 6
// * 32 + 2 = 194; a position of 32 or more would spill into the counter.
uint16_t header(int counter, int pos) { return uint16_t(counter << 5 | pos); }

// One frame without its marker: header and the eight slot words.
words body(int counter, int pos, uint16_t base = 0x100) {
    words w{header(counter, pos)};
    // Slot s carries base + s, so with the default base slot 0 holds 0x100 and slot 3 holds 0x103,
    // the codes frame_entries expects.
    for (int s = 0; s < 8; ++s) w.push_back(uint16_t(base + s));
    return w;
}

// Used to append extra markers or a ninth data word after a frame's body.
words cat(std::initializer_list<words> parts) {
    words all;
    for (const words& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The decoder drops everything up to its second marker, so a sequence starts with
// two markers; the last frame is published when the next frame's header arrives.
words word_stream(std::initializer_list<words> frames) {
    words all{M};
    int last = 0;
    for (const words& f : frames) {
        all.push_back(M);
        all.insert(all.end(), f.begin(), f.end());
        // The counter is read back from the header word, so the closing header continues the count
        // of the last frame given.
        last = f[0] >> 5;
    }
    all.push_back(M);
    // Without this closing marker and header the last listed frame would never be published.
    all.push_back(header((last + 1) % FRAME_COUNTER_MOD, 0));
    return all;
}

// Slot 0 with 4 channels and slot 3 with 1; all other slots empty.
std::vector<uint32_t> frame_entries(int pos, uint16_t base = 0x100) {
    // Slot 0 has four channels, so the channel is the scan position modulo 4 (position 5 gives
    // channel 1, 31 gives 3); slot 3 has one channel and always shows channel 0.
    return {entry(0, pos & 3, base + 0u), entry(3, 0, base + 3u)};
}

std::vector<uint32_t> join(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// All other statistics stay zero, so comparing with stream.live also checks that nothing else was
// counted.
rack_stats counts(uint32_t lost, uint32_t long_frames, uint32_t markers, uint32_t lost_words) {
    rack_stats s{};
    s.lost = lost;
    s.long_frames = long_frames;
    s.multiple_markers = markers;
    s.lost_words = lost_words;
    return s;
}

struct frame_case {
    std::string name;
    words input;
    std::vector<uint32_t> ring;
    rack_stats stats;
    uint64_t frames;
    bool mark = false;  // a start marker is requested before the words arrive
};

const std::vector<uint32_t> start_marker{RING_EVENT, EVENT_START_MARKER};

// Keeps the header and the first missing_from slot words, so the next marker arrives in place of
// slot missing_from; 8 - missing_from words are lost, e.g. 5 for slot 3 and 8 for slot 0.
words short_frame(int counter, int pos, int missing_from) {
    words w = body(counter, pos);
    w.resize(size_t(1 + missing_from));
    return w;
}

std::vector<uint32_t> three_frames() { return join({frame_entries(1), frame_entries(2), frame_entries(3)}); }

// Expected counts follow these rules: extra markers count once per pair (one passes, four count
// twice); a counter gap that is a multiple of 32 frames counts lost datagrams (64 gives 2), any
// other gap counts 10 words per skipped frame (5 frames give 50, 11 across the wrap give 110);
// each gap leaves one break event carrying its frame count.
const frame_case frame_cases[] = {
    {"clean frames, channel from the scan position", word_stream({body(5, 1), body(6, 2), body(7, 3)}), three_frames(),
     counts(0, 0, 0, 0), 3},
    {"one extra marker passes silently", word_stream({body(5, 1), cat({body(6, 2), {M}}), body(7, 3)}), three_frames(),
     counts(0, 0, 0, 0), 3},
    {"two extra markers count once", word_stream({body(5, 1), cat({body(6, 2), {M, M}}), body(7, 3)}), three_frames(),
     counts(0, 0, 1, 0), 3},
    {"three extra markers count once", word_stream({body(5, 1), cat({body(6, 2), {M, M, M}}), body(7, 3)}),
     three_frames(), counts(0, 0, 1, 0), 3},
    {"four extra markers count twice", word_stream({body(5, 1), cat({body(6, 2), {M, M, M, M}}), body(7, 3)}),
     three_frames(), counts(0, 0, 2, 0), 3},
    {"counter wraps from 2038 to 0", word_stream({body(2037, 1), body(2038, 2), body(0, 3)}), three_frames(),
     counts(0, 0, 0, 0), 3},
    // Nothing stands in for frames the counter skipped: each gap is a break in time.
    {"gap of 32 frames is one lost datagram", word_stream({body(99, 1), body(100, 2), body(133, 3)}),
     join({frame_entries(1), frame_entries(2), break_event(32), frame_entries(3)}), counts(1, 0, 0, 0), 3},
    {"gap of 64 frames is two lost datagrams", word_stream({body(99, 1), body(100, 2), body(165, 3)}),
     join({frame_entries(1), frame_entries(2), break_event(64), frame_entries(3)}), counts(2, 0, 0, 0), 3},
    {"gap of 5 frames is lost words", word_stream({body(99, 1), body(100, 2), body(106, 3)}),
     join({frame_entries(1), frame_entries(2), break_event(5), frame_entries(3)}), counts(0, 0, 0, 50), 3},
    {"gap across the wrap", word_stream({body(2029, 1), body(2030, 2), body(3, 3)}),
     join({frame_entries(1), frame_entries(2), break_event(11), frame_entries(3)}), counts(0, 0, 0, 110), 3},
    {"gap before a short frame is published without the frame",
     word_stream({body(99, 1), body(100, 2), short_frame(106, 3, 4), body(107, 4)}),
     join({frame_entries(1), frame_entries(2), break_event(5), frame_entries(4)}), counts(0, 0, 0, 54), 3},
    {"gap before the start marker's frame", word_stream({body(2030, 2), body(0, 0), body(1, 1)}),
     join({frame_entries(2), break_event(8), start_marker, frame_entries(0), frame_entries(1)}), counts(0, 0, 0, 80), 3,
     true},
    {"marker in place of slot 3 drops the frame", word_stream({body(5, 1), short_frame(6, 2, 3), body(7, 3)}),
     join({frame_entries(1), frame_entries(3)}), counts(0, 0, 0, 5), 2},
    {"marker in place of slot 0 drops the frame", word_stream({body(5, 1), short_frame(6, 2, 0), body(7, 3)}),
     join({frame_entries(1), frame_entries(3)}), counts(0, 0, 0, 8), 2},
    {"nine data words make a long frame", word_stream({body(5, 1), cat({body(6, 2), {0x55}}), body(7, 3)}),
     join({frame_entries(1), frame_entries(3)}), counts(0, 1, 0, 0), 2},
    // The start marker goes before the frame whose whole header word is 0.
    {"start marker before header 0", word_stream({body(2038, 2), body(0, 0), body(1, 1)}),
     join({frame_entries(2), start_marker, frame_entries(0), frame_entries(1)}), counts(0, 0, 0, 0), 3, true},
    {"no start marker at counter 0 with scan position 5", word_stream({body(2038, 4), body(0, 5), body(1, 6)}),
     join({frame_entries(4), frame_entries(5), frame_entries(6)}), counts(0, 0, 0, 0), 3, true},
    {"no start marker at scan position 0 with counter 3", word_stream({body(2, 31), body(3, 0), body(4, 1)}),
     join({frame_entries(31), frame_entries(0), frame_entries(1)}), counts(0, 0, 0, 0), 3, true},
};

// Lets the test output name each case by its description instead of dumping the struct.
void PrintTo(const frame_case& c, std::ostream* os) { *os << c.name; }

class frame_decoder_cases : public stream_fixture, public ::testing::WithParamInterface<frame_case> {};

TEST_P(frame_decoder_cases, decodes) {
    // Slot 0 with four channels and slot 3 with one match the entries frame_entries builds.
    put_module(0, 4);
    put_module(3, 1);
    const frame_case& c = GetParam();
    stream.marker_request = c.mark;
    // false selects decoding; service mode, which stores raw words, is tested separately with
    // true.
    frame_stream_run_words(c.input.data(), c.input.size(), false);
    EXPECT_EQ(published(), c.ring);
    EXPECT_EQ(stream.live, c.stats);
    EXPECT_EQ(stream.frame_count, c.frames);
    // A request made by the case should still be pending only when no start marker reached the
    // ring.
    bool marked = std::search(c.ring.begin(), c.ring.end(), start_marker.begin(), start_marker.end()) != c.ring.end();
    EXPECT_EQ(stream.marker_request.load(), c.mark && !marked);  // a request waits for its frame
}

INSTANTIATE_TEST_SUITE_P(word_sequences, frame_decoder_cases, ::testing::ValuesIn(frame_cases), case_name());

using frame_decoder = stream_fixture;

// Slot 0 holds no module, yet the marker still goes only before the frame whose header word is 0,
// between the second and third entries.
TEST_F(frame_decoder, start_marker_waits_for_header_zero_even_with_slot_0_empty) {
    put_module(3, 1);
    stream.marker_request = 1;
    words in = word_stream({body(2037, 1), body(2038, 31), body(0, 0), body(1, 1)});
    frame_stream_run_words(in.data(), in.size(), false);
    const uint32_t e = entry(3, 0, 0x103);
    EXPECT_EQ(published(), (std::vector<uint32_t>{e, e, RING_EVENT, EVENT_START_MARKER, e, e}));
    EXPECT_EQ(stream.marker_request.load(), 0);
}

TEST_F(frame_decoder, start_marker_of_a_dropped_frame_is_inserted_again) {
    put_module(0, 1);
    stream.marker_request = 1;
    // The frame with header 0 is cut short; the marker request must survive it.
    words in = word_stream({body(2038, 31), short_frame(0, 0, 2), body(1, 0), body(2, 0)});
    // The dropped frame carried header 0 and the later frames don't, so the request is still
    // pending and only frames 2038, 1 and 2 are published.
    frame_stream_run_words(in.data(), in.size(), false);
    EXPECT_EQ(stream.marker_request.load(), 1);
    EXPECT_EQ(published(), std::vector<uint32_t>(3, entry(0, 0, 0x100)));
}

// Index of the marker that opens the frame with this counter.
size_t marker_of(const words& in, int counter) {
    // Starts at 2 so the marker of the first frame is never returned; size() means no frame has
    // that counter.
    for (size_t i = 2; i + 1 < in.size(); ++i)
        if (in[i] == M && in[i + 1] >> 5 == counter) return i;
    return in.size();
}

TEST_F(frame_decoder, resync_request_on_a_clean_stream_restarts_the_counts_at_the_next_frame) {
    put_module(0, 4);
    put_module(3, 1);
    // A long frame is counted; then a start raises the request while the stream runs on.
    words in = word_stream({body(5, 1), cat({body(6, 2), {0x55}}), body(7, 3), body(8, 4), body(9, 5)});
    // The long frame is dropped and counted, yet the statistics are empty afterwards: serving the
    // request restarts the counts at the next frame.
    frame_stream_run_words(in.data(), in.size(), false, marker_of(in, 8));
    EXPECT_EQ(published(), join({frame_entries(1), frame_entries(3), frame_entries(4), frame_entries(5)}));
    EXPECT_EQ(stream.resync_request.load(), 0);
    EXPECT_EQ(stream.live, rack_stats{});
}

TEST_F(frame_decoder, resync_request_meeting_a_counter_jump_resynchronises) {
    put_module(0, 4);
    put_module(3, 1);
    words in = word_stream({body(5, 1), body(6, 2), body(7, 3), body(50, 4), body(90, 5), body(91, 6), body(92, 7)});
    // The request is raised at the marker of frame 50, where the counter jumps from 7.
    frame_stream_run_words(in.data(), in.size(), false, marker_of(in, 50));
    // The gap before 50 resynchronises instead of counting; that skips words up to the
    // second marker, so 91 is the next frame decoded.
    EXPECT_EQ(published(), join({three_frames(), frame_entries(6), frame_entries(7)}));
    EXPECT_EQ(stream.resync_request.load(), 0);
    EXPECT_EQ(stream.live, rack_stats{});
}

TEST_F(frame_decoder, fault_after_a_served_request_is_counted) {
    put_module(0, 4);
    put_module(3, 1);
    words in = word_stream({body(5, 1), body(6, 2), body(7, 3), body(50, 4), body(51, 5)});
    frame_stream_run_words(in.data(), in.size(), false, marker_of(in, 6));
    // The gap from 7 to 50 skips 42 frames, not a multiple of 32, so it counts 420 lost words and
    // leaves a break of 42.
    EXPECT_EQ(published(), join({three_frames(), break_event(50 - 8), frame_entries(4), frame_entries(5)}));
    EXPECT_EQ(stream.live.lost_words, 10u * (50 - 8));
}

TEST_F(frame_decoder, service_mode_stores_every_word_and_publishes_after_markers) {
    put_module(0, 4);
    words in = {0x11, M, 0x22, M, header(3, 1), 0xA, 0xB, M, header(4, 2), 0xC, M, 0xD};
    // Words before the second input marker (0x11, M, 0x22) are not stored; storage starts at that
    // marker.
    frame_stream_run_words(in.data(), in.size(), true);
    std::vector<uint16_t> raw(static_cast<uint16_t*>(stream.storage), static_cast<uint16_t*>(stream.storage) + 11);
    EXPECT_EQ(raw, (words{M, header(3, 1), 0xA, 0xB, M, header(4, 2), 0xC, M, 0xD, 0, 0}));
    // The trailing 0xD is stored at index 8 but not counted, since no marker followed it.
    EXPECT_EQ(stream.write_pos, 8u);  // just after the last marker
    EXPECT_EQ(stream.write_count, 8u);
    EXPECT_EQ(stream.frame_count, 2u);
}

TEST_F(frame_decoder, eighteen_bit_words_are_the_top_of_the_code) {
    put_module(0, 4, 18);
    put_module(3, 1);
    words in = word_stream({body(5, 1, 0x1230), body(6, 2, 0x1230)});
    frame_stream_run_words(in.data(), in.size(), false);
    // Slot 0's 18-bit code is the received word shifted up two bits; slot 3 keeps its word as it
    // came.
    EXPECT_EQ(published(), (std::vector<uint32_t>{entry(0, 1, 0x1230u << 2), entry(3, 0, 0x1233),
                                                  entry(0, 2, 0x1230u << 2), entry(3, 0, 0x1233)}));
    // Service mode keeps the words as they came.
    SetUp();
    put_module(0, 4, 18);
    frame_stream_run_words(in.data(), in.size(), true);
    // Storage index 0 holds the marker, 1 the header and 2 slot 0's raw word.
    EXPECT_EQ(static_cast<uint16_t*>(stream.storage)[2], 0x1230);
}

TEST_F(frame_decoder, ring_wraps_at_its_mask) {
    put_module(0, 1);
    // Starting at the last index, the three one-entry frames land at that index, then 0 and 1,
    // leaving the write position at 2.
    stream.write_pos = uint32_t(ring.size() - 1);
    words in = word_stream({body(5, 0), body(6, 0), body(7, 0)});
    frame_stream_run_words(in.data(), in.size(), false);
    EXPECT_EQ(stream.write_pos, 2u);
    EXPECT_EQ(stream.write_count, 3u) << "counted across the wrap";
    EXPECT_EQ(rack_get_write_count(nullptr), 3u);
    EXPECT_EQ(ring.back(), entry(0, 0, 0x100));
    EXPECT_EQ(ring[0], entry(0, 0, 0x100));
    EXPECT_EQ(ring[1], entry(0, 0, 0x100));
}

}  // namespace
