#include "sampling/samples.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/hooks.h"
#include "core/log.h"
#include "core/session.h"
#include "core/traces.h"
#include "recording/recorder.h"
#include "sampling/stream_stats.h"

namespace app {

namespace {

sampling_state rec;

// Entries the listener may write past its published position before it publishes them.
constexpr uint64_t RING_SLACK = 65536;

// Whether the entries from count `from` on may have been overwritten by the time the
// listener has published `now` entries: it writes over the oldest once it is a ring ahead.
bool overrun(uint64_t from, uint64_t now) { return now - from + RING_SLACK > uint64_t(RING_ENTRIES); }

// The reader fell more than a ring behind (a stalled tick): what was not read in time
// is gone. No word of it may reach a recording, so a recording ends here.
void ring_overrun(uint64_t skipped) {
    log_printf("Ring overrun: %" PRIu64 " entries skipped", skipped);
    if (recorder().write_state != write_phase::idle) {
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
    for (channel_acc_record& acc : rec.channel_acc) {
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
    if (recorder_writing()) {
        log_printf("Write file: recording ended, samples lost in a stream break");
        write_stop();
    }
    skip_channel_clocks(seconds);
    if (parts.osc_stream_break) parts.osc_stream_break();
}

// What a sample word's slot and channel (its top byte) lead to, for one pass, and
// the channel's accumulator carried through it: two additions a word and no
// conversion. Codes are whole numbers below 2^24, summed as an integer; positions are
// whole numbers too, stepped by the advance. Both come out as the doubles the record
// would reach one word at a time, while its sum stays below 2^53 (beyond, a pass's
// codes are rounded into it once, not word by word).
struct channel_route {
    uint64_t codes;    // the channel's codes this pass has taken, summed
    double next;       // the position of the channel's next sample
    double position;   // the channel's position when the pass began
    double advance;    // scan positions from one of the channel's samples to the next
    double scan_step;  // seconds per scan position
    int trace;         // the channel's trace plus one, 0 for none
};

// One pass over the ring. Nothing a pass calls moves a channel to another trace or
// changes a module's channel count or rate, so the routes hold for the whole pass; a
// stream break moves the clocks' positions, and the routes are folded back around it.
struct ring_pass {
    channel_route routes[256];
    const write_phase* phase;  // the recorder's, read for each sample without a call
    // Traced samples go to the oscilloscope in batches where the hook for them is set.
    bool batching;
    int queued;
};

void set_routes(ring_pass& p) {
    const auto& trace_of = traces().trace_of;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const channel_acc_record& acc = rec.channel_acc[s];
        for (int ch = 0; ch < 32; ++ch) {
            const channel_entry& e = acc.channels[ch];
            p.routes[s << 5 | ch] = channel_route{0, e.position, e.position, acc.n_channels, acc.scan_step, trace_of[s][ch]};
        }
    }
}

// The pass's accumulators back into the record, which the routes start from again. A
// slot without a module has no clock (an advance of 0): its words count for nothing.
void fold_routes(ring_pass& p) {
    for (int s = 0; s < RACK_SLOTS; ++s) {
        for (int ch = 0; ch < 32; ++ch) {
            channel_route& c = p.routes[s << 5 | ch];
            if (c.next == c.position) continue;
            channel_entry& e = rec.channel_acc[s].channels[ch];
            e.count += uint64_t((c.next - c.position) / c.advance);
            e.sum += double(c.codes);
            e.position = c.next;
            c.position = c.next;
            c.codes = 0;
        }
    }
}

// The traced samples queued in the record go to the oscilloscope.
void hand_over(ring_pass& p) {
    if (p.queued > 0) parts.osc_add_samples(rec.trace_batch, p.queued);
    p.queued = 0;
}

// A traced sample to the oscilloscope by the one-sample hook.
[[gnu::noinline]] void pass_on(int trace, uint32_t code, double t) {
    if (parts.osc_add_sample) parts.osc_add_sample(trace, code, t);
}

// Words ahead of the one read that the pass asks the cache for: 16 lines.
constexpr uint32_t RING_PREFETCH = 256;

// The sample words from index `from` to `to` (the ring does not wrap in between) into
// their accumulators, and on to a recording and their traces; stops at an event word.
// Returns the index of the event word, or `to`.
uint32_t take_samples(ring_pass& p, const ring_entry* ring, uint32_t from, uint32_t to) {
    channel_route* const routes = p.routes;
    // In locals: the batch's stores could otherwise be the phase's or the count's.
    bool writing = *p.phase == write_phase::writing;
    const bool batching = p.batching;
    int queued = p.queued;
    uint32_t i = from;
    for (; i < to; ++i) {
        // The listener wrote these lines on another core: asked for well before they
        // are read, their transfers overlap the work on the words before them.
        __builtin_prefetch(ring + i + RING_PREFETCH);
        const uint32_t word = ring[i];
        if (word == RING_EVENT) break;
        channel_route& c = routes[word >> 24];
        const uint32_t code = word & 0xFFFFFF;
        const double at = c.next;
        c.next = at + c.advance;
        c.codes += code;
        // The sample's time is needed only by a recording and a trace.
        if (c.trace != 0 || writing) {
            const double t = at * c.scan_step;
            if (writing) {
                recorder_sample(word, t);
                writing = *p.phase == write_phase::writing;  // it ends at its duration
            }
            if (c.trace != 0) {
                if (batching) {
                    rec.trace_batch[queued++] = trace_sample{t, code, c.trace - 1};
                    if (queued == TRACE_BATCH) {
                        p.queued = queued;
                        hand_over(p);
                        queued = 0;
                    }
                } else {
                    pass_on(c.trace - 1, code, t);
                }
            }
        }
    }
    p.queued = queued;
    return i;
}

}  // namespace

const sampling_state& sampling() { return rec; }
sampling_state& sampling_for_tests() { return rec; }

void process_samples(bool acquiring) {
    unsigned published = 0;
    uint64_t count = rack_get_write_count(&published);
    uint32_t w = published & RING_MASK;
    uint32_t r = rec.ring_read_index & RING_MASK;
    // A service-mode ring holds 16-bit stream words: half the bytes of the 32-bit words
    // read here, and nothing this reader understands.
    const bool readable = acquiring && rec.sample_ring && !session().raw_ring;
    if (readable && overrun(rec.ring_read_count, count)) {
        ring_overrun(count - rec.ring_read_count);
        r = w;
    } else if (readable) {
        const recorder_mark mark = recorder_position();
        const ring_entry* ring = rec.sample_ring;
        ring_pass pass;
        set_routes(pass);
        pass.phase = &recorder().write_state;
        pass.batching = parts.osc_add_samples != nullptr;
        pass.queued = 0;
        while (r != w) {
            const uint32_t end = w > r ? w : uint32_t(RING_ENTRIES);
            r = take_samples(pass, ring, r, end);
            if (r == end) {
                r &= RING_MASK;
                continue;
            }
            // An event pair: a batch never spans one.
            if (pass.batching) hand_over(pass);
            r = (r + 1) & RING_MASK;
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
                fold_routes(pass);
                stream_break(frames);
                set_routes(pass);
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
        }
        if (pass.batching) hand_over(pass);
        fold_routes(pass);
        for (channel_acc_record& acc : rec.channel_acc)
            for (channel_entry& e : acc.channels) e.time = e.position * acc.scan_step;
        // The listener went on while this tick read: if it came round to the oldest
        // entries meanwhile, some words read may be newer ones. They leave the recording.
        const uint64_t after = rack_get_write_count(&published);
        if (overrun(rec.ring_read_count, after)) {
            recorder_drop_since(mark);
            ring_overrun(after - rec.ring_read_count);
            count = after;
            w = published & RING_MASK;
            r = w;
        }
    } else {
        r = w;
    }
    rec.ring_read_index = r;
    rec.ring_read_count = count - ((w - r) & RING_MASK);
    if (++rec.tick_count > 3) {
        if (parts.table_repaint) parts.table_repaint();
        rec.tick_count = 0;
        if (session().debug_enabled) log_stream_stats();
    }
    if (parts.osc_tick) parts.osc_tick();
}

void set_channel_clocks(int slot, double rate, int n_channels) {
    channel_acc_record& acc = rec.channel_acc[slot];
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

void restart_channels() {
    std::memset(rec.channel_acc, 0, sizeof rec.channel_acc);
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const rack_module& m = rack_modules[s];
        if (m.type != 0) set_channel_clocks(s, m.rate, m.n_channels);
    }
    // Words left over from before a stop (a restart within one tick) belong to the
    // old time base.
    unsigned published = 0;
    rec.ring_read_count = rack_get_write_count(&published);
    rec.ring_read_index = published & RING_MASK;
}

void sampling_begin_run(ring_entry* ring) {
    rec.sample_ring = ring;
    unsigned published = 0;
    rec.ring_read_count = rack_get_write_count(&published);
    rec.ring_read_index = published & RING_MASK;
}

void sampling_end_run() { rec.sample_ring = nullptr; }

channel_sums take_channel_sums(int slot, int channel) {
    channel_entry& e = rec.channel_acc[slot].channels[channel];
    const channel_sums out{e.sum, e.count};
    e.sum = 0;
    e.count = 0;
    return out;
}

const char* channel_format(int slot, int channel) { return rec.channel_acc[slot].channels[channel].format; }

void set_channel_format(int slot, int channel, const char* format) {
    rec.channel_acc[slot].channels[channel].format = format;
}

}  // namespace app
