// Library-private state and operations, shared by the library's sources and its tests.
// The public header's operations check their arguments and the library's state, then
// call the operations declared here, which assume those checks were made.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "rack.h"

namespace rack_internal {

// ---- wire constants ------------------------------------------------------------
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
constexpr int UDP_PORTS = 64;
constexpr int UDP_BUFFER = 1048576;
constexpr int UDP_BUFFER_PREFERRED = 8 << 20;

constexpr int FRAME_DATAGRAM_MAX = 1536;
constexpr uint16_t FRAME_MARKER = 0xFFFF;
constexpr int FRAME_COUNTER_MOD = 2039;

constexpr int PACKET_DATAGRAM_MAX = 1296;
constexpr int PACKET_FRAMES = 64;
constexpr int PACKET_HEADER = 10;
// Most zero bodies that stand in for one sequence gap; a longer gap is a break in time.
constexpr uint64_t PACKET_GAP_FILL_MAX = 4096;
// A sequence further ahead than this is taken only when the next packet continues from
// it; a lone datagram so far ahead is a stray, not the stream.
constexpr uint64_t PACKET_SEQ_JUMP_MAX = 32;
// Nor further ahead than the rack could have sent since the last packet taken: at its
// rate with this tolerance, plus this much time for the sender's and the network's
// delays. Anyone on the network can send from the server's address.
constexpr double PACKET_RATE_TOLERANCE = 0.01;
constexpr uint64_t PACKET_JUMP_SLACK_NS = 50'000'000;
// Packets the stream did not take that continue each other become the stream once this
// many came over at least two of the rack's packet times with none taken meanwhile:
// what the server really sends (the old sequence after a forged jump, a server that
// began again, a jump the clock could not account for) while the stream it replaces
// has gone quiet, not a burst of strays.
constexpr int PACKET_RUN_TAKEOVER = 4;

constexpr double BASE_CLOCK = 48000000.0;

// What the listener needs of each slot, packed into one word per slot.
constexpr uint32_t LAYOUT_PRESENT = 1u << 8;
constexpr uint32_t LAYOUT_OWN_DIVISOR = 1u << 9;
constexpr uint32_t LAYOUT_WIDE = 1u << 10;
constexpr uint32_t LAYOUT_CHANNEL_MASK = 0x1F;

// ---- the library's state, in four records ----------------------------------------

// The server and the two sockets that reach it.
struct connection_state {
    int tcp_fd = -1;
    int udp_fd = -1;
    // The control connection's peer, in network order: stream datagrams must come from it.
    uint32_t server_address = 0;
    int hw_version = 1;
    char ident[IDENT_LEN] = {};
    pthread_t listener_thread{};
    bool listener_running = false;
};

// The sample ring and everything the listener thread shares with its callers.
// `mutex` guards write_pos, write_count, frame_count and snapshot, and the raising of
// resync_request.
struct stream_state {
    std::mutex mutex;
    void* storage = nullptr;  // 32-bit entries, or 16-bit raw words in service mode
    uint32_t mask = 0;        // entries - 1
    // Set exactly while the library is initialised: rack_init hands it out.
    ring_entry* published = nullptr;
    int service_mode = 0;  // decided by each rack_init's address
    uint32_t write_pos = 0;
    uint64_t write_count = 0;  // entries published in all
    uint64_t frame_count = 0;
    rack_stats live{};      // listener only
    rack_stats snapshot{};  // what rack_get_stats returns
    rack_stats shown{};     // listener only: what it last copied into the snapshot; zero after
                            // it took a start, whose stream_resync zeroed the snapshot
    std::atomic<int> resync_request{0};
    std::atomic<int> marker_request{0};
    std::atomic<int> listener_stop{0};
    // Per slot, copied from the shadow descriptors whenever the library writes a module's
    // configuration, so the listener never reads descriptors the application may be editing.
    std::atomic<uint32_t> layout[RACK_SLOTS] = {};
    // The clock divisor in force: how fast the rack sends, for the packet listener.
    std::atomic<uint32_t> divisor{0};
    int marker_state = -1;  // last external marker bit seen; -1: none since the run began
};

// The sampling clock: divisor, its limits, the controller's registers 8 and 9, and
// whether acquisition runs.
struct clock_state {
    uint16_t divisor = 0;
    uint16_t min = 0;
    uint16_t max = 0;
    int v3_mode = 0;
    int running = 1;  // so that the first initialisation really stops a rack left running
    uint16_t reg8[5] = {};
    uint16_t reg9[8] = {};
    // Accumulators of the limits while rack_init discovers the modules.
    int limits_version = 1;
    uint16_t base_divisor = 384;
    uint16_t largest_module_min = 0;
};

// What the library keeps of the modules beside the public descriptors.
struct module_state {
    rack_module shadow[RACK_SLOTS] = {};  // the descriptors as last written to the rack
    uint8_t* calib_block = nullptr;
    uint8_t* calib_share[RACK_SLOTS] = {};  // each present slot's part of calib_block
    int share_offset[RACK_SLOTS] = {};
    uint8_t present_mask = 0;
    uint8_t computed_mask = 0;  // slots whose identity came from the identity callback
    int bridge_count = 0;
    rack_config_callback config_callback = nullptr;
    rack_ident_callback ident_callback = nullptr;
};

extern connection_state connection;
extern stream_state stream;
extern clock_state sample_clock;
extern module_state modules;

// ---- catalogue -------------------------------------------------------------------
// How a module type builds the 16-bit words of its scan list from channel entry k,
// its range r, its own param p and the module option byte b (channel 0's param).
struct scan_layout {
    int start;              // first scan position, -1: from the interface code (4 for code 2, else 3)
    uint8_t channel_shift;  // k << channel_shift
    uint8_t range_shift;    // r << range_shift, or the range's code
    const uint8_t* range_codes;
    uint8_t param_shift;   // p << param_shift when has_param
    bool has_param;        // the entry's own param travels in its word (bridge potentiometer)
    uint8_t option_shift;  // (b & option_mask) << option_shift
    uint8_t option_mask;   // 0: no option byte; it never reaches the range bits
    uint16_t fixed;        // bits set in every word
    uint16_t wide;         // set when more than 16 channels are active
};

enum class calib_rule {
    plain,   // span / 2^adc_bits per code, from the range's minimum
    bridge,  // the bridge's: revision 0 narrows every range but the first by 0.999, others widen by 1.25
};

struct catalogue_row {
    uint8_t type;
    int rev_lo, rev_hi;  // revisions this row covers
    int8_t max_channels;
    int8_t n_ranges;
    uint8_t adc_bits;
    int8_t n_channels;  // before being cut to max_channels
    uint16_t flags;
    uint16_t min_divisor;
    const rack_range* ranges;
    const scan_layout* layout;
    calib_rule calibration;
    // bridge: balance potentiometers (param 127 at discovery), autobalance, "tavo85"
    module_traits traits;
};

const catalogue_row* catalogue_find(int type, int revision);
// Fills m from the catalogue for the identity's type and revision; false when unknown.
bool catalogue_fill(rack_module* m, const module_ident& id);
// Bytes of a slot's share of the calibration block: header and table(s).
int calib_share_size(const rack_module& m);
bool is_bridge(const rack_module& m);
// A calibration computed from the ranges, for a module whose identity was supplied:
// table(s) at share + 16, header from the descriptor.
void compute_calibration(const rack_module& m, uint8_t* share);

// Sleeps the whole time: a signal's handler must not cut a wait short that stands for
// a span of the rack's time (a quiet stream, a module writing its memory).
inline void sleep_ms(int ms) {
    timespec left{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// ---- messages --------------------------------------------------------------------
void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void append_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_error_errno(const char* what);
// Words a negative result of a control exchange, which carries no text of its own.
void set_transport_error(int result);

// ---- control connection ------------------------------------------------------------
int tcp_read(uint32_t address, void* buffer, int length);
int tcp_write(uint32_t target, const void* payload, int length);
int ctrl_write_regs(int reg, int words, const uint16_t* values);
int server_connect(void* ring, int entries, const char* server, int* hw_version, char* ident, int ident_len);
void server_disconnect();

// ---- the listener's socket and thread ----------------------------------------------
// Binds the stream socket to the first free port from RACK_PORT on, reports a port other
// than the default to the server and sets its timeout and buffer; 0 or the negative result.
int stream_socket_open();
// Starts the packet-stream or the frame-stream listener thread; 0 or -4.
int listener_start(bool packets);
// Stops the listener thread and closes the stream socket.
void udp_stop();

// ---- ring, statistics and stream control -------------------------------------------
void stream_resync();
// Publishes the listener's private write index and adds frames, under the mutex.
void stream_publish(uint32_t write_index, uint64_t frames, bool with_stats);
// The write position's move to write_index, with stream.mutex held.
void stream_advance_locked(uint32_t write_index);
// Copies the live counters into the snapshot when they changed since the last copy.
void stream_refresh_snapshot();
// Receives one datagram from the server into buf; 0 when none came (timeout, error,
// or a datagram of another sender, which is counted and dropped). arrival_ns, when
// given, gets the time the datagram reached this host (CLOCK_REALTIME, nanoseconds):
// the kernel's stamp where the socket has them, which a stalled reader does not delay.
int stream_receive(int fd, uint8_t* buf, int size, uint64_t* arrival_ns = nullptr);
// Writes the break event for `frames` lost frames at ring index wi; the index after it.
uint32_t stream_put_break(uint32_t wi, uint64_t frames);
void stream_layout_update();
// A count that must not wrap round to small values.
inline void add_saturating(uint32_t& counter, uint64_t n) {
    // Compared, not summed: a gap near 2^64 would wrap the sum.
    counter = n >= uint64_t(0xFFFFFFFFu - counter) ? 0xFFFFFFFFu : uint32_t(counter + n);
}

// ---- frame stream ------------------------------------------------------------------
// Runs the frame-stream decoder (normal or service mode) over a word sequence, as the
// listener would over the same words received; returns when the words run out.
// resync_at: raise the resync request once that many words were taken, as a start of
// acquisition would while the stream flows.
void frame_stream_run_words(const uint16_t* words, size_t count, bool service_mode, size_t resync_at = SIZE_MAX);
void* udp_listener(void*);

// ---- packet stream -----------------------------------------------------------------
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
    double packet_ns = 0;  // the rack's time per packet at the last start's divisor; 0 unknown
    uint64_t last_ns = 0;  // arrival of the last packet taken into the stream
    // A packet far ahead of the expected sequence, waiting for its successor to confirm it.
    bool held = false;
    int held_length = 0;
    uint64_t held_ns = 0;
    uint8_t held_data[PACKET_DATAGRAM_MAX];
    // The latest packets the stream did not take, as far as they continue each other.
    int run_length = 0;
    uint64_t run_next = 0;
    uint64_t run_first_ns = 0;
};

// Decodes one body of 64 frames of n words plus the auxiliary word (big-endian bytes).
// A filler stands in for a lost packet: it keeps the timing and nothing else, so it
// neither moves the external-sync edge state nor carries events.
void decode_packet_v3(const uint8_t* body, int n, const slot_layout& layout, bool filler = false);
// Handles one received datagram as the listener does, arrival_ns being when it reached
// this host (any clock that counts nanoseconds); false when the listener must end.
bool packet_stream_datagram(packet_listener_state& st, const uint8_t* data, int length, uint64_t arrival_ns);
void* udp_listener_v3(void*);

// ---- clock -------------------------------------------------------------------------
void clock_limits_start(int hw_version);
void clock_limits_module(rack_module& m);
void clock_limits_finish(int n_found);
void clock_v3_setup(uint8_t present_mask);
int clock_apply();
// Starts (1) or stops (0) acquisition; the library must be connected.
int set_running(int on);

// ---- module configuration ------------------------------------------------------------
// Validates and applies slot's descriptor (slot 0 to 7); 0 or -1 with the reason.
int configure_module(int slot);
// The channel entry whose settings scan-list position k (0 to n_channels - 1) takes.
int scan_entry(const rack_module& m, int k);
// Word i of the slot's scan list as the descriptor asks for it.
uint16_t scan_list_word(const rack_module& m, int i);

// ---- bridge autobalance --------------------------------------------------------------
// A measurement that sees no bridge sample for this long fails the run.
constexpr std::chrono::milliseconds BALANCE_IDLE_LIMIT{1000};
// What a balance run needs of the rack; tests drive the steps with a rack of their own.
struct balance_io {
    void (*configure)(int slot);  // pushes a slot's descriptor to the rack
    void (*run)(int on);          // starts or stops acquisition
    void (*wait)();               // waits for the listener to bring more samples
};
extern balance_io balance_rack;
int balance_run(ring_entry* ring, uint32_t mask);

}  // namespace rack_internal
