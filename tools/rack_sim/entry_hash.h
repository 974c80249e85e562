// 64-bit FNV-1a over ring entries, each taken as its 4 little-endian bytes, so a
// test can hash what it found in the ring the way the simulator hashed what it sent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rack_sim {

constexpr uint64_t ENTRY_HASH_INIT = 0xcbf29ce484222325ull;

inline uint64_t entry_hash_step(uint64_t h, uint32_t entry) {
    for (int i = 0; i < 4; ++i) {
        h ^= (entry >> (8 * i)) & 0xFF;
        h *= 0x100000001b3ull;
    }
    return h;
}

inline uint64_t entry_hash(const uint32_t* entries, size_t n) {
    uint64_t h = ENTRY_HASH_INIT;
    for (size_t i = 0; i < n; ++i) h = entry_hash_step(h, entries[i]);
    return h;
}

}  // namespace rack_sim
