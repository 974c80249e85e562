// Public interface of the rack acquisition library (libtavo).
#pragma once

#include <cstddef>
#include <cstdint>

// One channel's settings; part of the 160 stored bytes of a descriptor.
struct rack_channel {
    int8_t range;        // index into the module's ranges
    uint8_t param;       // module parameter byte (bridge potentiometer, module option)
    uint16_t app_flags;  // owned by the application: bits 0-2 trace + 1, bit 4 saved
};

struct rack_range {
    float min;
    float max;
    uint16_t unit;  // index into the application's unit names; 16 = volt
    int16_t exp10;  // decimal exponent of the unit
};

// value = code * scale + offset, in the units of the range
struct rack_calib {
    float scale;
    float offset;
};

struct module_ident {
    uint8_t type;  // 255: identity supplied by the identity callback
    uint8_t revision;
    char serial[14];
};

// Descriptor of the module in one slot. The first 160 bytes are stored verbatim in
// recording files, so their layout is fixed (little-endian on every supported host).
struct rack_module {
    uint8_t type;  // 0 = empty slot
    uint8_t revision;
    char serial[14];
    uint8_t adc_bits;
    int8_t max_channels;
    int8_t n_ranges;
    int8_t n_channels;  // writable by the application
    uint16_t flags;
    uint16_t min_divisor;
    double rate;                // samples per second per active channel
    rack_channel channels[32];  // writable by the application
    // Never stored in files:
    const rack_range* ranges;
    rack_calib* calib;
};

static_assert(offsetof(rack_module, type) == 0);
static_assert(offsetof(rack_module, revision) == 1);
static_assert(offsetof(rack_module, serial) == 2);
static_assert(offsetof(rack_module, adc_bits) == 16);
static_assert(offsetof(rack_module, max_channels) == 17);
static_assert(offsetof(rack_module, n_ranges) == 18);
static_assert(offsetof(rack_module, n_channels) == 19);
static_assert(offsetof(rack_module, flags) == 20);
static_assert(offsetof(rack_module, min_divisor) == 22);
static_assert(offsetof(rack_module, rate) == 24);
static_assert(offsetof(rack_module, channels) == 32);
static_assert(offsetof(rack_module, ranges) == 160);
static_assert(sizeof(rack_channel) == 4);
static_assert(offsetof(rack_channel, param) == 1);
static_assert(offsetof(rack_channel, app_flags) == 2);
static_assert(sizeof(rack_range) == 12);
static_assert(offsetof(rack_range, unit) == 8);
static_assert(offsetof(rack_range, exp10) == 10);
static_assert(sizeof(rack_calib) == 8);
static_assert(sizeof(module_ident) == 16);

// Stream statistics, in this order.
struct rack_stats {
    uint64_t packets;
    uint32_t lost;
    uint32_t reordered;
    uint32_t long_frames;
    uint32_t multiple_markers;
    uint32_t lost_words;
    uint32_t excessive_words;
    // Appended later; zero where a caller lists only the fields before them.
    uint32_t foreign = 0;   // stream datagrams from another sender than the server, dropped
    uint32_t rejected = 0;  // packets dropped because no later packet confirmed their sequence jump
};

// One ring word: bits 0-23 code, 24-28 channel, 29-31 slot. 0xFFFFFFFF opens an event:
// the next word is the event word, and the event word's low 16 bits count the words of
// its own that follow it, which a reader that does not know the event skips.
typedef uint32_t ring_entry;

constexpr uint32_t RING_EVENT = 0xFFFFFFFFu;
constexpr uint32_t EVENT_START_MARKER = 0;
constexpr uint32_t EVENT_EXT_LOW = 0x10000;
constexpr uint32_t EVENT_EXT_HIGH = 0x20000;
// A break in time: the stream lost samples it could not stand in for. The two words
// that follow give the frames of the rack clock that passed unseen (low 32 bits, then
// high); the samples after the event were taken that much later than the ones before
// it would suggest. On the frame stream, whose counter repeats every 2039 frames, a
// longer loss shows as its remainder.
constexpr uint32_t EVENT_BREAK = 0x30002;
constexpr int EVENT_BREAK_WORDS = EVENT_BREAK & 0xFFFF;

// Module flags bits.
constexpr uint16_t MODULE_IFACE_MASK = 0x000F;
constexpr uint16_t MODULE_REG8_MASK = 0x0010;
constexpr uint16_t MODULE_TWO_CALIB = 0x0020;
constexpr uint16_t MODULE_INTERLEAVED = 0x0040;
constexpr uint16_t MODULE_APP_OPTION = 0x0080;
constexpr uint16_t MODULE_OWN_DIVISOR = 0x0100;

// What the application shows and does for a module type, from the library's catalogue.
// The channel's param byte as the user sets it: a bridge channel's potentiometer, or the
// capacitance of a module (kept in channel 0's byte).
enum class module_param : uint8_t { none, potentiometer, capacitance };
// Option toggles kept in channel 0's param byte, one bit each from bit 0.
enum class module_options : uint8_t { none, sensor_power, light_disable };
struct module_traits {
    bool bridge = false;  // balance potentiometers and zero offsets (rack_autobalance)
    module_param param = module_param::none;
    int param_min = 0, param_max = 0;  // the values the user may set
    module_options options = module_options::none;
    int option_count = 0;
};
// The traits of the module in a descriptor; none for an empty slot or an unknown type.
module_traits rack_module_traits(const rack_module& m);
// Whether a rack controller of this hardware version has the external sync input.
bool rack_has_sync_input(int hardware_version);

constexpr int RACK_SLOTS = 8;
constexpr int RACK_PORT = 3666;

extern rack_module rack_modules[RACK_SLOTS];
extern char rack_error[1024];
extern const char* rack_version;
extern int rack_debug;

typedef void (*rack_config_callback)();
typedef const module_ident* (*rack_ident_callback)(int slot);

// Returns the ring (n_entries words) or nullptr with the reason in rack_error.
ring_entry* rack_init(int n_entries, const char* server);
void rack_close();
void rack_set_config_callback(rack_config_callback cb);
void rack_set_ident_callback(rack_ident_callback cb);

int rack_set_running(int on);
int rack_start();
int rack_stop();
int rack_get_clock(double* base_clock, int* min_divisor, int* max_divisor);
int rack_set_clock_divisor(int divisor);

int rack_configure_module(int slot);
int rack_write_calibration(int slot);
// Balances every bridge module's potentiometers and zero offsets; leaves the rack stopped.
int rack_autobalance();

unsigned rack_get_write_pos();
// Ring entries the listener has published since the process started; with write_pos,
// also the write position, read at the same instant. A reader that has taken fewer than
// (this count minus the ring's size) entries has lost the ones overwritten meanwhile.
uint64_t rack_get_write_count(unsigned* write_pos);
int rack_get_frame_count();
void rack_get_stats(rack_stats* out);
void rack_mark_start();

// Nonzero when the control connection is gone: the server closed it or it failed, or
// the library closed it after an exchange went out of step; also when there is none
// (before rack_init connects, after rack_close). Looks at the socket without waiting
// and changes nothing. While it is gone every operation that talks to the rack fails;
// only a new rack_init connects again. A stream that falls silent while the connection
// stands is not seen here: the caller sees rack_get_write_count stop advancing.
int rack_connection_lost();

// Nonzero when text is a dotted-decimal IPv4 address; address gets its 4 bytes.
int rack_parse_ip(const char* text, void* address);
