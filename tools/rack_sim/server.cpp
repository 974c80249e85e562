// The server as a whole: builds the rack, opens its sockets, runs the control and
// stream threads, and answers the in-process API.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "control.h"
#include "rack_sim.h"
#include "rack_state.h"
#include "recording.h"
#include "stream.h"

namespace rack_sim {

rack_build build_rack(const config& cfg, std::vector<uint8_t> memory[SLOTS]) {
    rack_build rack;
    rack.ident = cfg.ident.empty() ? "DI_VIDI_v" + std::to_string(cfg.hw) + ".0 rack_sim" : cfg.ident;
    for (int s = 0; s < SLOTS; ++s) {
        slot_spec slot_cfg = cfg.slots[s];
        rack.occupied[s] = slot_cfg.type != 0 || slot_cfg.ident_type >= 0;
        rack.kind[s] = find_module_kind(slot_cfg.type, slot_cfg.revision);
        if (rack.occupied[s]) memory[s] = factory_image(slot_cfg, s);
        // A module converts with its calibration even when its memory lost it.
        slot_cfg.empty_calibration = false;
        if (rack.kind[s]) {
            rack.factory[s] = factory_image(slot_cfg, s);
            power_on_scan_list(*rack.kind[s], rack.power_on_scan[s]);
        }
        if (!slot_cfg.custom_signals) fill_default_signals(slot_cfg, s);
        for (int c = 0; c < CHANNELS; ++c) rack.signals[s][c] = slot_cfg.signals[c];
    }
    return rack;
}

struct server::impl {
    explicit impl(const config& c) : cfg(c), rec(c.record_entries_limit, c.record_packets, c.record_file) {}

    const config cfg;
    rack_build rack;
    rack_state st;
    recorder rec;
    int listen_fd = -1, udp_fd = -1;
    std::thread ctrl_thread, stream_thread;
};

server::server() : p_(std::make_unique<impl>(config{})) {}

server::~server() { stop(); }

bool server::start(const config& cfg_in, std::string* error) {
    auto fail = [&](const std::string& msg) {
        if (error) *error = msg;
        return false;
    };
    if (p_->ctrl_thread.joinable() || p_->stream_thread.joinable()) return fail("rack_sim: already started");
    p_ = std::make_unique<impl>(cfg_in);
    impl& d = *p_;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(PORT);
    if (inet_pton(AF_INET, d.cfg.address.c_str(), &addr.sin_addr) != 1)
        return fail("rack_sim: not an IPv4 address: '" + d.cfg.address + "'");
    if (d.cfg.hw < 1) return fail("rack_sim: hardware version must be 1 or more");
    if (d.cfg.speed <= 0) return fail("rack_sim: speed must be positive");
    d.rack = build_rack(d.cfg, d.st.memory);
    if (!d.cfg.record_file.empty() && !d.rec.file_open())
        return fail("rack_sim: cannot write " + d.cfg.record_file + ": " + std::strerror(errno));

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
    // Bound to the server's own address: the stream must come from where the client
    // connected to.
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

    d.st.alive = true;
    d.ctrl_thread = std::thread([&d] {
        control_server ctrl(d.cfg, d.rack, d.st, d.listen_fd);
        ctrl.run();
    });
    d.stream_thread = std::thread([&d] { run_stream(d.cfg, d.rack, d.st, d.rec, d.udp_fd); });
    return true;
}

void server::stop() {
    impl& d = *p_;
    d.st.stop_flag = true;
    {
        std::lock_guard<std::mutex> lk(d.st.mu);
        d.st.cv.notify_all();
    }
    if (d.ctrl_thread.joinable()) d.ctrl_thread.join();
    if (d.stream_thread.joinable()) d.stream_thread.join();
    if (d.listen_fd >= 0) close(d.listen_fd);
    if (d.udp_fd >= 0) close(d.udp_fd);
    d.listen_fd = d.udp_fd = -1;
    d.st.alive = false;
}

bool server::running() const { return p_->st.alive && !p_->st.stop_flag; }

counters server::get_counters() const {
    std::lock_guard<std::mutex> lk(p_->st.mu);
    return p_->st.cnt;
}

std::vector<request_record> server::requests() const {
    std::lock_guard<std::mutex> lk(p_->st.mu);
    return p_->st.reqs;
}

std::vector<uint32_t> server::recorded_entries() const { return p_->rec.entries(); }

std::vector<packet_record> server::recorded_packets() const { return p_->rec.packets(); }

std::vector<uint8_t> server::module_memory(int slot) const {
    if (slot < 0 || slot >= SLOTS) return {};
    std::lock_guard<std::mutex> lk(p_->st.mu);
    return p_->st.memory[slot];
}

std::vector<uint8_t> server::factory_memory(int slot) const {
    if (slot < 0 || slot >= SLOTS) return {};
    return p_->rack.factory[slot];
}

}  // namespace rack_sim
