// Library-private state and operations, shared by the library's sources and its tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "rack.h"

// ---- catalogue -------------------------------------------------------------
// Fills m from the catalogue for the identity's type and revision; false when unknown.
bool catalogue_fill(rack_module* m, const module_ident& id);
// Bytes of a slot's share of the calibration block: header and table(s).
int calib_share_size(const rack_module& m);

// ---- messages --------------------------------------------------------------
void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void append_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_error_errno(const char* what);

// ---- control connection ----------------------------------------------------
constexpr uint32_t CTRL_ADDR = 0x42;
constexpr uint32_t MODULE_ADDR = 0x60;
constexpr uint32_t TARGET_UDP_PORT = 0x20000;
constexpr uint32_t TARGET_PACKET_MODE = 0x40000;
constexpr int IDENT_LEN = 64;
// A silent or trickling server must not hang a control exchange: a reply that is not
// complete this long after its request counts as missing.
constexpr int CTRL_REPLY_TIMEOUT_MS = 3000;
// Most bytes drained when a read reply announces more than was asked for; a larger
// surplus ends the connection instead.
constexpr uint32_t CTRL_SURPLUS_MAX = 65536;

constexpr int UDP_BUFFER_PREFERRED = 8 << 20;

extern int tcp_fd;
extern int udp_fd;

int tcp_read(uint32_t address, void* buffer, int length);
int tcp_write(uint32_t target, const void* payload, int length);
int ctrl_write_regs(int reg, int words, const uint16_t* values);
int server_connect(void* ring, int entries, const char* server, int* hw_version, char* ident, int ident_len);
void server_disconnect();

// ---- ring, statistics and stream control -------------------------------------
extern std::mutex rack_mutex;
extern uint32_t ring_write_pos;
extern uint64_t frame_count;
extern rack_stats stats_live;
extern rack_stats stats_snapshot;
extern std::atomic<int> resync_request;
extern std::atomic<int> marker_request;
extern std::atomic<int> listener_stop;
extern int rack_service_mode;

// The ring as the listener sees it: 32-bit entries, or 16-bit raw words in service mode.
extern void* stream_ring;
extern uint32_t stream_mask;

// The stream comes from the server alone: the control connection's peer address, in
// network order. Set before the listener starts.
extern uint32_t stream_source;

void stream_resync();
void udp_stop();
// Publishes the listener's private write index and adds frames, under the mutex.
void stream_publish(uint32_t write_index, uint64_t frames, bool with_stats);
// Copies the live counters into the snapshot when they changed since the last copy.
void stream_refresh_snapshot();
// Receives one datagram from the server into buf; 0 when none came (timeout, error,
// or a datagram of another sender, which is counted and dropped).
int stream_receive(int fd, uint8_t* buf, int size);
// A count that must not wrap round to small values.
inline void add_saturating(uint32_t& counter, uint64_t n) {
    uint64_t sum = uint64_t(counter) + n;
    counter = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
}

// What the listener needs of each slot, copied from module_shadow whenever the library
// writes a module's configuration, so the listener never reads descriptors that the
// application may be editing.
constexpr uint32_t LAYOUT_PRESENT = 1u << 8;
constexpr uint32_t LAYOUT_OWN_DIVISOR = 1u << 9;
constexpr uint32_t LAYOUT_WIDE = 1u << 10;
constexpr uint32_t LAYOUT_CHANNEL_MASK = 0x1F;
extern std::atomic<uint32_t> stream_layout[RACK_SLOTS];
void stream_layout_update();

// ---- frame stream ------------------------------------------------------------
constexpr int FRAME_DATAGRAM_MAX = 1536;
constexpr uint16_t FRAME_MARKER = 0xFFFF;
constexpr int FRAME_COUNTER_MOD = 2039;

// Runs the frame-stream decoder (normal or service mode) over a word sequence, as the
// listener would over the same words received; returns when the words run out.
// resync_at: raise the resync request once that many words were taken, as a start of
// acquisition would while the stream flows.
void frame_stream_run_words(const uint16_t* words, size_t count, bool service_mode, size_t resync_at = SIZE_MAX);
void* udp_listener(void*);

// ---- packet stream -----------------------------------------------------------
constexpr int PACKET_DATAGRAM_MAX = 1296;
constexpr int PACKET_FRAMES = 64;
constexpr int PACKET_HEADER = 10;
// Most zero bodies inserted for one sequence gap; the rest of the gap is only counted.
constexpr uint64_t PACKET_GAP_FILL_MAX = 4096;
// A sequence further ahead than this is taken only when the next packet continues from
// it; a lone datagram so far ahead is a stray, not the stream.
constexpr uint64_t PACKET_SEQ_JUMP_MAX = 32;

struct slot_layout {
    bool present[RACK_SLOTS];
    bool own_divisor[RACK_SLOTS];
    bool wide[RACK_SLOTS];
    uint32_t channel_mask[RACK_SLOTS];
};

struct packet_listener_state {
    uint64_t expected_seq = 0;
    int n = 0;
    slot_layout layout{};
    // A packet far ahead of the expected sequence, waiting for its successor to confirm it.
    bool held = false;
    int held_length = 0;
    uint8_t held_data[PACKET_DATAGRAM_MAX];
};
extern int marker_state;

// Decodes one body of 64 frames of n words plus the auxiliary word (big-endian bytes).
// A filler stands in for a lost packet: it keeps the timing and nothing else, so it
// neither moves the external-sync edge state nor carries events.
void decode_packet_v3(const uint8_t* body, int n, const slot_layout& layout, bool filler = false);
// Handles one received datagram as the listener does; false when the listener must end.
bool packet_stream_datagram(packet_listener_state& st, const uint8_t* data, int length);
void* udp_listener_v3(void*);

// ---- clock ---------------------------------------------------------------------
constexpr double BASE_CLOCK = 48000000.0;
extern uint16_t clock_divisor;
extern uint16_t clock_min;
extern uint16_t clock_max;
extern int v3_mode;
extern int rack_running;
extern uint16_t reg8[5];
extern uint16_t reg9[8];

void clock_limits_start(int hw_version);
void clock_limits_module(rack_module& m);
void clock_limits_finish(int n_found);
void clock_v3_setup(uint8_t present_mask);
int clock_apply();

// ---- module configuration -------------------------------------------------------
// The channel entry whose settings scan-list position k (0 to n_channels - 1) takes.
int scan_entry(const rack_module& m, int k);
// Word i of the slot's scan list as the descriptor asks for it.
uint16_t scan_list_word(const rack_module& m, int i);

// ---- bridge autobalance -------------------------------------------------------
// A measurement that sees no bridge sample for this long fails the run.
constexpr std::chrono::milliseconds BALANCE_IDLE_LIMIT{1000};
int balance_run(ring_entry* ring, uint32_t mask);

// ---- initialisation state ------------------------------------------------------
extern ring_entry* ring_published;  // set exactly while the library is initialised
extern uint8_t* calib_block;
extern uint8_t* calib_share[RACK_SLOTS];
extern rack_module module_shadow[RACK_SLOTS];
extern int bridge_count;
extern int hw_version;
