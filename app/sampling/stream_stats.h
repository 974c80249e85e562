// The "-d" line of stream statistics, logged when a count other than packets changed.
#pragma once

#include "rack.h"

namespace app {

struct stream_stats_state {
    rack_stats stats_prev = {};
};
const stream_stats_state& stream_stats();
// A new acquisition: its counts are compared from 0.
void reset_stream_stats();
void log_stream_stats();

}  // namespace app
