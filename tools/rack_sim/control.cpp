#include "control.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "byte_order.h"

namespace rack_sim {

namespace {

constexpr uint32_t CTRL = 0x42;
constexpr uint32_t MODULE0 = 0x60;
constexpr uint32_t WRITE_BIT = 0x10000;
constexpr size_t MAX_PAYLOAD = 65536;  // larger announced writes cannot be resynchronised: the connection closes
constexpr size_t MAX_READ = 4096;
constexpr size_t MODULE_MEMORY = 4096;
constexpr size_t MAX_REQUEST_LOG = 1 << 16;
constexpr int POLL_MS = 20;

}  // namespace

control_server::control_server(const config& cfg, const rack_build& rack, rack_state& st, int listen_fd)
    : cfg_(cfg), rack_(rack), st_(st), listen_fd_(listen_fd), started_(steady::now()), rules_(cfg.faults.ctrl) {}

bool control_server::expired() const {
    return cfg_.duration > 0 && std::chrono::duration<double>(steady::now() - started_).count() >= cfg_.duration;
}

void control_server::shut_down_self() {
    st_.stop_flag = true;
    st_.alive = false;
    std::lock_guard<std::mutex> lk(st_.mu);
    st_.cv.notify_all();
}

// 1: all bytes, 0: peer closed or error, -1: stopping.
int control_server::recv_full(int fd, uint8_t* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        if (st_.stop_flag) return -1;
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

void control_server::run() {
    while (!st_.stop_flag) {
        if (expired()) {
            shut_down_self();
            break;
        }
        pollfd pfd{listen_fd_, POLLIN, 0};
        if (poll(&pfd, 1, POLL_MS) <= 0) continue;
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        int fd = accept(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &plen);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval tv{2, 0};  // a client that stops reading must not hold the server
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        {
            std::lock_guard<std::mutex> lk(st_.mu);
            st_.client_addr = peer;
            st_.cnt.connections++;
            st_.cnt.client_connected = true;
            st_.cnt.udp_port = PORT;
            st_.cnt.packet_mask = -1;
            st_.changed();
        }
        chunk_slot_ = -1;
        serve(fd);
        close(fd);
        {
            // Nobody is left to receive the stream: the run ends with the connection.
            std::lock_guard<std::mutex> lk(st_.mu);
            st_.cnt.client_connected = false;
            st_.cnt.running = false;
            st_.cnt.reg8[0] &= 0x7FFF;
            st_.changed();
        }
    }
}

void control_server::serve(int fd) {
    uint8_t hdr[8];
    std::vector<uint8_t> payload;
    while (!st_.stop_flag) {
        if (recv_full(fd, hdr, 8) != 1) return;
        uint32_t code = byte_order::get_le32(hdr), length = byte_order::get_le32(hdr + 4);
        bool is_write = (code & WRITE_BIT) != 0;
        payload.clear();
        if (is_write) {
            if (length > MAX_PAYLOAD) {
                uint8_t reply[8];
                byte_order::put_le32(reply, static_cast<uint32_t>(STATUS_BAD_REQUEST));
                byte_order::put_le32(reply + 4, 0);
                send_all(fd, reply, 8);
                std::lock_guard<std::mutex> lk(st_.mu);
                st_.cnt.requests++;
                st_.cnt.refused++;
                return;
            }
            payload.resize(length);
            if (length > 0 && recv_full(fd, payload.data(), length) != 1) return;
        }
        if (!handle(fd, code, length, payload)) return;
    }
}

// Handles one request; false when the connection is to be closed.
bool control_server::handle(int fd, uint32_t code, uint32_t length, const std::vector<uint8_t>& payload) {
    const ctrl_fault* fault = rules_.match(code, length);
    int32_t status = 0;
    std::vector<uint8_t> data;
    bool start_run = false;
    {
        std::lock_guard<std::mutex> lk(st_.mu);
        counters& cnt = st_.cnt;
        cnt.requests++;
        if (st_.reqs.size() < MAX_REQUEST_LOG) st_.reqs.push_back({code, length, payload});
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
        if (!chunk_continues) chunk_slot_ = -1;
    }
    bool early = cfg_.stream_start == config::before_reply;
    if (start_run && early) {
        begin_run(steady::now());
        // Bounded: a stream that cannot start must not cost the client its reply.
        std::unique_lock<std::mutex> lk(st_.mu);
        st_.cv.wait_for(lk, std::chrono::seconds(1),
                        [&] { return st_.stop_flag || st_.first_sent_epoch == st_.run_epoch; });
    }
    bool keep = send_reply(fd, status, data, fault);
    if (start_run && !early) {
        // Delayed: the client finishes its own start handling before the first datagram arrives.
        auto delay = cfg_.stream_start == config::after_delay ? std::chrono::milliseconds(1)
                                                              : std::chrono::milliseconds(0);
        begin_run(steady::now() + delay);
    }
    return keep;
}

void control_server::begin_run(steady::time_point at) {
    std::lock_guard<std::mutex> lk(st_.mu);
    st_.run_epoch++;
    st_.run_start = at;
    st_.cnt.runs++;
    st_.changed();
}

int32_t control_server::answer_read(uint32_t addr, uint32_t length, std::vector<uint8_t>* data) {
    size_t len = length < MAX_READ ? length : MAX_READ;
    if (addr == CTRL) {
        const std::string& ident = rack_.ident;
        data->assign(len, 0);
        if (len > 0) std::memcpy(data->data(), ident.data(), ident.size() < len ? ident.size() : len);
        return 0;
    }
    if (addr >= MODULE0 && addr < MODULE0 + SLOTS && rack_.occupied[addr - MODULE0]) {
        const std::vector<uint8_t>& m = st_.memory[addr - MODULE0];
        data->assign(m.begin(), m.begin() + static_cast<long>(len < m.size() ? len : m.size()));
        return 0;
    }
    return STATUS_NO_DEVICE;
}

int32_t control_server::apply_write(uint32_t target, const std::vector<uint8_t>& p, bool* start_run,
                                    bool* chunk_continues) {
    counters& cnt = st_.cnt;
    auto word = [&](size_t i) { return byte_order::get_be16(&p[1 + 2 * i]); };
    if (target == CTRL) {
        if (p.empty()) return STATUS_BAD_REQUEST;
        int sel = p[0];
        if (sel < SLOTS) {
            if (p.size() != 65) return STATUS_BAD_REQUEST;
            for (int i = 0; i < 32; ++i) cnt.scan_list[sel][i] = word(static_cast<size_t>(i));
            cnt.scan_list_written[sel] = true;
            cnt.scan_lists[sel]++;
            st_.changed();
            return 0;
        }
        if (sel > 15 || p.size() < 3 || p.size() > 65 || p.size() % 2 == 0) return STATUS_BAD_REQUEST;
        size_t words = (p.size() - 1) / 2;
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
        st_.changed();
        return 0;
    }
    if (target >= MODULE0 && target < MODULE0 + SLOTS) {
        int s = static_cast<int>(target - MODULE0);
        if (!rack_.occupied[s]) return STATUS_NO_DEVICE;
        if (p.empty()) return STATUS_BAD_REQUEST;
        size_t at = chunk_slot_ == s ? chunk_next_ : 0;
        if (at + p.size() > MODULE_MEMORY) return STATUS_BAD_REQUEST;
        std::vector<uint8_t>& m = st_.memory[s];
        if (m.size() < at + p.size()) m.resize(at + p.size(), 0xFF);
        std::memcpy(m.data() + at, p.data(), p.size());
        cnt.calib_chunks[s]++;
        chunk_slot_ = s;
        chunk_next_ = at + p.size();
        *chunk_continues = true;
        return 0;
    }
    if ((target & 0xFFFF0000u) == 0x20000u) {
        uint32_t port = target & 0xFFFF;
        if (port == 0 || !p.empty()) return STATUS_BAD_REQUEST;
        cnt.udp_port = static_cast<int>(port);
        cnt.port_reports++;
        st_.changed();
        return 0;
    }
    if ((target & 0xFFFF0000u) == 0x40000u) {
        uint32_t mask = target & 0xFFFF;
        if (mask > 0xFF || !p.empty()) return STATUS_BAD_REQUEST;
        if (cfg_.hw < 3) return STATUS_UNSUPPORTED;
        cnt.packet_mask = static_cast<int>(mask);
        cnt.packet_mode_writes++;
        st_.changed();
        return 0;
    }
    return STATUS_NO_DEVICE;
}

}  // namespace rack_sim
