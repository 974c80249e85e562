// Reading a fuzz input front to back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The input read front to back; reads past its end give zeros.
struct reader {
    const uint8_t* p;
    size_t left;
    bool empty() const { return left == 0; }
    uint8_t u8() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
    uint16_t u16() {
        const uint16_t low = u8();
        return uint16_t(low | u8() << 8);
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | uint32_t(u16()) << 16;
    }
    uint64_t u64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(u8()) << (8 * i);
        return v;
    }
    // Up to n bytes, fewer when the input ends.
    const uint8_t* take(size_t n, size_t* got) {
        *got = n < left ? n : left;
        const uint8_t* at = p;
        p += *got;
        left -= *got;
        return at;
    }
};

}  // namespace fuzz
