// The sample stream: what the stream thread knows of the rack, the state of a run,
// and the two encoders (frame stream, packet stream) with their faults.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "rack_state.h"
#include "recording.h"
#include "synthesis.h"

namespace rack_sim {

constexpr int FRAME_UNIT = 32;   // frames per frame-stream datagram
constexpr int PACKET_UNIT = 64;  // frames per packet
constexpr size_t PACKET_MAX = 1296;

// The rack as the stream thread last took it from rack_state.
struct snapshot {
    bool connected = false;
    sockaddr_in dest{};
    bool running = false;
    uint64_t epoch = 0;
    steady::time_point run_start{};
    bool packet_mode = false;
    uint8_t mask = 0;
    uint8_t own_mask = 0;
    int divisor = 384;
    slot_conv slots[SLOTS]{};
};

// Stream-side counters, kept by the stream thread and published per batch.
struct stream_counts {
    uint64_t datagrams = 0, data_packets = 0, stats_packets = 0, frames = 0, samples = 0, sent_after_stop = 0,
             send_errors = 0;
    uint64_t dropped_packets = 0, reordered_packets = 0, duplicated_packets = 0, cut_packets = 0;
    uint64_t dropped_datagrams = 0, counter_gaps = 0, counter_gap_frames = 0, short_frames = 0,
             short_frame_words = 0, long_frames = 0, repeated_marker_runs = 0, repeated_marker_words = 0,
             repeated_marker_counted = 0;
};

// One run, from the run bit to the next.
struct run_state {
    uint64_t frame = 0;           // frames produced in this run
    uint64_t seq = 0;             // next packet sequence
    uint64_t dgram = 0;           // frame-stream datagram index
    uint64_t counter_offset = 0;  // injected counter gaps
    uint64_t since_stats = 0;
    bool force_intact = false;
    bool first_reported = false;
    // A packet held back for a reorder fault.
    uint8_t held[PACKET_MAX];
    size_t held_len = 0;
    uint64_t held_seq = 0;
    uint32_t held_entries = 0;
    uint64_t held_hash = 0;
    // The run's first packets, for cfg.replay.
    uint8_t replay[REPLAY_PACKETS][PACKET_MAX];
    uint32_t replay_samples[REPLAY_PACKETS];
};

// What the encoders share, owned by the stream thread.
struct stream_out {
    const config& cfg;
    synth& syn;
    recorder& rec;
    int udp_fd;
    uint64_t rng;  // every fault decision
    stream_counts sc{};

    void send(const snapshot& s, const uint8_t* buf, size_t len, bool after_stop);
};

// One frame-stream datagram of FRAME_UNIT frames, faults included.
void frame_datagram(stream_out& out, const snapshot& s, run_state& rs, bool after_stop);
// One data packet of PACKET_UNIT frames, faults included, and a statistics packet when due.
void packet(stream_out& out, const snapshot& s, run_state& rs, bool after_stop);
// Sends the packet held back for a reorder fault, if any.
void flush_held(stream_out& out, const snapshot& s, run_state& rs, bool after_stop);

// Replay: the run's first REPLAY_PACKETS packets are kept and then sent again and
// again with fresh sequence numbers.
bool replaying(const config& cfg, const run_state& rs);
void keep_for_replay(run_state& rs, uint64_t seq, const uint8_t* buf, size_t len, uint32_t samples);
void replay_packet(stream_out& out, const snapshot& s, run_state& rs, size_t len, bool after_stop);

// The stream thread: paces the datagrams of each run at the rack's frame rate.
void run_stream(const config& cfg, const rack_build& rack, rack_state& st, recorder& rec, int udp_fd);

}  // namespace rack_sim
