// Statistics records compared and printed field by field in test failures.
#pragma once

#include <cstring>
#include <ostream>

#include "rack.h"

inline bool operator==(const rack_stats& a, const rack_stats& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline std::ostream& operator<<(std::ostream& os, const rack_stats& s) {
    return os << "{packets " << s.packets << ", lost " << s.lost << ", reordered " << s.reordered << ", long "
              << s.long_frames << ", markers " << s.multiple_markers << ", lost_words " << s.lost_words
              << ", excessive " << s.excessive_words << ", foreign " << s.foreign << ", rejected " << s.rejected << "}";
}
