// Decoder of the frame stream (hardware versions 1 and 2, and service mode).
#include "byte_order.h"
#include "rack_internal.h"

namespace rack_internal {

namespace {

// Words of received datagrams, one at a time. next() is -1 once the listener must end.
struct udp_words {
    explicit udp_words(int f) : fd(f) {}
    int fd;
    uint8_t buf[FRAME_DATAGRAM_MAX];
    int pos = 0;
    int left = 0;

    int next() {
        if (left > 0) {
            --left;
            int w = byte_order::get_le16(buf + pos);
            pos += 2;
            return w;
        }
        for (;;) {
            // Everything the previous datagram's words were counted for is visible
            // before the listener waits for the next one.
            stream_refresh_snapshot();
            int got = stream_receive(fd, buf, sizeof buf);
            if (stream.listener_stop.load(std::memory_order_relaxed)) return -1;
            if (got < 2) continue;
            ++stream.live.packets;
            left = got / 2 - 1;
            pos = 2;
            return byte_order::get_le16(buf);
        }
    }
};

struct span_words {
    const uint16_t* words;
    size_t count;
    size_t resync_at;
    size_t i = 0;
    int next() {
        if (i == resync_at) stream_resync();
        return i < count ? words[i++] : -1;
    }
};

template <class Src>
struct frame_decoder {
    Src& src;
    uint32_t* ring = static_cast<uint32_t*>(stream.storage);
    uint32_t mask = stream.mask;
    uint32_t published = 0;  // mirror of ring_write_pos; the listener is its only writer
    int expected = 0;
    int header = 0;

    explicit frame_decoder(Src& s) : src(s) {
        std::lock_guard<std::mutex> lock(stream.mutex);
        published = stream.write_pos & mask;  // the position outlives a ring of another size
    }

    // Drops words up to two markers on, then takes the header. False when the source ended.
    bool resync() {
        stream.resync_request.store(0);
        stream.live = rack_stats{};
        stream.shown = rack_stats{};
        for (int markers = 0; markers < 2;) {
            int w = src.next();
            if (w < 0) return false;
            if (w == FRAME_MARKER) ++markers;
        }
        header = src.next();
        if (header < 0) return false;
        expected = (header >> 5) == 0 ? FRAME_COUNTER_MOD - 1 : (header >> 5) - 1;
        return true;
    }

    void publish(uint32_t index, uint64_t frames) {
        published = index;
        stream_publish(index, frames, false);
    }

    void run_service() {
        uint16_t* raw = static_cast<uint16_t*>(stream.storage);
        uint32_t wi = published;
        raw[wi] = FRAME_MARKER;
        wi = (wi + 1) & mask;
        raw[wi] = uint16_t(header);
        wi = (wi + 1) & mask;
        for (;;) {
            int w = src.next();
            if (w < 0) return;
            raw[wi] = uint16_t(w);
            wi = (wi + 1) & mask;
            if (w == FRAME_MARKER) {
                // Nothing to find again in raw words, but a start counts afresh here too.
                if (stream.resync_request.load(std::memory_order_relaxed)) {
                    stream.live = rack_stats{};
                    stream.shown = rack_stats{};
                }
                std::lock_guard<std::mutex> lock(stream.mutex);
                stream.resync_request.store(0);
                stream_advance_locked(wi);
                stream.frame_count += 1;
                published = wi;
            }
            if (stream.listener_stop.load(std::memory_order_relaxed)) return;
        }
    }

    void run() {
        for (;;) {
            if (stream.listener_stop.load(std::memory_order_relaxed)) return;
            if (header == FRAME_MARKER) {
                int w = src.next();
                if (w < 0) return;
                if (w != FRAME_MARKER) {
                    header = w;
                } else {
                    if (stream.resync_request.load()) {
                        if (!resync()) return;
                        continue;
                    }
                    ++stream.live.multiple_markers;
                    header = src.next();
                    if (header < 0) return;
                    continue;
                }
            }

            if (++expected > FRAME_COUNTER_MOD - 1) expected = 0;
            int c = header >> 5;
            if (c != expected) {
                int gap = c - expected;
                if (gap < 0) gap += FRAME_COUNTER_MOD;
                if (stream.resync_request.load()) {
                    if (!resync()) return;
                    continue;
                }
                if (gap % 32 == 0)
                    add_saturating(stream.live.lost, uint64_t(gap / 32));
                else
                    stream.live.lost_words += uint32_t(10 * gap);
                expected = c;
                // Nothing stands in for the frames the counter skipped: the readers learn
                // of the break in time before the next frame, whatever becomes of it.
                publish(stream_put_break(published, uint64_t(gap)), 0);
            } else if (stream.resync_request.load(std::memory_order_relaxed)) {
                // A start on a stream that runs on cleanly: nothing to find again, but the
                // counts start afresh, and no later fault is taken for the start.
                stream.resync_request.store(0);
                stream.live = rack_stats{};
                stream.shown = rack_stats{};
            }

            uint32_t wi = published;
            bool marked = false;
            bool short_frame = false;
            for (int s = 0; s < RACK_SLOTS; ++s) {
                int w = src.next();
                if (w < 0) return;
                if (w == FRAME_MARKER) {
                    short_frame = true;
                    if (marked) stream.marker_request.store(1);  // the frame that carried it is dropped
                    if (stream.resync_request.load()) {
                        if (!resync()) return;
                        break;
                    }
                    stream.live.lost_words += uint32_t(RACK_SLOTS - s);
                    header = src.next();
                    if (header < 0) return;
                    break;
                }
                if (s == 0 && header == 0 && stream.marker_request.load() && stream.marker_request.exchange(0)) {
                    ring[wi] = RING_EVENT;
                    ring[(wi + 1) & mask] = EVENT_START_MARKER;
                    wi = (wi + 2) & mask;
                    marked = true;
                }
                uint32_t layout = stream.layout[s].load(std::memory_order_relaxed);
                if (layout & LAYOUT_PRESENT) {
                    uint32_t ch = uint32_t(header) & (layout & LAYOUT_CHANNEL_MASK);
                    // An 18-bit module's word holds the top 16 bits of its code: the ring
                    // keeps codes in the module's own units, as its calibration expects.
                    uint32_t code = (layout & LAYOUT_WIDE) ? uint32_t(w) << 2 : uint32_t(w);
                    ring[wi] = code | ch << 24 | uint32_t(s) << 29;
                    wi = (wi + 1) & mask;
                }
            }
            if (short_frame) continue;

            int w = src.next();
            if (w < 0) return;
            if (w == FRAME_MARKER) {
                header = src.next();
                if (header < 0) return;
                publish(wi, 1);
                continue;
            }
            if (marked) stream.marker_request.store(1);
            do {
                w = src.next();
                if (w < 0) return;
            } while (w != FRAME_MARKER);
            if (stream.resync_request.load()) {
                if (!resync()) return;
                continue;
            }
            ++stream.live.long_frames;
            header = src.next();
            if (header < 0) return;
        }
    }
};

template <class Src>
void frame_stream_run(Src& src, bool service_mode) {
    frame_decoder<Src> dec(src);
    if (!dec.resync()) return;
    if (service_mode)
        dec.run_service();
    else
        dec.run();
}

}  // namespace

void frame_stream_run_words(const uint16_t* words, size_t count, bool service_mode, size_t resync_at) {
    span_words src{words, count, resync_at};
    frame_stream_run(src, service_mode);
}

void* udp_listener(void*) {
    udp_words src(connection.udp_fd);
    frame_stream_run(src, stream.service_mode != 0);
    return nullptr;
}

}  // namespace rack_internal
