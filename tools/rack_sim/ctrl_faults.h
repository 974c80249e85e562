// Faults of the control server: which request meets which rule, and what the rule
// does to the reply.
#pragma once

#include <cstdint>
#include <vector>

#include "rack_sim.h"

namespace rack_sim {

class ctrl_rules {
public:
    explicit ctrl_rules(const std::vector<ctrl_fault>& rules);
    // The rule this request meets, or null. Every matching rule counts the request
    // towards its skip; the first one still due applies.
    const ctrl_fault* match(uint32_t code, uint32_t length);

private:
    std::vector<ctrl_fault> rules_;
    std::vector<int> seen_, applied_;
};

// Sends the reply {status, data} as the rule shapes it (null: intact); false when the
// connection is to be closed.
bool send_reply(int fd, int32_t status, std::vector<uint8_t>& data, const ctrl_fault* fault);

// All of p, retrying interrupted sends; false when the connection failed.
bool send_all(int fd, const uint8_t* p, size_t len);

}  // namespace rack_sim
