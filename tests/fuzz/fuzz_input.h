// Reading a fuzz input front to back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.h"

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
        uint8_t b[2];
        fill(b, sizeof b);
        return byte_order::get_le16(b);
    }
    uint32_t u32() {
        uint8_t b[4];
        fill(b, sizeof b);
        return byte_order::get_le32(b);
    }
    uint64_t u64() {
        uint8_t b[8];
        fill(b, sizeof b);
        return byte_order::get_le64(b);
    }
    void fill(uint8_t* b, size_t n) {
        for (size_t i = 0; i < n; ++i) b[i] = u8();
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
