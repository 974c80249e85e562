// Stream datagrams are taken from the server's address only, whoever else sends to
// the stream port; what is dropped shows in the statistics at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

}  // namespace
