// The control connection: request/reply exchanges and the connect sequence.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "rack_internal.h"

int rack_parse_ip(const char* text, void* address) {
    in_addr a{};
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return 0;
    if (address) std::memcpy(address, &a, 4);
    return 1;
}

int rack_connection_lost() {
    const int fd = rack_internal::connection.tcp_fd;
    if (fd < 0) return 1;
    // Between exchanges the server sends nothing: a readable socket is one whose peer
    // closed it (end of stream), or one that failed.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return 1;
    char c;
    const ssize_t r = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0) return 1;
    return r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

namespace rack_internal {

connection_state connection;

namespace {

using steady = std::chrono::steady_clock;

// Sends the whole buffer; a signal does not cut a request short.
int send_all(const void* data, int length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    int sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL: a server that went away must give an error, not kill the process.
        ssize_t r = send(connection.tcp_fd, p + sent, size_t(length - sent), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        sent += int(r);
    }
    return sent;
}

int send_header(uint32_t code, uint32_t length) {
    uint8_t hdr[8];
    byte_order::put_le32(hdr, code);
    byte_order::put_le32(hdr + 4, length);
    return send_all(hdr, 8);
}

// A reply that timed out may still arrive later and would then be taken for the
// reply to the next request; shutting the connection keeps the exchanges in step.
void connection_lost() { shutdown(connection.tcp_fd, SHUT_RDWR); }

enum class recv_end { complete, closed, failed };

// Receives exactly `length` bytes unless the peer closes, an error occurs or the
// exchange's deadline passes; `got` counts what arrived. Signals are waited through.
recv_end recv_until(uint8_t* buf, uint32_t length, uint32_t& got, steady::time_point deadline) {
    got = 0;
    while (got < length) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
        if (left <= 0) return recv_end::failed;
        pollfd p{connection.tcp_fd, POLLIN, 0};
        int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno != EINTR) return recv_end::failed;
        if (ready <= 0) continue;
        ssize_t r = recv(connection.tcp_fd, buf + got, length - got, MSG_DONTWAIT);
        if (r == 0) return recv_end::closed;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return recv_end::failed;
        }
        got += uint32_t(r);
    }
    return recv_end::complete;
}

// Receives the 8-byte reply header; false when it did not arrive whole.
bool recv_reply_header(int32_t* status, uint32_t* length, steady::time_point deadline) {
    uint8_t hdr[8];
    uint32_t got;
    recv_end end = recv_until(hdr, sizeof hdr, got, deadline);
    if (end != recv_end::complete) {
        if (end == recv_end::failed || got > 0) connection_lost();
        return false;
    }
    *status = int32_t(byte_order::get_le32(hdr));
    *length = byte_order::get_le32(hdr + 4);
    return true;
}

steady::time_point reply_deadline() { return steady::now() + std::chrono::milliseconds(CTRL_REPLY_TIMEOUT_MS); }

int refused(int32_t status) { return status >> 16; }

}  // namespace

int tcp_read(uint32_t address, void* buffer, int length) {
    if (length < 0) length = 0;
    if (send_header(address, uint32_t(length)) < 0) return -1;
    const steady::time_point deadline = reply_deadline();
    int32_t status;
    uint32_t announced;
    if (!recv_reply_header(&status, &announced, deadline)) return -2;
    if (status < 0) return refused(status);
    if (announced == 0) return 0;

    uint32_t wanted = announced < uint32_t(length) ? announced : uint32_t(length);
    uint32_t got;
    recv_end end = recv_until(static_cast<uint8_t*>(buffer), wanted, got, deadline);
    if (end != recv_end::complete) {
        if (end == recv_end::failed) connection_lost();
        return int(got);
    }
    // Drain what the server announced beyond the request so the next reply starts in
    // step; a surplus beyond any sane reply is not read at all.
    uint32_t surplus = announced - wanted;
    if (surplus > CTRL_SURPLUS_MAX) {
        connection_lost();
        return int(got);
    }
    uint8_t sink[512];
    while (surplus > 0) {
        uint32_t chunk = surplus < sizeof sink ? surplus : uint32_t(sizeof sink), drained;
        if (recv_until(sink, chunk, drained, deadline) != recv_end::complete) {
            connection_lost();
            break;
        }
        surplus -= chunk;
    }
    return int(got);
}

int tcp_write(uint32_t target, const void* payload, int length) {
    int r = send_header(0x10000u | target, uint32_t(length));
    if (r < 0) return r;
    if (length != 0) {
        r = send_all(payload, length);
        if (r < 0) return r;
    }
    int32_t status;
    uint32_t unused;
    if (!recv_reply_header(&status, &unused, reply_deadline())) return -2;
    if (status < 0) return refused(status);
    return length;
}

int ctrl_write_regs(int reg, int words, const uint16_t* values) {
    if (words > 32) return 1;
    if (reg > 15) return 2;
    uint8_t payload[1 + 2 * 32];
    payload[0] = uint8_t(reg);
    for (int i = 0; i < words; ++i) byte_order::put_be16(payload + 1 + 2 * i, values[i]);
    int r = tcp_write(CTRL_ADDR, payload, 2 * words + 1);
    return r > 0 ? 0 : r;
}

namespace {

// Opens the control connection; its send timeout bounds the connect. 0, -3 when there
// is no socket, -1 when the connection fails (message set).
int open_control(const sockaddr_in& server) {
    connection.tcp_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connection.tcp_fd < 0) {
        connection.tcp_fd = -1;
        return -3;
    }
    timeval tv{3, 0};
    if (setsockopt(connection.tcp_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
        connect(connection.tcp_fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        set_error_errno("Connect to server");
        return -1;
    }
    timeval none{0, 0};
    (void)setsockopt(connection.tcp_fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    // A write goes out as header and payload in two sends; without this the payload
    // waits for the server's delayed acknowledgement, some 40 ms per exchange.
    int one = 1;
    (void)setsockopt(connection.tcp_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    bool named = getpeername(connection.tcp_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0;
    connection.server_address = named ? peer.sin_addr.s_addr : server.sin_addr.s_addr;
    return 0;
}

// Reads the controller's identification text and its hardware version: 1 when the
// text names none. 0 or the negative read result (message set).
int read_identity(char* ident, int ident_len, int* hw_version) {
    std::memset(ident, 0, size_t(ident_len));
    int r = tcp_read(CTRL_ADDR, ident, ident_len);
    if (r < 0) {
        set_error("Rack not found");
        return r;
    }
    ident[ident_len - 1] = 0;  // the text ends at its first NUL, bytes not received are zero
    int version = 1;
    if (std::sscanf(ident, "DI_VIDI_v%d.", &version) != 1) version = 1;
    *hw_version = version;
    return 0;
}

}  // namespace

int server_connect(void* ring, int entries, const char* server, int* hw_version, char* ident, int ident_len) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(RACK_PORT);
    if (!rack_parse_ip(server, &addr.sin_addr)) return -2;
    int r = open_control(addr);
    if (r != 0) return r;

    stream.storage = ring;
    stream.mask = uint32_t(entries) - 1;
    stream.listener_stop.store(0);
    {
        std::lock_guard<std::mutex> lock(stream.mutex);
        stream.frame_count = 0;
    }
    r = stream_socket_open();
    if (r != 0) return r;
    r = read_identity(ident, ident_len, hw_version);
    if (r != 0) return r;
    return listener_start(*hw_version >= 3 && !stream.service_mode);
}

void server_disconnect() {
    udp_stop();
    if (connection.tcp_fd != -1) {
        shutdown(connection.tcp_fd, SHUT_RDWR);
        close(connection.tcp_fd);
        connection.tcp_fd = -1;
    }
}

}  // namespace rack_internal
