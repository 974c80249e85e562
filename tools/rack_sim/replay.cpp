// Replay, for headroom benchmarks: computing packets costs more than receiving them, so
// the run's first packets are computed once and then sent again with fresh sequence
// numbers, letting the sender outrun any receiver.
#include <cstring>

#include "byte_order.h"
#include "stream.h"

namespace rack_sim {

bool replaying(const config& cfg, const run_state& rs) { return cfg.replay && rs.seq >= REPLAY_PACKETS; }

void keep_for_replay(run_state& rs, uint64_t seq, const uint8_t* buf, size_t len, uint32_t samples) {
    std::memcpy(rs.replay[seq], buf, len);
    rs.replay_samples[seq] = samples;
}

void replay_packet(stream_out& out, const snapshot& s, run_state& rs, size_t len, bool after_stop) {
    uint64_t seq = rs.seq++;
    uint8_t* buf = rs.replay[seq % REPLAY_PACKETS];
    byte_order::put_be64(buf, seq);
    out.send(s, buf, len, after_stop);
    out.sc.data_packets++;
    out.sc.samples += rs.replay_samples[seq % REPLAY_PACKETS];
    rs.frame += PACKET_UNIT;
    out.sc.frames += PACKET_UNIT;
}

}  // namespace rack_sim
