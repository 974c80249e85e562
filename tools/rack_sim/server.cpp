#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "entry_hash.h"
#include "rack_sim.h"
#include "sim_model.h"

namespace rack_sim {

namespace {

using steady = std::chrono::steady_clock;

constexpr uint32_t CTRL = 0x42;
constexpr uint32_t MODULE0 = 0x60;
constexpr uint32_t WRITE_BIT = 0x10000;
constexpr size_t MAX_PAYLOAD = 65536;  // larger announced writes cannot be resynchronised: the connection closes
constexpr size_t MAX_READ = 4096;
constexpr size_t MODULE_MEMORY = 4096;
constexpr size_t MAX_REQUEST_LOG = 1 << 16;
constexpr int POLL_MS = 20;
constexpr double BASE_CLOCK_HZ = 48e6;
constexpr int FRAME_UNIT = 32;   // frames per frame-stream datagram
constexpr int PACKET_UNIT = 64;  // frames per packet
constexpr int FRAME_COUNTER_MODULO = 2039;
constexpr int BATCH_UNITS = 64;  // datagrams between checks of the shared state
constexpr auto MIN_SLEEP = std::chrono::microseconds(500);

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

double unit01(uint64_t& state) { return (splitmix64(state) >> 11) * (1.0 / 9007199254740992.0); }

// Per scan position: how a sample is converted and labelled.
struct pos_conv {
    double offset, scale;
    int chan;
    uint32_t tag;  // label << 24 | slot << 29
    double extra;  // bridge offset for the potentiometer in the scan word
};

struct slot_conv {
    bool active;
    bool wide;
    uint32_t max_code;
    pos_conv pos[32];
};

struct snapshot {
    bool connected = false;
    sockaddr_in dest{};
    bool running = false;
    uint64_t epoch = 0;
    steady::time_point run_start{};
    bool packet_mode = false;
    uint8_t mask = 0;
    uint8_t own_mask = 0;
    int divisor = 384;
    slot_conv slots[SLOTS]{};
};

// Stream-side counters, kept by the stream thread and published per batch.
struct stream_counts {
    uint64_t datagrams = 0, data_packets = 0, stats_packets = 0, frames = 0, samples = 0, sent_after_stop = 0,
             send_errors = 0;
    uint64_t dropped_packets = 0, reordered_packets = 0, duplicated_packets = 0, cut_packets = 0;
    uint64_t dropped_datagrams = 0, counter_gaps = 0, counter_gap_frames = 0, short_frames = 0,
             short_frame_words = 0, long_frames = 0, repeated_marker_runs = 0, repeated_marker_words = 0,
             repeated_marker_counted = 0;
};

}  // namespace

struct server::impl {
    config cfg;
    const module_kind* kind[SLOTS]{};  // null: no module the rack knows
    bool occupied[SLOTS]{};  // answers at its module address
    std::vector<uint8_t> conv_image[SLOTS];
    uint16_t default_scan[SLOTS][32]{};
    signal_spec signals[SLOTS][CHANNELS]{};
    std::string ident;

    int listen_fd = -1, udp_fd = -1;
    std::thread ctrl_thread, stream_thread;
    std::atomic<bool> stop_flag{false};
    std::atomic<bool> alive{false};
    std::atomic<uint64_t> gen{0};
    steady::time_point started;

    mutable std::mutex mu;  // everything below, up to the recording
    std::condition_variable cv;
    counters cnt;
    std::vector<request_record> reqs;
    std::vector<uint8_t> memory[SLOTS];
    sockaddr_in client_addr{};
    uint64_t run_epoch = 0;
    steady::time_point run_start{};
    uint64_t first_sent_epoch = 0;  // the last run whose first datagram has left

    mutable std::mutex rec_mu;
    std::vector<uint32_t> rec_entries;
    std::vector<packet_record> rec_packets;

    // control thread only
    std::vector<int> fault_seen, fault_applied;
    int chunk_slot = -1;
    size_t chunk_next = 0;

    // stream thread only
    stream_counts sc;
    uint64_t rng = 1;
    uint64_t noise[SLOTS][CHANNELS]{};

    // ---- control ----------------------------------------------------------
    bool expired() const {
        return cfg.duration > 0 &&
               std::chrono::duration<double>(steady::now() - started).count() >= cfg.duration;
    }

    void shut_down_self() {
        stop_flag = true;
        alive = false;
        std::lock_guard<std::mutex> lk(mu);
        cv.notify_all();
    }

    // 1: all bytes, 0: peer closed or error, -1: stopping.
    int recv_full(int fd, uint8_t* buf, size_t len) {
        size_t got = 0;
        while (got < len) {
            if (stop_flag) return -1;
            if (expired()) {
                shut_down_self();
                return -1;
            }
            pollfd pfd{fd, POLLIN, 0};
            int pr = poll(&pfd, 1, POLL_MS);
            if (pr < 0 && errno != EINTR) return 0;
            if (pr <= 0) continue;
            ssize_t r = recv(fd, buf + got, len - got, 0);
            if (r == 0) return 0;
            if (r < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return 0;
            }
            got += static_cast<size_t>(r);
        }
        return 1;
    }

    static bool send_all(int fd, const uint8_t* p, size_t len) {
        while (len > 0) {
            ssize_t r = send(fd, p, len, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            p += r;
            len -= static_cast<size_t>(r);
        }
        return true;
    }

    void ctrl_main() {
        while (!stop_flag) {
            if (expired()) {
                shut_down_self();
                break;
            }
            pollfd pfd{listen_fd, POLLIN, 0};
            if (poll(&pfd, 1, POLL_MS) <= 0) continue;
            sockaddr_in peer{};
            socklen_t plen = sizeof peer;
            int fd = accept(listen_fd, reinterpret_cast<sockaddr*>(&peer), &plen);
            if (fd < 0) continue;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            timeval tv{2, 0};  // a client that stops reading must not hold the server
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            {
                std::lock_guard<std::mutex> lk(mu);
                client_addr = peer;
                cnt.connections++;
                cnt.client_connected = true;
                cnt.udp_port = PORT;
                cnt.packet_mask = -1;
                gen++;
            }
            chunk_slot = -1;
            serve(fd);
            close(fd);
            {
                // Nobody is left to receive the stream: the run ends with the connection.
                std::lock_guard<std::mutex> lk(mu);
                cnt.client_connected = false;
                cnt.running = false;
                cnt.reg8[0] &= 0x7FFF;
                gen++;
                cv.notify_all();
            }
        }
    }

    const ctrl_fault* match_fault(uint32_t code, uint32_t length) {
        const ctrl_fault* hit = nullptr;
        for (size_t i = 0; i < cfg.faults.ctrl.size(); ++i) {
            const ctrl_fault& f = cfg.faults.ctrl[i];
            if ((f.code != 0 && f.code != code) || (f.length != 0 && f.length != length)) continue;
            if (++fault_seen[i] <= f.skip) continue;
            if (hit || (f.count >= 0 && fault_applied[i] >= f.count)) continue;
            fault_applied[i]++;
            hit = &f;
        }
        return hit;
    }

    void serve(int fd) {
        uint8_t hdr[8];
        std::vector<uint8_t> payload;
        while (!stop_flag) {
            if (recv_full(fd, hdr, 8) != 1) return;
            uint32_t code = get_le32(hdr), length = get_le32(hdr + 4);
            bool is_write = (code & WRITE_BIT) != 0;
            payload.clear();
            if (is_write) {
                if (length > MAX_PAYLOAD) {
                    uint8_t reply[8];
                    put_le32(reply, static_cast<uint32_t>(STATUS_BAD_REQUEST));
                    put_le32(reply + 4, 0);
                    send_all(fd, reply, 8);
                    std::lock_guard<std::mutex> lk(mu);
                    cnt.requests++;
                    cnt.refused++;
                    return;
                }
                payload.resize(length);
                if (length > 0 && recv_full(fd, payload.data(), length) != 1) return;
            }
            if (!handle(fd, code, length, payload)) return;
        }
    }

    // Handles one request; false when the connection is to be closed.
    bool handle(int fd, uint32_t code, uint32_t length, const std::vector<uint8_t>& payload) {
        const ctrl_fault* fault = match_fault(code, length);
        int32_t status = 0;
        std::vector<uint8_t> data;
        bool start_run = false;
        {
            std::lock_guard<std::mutex> lk(mu);
            cnt.requests++;
            if (reqs.size() < MAX_REQUEST_LOG) reqs.push_back({code, length, payload});
            bool chunk_continues = false;
            if (fault) cnt.ctrl_faults[fault->kind]++;
            if (fault && fault->kind == ctrl_fault::refuse) {
                status = fault->status;
            } else if (code & WRITE_BIT) {
                cnt.writes++;
                status = apply_write(code & ~WRITE_BIT, payload, &start_run, &chunk_continues);
            } else {
                cnt.reads++;
                status = answer_read(code, length, &data);
            }
            if (status < 0) cnt.refused++;
            if (!chunk_continues) chunk_slot = -1;
        }
        bool early = cfg.stream_start == config::before_reply;
        if (start_run && early) {
            begin_run(steady::now());
            // Bounded: a stream that cannot start must not cost the client its reply.
            std::unique_lock<std::mutex> lk(mu);
            cv.wait_for(lk, std::chrono::seconds(1), [&] { return stop_flag || first_sent_epoch == run_epoch; });
        }
        bool keep = deliver(fd, status, data, fault);
        if (start_run && !early) {
            // Delayed: the client finishes its own start handling before the first datagram arrives.
            auto delay = cfg.stream_start == config::after_delay ? std::chrono::milliseconds(1)
                                                                 : std::chrono::milliseconds(0);
            begin_run(steady::now() + delay);
        }
        return keep;
    }

    void begin_run(steady::time_point at) {
        std::lock_guard<std::mutex> lk(mu);
        run_epoch++;
        run_start = at;
        cnt.runs++;
        gen++;
        cv.notify_all();
    }

    int32_t answer_read(uint32_t addr, uint32_t length, std::vector<uint8_t>* data) {
        size_t len = length < MAX_READ ? length : MAX_READ;
        if (addr == CTRL) {
            data->assign(len, 0);
            if (len > 0) std::memcpy(data->data(), ident.data(), ident.size() < len ? ident.size() : len);
            return 0;
        }
        if (addr >= MODULE0 && addr < MODULE0 + SLOTS && occupied[addr - MODULE0]) {
            const std::vector<uint8_t>& m = memory[addr - MODULE0];
            data->assign(m.begin(), m.begin() + static_cast<long>(len < m.size() ? len : m.size()));
            return 0;
        }
        return STATUS_NO_DEVICE;
    }

    int32_t apply_write(uint32_t target, const std::vector<uint8_t>& p, bool* start_run, bool* chunk_continues) {
        if (target == CTRL) {
            if (p.empty()) return STATUS_BAD_REQUEST;
            int sel = p[0];
            if (sel < SLOTS) {
                if (p.size() != 65) return STATUS_BAD_REQUEST;
                for (int i = 0; i < 32; ++i) cnt.scan_list[sel][i] = static_cast<uint16_t>(p[1 + 2 * i] << 8 | p[2 + 2 * i]);
                cnt.scan_list_written[sel] = true;
                cnt.scan_lists[sel]++;
                gen++;
                return 0;
            }
            if (sel > 15 || p.size() < 3 || p.size() > 65 || p.size() % 2 == 0) return STATUS_BAD_REQUEST;
            size_t words = (p.size() - 1) / 2;
            auto word = [&](size_t i) { return static_cast<uint16_t>(p[1 + 2 * i] << 8 | p[2 + 2 * i]); };
            if (sel == 8) {
                bool was = cnt.reg8[0] & 0x8000;
                for (size_t i = 0; i < words && i < 5; ++i) cnt.reg8[i] = word(i);
                bool now = cnt.reg8[0] & 0x8000;
                cnt.running = now;
                cnt.reg8_writes++;
                *start_run = now && !was;
            } else if (sel == 9) {
                for (size_t i = 0; i < words && i < 8; ++i) cnt.reg9[i] = word(i);
                cnt.reg9_writes++;
            } else {
                cnt.other_reg_writes++;
            }
            gen++;
            cv.notify_all();
            return 0;
        }
        if (target >= MODULE0 && target < MODULE0 + SLOTS) {
            int s = static_cast<int>(target - MODULE0);
            if (!occupied[s]) return STATUS_NO_DEVICE;
            if (p.empty()) return STATUS_BAD_REQUEST;
            size_t at = chunk_slot == s ? chunk_next : 0;
            if (at + p.size() > MODULE_MEMORY) return STATUS_BAD_REQUEST;
            std::vector<uint8_t>& m = memory[s];
            if (m.size() < at + p.size()) m.resize(at + p.size(), 0xFF);
            std::memcpy(m.data() + at, p.data(), p.size());
            cnt.calib_chunks[s]++;
            chunk_slot = s;
            chunk_next = at + p.size();
            *chunk_continues = true;
            return 0;
        }
        if ((target & 0xFFFF0000u) == 0x20000u) {
            uint32_t port = target & 0xFFFF;
            if (port == 0 || !p.empty()) return STATUS_BAD_REQUEST;
            cnt.udp_port = static_cast<int>(port);
            cnt.port_reports++;
            gen++;
            return 0;
        }
        if ((target & 0xFFFF0000u) == 0x40000u) {
            uint32_t mask = target & 0xFFFF;
            if (mask > 0xFF || !p.empty()) return STATUS_BAD_REQUEST;
            if (cfg.hw < 3) return STATUS_UNSUPPORTED;
            cnt.packet_mask = static_cast<int>(mask);
            cnt.packet_mode_writes++;
            gen++;
            return 0;
        }
        return STATUS_NO_DEVICE;
    }

    bool deliver(int fd, int32_t status, std::vector<uint8_t>& data, const ctrl_fault* fault) {
        ctrl_fault::kind_t kind = fault ? fault->kind : ctrl_fault::refuse;
        if (fault && kind == ctrl_fault::silent) return true;
        if (fault && kind == ctrl_fault::oversize && status >= 0)
            data.resize(data.size() + static_cast<size_t>(fault->extra > 0 ? fault->extra : 0), 0x5A);
        std::vector<uint8_t> out(8 + data.size());
        put_le32(out.data(), static_cast<uint32_t>(status));
        put_le32(out.data() + 4, static_cast<uint32_t>(data.size()));
        if (!data.empty()) std::memcpy(out.data() + 8, data.data(), data.size());
        if (fault && kind == ctrl_fault::short_header) {
            send_all(fd, out.data(), 4);
            return false;
        }
        if (fault && kind == ctrl_fault::close_midway) {
            // A write has no data to cut: its connection closes before the reply.
            if (!data.empty()) send_all(fd, out.data(), 8 + data.size() / 2);
            return false;
        }
        return send_all(fd, out.data(), out.size());
    }

    // ---- stream -----------------------------------------------------------
    void build_snapshot(snapshot& s) {
        s.connected = cnt.client_connected;
        s.dest = client_addr;
        s.dest.sin_port = htons(static_cast<uint16_t>(cnt.udp_port));
        s.running = cnt.running;
        s.epoch = run_epoch;
        s.run_start = run_start;
        s.packet_mode = cfg.hw >= 3 && cnt.packet_mask > 0;
        s.mask = static_cast<uint8_t>(cnt.packet_mask > 0 ? cnt.packet_mask : 0);
        s.own_mask = static_cast<uint8_t>(cnt.reg8[2]);
        int div = cnt.reg8[0] & 0x7FFF;
        s.divisor = div < 48 ? 48 : div;
        for (int slot = 0; slot < SLOTS; ++slot) {
            slot_conv& sc = s.slots[slot];
            sc.active = kind[slot] != nullptr;
            if (!sc.active) continue;
            const module_kind& m = *kind[slot];
            sc.wide = m.adc_bits == 18;
            sc.max_code = (1u << m.adc_bits) - 1;
            const uint16_t* scan = cnt.scan_list_written[slot] ? cnt.scan_list[slot] : default_scan[slot];
            for (int p = 0; p < 32; ++p) {
                scan_select sel = decode_scan_word(m, scan[(p - m.pipeline) & 31]);
                calib_entry c = image_calib(conv_image[slot], m, sel.second_table ? 1 : 0, sel.channel, sel.range);
                pos_conv& pc = sc.pos[p];
                pc.scale = c.scale != 0 ? c.scale : 1.0;
                pc.offset = c.offset;
                pc.chan = sel.channel;
                pc.tag = static_cast<uint32_t>(sel.label & 31) << 24 | static_cast<uint32_t>(slot) << 29;
                pc.extra = m.bridge ? bridge_offset_mv(slot, sel.channel, sel.param) : 0.0;
            }
        }
    }

    uint32_t convert(const slot_conv& sc, int slot, int pos, double t) {
        const pos_conv& pc = sc.pos[pos];
        const signal_spec& g = signals[slot][pc.chan];
        double v = g.dc + pc.extra;
        if (g.sine_amp != 0) v += g.sine_amp * std::sin(2 * M_PI * g.sine_freq * t + g.sine_phase);
        if (g.square_amp != 0) {
            double ph = g.square_freq * t;
            v += (ph - std::floor(ph)) < 0.5 ? g.square_amp : -g.square_amp;
        }
        if (g.noise_amp != 0) v += g.noise_amp * (2 * unit01(noise[slot][pc.chan]) - 1);
        double code = std::nearbyint((v - pc.offset) / pc.scale);
        if (!(code > 0)) return 0;
        if (code > sc.max_code) return sc.max_code;
        return static_cast<uint32_t>(code);
    }

    // The external sync input: a square wave starting high, or a constant level.
    bool ext_sync_level(double t) const {
        if (cfg.ext_sync_hz <= 0) return cfg.ext_sync_high;
        double ph = cfg.ext_sync_hz * t;
        return ph - std::floor(ph) < 0.5;
    }

    bool recording() const { return cfg.record_entries_limit > 0 || cfg.record_packets; }

    void record(uint64_t seq, const uint32_t* ents, uint32_t n, packet_record::fault_t fault, bool into_ring) {
        if (!recording()) return;
        std::lock_guard<std::mutex> lk(rec_mu);
        if (cfg.record_packets) rec_packets.push_back({seq, n, entry_hash(ents, n), fault});
        if (into_ring)
            for (uint32_t i = 0; i < n && rec_entries.size() < cfg.record_entries_limit; ++i)
                rec_entries.push_back(ents[i]);
    }

    void send_dgram(const snapshot& s, const uint8_t* buf, size_t len, bool after_stop) {
        ssize_t r = sendto(udp_fd, buf, len, 0, reinterpret_cast<const sockaddr*>(&s.dest), sizeof s.dest);
        if (r < 0) sc.send_errors++;
        sc.datagrams++;
        if (after_stop) sc.sent_after_stop++;
    }

    // Run state of the stream thread.
    struct run_state {
        uint64_t frame = 0;           // frames produced in this run
        uint64_t seq = 0;             // next packet sequence
        uint64_t dgram = 0;           // frame-stream datagram index
        uint64_t counter_offset = 0;  // injected counter gaps
        uint64_t since_stats = 0;
        bool force_intact = false;
        bool first_reported = false;
        uint8_t held[1296];
        size_t held_len = 0;
        uint8_t replay[REPLAY_PACKETS][1296];  // the run's first packets, for cfg.replay
        uint32_t replay_samples[REPLAY_PACKETS];
        uint64_t held_seq = 0;
        uint32_t held_entries = 0;
        uint64_t held_hash = 0;
    };

    void frame_datagram(const snapshot& s, run_state& rs, bool after_stop) {
        const fault_spec& fs = cfg.faults;
        uint8_t buf[FRAME_UNIT * 16 * 2];
        size_t nb = 0;
        auto put = [&](uint16_t w) {
            buf[nb++] = static_cast<uint8_t>(w);
            buf[nb++] = static_cast<uint8_t>(w >> 8);
        };
        uint32_t ents[FRAME_UNIT * SLOTS];
        uint32_t ne = 0;
        bool drop = fs.frame_drop > 0 && unit01(rng) < fs.frame_drop;
        bool any_fault = false;
        double fps = BASE_CLOCK_HZ / s.divisor;
        for (int f = 0; f < FRAME_UNIT; ++f) {
            uint64_t fi = rs.frame + f;
            double t = static_cast<double>(fi) / fps;
            int pos = static_cast<int>(fi & 31);
            enum { none, gap, shrt, lng, rep } kind = none;
            if (!drop) {
                double r = unit01(rng);
                if ((r -= fs.counter_gap) < 0) kind = gap;
                else if ((r -= fs.short_frame) < 0) kind = shrt;
                else if ((r -= fs.long_frame) < 0) kind = lng;
                else if ((r -= fs.repeated_marker) < 0) kind = rep;
            }
            if (kind == rep) {
                int k = 1 + static_cast<int>(splitmix64(rng) % 5);
                for (int i = 0; i < k; ++i) put(0xFFFF);
                sc.repeated_marker_runs++;
                sc.repeated_marker_words += k;
                sc.repeated_marker_counted += k / 2;
            }
            put(0xFFFF);
            if (kind == gap) {
                uint64_t g = 1 + splitmix64(rng) % 31;
                rs.counter_offset += g;
                sc.counter_gaps++;
                sc.counter_gap_frames += g;
            }
            uint64_t counter = (fi + rs.counter_offset) % FRAME_COUNTER_MODULO;
            put(static_cast<uint16_t>(counter << 5 | pos));
            uint16_t words[SLOTS];
            uint32_t codes[SLOTS];
            for (int slot = 0; slot < SLOTS; ++slot) {
                const slot_conv& c = s.slots[slot];
                words[slot] = 0;
                codes[slot] = 0;
                if (!c.active) continue;
                uint32_t code = convert(c, slot, pos, t);
                if (c.wide) code >>= 2;  // the frame stream carries the top 16 bits
                words[slot] = static_cast<uint16_t>(code > 0xFFFE ? 0xFFFE : code);
                // What the word stands for, in the module's own code units.
                codes[slot] = c.wide ? uint32_t{words[slot]} << 2 : words[slot];
                sc.samples++;
            }
            int ndata = SLOTS;
            if (kind == shrt) {
                ndata = static_cast<int>(splitmix64(rng) % SLOTS);
                sc.short_frames++;
                sc.short_frame_words += SLOTS - ndata;
            }
            for (int i = 0; i < ndata; ++i) put(words[i]);
            if (kind == lng) {
                put(0x0BAD);
                sc.long_frames++;
            }
            if (kind != none) any_fault = true;
            // Short and long frames never reach the ring.
            if (!drop && kind != shrt && kind != lng)
                for (int slot = 0; slot < SLOTS; ++slot)
                    if (s.slots[slot].active) ents[ne++] = codes[slot] | s.slots[slot].pos[pos].tag;
        }
        rs.frame += FRAME_UNIT;
        sc.frames += FRAME_UNIT;
        uint64_t index = rs.dgram++;
        if (drop) {
            sc.dropped_datagrams++;
            return;
        }
        // Recorded first: whoever has received a datagram finds it recorded.
        record(index, ents, ne, any_fault ? packet_record::frame_fault : packet_record::intact, true);
        send_dgram(s, buf, nb, after_stop);
    }

    void replay_packet(const snapshot& s, run_state& rs, size_t len, bool after_stop) {
        uint64_t seq = rs.seq++;
        uint8_t* buf = rs.replay[seq % REPLAY_PACKETS];
        for (int i = 0; i < 8; ++i) buf[i] = static_cast<uint8_t>(seq >> (56 - 8 * i));
        send_dgram(s, buf, len, after_stop);
        sc.data_packets++;
        sc.samples += rs.replay_samples[seq % REPLAY_PACKETS];
        rs.frame += PACKET_UNIT;
        sc.frames += PACKET_UNIT;
    }

    void packet(const snapshot& s, run_state& rs, bool after_stop) {
        const fault_spec& fs = cfg.faults;
        uint8_t buf[1296];
        int n = __builtin_popcount(s.mask);
        size_t len = 10 + PACKET_UNIT * (2 * n + 4);
        if (cfg.replay && rs.seq >= REPLAY_PACKETS) return replay_packet(s, rs, len, after_stop);
        uint64_t seq = rs.seq++;
        for (int i = 0; i < 8; ++i) buf[i] = static_cast<uint8_t>(seq >> (56 - 8 * i));
        put_be16(buf + 8, s.mask);
        uint32_t ents[PACKET_UNIT * SLOTS];
        uint32_t ne = 0;
        double fps = BASE_CLOCK_HZ / s.divisor;
        size_t at = 10;
        for (int f = 0; f < PACKET_UNIT; ++f) {
            uint64_t fi = rs.frame + f;
            double t = static_cast<double>(fi) / fps;
            uint32_t aux = ext_sync_level(t) ? 0x8000 : 0;
            for (int slot = 0; slot < SLOTS; ++slot) {
                if (!(s.mask >> slot & 1)) continue;
                uint16_t word = 0;
                const slot_conv& c = s.slots[slot];
                bool own = s.own_mask >> slot & 1;
                if (c.active && (!own || (f & 1) == 0)) {
                    int pos = own ? (f >> 1) & 31 : f & 31;
                    uint32_t code = convert(c, slot, pos, t);
                    if (c.wide) {
                        word = static_cast<uint16_t>(code >> 2);
                        aux |= (code & 3) << (4 * slot);
                    } else {
                        word = static_cast<uint16_t>(code);
                    }
                    ents[ne++] = code | c.pos[pos].tag;
                    sc.samples++;
                }
                put_be16(buf + at, word);
                at += 2;
            }
            put_be16(buf + at, static_cast<uint16_t>(aux));
            put_be16(buf + at + 2, static_cast<uint16_t>(aux >> 16));
            at += 4;
        }
        rs.frame += PACKET_UNIT;
        sc.frames += PACKET_UNIT;
        if (cfg.replay) {
            std::memcpy(rs.replay[seq], buf, len);
            rs.replay_samples[seq] = ne;
        }

        int kind = 0;  // 0 intact, 1 drop, 2 reorder, 3 duplicate, 4 cut
        if (!rs.force_intact) {
            double r = unit01(rng);
            if ((r -= fs.drop) < 0) kind = 1;
            else if ((r -= fs.reorder) < 0) kind = 2;
            else if ((r -= fs.duplicate) < 0) kind = 3;
            else if ((r -= fs.cut) < 0) kind = 4;
        }
        rs.force_intact = false;
        switch (kind) {
        case 1: sc.dropped_packets++; break;
        case 2:
            // Held back and sent after the next one, which is therefore sent intact.
            std::memcpy(rs.held, buf, len);
            rs.held_len = len;
            rs.held_seq = seq;
            rs.held_entries = ne;
            rs.held_hash = entry_hash(ents, ne);
            rs.force_intact = true;
            sc.reordered_packets++;
            break;
        case 3:
            record(seq, ents, ne, packet_record::intact, true);
            record(seq, ents, ne, packet_record::duplicate_copy, false);
            send_dgram(s, buf, len, after_stop);
            send_dgram(s, buf, len, after_stop);
            sc.data_packets += 2;
            sc.duplicated_packets++;
            break;
        case 4: {
            size_t cut = 10 + splitmix64(rng) % (len - 10);
            record(seq, ents, ne, packet_record::cut, false);
            send_dgram(s, buf, cut, after_stop);
            sc.data_packets++;
            sc.cut_packets++;
            break;
        }
        default:
            record(seq, ents, ne, packet_record::intact, true);
            send_dgram(s, buf, len, after_stop);
            sc.data_packets++;
            flush_held(s, rs, after_stop);
            break;
        }
        if (fs.stats_every > 0 && ++rs.since_stats >= static_cast<uint64_t>(fs.stats_every)) {
            rs.since_stats = 0;
            uint8_t st[18];
            // Statistics do not consume a sequence number: they carry the next data packet's.
            for (int i = 0; i < 8; ++i) st[i] = static_cast<uint8_t>(rs.seq >> (56 - 8 * i));
            put_be16(st + 8, static_cast<uint16_t>(s.mask | 0x8000));
            for (int i = 0; i < 4; ++i) put_be16(st + 10 + 2 * i, fs.stats_counts[i]);
            send_dgram(s, st, sizeof st, after_stop);
            sc.stats_packets++;
        }
    }

    void flush_held(const snapshot& s, run_state& rs, bool after_stop) {
        if (rs.held_len == 0) return;
        if (cfg.record_packets) {
            std::lock_guard<std::mutex> lk(rec_mu);
            rec_packets.push_back({rs.held_seq, rs.held_entries, rs.held_hash, packet_record::late});
        }
        send_dgram(s, rs.held, rs.held_len, after_stop);
        sc.data_packets++;
        rs.held_len = 0;
    }

    void publish() {
        std::lock_guard<std::mutex> lk(mu);
        counters& c = cnt;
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

    void reset_noise() {
        for (int s = 0; s < SLOTS; ++s)
            for (int c = 0; c < CHANNELS; ++c) noise[s][c] = cfg.faults.seed * 0x100 + s * 32 + c;
    }

    void stream_main() {
        snapshot s;
        uint64_t seen_gen = ~0ull, seen_epoch = 0;
        bool in_run = false;
        run_state rs;
        steady::time_point start{};
        double rate = 0;
        while (!stop_flag) {
            if (gen.load() != seen_gen) {
                std::lock_guard<std::mutex> lk(mu);
                seen_gen = gen.load();
                int old_div = s.divisor;
                build_snapshot(s);
                if (s.epoch != seen_epoch) {
                    // A new run: sequence, counters and inputs start over.
                    seen_epoch = s.epoch;
                    rs = run_state{};  // a packet held back by the last run is never sent
                    in_run = true;
                    start = s.run_start;
                    reset_noise();
                    if (cfg.stream_start != config::after_delay) {
                        // The rack has been running since the write: the first datagram is due now.
                        int unit = s.packet_mode ? PACKET_UNIT : FRAME_UNIT;
                        double first = unit / (BASE_CLOCK_HZ / s.divisor * cfg.speed);
                        start -= std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(first));
                    }
                } else if (in_run && s.divisor != old_div) {
                    // Keep the frames produced so far, continue at the new rate.
                    start = steady::now() - std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(
                                                rs.frame / (BASE_CLOCK_HZ / s.divisor * cfg.speed)));
                }
                rate = BASE_CLOCK_HZ / s.divisor * cfg.speed;
            }
            bool limit = cfg.frames_per_run > 0 && rs.frame >= cfg.frames_per_run;
            bool want = in_run && s.connected && !limit && (s.running || cfg.faults.never_quiet);
            if (!want) {
                // A stopped run never resumes: the next run bit starts a new one. Nor
                // does a later client inherit the stream.
                if (!s.connected || (!s.running && !cfg.faults.never_quiet)) in_run = false;
                if (rs.held_len && s.connected) flush_held(s, rs, !s.running);
                publish();
                std::unique_lock<std::mutex> lk(mu);
                cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return stop_flag || gen.load() != seen_gen; });
                continue;
            }
            steady::time_point now = steady::now();
            if (now < start) {
                std::unique_lock<std::mutex> lk(mu);
                cv.wait_until(lk, start, [&] { return stop_flag || gen.load() != seen_gen; });
                continue;
            }
            int unit = s.packet_mode ? PACKET_UNIT : FRAME_UNIT;
            double due = cfg.fastest ? 1e300 : std::chrono::duration<double>(now - start).count() * rate;
            bool after_stop = !s.running;
            for (int i = 0; i < BATCH_UNITS && !stop_flag; ++i) {
                if (static_cast<double>(rs.frame + unit) > due) break;
                // New settings take effect at the next datagram, as on a real controller.
                if (gen.load() != seen_gen) break;
                if (cfg.frames_per_run > 0 && rs.frame >= cfg.frames_per_run) break;
                if (s.packet_mode)
                    packet(s, rs, after_stop);
                else
                    frame_datagram(s, rs, after_stop);
                if (!rs.first_reported) {
                    rs.first_reported = true;
                    std::lock_guard<std::mutex> lk(mu);
                    first_sent_epoch = s.epoch;
                    cv.notify_all();
                }
            }
            publish();
            if (cfg.fastest) continue;
            auto next = start + std::chrono::duration_cast<steady::duration>(
                                    std::chrono::duration<double>((rs.frame + unit) / rate));
            auto now_after = steady::now();
            if (next <= now_after) continue;  // behind: catch up without sleeping
            auto earliest = now_after + MIN_SLEEP;
            if (next < earliest) next = earliest;
            std::unique_lock<std::mutex> lk(mu);
            cv.wait_until(lk, next, [&] { return stop_flag || gen.load() != seen_gen; });
        }
        publish();
    }
};

server::server() : p_(std::make_unique<impl>()) {}

server::~server() { stop(); }

bool server::start(const config& cfg_in, std::string* error) {
    auto fail = [&](const std::string& msg) {
        if (error) *error = msg;
        return false;
    };
    if (p_->ctrl_thread.joinable() || p_->stream_thread.joinable()) return fail("rack_sim: already started");
    p_ = std::make_unique<impl>();
    impl& d = *p_;
    d.cfg = cfg_in;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(PORT);
    if (inet_pton(AF_INET, d.cfg.address.c_str(), &addr.sin_addr) != 1)
        return fail("rack_sim: not an IPv4 address: '" + d.cfg.address + "'");
    if (d.cfg.hw < 1) return fail("rack_sim: hardware version must be 1 or more");
    if (d.cfg.speed <= 0) return fail("rack_sim: speed must be positive");

    d.ident = d.cfg.ident.empty() ? "DI_VIDI_v" + std::to_string(d.cfg.hw) + ".0 rack_sim" : d.cfg.ident;
    for (int s = 0; s < SLOTS; ++s) {
        slot_spec slot_cfg = d.cfg.slots[s];
        d.occupied[s] = slot_cfg.type != 0 || slot_cfg.ident_type >= 0;
        d.kind[s] = find_module_kind(slot_cfg.type, slot_cfg.revision);
        if (d.occupied[s]) d.memory[s] = factory_image(slot_cfg, s);
        slot_cfg.empty_calibration = false;
        if (d.kind[s]) {
            d.conv_image[s] = factory_image(slot_cfg, s);
            power_on_scan_list(*d.kind[s], d.default_scan[s]);
        }
        if (!slot_cfg.custom_signals) fill_default_signals(slot_cfg, s);
        for (int c = 0; c < CHANNELS; ++c) d.signals[s][c] = slot_cfg.signals[c];
    }
    d.fault_seen.assign(d.cfg.faults.ctrl.size(), 0);
    d.fault_applied.assign(d.cfg.faults.ctrl.size(), 0);
    d.rng = d.cfg.faults.seed;
    d.reset_noise();
    if (d.cfg.record_entries_limit > 0) d.rec_entries.reserve(d.cfg.record_entries_limit);

    std::string where = d.cfg.address + ":" + std::to_string(PORT);
    d.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d.listen_fd < 0) return fail("rack_sim: socket: " + std::string(std::strerror(errno)));
    int one = 1;
    setsockopt(d.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(d.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(d.listen_fd, 4) != 0) {
        std::string msg = "rack_sim: cannot listen on " + where + ": " + std::strerror(errno);
        close(d.listen_fd);
        d.listen_fd = -1;
        return fail(msg);
    }
    d.udp_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in src = addr;
    src.sin_port = 0;
    if (d.udp_fd < 0 || bind(d.udp_fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
        std::string msg = "rack_sim: cannot open the stream socket on " + d.cfg.address + ": " + std::strerror(errno);
        if (d.udp_fd >= 0) close(d.udp_fd);
        close(d.listen_fd);
        d.udp_fd = d.listen_fd = -1;
        return fail(msg);
    }
    int sndbuf = 4 << 20;
    setsockopt(d.udp_fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);

    d.started = steady::now();
    d.alive = true;
    d.ctrl_thread = std::thread([&d] { d.ctrl_main(); });
    d.stream_thread = std::thread([&d] { d.stream_main(); });
    return true;
}

void server::stop() {
    impl& d = *p_;
    d.stop_flag = true;
    {
        std::lock_guard<std::mutex> lk(d.mu);
        d.cv.notify_all();
    }
    if (d.ctrl_thread.joinable()) d.ctrl_thread.join();
    if (d.stream_thread.joinable()) d.stream_thread.join();
    if (d.listen_fd >= 0) close(d.listen_fd);
    if (d.udp_fd >= 0) close(d.udp_fd);
    d.listen_fd = d.udp_fd = -1;
    d.alive = false;
}

bool server::running() const { return p_->alive && !p_->stop_flag; }

counters server::get_counters() const {
    std::lock_guard<std::mutex> lk(p_->mu);
    return p_->cnt;
}

std::vector<request_record> server::requests() const {
    std::lock_guard<std::mutex> lk(p_->mu);
    return p_->reqs;
}

std::vector<uint32_t> server::recorded_entries() const {
    std::lock_guard<std::mutex> lk(p_->rec_mu);
    return p_->rec_entries;
}

std::vector<packet_record> server::recorded_packets() const {
    std::lock_guard<std::mutex> lk(p_->rec_mu);
    return p_->rec_packets;
}

std::vector<uint8_t> server::module_memory(int slot) const {
    if (slot < 0 || slot >= SLOTS) return {};
    std::lock_guard<std::mutex> lk(p_->mu);
    return p_->memory[slot];
}

std::vector<uint8_t> server::factory_memory(int slot) const {
    if (slot < 0 || slot >= SLOTS) return {};
    return p_->conv_image[slot];
}

}  // namespace rack_sim
