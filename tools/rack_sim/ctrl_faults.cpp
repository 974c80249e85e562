#include "ctrl_faults.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "byte_order.h"

namespace rack_sim {

ctrl_rules::ctrl_rules(const std::vector<ctrl_fault>& rules)
    : rules_(rules), seen_(rules.size(), 0), applied_(rules.size(), 0) {}

const ctrl_fault* ctrl_rules::match(uint32_t code, uint32_t length) {
    const ctrl_fault* hit = nullptr;
    for (size_t i = 0; i < rules_.size(); ++i) {
        const ctrl_fault& f = rules_[i];
        if ((f.code != 0 && f.code != code) || (f.length != 0 && f.length != length)) continue;
        if (++seen_[i] <= f.skip) continue;
        if (hit || (f.count >= 0 && applied_[i] >= f.count)) continue;
        applied_[i]++;
        hit = &f;
    }
    return hit;
}

bool send_all(int fd, const uint8_t* p, size_t len) {
    while (len > 0) {
        ssize_t r = send(fd, p, len, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        len -= static_cast<size_t>(r);
    }
    return true;
}

bool send_reply(int fd, int32_t status, std::vector<uint8_t>& data, const ctrl_fault* fault) {
    ctrl_fault::kind_t kind = fault ? fault->kind : ctrl_fault::refuse;
    if (fault && kind == ctrl_fault::silent) return true;
    if (fault && kind == ctrl_fault::oversize && status >= 0)
        data.resize(data.size() + static_cast<size_t>(fault->extra > 0 ? fault->extra : 0), 0x5A);
    std::vector<uint8_t> out(8 + data.size());
    byte_order::put_le32(out.data(), static_cast<uint32_t>(status));
    byte_order::put_le32(out.data() + 4, static_cast<uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(out.data() + 8, data.data(), data.size());
    if (fault && kind == ctrl_fault::short_header) {
        send_all(fd, out.data(), 4);
        return false;
    }
    if (fault && kind == ctrl_fault::close_midway) {
        // A write has no data to cut: its connection closes before the reply.
        if (!data.empty()) send_all(fd, out.data(), 8 + data.size() / 2);
        return false;
    }
    return send_all(fd, out.data(), out.size());
}

}  // namespace rack_sim
