#include "process.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "parts.h"
#include "recorder.h"

namespace app {

channel_acc_record channel_acc[RACK_SLOTS];
int tick_count = 0;
rack_stats stats_prev;
uint64_t ring_read_count = 0;

namespace {

// Entries the listener may write past its published position before it publishes them.
constexpr uint64_t RING_SLACK = 65536;

// Whether the entries from count `from` on may have been overwritten by the time the
// listener has published `now` entries: it writes over the oldest once it is a ring ahead.
bool overrun(uint64_t from, uint64_t now) { return now - from + RING_SLACK > uint64_t(RING_ENTRIES); }

// The reader fell more than a ring behind (a stalled tick): what was not read in time
// is gone. No word of it may reach a recording, so a recording ends here.
void ring_overrun(uint64_t skipped) {
    log_printf("Ring overrun: %" PRIu64 " entries skipped", skipped);
    if (write_state != 0) {
        log_printf("Write file: recording ended, samples lost in a ring overrun");
        write_stop();
    }
}

// The events the library inserts. 0x10000 reports the external input going to 0 at
// the rack, which is the rising edge of the sync signal.
bool known_event(uint32_t e) { return e == EVENT_START_MARKER || e == EVENT_EXT_LOW || e == EVENT_EXT_HIGH; }

void handle_event(uint32_t e) {
    if (parts.osc_ext_trigger_edge) {
        if (e == EVENT_EXT_LOW) parts.osc_ext_trigger_edge(1);
        if (e == EVENT_EXT_HIGH) parts.osc_ext_trigger_edge(0);
    }
    recorder_event(e);
}

// Every channel's clock passes over `seconds` the stream lost, to the first scan
// position after them: the samples after a break keep their true time.
void skip_channel_clocks(double seconds) {
    for (channel_acc_record& acc : channel_acc) {
        if (!(acc.scan_step > 0)) continue;
        const int n = int(acc.n_channels);
        double next = acc.channels[0].position;
        for (int ch = 1; ch < n; ++ch) next = std::fmin(next, acc.channels[ch].position);
        const double start = next + std::round(seconds / acc.scan_step);
        // A channel's positions are its own number modulo the active channels.
        for (int ch = 0; ch < n; ++ch) {
            channel_entry& e = acc.channels[ch];
            e.position = start + std::fmod(std::fmod(ch - start, acc.n_channels) + acc.n_channels, acc.n_channels);
            e.time = e.position * acc.scan_step;
        }
    }
}

// The stream lost samples that nothing stands in for: what follows was taken that much
// later. A recording would join both sides as if no time had passed, so it ends here,
// as at a ring overrun; the channel clocks pass over the lost time and the views start
// their captures afresh.
void stream_break(uint64_t frames) {
    double base_clock = 0;
    const int divisor = rack_get_clock(&base_clock, nullptr, nullptr);
    const double seconds = divisor > 0 && base_clock > 0 ? double(frames) * divisor / base_clock : 0.0;
    log_printf("Stream break: %.3f s of samples lost", seconds);
    if (write_state == 2) {
        log_printf("Write file: recording ended, samples lost in a stream break");
        write_stop();
    }
    skip_channel_clocks(seconds);
    if (parts.osc_stream_break) parts.osc_stream_break();
}

}  // namespace

void process_samples() {
    unsigned published = 0;
    uint64_t count = rack_get_write_count(&published);
    uint32_t w = published & RING_MASK;
    uint32_t r = ring_read_index & RING_MASK;
    // A service-mode ring holds 16-bit stream words: half the bytes of the 32-bit words
    // read here, and nothing this reader understands.
    if (acquiring && sample_ring && !raw_ring && overrun(ring_read_count, count)) {
        ring_overrun(count - ring_read_count);
        r = w;
    } else if (acquiring && sample_ring && !raw_ring) {
        const recorder_mark mark = recorder_position();
        const ring_entry* ring = sample_ring;
        while (r != w) {
            uint32_t word = ring[r];
            r = (r + 1) & RING_MASK;
            if (word == RING_EVENT) {
                if (r == w) {
                    // The library publishes both words of a pair together, so this only
                    // guards against a writer that would not: take the pair next tick.
                    r = (r - 1) & RING_MASK;
                    break;
                }
                uint32_t e = ring[r];
                r = (r + 1) & RING_MASK;
                if (e == EVENT_BREAK) {
                    if (((w - r) & RING_MASK) < uint32_t(EVENT_BREAK_WORDS)) {
                        r = w;
                        break;
                    }
                    const uint64_t frames = ring[r] | uint64_t(ring[(r + 1) & RING_MASK]) << 32;
                    r = (r + EVENT_BREAK_WORDS) & RING_MASK;
                    stream_break(frames);
                    continue;
                }
                handle_event(e);
                if (!known_event(e)) {
                    uint32_t skip = e & 0xFFFF;
                    uint32_t left = (w - r) & RING_MASK;
                    if (skip >= left) {
                        r = w;
                        break;
                    }
                    r = (r + skip) & RING_MASK;
                }
                continue;
            }
            const int s = int(word >> 29);
            const int ch = int(word >> 24 & 0x1F);
            const uint32_t code = word & 0xFFFFFF;
            channel_acc_record& acc = channel_acc[s];
            channel_entry& e = acc.channels[ch];
            const double t = e.time;
            if (write_state == 2) recorder_sample(word, t);
            e.count += 1;
            e.sum += code;
            e.position += acc.n_channels;
            e.time = e.position * acc.scan_step;
            const int k = rack_modules[s].channels[ch].app_flags & 7;
            if (k != 0 && parts.osc_add_sample) parts.osc_add_sample(k - 1, code, t);
        }
        // The listener went on while this tick read: if it came round to the oldest
        // entries meanwhile, some words read may be newer ones. They leave the recording.
        const uint64_t after = rack_get_write_count(&published);
        if (overrun(ring_read_count, after)) {
            recorder_drop_since(mark);
            ring_overrun(after - ring_read_count);
            count = after;
            w = published & RING_MASK;
            r = w;
        }
    } else {
        r = w;
    }
    ring_read_index = r;
    ring_read_count = count - ((w - r) & RING_MASK);
    if (++tick_count > 3) {
        if (parts.table_repaint) parts.table_repaint();
        tick_count = 0;
        if (debug_enabled) log_stream_stats();
    }
    if (parts.osc_tick) parts.osc_tick();
}

void set_channel_clocks(int slot, double rate, int n_channels) {
    channel_acc_record& acc = channel_acc[slot];
    // A module without a rate would give every channel an infinite clock: it stays at 0.
    acc.period = rate > 0 ? 1.0 / rate : 0.0;
    const int n = n_channels < 1 ? 1 : n_channels > 32 ? 32 : n_channels;
    acc.n_channels = n;
    acc.scan_step = rate > 0 ? 1.0 / (rate * n) : 0.0;
    // The channels of a module are sampled one after the other within one period.
    for (int ch = 0; ch < n; ++ch) {
        acc.channels[ch].position = ch;
        acc.channels[ch].time = ch * acc.scan_step;
    }
}

int start_acquisition() {
    stats_prev = rack_stats{};
    std::memset(channel_acc, 0, sizeof channel_acc);
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const rack_module& m = rack_modules[s];
        if (m.type == 0) continue;
        set_channel_clocks(s, m.rate, m.n_channels);
        for (int ch = 0; ch < m.n_channels; ++ch) {
            const int k = m.channels[ch].app_flags & 7;
            if (k != 0 && parts.channel_to_trace) parts.channel_to_trace(k - 1, 1, s, ch);
        }
    }
    // Words left over from before a stop (a restart within one tick) belong to the
    // old time base.
    unsigned published = 0;
    ring_read_count = rack_get_write_count(&published);
    ring_read_index = published & RING_MASK;
    const int r = rack_start();
    if (r < 0) log_rack_failure("Start", r);
    return r;
}

namespace {

// Starts acquisition from the toolbar; a start the library refused leaves the
// controls showing a stopped rack.
bool start_from_toolbar() {
    acquiring = 1;
    update_run_controls();
    // After a failed stop the library may still count the rack as running and would
    // take a start for done: stop it for sure first.
    int r = rack_failed ? rack_stop() : 0;
    if (r < 0)
        log_rack_failure("Start", r);
    else if (start_acquisition() >= 0)
        return true;
    acquiring = 0;
    update_run_controls();
    return false;
}

}  // namespace

void start_stop_cb() {
    if (!acquiring) {
        start_from_toolbar();
        return;
    }
    acquiring = 0;
    update_run_controls();
    write_stop();
    const int r = rack_stop();
    if (r < 0) log_rack_failure("Stop", r);
}

void write_toggle_cb(int state) {
    if (state == 0) {
        write_stop();
        return;
    }
    if (!acquiring && !start_from_toolbar()) {
        update_write_controls(0);
        return;
    }
    write_start();
}

void autobalance_cb() {
    // After a failed stop the library may still count the rack as running while the
    // toolbar shows it stopped: it would refuse "while running". Stop it for sure first.
    int r = rack_failed && !acquiring ? rack_stop() : 0;
    if (r >= 0) r = rack_autobalance();
    if (r < 0) log_rack_failure("Autobalance", r);
}

void log_stream_stats() {
    rack_stats s;
    rack_get_stats(&s);
    if (s.lost == stats_prev.lost && s.reordered == stats_prev.reordered && s.long_frames == stats_prev.long_frames &&
        s.multiple_markers == stats_prev.multiple_markers && s.lost_words == stats_prev.lost_words &&
        s.excessive_words == stats_prev.excessive_words && s.foreign == stats_prev.foreign &&
        s.rejected == stats_prev.rejected)
        return;
    stats_prev = s;
    char line[256];
    size_t n = 0;
    auto add = [&](const char* fmt, auto... v) {
        if (n < sizeof line) n += size_t(std::snprintf(line + n, sizeof line - n, fmt, v...));
    };
    add("%" PRIu64 " packets", s.packets);
    if (s.lost) add(", %u lost", s.lost);
    if (s.reordered) add(", %u reordered", s.reordered);
    const char* smi = ", SMI ";
    if (s.long_frames) add("%slong frames %u", smi, s.long_frames);
    if (s.multiple_markers) add("%smultiple markers %u", smi, s.multiple_markers);
    if (s.lost_words) add("%slost words %u", smi, s.lost_words);
    if (s.excessive_words) add("%sexcessive words %u", smi, s.excessive_words);
    // Datagrams the library dropped: from another sender, or with a sequence jump that no
    // later packet confirmed.
    if (s.foreign) add(", %u foreign datagrams", s.foreign);
    if (s.rejected) add(", %u rejected", s.rejected);
    log_printf("%s", line);
}

}  // namespace app
