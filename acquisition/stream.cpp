// Shared stream state between the listener thread and the library's callers.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "rack_internal.h"

namespace rack_internal {

stream_state stream;

void stream_resync() {
    // The request is raised and the snapshot zeroed under one lock, so rack_get_stats never sees
    // the new run's request together with the old run's counters.
    std::lock_guard<std::mutex> lock(stream.mutex);
    stream.resync_request.store(1);
    stream.snapshot = rack_stats{};
}

void stream_publish(uint32_t write_index, uint64_t frames, bool with_stats) {
    {
        std::lock_guard<std::mutex> lock(stream.mutex);
        stream_advance_locked(write_index);
        stream.frame_count += frames;
        if (with_stats) stream.snapshot = stream.live;
    }
    // shown is written outside the lock because only the listener reads or writes it.
    if (with_stats) stream.shown = stream.live;
}

void stream_advance_locked(uint32_t write_index) {
    // The listener publishes less than a ring at a time.
    stream.write_count += (write_index - stream.write_pos) & stream.mask;
    stream.write_pos = write_index;
}

void stream_refresh_snapshot() {
    // Unchanged counters are not copied again: a snapshot just zeroed by a start stays
    // zero until the listener counts something new.
    if (std::memcmp(&stream.live, &stream.shown, sizeof stream.live) == 0) return;
    {
        std::lock_guard<std::mutex> lock(stream.mutex);
        stream.snapshot = stream.live;
    }
    // After this copy, the next call returns early until live changes again.
    stream.shown = stream.live;
}

int stream_receive(int fd, uint8_t* buf, int size, uint64_t* arrival_ns) {
    sockaddr_in from{};
    iovec iov{buf, size_t(size)};
    // This buffer is attached only when a timestamp is wanted, and it has room for one
    // SCM_TIMESTAMPNS message.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (arrival_ns) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    ssize_t got = recvmsg(fd, &msg, 0);
    // An error, a timeout and an empty datagram all give 0 alike.
    if (got <= 0) return 0;
    // Anyone can send to the stream port; only the server's datagrams are the stream.
    if (msg.msg_namelen < sizeof from || from.sin_family != AF_INET ||
        from.sin_addr.s_addr != connection.server_address) {
        ++stream.live.foreign;
        stream_refresh_snapshot();
        return 0;
    }
    if (arrival_ns) {
        timespec ts{};
        bool stamped = false;
        // If several timestamp messages came, the last one is used.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                stamped = true;
            }
        }
        if (!stamped) clock_gettime(CLOCK_REALTIME, &ts);  // the clock of the kernel's stamps
        *arrival_ns = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
    }
    return int(got);
}

uint32_t stream_put_break(uint32_t wi, uint64_t frames) {
    static_assert(EVENT_BREAK_WORDS == 2);
    uint32_t* ring = static_cast<uint32_t*>(stream.storage);
    const uint32_t mask = stream.mask;
    // Each word index is masked on its own, so the event may wrap. For example, with mask 1023 and
    // wi 1022, the words land at 1022, 1023, 0 and 1, and 2 is returned.
    ring[wi & mask] = RING_EVENT;
    ring[(wi + 1) & mask] = EVENT_BREAK;
    ring[(wi + 2) & mask] = uint32_t(frames);
    ring[(wi + 3) & mask] = uint32_t(frames >> 32);
    return (wi + 4) & mask;
}

void stream_layout_update() {
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const rack_module& m = modules.shadow[s];
        uint32_t v = 0;
        if (m.type != 0) {
            // The low five bits hold n_channels - 1, so 32 channels give 31. A count of zero or
            // less gives 0.
            uint32_t mask = m.n_channels > 0 ? uint32_t(m.n_channels - 1) & 31 : 0;
            v = LAYOUT_PRESENT | mask;
            if (m.flags & MODULE_OWN_DIVISOR) v |= LAYOUT_OWN_DIVISOR;
            if (m.adc_bits == 18) v |= LAYOUT_WIDE;
        }
        // A relaxed store suffices because each slot's word is read on its own, with no order
        // between slots.
        stream.layout[s].store(v, std::memory_order_relaxed);
    }
}

}  // namespace rack_internal

using namespace rack_internal;

unsigned rack_get_write_pos() {
    std::lock_guard<std::mutex> lock(stream.mutex);
    return stream.write_pos;
}

uint64_t rack_get_write_count(unsigned* write_pos) {
    std::lock_guard<std::mutex> lock(stream.mutex);
    if (write_pos) *write_pos = stream.write_pos;
    return stream.write_count;
}

int rack_get_frame_count() {
    std::lock_guard<std::mutex> lock(stream.mutex);
    // Only the low 32 bits of the 64-bit count are returned.
    return int(uint32_t(stream.frame_count));
}

void rack_get_stats(rack_stats* out) {
    std::lock_guard<std::mutex> lock(stream.mutex);
    *out = stream.snapshot;
}

void rack_mark_start() {
    // Service mode carries no marker requests, so the call does nothing there.
    if (stream.service_mode) return;
    stream.marker_request.store(1, std::memory_order_seq_cst);
}
