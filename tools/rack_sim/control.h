// The control server: one client at a time on TCP port 3666, requests answered
// strictly in order, faults applied as the rules say.
#pragma once

#include <cstdint>
#include <vector>

#include "ctrl_faults.h"
#include "rack_state.h"

namespace rack_sim {

class control_server {
public:
    control_server(const config& cfg, const rack_build& rack, rack_state& st, int listen_fd);
    // Serves clients until the server stops or its duration is over.
    void run();

private:
    bool expired() const;
    void shut_down_self();
    int recv_full(int fd, uint8_t* buf, size_t len);
    void serve(int fd);
    bool handle(int fd, uint32_t code, uint32_t length, const std::vector<uint8_t>& payload);
    void begin_run(steady::time_point at);
    int32_t answer_read(uint32_t addr, uint32_t length, std::vector<uint8_t>* data);
    int32_t apply_write(uint32_t target, const std::vector<uint8_t>& p, bool* start_run, bool* chunk_continues);

    const config& cfg_;
    const rack_build& rack_;
    rack_state& st_;
    const int listen_fd_;
    const steady::time_point started_;
    ctrl_rules rules_;
    // Where the next calibration chunk goes: right after the previous one, if that was
    // the request just before and went to the same module.
    int chunk_slot_ = -1;
    size_t chunk_next_ = 0;
};

}  // namespace rack_sim
