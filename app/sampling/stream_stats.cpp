/*
 * Keeps the rack's counters from the last logged line in a file-local record, and logs a new line
 * only when one of the error counters differs from that record. log_stream_stats can be called
 * over and over. Repeated calls with unchanged errors log nothing. reset_stream_stats clears the
 * record, so the next acquisition's first nonzero error count gets logged.
 */
#include "sampling/stream_stats.h"

#include <cinttypes>
#include <cstdio>

#include "core/log.h"

namespace app {

namespace {
stream_stats_state rec;
}

const stream_stats_state& stream_stats() { return rec; }
void reset_stream_stats() { rec = {}; }

void log_stream_stats() {
    rack_stats s;
    rack_get_stats(&s);
    if (s.lost == rec.stats_prev.lost && s.reordered == rec.stats_prev.reordered && s.long_frames == rec.stats_prev.long_frames &&
        s.multiple_markers == rec.stats_prev.multiple_markers && s.lost_words == rec.stats_prev.lost_words &&
        s.excessive_words == rec.stats_prev.excessive_words && s.foreign == rec.stats_prev.foreign &&
        s.rejected == rec.stats_prev.rejected)
        return;
    rec.stats_prev = s;
    char line[256];
    size_t n = 0;
    auto add = [&](const char* fmt, auto... v) {
        // snprintf returns the length it would have written, so after truncation n can pass the
        // buffer size. The check then stops further appends instead of handing snprintf a size
        // that wraps around.
        if (n < sizeof line) n += size_t(std::snprintf(line + n, sizeof line - n, fmt, v...));
    };
    add("%" PRIu64 " packets", s.packets);
    if (s.lost) add(", %u lost", s.lost);
    if (s.reordered) add(", %u reordered", s.reordered);
    // Each SMI count prints its own prefix, so a line with two SMI errors reads ", SMI long frames
    // 2, SMI lost words 5".
    const char* smi = ", SMI ";
    if (s.long_frames) add("%slong frames %u", smi, s.long_frames);
    if (s.multiple_markers) add("%smultiple markers %u", smi, s.multiple_markers);
    if (s.lost_words) add("%slost words %u", smi, s.lost_words);
    if (s.excessive_words) add("%sexcessive words %u", smi, s.excessive_words);
    // Datagrams the library dropped: from another sender, or with a sequence jump that no
    // later packet confirmed.
    if (s.foreign) add(", %u foreign datagrams", s.foreign);
    if (s.rejected) add(", %u rejected", s.rejected);
    log_printf("%s", line);
}

}  // namespace app
