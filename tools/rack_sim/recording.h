// What the stream sent, kept for tests: the ring entries a client should end up with,
// and one record per data datagram.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "rack_sim.h"

namespace rack_sim {

class recorder {
public:
    recorder(size_t entries_limit, bool packets, const std::string& file = "");
    ~recorder();
    recorder(const recorder&) = delete;
    recorder& operator=(const recorder&) = delete;
    bool active() const { return entries_limit_ > 0 || packets_ || file_; }
    bool file_open() const { return file_ != nullptr; }
    // A new run begins: its sequence starts again (the file marks it).
    void new_run(uint64_t run);
    // What the file holds so far reaches the disk.
    void flush();
    // One datagram's expected entries; into_ring: a client keeps them.
    void record(uint64_t seq, const uint32_t* ents, uint32_t n, packet_record::fault_t fault, bool into_ring);
    // A packet held back and sent late, recorded when it leaves: a client drops it.
    void record_late(uint64_t seq, uint32_t entries, uint64_t hash);

    std::vector<uint32_t> entries() const;
    std::vector<packet_record> packets() const;

private:
    void write(uint64_t seq, uint32_t entries, uint8_t kind, uint64_t hash);

    const size_t entries_limit_;
    const bool packets_;
    std::FILE* file_ = nullptr;
    mutable std::mutex mu_;
    std::vector<uint32_t> entries_;
    std::vector<packet_record> records_;
};

}  // namespace rack_sim
