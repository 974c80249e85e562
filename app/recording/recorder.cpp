#include "recording/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "byte_order.h"
#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/modules.h"
#include "core/session.h"
#include "core/traces.h"

namespace app {

namespace {

constexpr uint16_t REC_VERSION = 1;
// Further names for one second: "_01" to "_99" before ".tav".
constexpr int REC_NAME_SUFFIXES = 99;

recorder_state rec;
// The words not yet written; apart from the record, which a test resets with = {}.
uint8_t rec_buffer[REC_BUFFER_WORDS * 4];

void put_f32(uint8_t* p, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    byte_order::put_le32(p, u);
}

void put_f64(uint8_t* p, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    byte_order::put_le64(p, u);
}

void fill_header(uint8_t* p, uint16_t mask, int64_t end_ms) {
    std::memcpy(p, "TAVO", 4);
    byte_order::put_le16(p + 4, REC_VERSION);
    byte_order::put_le16(p + 6, mask);
    byte_order::put_le64(p + 8, uint64_t(end_ms));
}

int ranges_of(const rack_module& m) { return m.n_ranges > 0 ? m.n_ranges : 0; }
int channels_of(const rack_module& m) { return m.n_channels > 0 ? m.n_channels : 0; }

size_t description_size(const rack_module& m) {
    return REC_HEAD_SIZE + size_t(ranges_of(m)) * (12 + 8 * size_t(channels_of(m)));
}

// One slot's description; returns the byte after it.
uint8_t* put_description(uint8_t* p, int slot) {
    const rack_module& m = rack_modules[slot];
    std::memset(p, 0, REC_HEAD_SIZE);
    p[0] = m.type;
    p[1] = m.revision;
    std::memcpy(p + 2, m.serial, sizeof m.serial);
    p[16] = m.adc_bits;
    p[17] = uint8_t(m.max_channels);
    p[18] = uint8_t(m.n_ranges);
    p[19] = uint8_t(m.n_channels);
    byte_order::put_le16(p + 20, m.flags);
    byte_order::put_le16(p + 22, m.min_divisor);
    put_f64(p + 24, m.rate);
    for (int c = 0; c < 32; ++c) {
        uint8_t* e = p + 32 + 4 * c;
        e[0] = uint8_t(m.channels[c].range);
        e[1] = m.channels[c].param;
        // The trace a channel is on lives in the trace registry; the file keeps it in the
        // flags as the descriptor's layout has it.
        byte_order::put_le16(e + 2, with_trace(m.channels[c].app_flags, trace_of_channel(slot, c)));
    }
    p += REC_HEAD_SIZE;
    const int nr = ranges_of(m), nc = channels_of(m);
    for (int r = 0; r < nr; ++r, p += 12) {
        const rack_range z{}, &g = m.ranges ? m.ranges[r] : z;
        put_f32(p, g.min);
        put_f32(p + 4, g.max);
        byte_order::put_le16(p + 8, g.unit);
        byte_order::put_le16(p + 10, uint16_t(g.exp10));
    }
    for (int i = 0; i < nc * nr; ++i, p += 8) {
        const rack_calib z{}, &k = m.calib ? m.calib[i] : z;
        put_f32(p, k.scale);
        put_f32(p + 4, k.offset);
    }
    return p;
}

uint32_t saved_channels(const rack_module& m) {
    uint32_t bits = 0;
    for (int c = 0; c < channels_of(m) && c < 32; ++c)
        if (channel_saved(m.channels[c].app_flags)) bits |= 1u << c;
    return bits;
}

// Creates a file named after the local time that no other file has: two recordings
// started within one second must not overwrite each other. Later names of the same
// second get "_01" to "_99" before ".tav"; '_' sorts after '.', and two digits keep
// the suffixes in order, so plain byte order lists the files in time order.
int open_new_file() {
    const time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char base[64];
    std::snprintf(base, sizeof base, "%04d-%02d-%02d-%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    for (int k = 0; k <= REC_NAME_SUFFIXES; ++k) {
        if (k == 0)
            std::snprintf(rec.rec_name, sizeof rec.rec_name, "%s.tav", base);
        else
            std::snprintf(rec.rec_name, sizeof rec.rec_name, "%s_%02d.tav", base, k);
        const int fd = open(rec.rec_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;  // errno: EEXIST
}

int64_t now_ms() {
    struct timespec ts;
    timespec_get(&ts, TIME_UTC);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A failed write may leave part of a word behind; a reader must find whole words.
void drop_partial_word() {
    const int64_t part = rec.rec_bytes % 4;
    if (part == 0) return;
    rec.rec_bytes -= part;
    if (ftruncate(rec.rec_fd, off_t(rec.rec_block_size) + off_t(rec.rec_bytes)) < 0) write_error();
}

void begin_writing(double reference) {
    rec.write_start_time = reference;
    rec.write_state = write_phase::writing;
    if (session().debug_enabled) log_printf("Write started");
}

}  // namespace

void write_start() {
    if (rec.write_state != write_phase::idle) {
        log_printf("write_start() called twice");
        return;
    }
    update_write_controls(1);
    rec.write_state = write_phase::armed;
    ++rec.rec_serial;
    rack_mark_start();
    rec.rec_bytes = 0;
    rec.rec_count = 0;

    // Slots beyond the rack's eight have no descriptor to describe them.
    const uint16_t mask = uint16_t(save_module_mask() & ((1u << RACK_SLOTS) - 1));
    size_t size = 0;
    for (int s = 0; s < RACK_SLOTS; ++s)
        if (mask >> s & 1) size += description_size(rack_modules[s]);
    if (size == 0) {
        log_printf("Nothing to write");
        write_finish();
        return;
    }
    size += REC_HEADER_SIZE;
    rec.rec_block = static_cast<uint8_t*>(std::malloc(size));
    if (!rec.rec_block) {
        log_printf("Write file: no memory");
        write_finish();
        return;
    }
    rec.rec_block_size = size;
    rec.rec_mask = mask;
    // Until the end the header carries no end time, but it is valid: a recording cut
    // short by a crash can still be read.
    fill_header(rec.rec_block, mask, 0);
    uint8_t* p = rec.rec_block + REC_HEADER_SIZE;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        if (!(mask >> s & 1)) continue;
        p = put_description(p, s);
        rec.rec_saved[s] = saved_channels(rack_modules[s]);
    }

    rec.rec_fd = open_new_file();
    if (rec.rec_fd < 0) {
        write_error();
        write_finish();
        return;
    }
    if (write_all(rec.rec_fd, rec.rec_block, int(size)) < 0) {
        write_error();
        // Cut descriptions would make every later byte unreadable: no file at all.
        close(rec.rec_fd);
        unlink(rec.rec_name);
        rec.rec_fd = -1;
        rec.rec_bytes = 0;
        write_finish();
        return;
    }
    rec.rec_bytes = 0;  // the block is not sample data
}

void write_sample(uint32_t word) {
    const uint32_t s = word >> 29, ch = word >> 24 & 0x1F;
    if (!(rec.rec_saved[s] >> ch & 1)) return;
    byte_order::put_le32(rec_buffer + 4 * rec.rec_count, word);
    if (++rec.rec_count < REC_BUFFER_WORDS) return;
    rec.rec_count = 0;
    if (write_all(rec.rec_fd, rec_buffer, int(sizeof rec_buffer)) < 0) {
        write_error();
        drop_partial_word();
        write_finish();
    }
}

void write_stop() {
    if (rec.write_state != write_phase::idle) write_finish();
}

void write_finish() {
    if (rec.rec_fd >= 0) {
        fill_header(rec.rec_header, rec.rec_mask, now_ms());
        if (rec.rec_count > 0) {
            const int n = rec.rec_count;
            rec.rec_count = 0;
            if (write_all(rec.rec_fd, rec_buffer, 4 * n) < 0) {
                write_error();
                drop_partial_word();
            }
        }
        const int64_t samples = rec.rec_bytes;
        if (lseek(rec.rec_fd, 0, SEEK_SET) < 0)
            write_error();
        else if (write_all(rec.rec_fd, rec.rec_header, int(REC_HEADER_SIZE)) < 0)
            write_error();
        rec.rec_bytes = samples;
        if (close(rec.rec_fd) < 0) write_error();
        rec.rec_fd = -1;
        rec.ended_serial = rec.rec_serial;
        std::memcpy(rec.ended_name, rec.rec_name, sizeof rec.ended_name);
        rec.ended_block_size = rec.rec_block_size;
        rec.ended_words = uint64_t(samples / 4);
    }
    std::free(rec.rec_block);
    rec.rec_block = nullptr;
    rec.rec_block_size = 0;
    rec.rec_count = 0;
    rec.rec_mask = 0;
    std::memset(rec.rec_saved, 0, sizeof rec.rec_saved);
    update_write_controls(0);
    rec.write_state = write_phase::idle;
    if (session().debug_enabled) log_printf("%ld samples written", long(rec.rec_bytes / 4));
}

int write_all(int fd, const void* buffer, int length) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    int done = 0;
    while (done < length) {
        const ssize_t n = write(fd, p + done, size_t(length - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // no progress and no reason given
            return -1;
        }
        done += int(n);
        rec.rec_bytes += n;
    }
    return length < 0 ? 0 : length;
}

void write_error() { log_printf("Write file: %s", std::strerror(errno)); }

void recorder_event(uint32_t event) {
    // Manual: durations count from the first sample after the marker. Counted from
    // acquisition start, a recording armed on a rack that had run longer than the
    // duration would end at its first sample.
    if (rec.write_state == write_phase::armed && write_starts_on(rec.write_trigger_mode, event))
        begin_writing(-1.0);
}

recorder_mark recorder_position() {
    if (rec.write_state == write_phase::idle) return recorder_mark{0, 0};
    return recorder_mark{rec.rec_serial, uint64_t(rec.rec_bytes / 4) + uint64_t(rec.rec_count)};
}

void recorder_drop_since(const recorder_mark& mark) {
    if (mark.recording == 0) return;
    if (rec.write_state != write_phase::idle && mark.recording == rec.rec_serial) {
        const uint64_t in_file = uint64_t(rec.rec_bytes / 4);
        if (mark.words >= in_file) {
            rec.rec_count = int(mark.words - in_file);
            return;
        }
        rec.rec_count = 0;
        rec.rec_bytes = int64_t(mark.words) * 4;
        if (rec.rec_fd >= 0 && ftruncate(rec.rec_fd, off_t(rec.rec_block_size) + off_t(rec.rec_bytes)) < 0) write_error();
        return;
    }
    if (mark.recording == rec.ended_serial && rec.ended_words > mark.words) {
        const int fd = open(rec.ended_name, O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(rec.ended_block_size) + off_t(mark.words) * 4) < 0) write_error();
        if (fd >= 0) close(fd);
        rec.ended_words = mark.words;
    }
}

void recorder_sample(uint32_t word, double time) {
    if (rec.write_start_time < 0) rec.write_start_time = time;
    // Sample times that fall on the limit come out a few rounding steps either side of
    // it; a nanosecond is far above that and far below the time between two samples.
    constexpr double on_the_limit = 1e-9;
    const double limit = rec.write_duration == 0 ? 1e20 : rec.write_duration;
    if (time - rec.write_start_time < limit - on_the_limit)
        write_sample(word);
    else
        write_stop();
}

const recorder_state& recorder() { return rec; }
recorder_state& recorder_for_tests() { return rec; }

void update_write_controls(int on) {
    // A service-mode ring holds raw stream words, which no recording takes.
    if (shell.write_controls) shell.write_controls(on != 0, save_module_mask() != 0 && !session().raw_ring);
}

double duration_in_range(double seconds) {
    // A negative duration (or a NaN typed as "nan") would end every recording at its
    // first sample, leaving a file without samples.
    if (!(seconds >= 0)) return 0;
    return seconds > 1e20 ? 1e20 : seconds;
}

void recorder_load_settings(const config_store* c, bool ext_sync) {
    rec.write_duration = duration_in_range(config_get_double(c, "file", "time", 0.0));
    rec.stored_trigger_mode = write_start_mode_from(config_get_int(c, "file", "mode", 1));
    rec.write_trigger_mode = write_start_mode_for_rack(rec.stored_trigger_mode, ext_sync);
}

void recorder_store_settings(config_store* c) {
    config_set_double(c, "file", "time", rec.write_duration);
    config_set_int(c, "file", "mode", int(rec.stored_trigger_mode));
}

namespace {

// The numeric value of a text, 0 when it does not start with a number.
double text_value(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }

}  // namespace

std::string duration_spin_value(const char* text, int step) {
    const double v = duration_in_range(text_value(text) + step * 0.01);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

void file_settings_apply(const char* duration_text, int item) {
    rec.write_duration = duration_in_range(text_value(duration_text));
    const write_start_mode chosen = write_start_mode_from(item);
    // The list shows Manual alone on a rack without the sync input: taking it unchanged
    // keeps the edge the user chose for racks that have the input.
    if (chosen != rec.write_trigger_mode) rec.stored_trigger_mode = chosen;
    rec.write_trigger_mode = chosen;
}

}  // namespace app
