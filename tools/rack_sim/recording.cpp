#include "recording.h"

#include "entry_hash.h"

namespace rack_sim {

recorder::recorder(size_t entries_limit, bool packets) : entries_limit_(entries_limit), packets_(packets) {
    if (entries_limit_ > 0) entries_.reserve(entries_limit_);
}

void recorder::record(uint64_t seq, const uint32_t* ents, uint32_t n, packet_record::fault_t fault, bool into_ring) {
    if (!active()) return;
    std::lock_guard<std::mutex> lk(mu_);
    if (packets_) records_.push_back({seq, n, entry_hash(ents, n), fault});
    if (into_ring)
        for (uint32_t i = 0; i < n && entries_.size() < entries_limit_; ++i) entries_.push_back(ents[i]);
}

void recorder::record_late(uint64_t seq, uint32_t entries, uint64_t hash) {
    if (!packets_) return;
    std::lock_guard<std::mutex> lk(mu_);
    records_.push_back({seq, entries, hash, packet_record::late});
}

std::vector<uint32_t> recorder::entries() const {
    std::lock_guard<std::mutex> lk(mu_);
    return entries_;
}

std::vector<packet_record> recorder::packets() const {
    std::lock_guard<std::mutex> lk(mu_);
    return records_;
}

}  // namespace rack_sim
