// In-process simulated rack server: control server on TCP port 3666 of one IPv4
// address, frame or packet stream over UDP to the connected client.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rack_sim {

constexpr int SLOTS = 8;
constexpr int PORT = 3666;
constexpr int CHANNELS = 32;
constexpr int REPLAY_PACKETS = 64;

// Status codes of refused requests (status >> 16 is what a client reports).
constexpr int32_t STATUS_NO_DEVICE = static_cast<int32_t>(0xFFFF0000u);    // -1: nothing at that address
constexpr int32_t STATUS_BAD_REQUEST = static_cast<int32_t>(0xFFFE0000u);  // -2: malformed payload
constexpr int32_t STATUS_UNSUPPORTED = static_cast<int32_t>(0xFFFD0000u);  // -3: not on this hardware version

// One channel's input, in the units of the channel's range (mV for bridge modules).
// The terms are summed.
struct signal_spec {
    double dc = 0;
    double sine_amp = 0, sine_freq = 0, sine_phase = 0;  // phase in radians
    double square_amp = 0, square_freq = 0;
    double noise_amp = 0;  // uniform in [-amp, amp], seeded
};

struct slot_spec {
    int type = 0;  // 0 = empty slot
    int revision = 0;
    std::string serial;    // empty: a generated one
    int ident_type = -1;   // >= 0: the identity read answers this type byte instead
    bool empty_calibration = false;  // the module memory holds only the identity
    bool custom_signals = false;     // false: a varied default per channel
    std::array<signal_spec, CHANNELS> signals{};
};

struct ctrl_fault {
    enum kind_t { refuse, oversize, close_midway, short_header, silent };
    uint32_t code = 0;    // request code on the wire to match, 0 = any
    uint32_t length = 0;  // request length to match, 0 = any
    int skip = 0;         // let this many matches pass first
    int count = -1;       // apply this many times, -1 = forever
    kind_t kind = refuse;
    int32_t status = STATUS_NO_DEVICE;  // refuse: the reply status
    int extra = 16;                     // oversize: bytes beyond what was asked
};

struct fault_spec {
    uint64_t seed = 1;
    // packet stream, per data packet (at most one fault per packet)
    double drop = 0, reorder = 0, duplicate = 0, cut = 0;
    // frame stream: frame_drop per datagram, the others per frame
    double frame_drop = 0, counter_gap = 0, short_frame = 0, long_frame = 0, repeated_marker = 0;
    int stats_every = 1000;  // statistics packet after every N data packets, 0 = never
    std::array<uint16_t, 4> stats_counts{};  // long frames, multiple markers, lost words, excessive words
    bool never_quiet = false;                // keep streaming after the run bit is cleared
    std::vector<ctrl_fault> ctrl;            // first applicable rule wins
};

struct config {
    // When the first datagram of a run leaves, relative to the reply to the run-bit write:
    // 1 ms after it once its frames are due (after_delay), right after it (at_once), or
    // before it (before_reply), as a server that streams before answering would.
    enum stream_start_t { after_delay, at_once, before_reply };

    std::string address = "127.0.0.1";  // also the source of every stream datagram
    int hw = 3;
    std::string ident;  // empty: "DI_VIDI_v<hw>.0 rack_sim"
    std::array<slot_spec, SLOTS> slots{};
    double speed = 1;      // pacing factor over the rack's frame rate
    bool fastest = false;  // no pacing at all
    // Packet stream: compute the first REPLAY_PACKETS packets of a run, then send those
    // again with fresh sequence numbers, so that the sender outruns any receiver.
    // Faults and recording apply to the computed packets only.
    bool replay = false;
    double duration = 0;   // > 0: the server shuts itself down after this many seconds
    uint64_t frames_per_run = 0;  // > 0: the stream falls quiet after this many frames of a run
    double ext_sync_hz = 1;       // external sync square wave, 0 = constant level
    bool ext_sync_high = false;   // with ext_sync_hz 0: the constant level is high
    stream_start_t stream_start = after_delay;
    fault_spec faults;
    size_t record_entries_limit = 0;  // keep the first N expected ring entries
    bool record_packets = false;      // keep one packet_record per data datagram
    // Non-empty: append every packet_record to this file as it is made (see README),
    // for checking what a program stored against what was sent, however long it ran.
    std::string record_file;
};

// A varied rack with live signals: several module types in slots 0..5.
config default_rack();
// The varied default inputs for the module in slot `slot` (fills slot_cfg.signals).
void fill_default_signals(slot_spec& slot_cfg, int slot);

struct counters {
    // sent
    uint64_t datagrams = 0;      // every UDP datagram sent, faulty copies included
    uint64_t data_packets = 0;   // packet stream: data packets sent (duplicates included)
    uint64_t stats_packets = 0;  // packet stream: statistics packets sent
    uint64_t frames = 0;         // frames produced by the rack clock, faulted ones included
    uint64_t samples = 0;        // module samples produced
    uint64_t runs = 0;           // streams started by the run bit
    uint64_t sent_after_stop = 0;  // datagrams sent with the run bit clear (never_quiet)
    uint64_t send_errors = 0;
    // packet stream faults
    uint64_t dropped_packets = 0, reordered_packets = 0, duplicated_packets = 0, cut_packets = 0;
    // frame stream faults
    uint64_t dropped_datagrams = 0;
    uint64_t counter_gaps = 0, counter_gap_frames = 0;    // gaps injected, sum of their sizes
    uint64_t short_frames = 0, short_frame_words = 0;     // frames cut, data words left out
    uint64_t long_frames = 0;
    uint64_t repeated_marker_runs = 0, repeated_marker_words = 0;
    uint64_t repeated_marker_counted = 0;  // sum of extra/2: what a frame decoder counts
    // control
    uint64_t ctrl_faults[5] = {};  // applied rules by ctrl_fault::kind_t
    // received
    uint64_t connections = 0;
    uint64_t requests = 0, reads = 0, writes = 0, refused = 0;
    uint64_t reg8_writes = 0, reg9_writes = 0, other_reg_writes = 0;
    uint64_t scan_lists[SLOTS] = {};
    uint64_t calib_chunks[SLOTS] = {};
    uint64_t port_reports = 0, packet_mode_writes = 0;
    // last values
    uint16_t reg8[5] = {};
    uint16_t reg9[8] = {};
    uint16_t scan_list[SLOTS][32] = {};
    bool scan_list_written[SLOTS] = {};
    int udp_port = PORT;
    int packet_mask = -1;  // -1: no packet-stream mode write on this connection
    bool running = false;
    bool client_connected = false;
};

struct request_record {
    uint32_t code = 0, length = 0;
    std::vector<uint8_t> payload;
};

// One data datagram: a packet (packet stream) or 32 frames (frame stream).
struct packet_record {
    enum fault_t : uint8_t { intact, duplicate_copy, late, cut, frame_fault };
    uint64_t sequence = 0;  // packet sequence, or datagram index within the run
    uint32_t entries = 0;   // expected ring entries it carries (intact frames only)
    uint64_t hash = 0;      // entry_hash over those entries
    fault_t fault = intact;
};

std::string format_counters(const counters& c);

class server {
public:
    server();
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    bool start(const config& cfg, std::string* error);
    void stop();
    bool running() const;

    counters get_counters() const;
    std::vector<request_record> requests() const;
    std::vector<uint32_t> recorded_entries() const;
    std::vector<packet_record> recorded_packets() const;
    std::vector<uint8_t> module_memory(int slot) const;  // current, write-backs included
    std::vector<uint8_t> factory_memory(int slot) const;  // as built, used for conversion

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

}  // namespace rack_sim
