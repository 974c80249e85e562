#include <cstdio>

#include "rack_sim.h"

namespace rack_sim {

namespace {

void line(std::string& out, const char* fmt, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    out += buf;
    out += '\n';
}

unsigned long long ull(uint64_t v) { return v; }

}  // namespace

std::string format_counters(const counters& c) {
    std::string out;
    line(out, "sent: datagrams %llu, data packets %llu, statistics packets %llu, frames %llu, samples %llu",
         ull(c.datagrams), ull(c.data_packets), ull(c.stats_packets), ull(c.frames), ull(c.samples));
    line(out, "      runs %llu, sent after stop %llu, send errors %llu", ull(c.runs), ull(c.sent_after_stop),
         ull(c.send_errors));
    line(out, "packet faults: dropped %llu, reordered %llu, duplicated %llu, cut %llu", ull(c.dropped_packets),
         ull(c.reordered_packets), ull(c.duplicated_packets), ull(c.cut_packets));
    line(out,
         "frame faults: dropped datagrams %llu, counter gaps %llu (%llu frames), short frames %llu (%llu words), "
         "long frames %llu, repeated markers %llu (%llu words, %llu counted)",
         ull(c.dropped_datagrams), ull(c.counter_gaps), ull(c.counter_gap_frames), ull(c.short_frames),
         ull(c.short_frame_words), ull(c.long_frames), ull(c.repeated_marker_runs), ull(c.repeated_marker_words),
         ull(c.repeated_marker_counted));
    line(out, "control faults: refuse %llu, oversize %llu, close midway %llu, short header %llu, silent %llu",
         ull(c.ctrl_faults[0]), ull(c.ctrl_faults[1]), ull(c.ctrl_faults[2]), ull(c.ctrl_faults[3]),
         ull(c.ctrl_faults[4]));
    line(out, "received: connections %llu, requests %llu (reads %llu, writes %llu, refused %llu)",
         ull(c.connections), ull(c.requests), ull(c.reads), ull(c.writes), ull(c.refused));
    line(out, "          register 8 writes %llu, register 9 writes %llu, other registers %llu, port reports %llu, "
              "packet mode writes %llu",
         ull(c.reg8_writes), ull(c.reg9_writes), ull(c.other_reg_writes), ull(c.port_reports),
         ull(c.packet_mode_writes));
    std::string scans, chunks;
    for (int s = 0; s < SLOTS; ++s) {
        scans += ' ';
        scans += std::to_string(c.scan_lists[s]);
        chunks += ' ';
        chunks += std::to_string(c.calib_chunks[s]);
    }
    line(out, "          scan lists per slot:%s; calibration chunks per slot:%s", scans.c_str(), chunks.c_str());
    line(out, "last: register 8 %04x %04x %04x %04x %04x, register 9 %x %x %x %x %x %x %x %x, udp port %d, "
              "packet mask %d, running %d",
         c.reg8[0], c.reg8[1], c.reg8[2], c.reg8[3], c.reg8[4], c.reg9[0], c.reg9[1], c.reg9[2], c.reg9[3],
         c.reg9[4], c.reg9[5], c.reg9[6], c.reg9[7], c.udp_port, c.packet_mask, c.running ? 1 : 0);
    return out;
}

}  // namespace rack_sim
