// The stream socket and the listener thread: opened and started by the connect
// sequence, stopped and closed by the disconnect.
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "rack_internal.h"

namespace rack_internal {

namespace {

// Binds to any local address at the first free port from RACK_PORT on; the port, or 0.
int bind_first_free_port(int fd) {
    for (int port = RACK_PORT; port < RACK_PORT + UDP_PORTS; ++port) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(uint16_t(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) return port;
    }
    return 0;
}

void close_stream_socket() {
    close(connection.udp_fd);
    connection.udp_fd = -1;
}

}  // namespace

int stream_socket_open() {
    connection.udp_fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (connection.udp_fd < 0) {
        connection.udp_fd = -1;
        set_error_errno("udp socket");
        return -1;
    }
    int port = bind_first_free_port(connection.udp_fd);
    if (port == 0) {
        set_error_errno("bind");
        close_stream_socket();
        return -3;
    }
    if (port != RACK_PORT) {
        int r = tcp_write(TARGET_UDP_PORT | uint32_t(port), nullptr, 0);
        if (r < 0) {
            set_error("Failed to change UDP port: %d", r);
            close_stream_socket();
            return r;
        }
    }
    // The listener looks at its stop flag after every receive, at least this often.
    timeval rt{0, 10000};
    if (setsockopt(connection.udp_fd, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt) != 0) {
        set_error_errno("setsockopt recv timeout");
        close_stream_socket();
        return -4;
    }
    int buf = UDP_BUFFER;
    if (setsockopt(connection.udp_fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf) != 0) {
        set_error_errno("setsockopt buf size");
        return -5;
    }
    // At the highest rate 1 MiB lasts some 60 ms; where the system allows it (root),
    // take more so that a scheduling stall of the listener loses nothing.
    int more = UDP_BUFFER_PREFERRED;
    (void)setsockopt(connection.udp_fd, SOL_SOCKET, SO_RCVBUFFORCE, &more, sizeof more);
    return 0;
}

int listener_start(bool packets) {
    // The packet listener judges sequence jumps by when packets arrived, which a reader
    // that was held up must not take for when it read them.
    int one = 1;
    if (packets) (void)setsockopt(connection.udp_fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    int err = pthread_create(&connection.listener_thread, nullptr, packets ? udp_listener_v3 : udp_listener, nullptr);
    if (err != 0) {
        set_error("%s: %s", "Cannot start udp_listener", strerror(err));
        udp_stop();
        return -4;
    }
    connection.listener_running = true;
    return 0;
}

void udp_stop() {
    stream.listener_stop.store(1);
    // shutdown wakes a listener blocked in recv; the descriptor is closed only after
    // the join so that its number cannot be reused under the listener's feet.
    if (connection.udp_fd != -1) shutdown(connection.udp_fd, SHUT_RDWR);
    if (connection.listener_running) {
        pthread_join(connection.listener_thread, nullptr);
        connection.listener_running = false;
    }
    if (connection.udp_fd != -1) close_stream_socket();
}

}  // namespace rack_internal
