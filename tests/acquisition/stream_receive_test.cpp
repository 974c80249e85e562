// Stream datagrams are taken from the server's address only, whoever else sends to
// the stream port; what is dropped shows in the statistics at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "stream_fixture.h"

using namespace rack_internal;

namespace {

sockaddr_in loopback(const char* address, uint16_t port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

int bound_socket(const char* address) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(address);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address;
    return fd;
}

struct stream_receive_from : stream_fixture {
    const char* const server = "127.0.11.10";
    int listener_fd = -1;
    sockaddr_in port{};

    void SetUp() override {
        stream_fixture::SetUp();
        stream.shown = rack_stats{};
        connection.server_address = loopback(server).sin_addr.s_addr;
        listener_fd = bound_socket("127.0.11.11");
        socklen_t len = sizeof port;
        getsockname(listener_fd, reinterpret_cast<sockaddr*>(&port), &len);
    }
    void TearDown() override {
        close(listener_fd);
        connection.server_address = 0;
        stream_fixture::TearDown();
    }

    // Sends `bytes` from `from` to the listener's socket and receives it as the listener does.
    int send_and_receive(const char* from, int bytes) {
        int fd = bound_socket(from);
        std::vector<uint8_t> d(size_t(bytes), 0xA5);
        EXPECT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&port), sizeof port), bytes);
        close(fd);
        uint8_t buf[64];
        return stream_receive(listener_fd, buf, sizeof buf);
    }
};

TEST_F(stream_receive_from, another_sender_is_dropped_and_counted_where_the_caller_sees_it) {
    EXPECT_EQ(send_and_receive("127.0.11.12", 20), 0);
    EXPECT_EQ(send_and_receive("127.0.11.13", 20), 0);
    rack_stats shown;
    rack_get_stats(&shown);  // no stream follows that would bring the count along
    EXPECT_EQ(shown.foreign, 2u);
    EXPECT_EQ(shown, stream.live);
}

TEST_F(stream_receive_from, the_server_is_taken) {
    EXPECT_EQ(send_and_receive(server, 20), 20);
    EXPECT_EQ(stream.live.foreign, 0u);
}

uint64_t realtime_ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The packet listener judges sequence jumps by when datagrams arrived: a reader held up
// must not pass the time it read them for that, and without the kernel's stamps the
// time of the read stands in.
TEST_F(stream_receive_from, arrival_is_when_the_datagram_came_not_when_it_was_read) {
    for (bool stamped : {true, false}) {
        SCOPED_TRACE(stamped ? "kernel stamps" : "no stamps");
        int one = stamped ? 1 : 0;
        ASSERT_EQ(setsockopt(listener_fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one), 0);
        // The kernel starts stamping arrivals a moment after the first socket asks.
        usleep(100000);
        int fd = bound_socket(server);
        const uint64_t sent = realtime_ns();
        uint8_t d[20] = {};
        ASSERT_EQ(sendto(fd, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&port), sizeof port), 20);
        close(fd);
        usleep(200000);  // the reader is held up
        const uint64_t read = realtime_ns();
        uint8_t buf[64];
        uint64_t arrival = 0;
        ASSERT_EQ(stream_receive(listener_fd, buf, sizeof buf, &arrival), 20);
        if (stamped) {
            EXPECT_GE(arrival + 1'000'000, sent);
            EXPECT_LT(arrival, read - 100'000'000) << "the time of the read, not of the arrival";
        } else {
            EXPECT_GE(arrival, read);
        }
    }
}

}  // namespace
