// The stream thread: takes the rack's state when it changes, starts and ends runs, and
// sends each datagram once its last frame is due at the rack's frame rate.
#include <arpa/inet.h>
#include <sys/socket.h>

#include "stream.h"

namespace rack_sim {

namespace {

constexpr int BATCH_UNITS = 64;  // datagrams between checks of the shared state
constexpr auto MIN_SLEEP = std::chrono::microseconds(500);
constexpr auto IDLE_WAIT = std::chrono::milliseconds(50);

// With st.mu held.
void take_snapshot(const config& cfg, const rack_build& rack, const rack_state& st, snapshot& s) {
    const counters& cnt = st.cnt;
    s.connected = cnt.client_connected;
    s.dest = st.client_addr;
    s.dest.sin_port = htons(static_cast<uint16_t>(cnt.udp_port));
    s.running = cnt.running;
    s.epoch = st.run_epoch;
    s.run_start = st.run_start;
    s.packet_mode = cfg.hw >= 3 && cnt.packet_mask > 0;
    s.mask = static_cast<uint8_t>(cnt.packet_mask > 0 ? cnt.packet_mask : 0);
    s.own_mask = static_cast<uint8_t>(cnt.reg8[2]);
    int div = cnt.reg8[0] & 0x7FFF;
    s.divisor = div < 48 ? 48 : div;
    for (int slot = 0; slot < SLOTS; ++slot)
        build_slot_conv(rack, slot, cnt.scan_list_written[slot] ? cnt.scan_list[slot] : rack.power_on_scan[slot],
                        s.slots[slot]);
}

void publish(rack_state& st, const stream_counts& sc) {
    std::lock_guard<std::mutex> lk(st.mu);
    counters& c = st.cnt;
    c.datagrams = sc.datagrams;
    c.data_packets = sc.data_packets;
    c.stats_packets = sc.stats_packets;
    c.frames = sc.frames;
    c.samples = sc.samples;
    c.sent_after_stop = sc.sent_after_stop;
    c.send_errors = sc.send_errors;
    c.dropped_packets = sc.dropped_packets;
    c.reordered_packets = sc.reordered_packets;
    c.duplicated_packets = sc.duplicated_packets;
    c.cut_packets = sc.cut_packets;
    c.dropped_datagrams = sc.dropped_datagrams;
    c.counter_gaps = sc.counter_gaps;
    c.counter_gap_frames = sc.counter_gap_frames;
    c.short_frames = sc.short_frames;
    c.short_frame_words = sc.short_frame_words;
    c.long_frames = sc.long_frames;
    c.repeated_marker_runs = sc.repeated_marker_runs;
    c.repeated_marker_words = sc.repeated_marker_words;
    c.repeated_marker_counted = sc.repeated_marker_counted;
}

steady::duration seconds(double s) {
    return std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(s));
}

}  // namespace

void stream_out::send(const snapshot& s, const uint8_t* buf, size_t len, bool after_stop) {
    ssize_t r = sendto(udp_fd, buf, len, 0, reinterpret_cast<const sockaddr*>(&s.dest), sizeof s.dest);
    if (r < 0) sc.send_errors++;
    sc.datagrams++;
    if (after_stop) sc.sent_after_stop++;
}

void run_stream(const config& cfg, const rack_build& rack, rack_state& st, recorder& rec, int udp_fd) {
    synth syn(rack, cfg.faults.seed);
    stream_out out{cfg, syn, rec, udp_fd, cfg.faults.seed};
    snapshot s;
    uint64_t seen_gen = ~0ull, seen_epoch = 0;
    bool in_run = false;
    run_state rs;
    steady::time_point start{};
    double rate = 0;
    auto settings_changed = [&] { return st.stop_flag || st.gen.load() != seen_gen; };
    while (!st.stop_flag) {
        if (st.gen.load() != seen_gen) {
            std::lock_guard<std::mutex> lk(st.mu);
            seen_gen = st.gen.load();
            int old_div = s.divisor;
            take_snapshot(cfg, rack, st, s);
            if (s.epoch != seen_epoch) {
                // A new run: sequence, counters and inputs start over.
                seen_epoch = s.epoch;
                rs = run_state{};  // a packet held back by the last run is never sent
                rec.new_run(s.epoch);
                in_run = true;
                start = s.run_start;
                syn.restart();
                if (cfg.stream_start != config::after_delay) {
                    // The rack has been running since the write: the first datagram is due now.
                    int unit = s.packet_mode ? PACKET_UNIT : FRAME_UNIT;
                    start -= seconds(unit / (BASE_CLOCK_HZ / s.divisor * cfg.speed));
                }
            } else if (in_run && s.divisor != old_div) {
                // Keep the frames produced so far, continue at the new rate.
                start = steady::now() - seconds(rs.frame / (BASE_CLOCK_HZ / s.divisor * cfg.speed));
            }
            rate = BASE_CLOCK_HZ / s.divisor * cfg.speed;
        }
        bool limit = cfg.frames_per_run > 0 && rs.frame >= cfg.frames_per_run;
        bool want = in_run && s.connected && !limit && (s.running || cfg.faults.never_quiet);
        if (!want) {
            // A stopped run never resumes: the next run bit starts a new one. Nor
            // does a later client inherit the stream.
            if (!s.connected || (!s.running && !cfg.faults.never_quiet)) in_run = false;
            if (rs.held_len && s.connected) flush_held(out, s, rs, !s.running);
            publish(st, out.sc);
            rec.flush();  // a quiet stream's records are all there to be read
            std::unique_lock<std::mutex> lk(st.mu);
            st.cv.wait_for(lk, IDLE_WAIT, settings_changed);
            continue;
        }
        steady::time_point now = steady::now();
        if (now < start) {
            std::unique_lock<std::mutex> lk(st.mu);
            st.cv.wait_until(lk, start, settings_changed);
            continue;
        }
        int unit = s.packet_mode ? PACKET_UNIT : FRAME_UNIT;
        double due = cfg.fastest ? 1e300 : std::chrono::duration<double>(now - start).count() * rate;
        bool after_stop = !s.running;
        for (int i = 0; i < BATCH_UNITS && !st.stop_flag; ++i) {
            if (static_cast<double>(rs.frame + unit) > due) break;
            // New settings take effect at the next datagram, as on a real controller.
            if (st.gen.load() != seen_gen) break;
            if (cfg.frames_per_run > 0 && rs.frame >= cfg.frames_per_run) break;
            if (s.packet_mode)
                packet(out, s, rs, after_stop);
            else
                frame_datagram(out, s, rs, after_stop);
            if (!rs.first_reported) {
                rs.first_reported = true;
                std::lock_guard<std::mutex> lk(st.mu);
                st.first_sent_epoch = s.epoch;
                st.cv.notify_all();
            }
        }
        publish(st, out.sc);
        if (cfg.fastest) continue;
        auto next = start + seconds((rs.frame + unit) / rate);
        auto now_after = steady::now();
        if (next <= now_after) continue;  // behind: catch up without sleeping
        auto earliest = now_after + MIN_SLEEP;
        if (next < earliest) next = earliest;
        std::unique_lock<std::mutex> lk(st.mu);
        st.cv.wait_until(lk, next, settings_changed);
    }
    publish(st, out.sc);
    rec.flush();
}

}  // namespace rack_sim
