#include "recording.h"

#include "byte_order.h"
#include "entry_hash.h"

namespace rack_sim {

namespace {
constexpr uint8_t RUN_START = 255;  // file record: a run begins, its sequence starts again
}

recorder::recorder(size_t entries_limit, bool packets, const std::string& file)
    : entries_limit_(entries_limit), packets_(packets) {
    if (entries_limit_ > 0) entries_.reserve(entries_limit_);
    if (!file.empty()) file_ = std::fopen(file.c_str(), "wb");
}

recorder::~recorder() {
    if (file_) std::fclose(file_);
}

// u64 sequence, u32 entries, u8 kind, 3 zero bytes, u64 hash; little-endian.
void recorder::write(uint64_t seq, uint32_t entries, uint8_t kind, uint64_t hash) {
    if (!file_) return;
    uint8_t r[24] = {};
    byte_order::put_le64(r, seq);
    byte_order::put_le32(r + 8, entries);
    r[12] = kind;
    byte_order::put_le64(r + 16, hash);
    std::fwrite(r, sizeof r, 1, file_);
}

void recorder::new_run(uint64_t run) {
    std::lock_guard<std::mutex> lk(mu_);
    write(run, 0, RUN_START, 0);
}

void recorder::flush() {
    std::lock_guard<std::mutex> lk(mu_);
    if (file_) std::fflush(file_);
}

void recorder::record(uint64_t seq, const uint32_t* ents, uint32_t n, packet_record::fault_t fault, bool into_ring) {
    if (!active()) return;
    std::lock_guard<std::mutex> lk(mu_);
    const uint64_t hash = packets_ || file_ ? entry_hash(ents, n) : 0;
    if (packets_) records_.push_back({seq, n, hash, fault});
    write(seq, n, fault, hash);
    if (into_ring)
        for (uint32_t i = 0; i < n && entries_.size() < entries_limit_; ++i) entries_.push_back(ents[i]);
}

void recorder::record_late(uint64_t seq, uint32_t entries, uint64_t hash) {
    std::lock_guard<std::mutex> lk(mu_);
    if (packets_) records_.push_back({seq, entries, hash, packet_record::late});
    write(seq, entries, packet_record::late, hash);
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
