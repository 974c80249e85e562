// Every failure of connection and initialisation, and a server that misbehaves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include "case_name.h"
#include "sim_fixture.h"

using namespace rack_internal;

namespace {

using rack_sim::ctrl_fault;

constexpr uint32_t WRITE_CTRL = 0x10042;

ctrl_fault fault(uint32_t code, uint32_t length, ctrl_fault::kind_t kind, int32_t status = rack_sim::STATUS_NO_DEVICE) {
    ctrl_fault f;
    f.code = code;
    f.length = length;
    f.kind = kind;
    f.status = status;
    return f;
}

struct init_failures : sim_fixture {
    void SetUp() override {
        cfg.hw = 3;
        cfg.slots[2] = module_spec(16);
        cfg.slots[5] = module_spec(85, 1);
    }
};

TEST_F(init_failures, ring_size_checks) {
    struct row {
        int entries;
        const char* text;
    };
    const row rows[] = {
        {0, "Number of samples is too small (1 MS minimum)"},
        {524288, "Number of samples is too small (1 MS minimum)"},
        {1000000, "Number of samples is not power of 2"},
        {-1, "Number of samples is not power of 2"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(rack_init(r.entries, "127.0.0.1"), nullptr);
        EXPECT_STREQ(rack_error, r.text) << r.entries;
    }
}

TEST_F(init_failures, second_init_is_refused_and_changes_nothing) {
    start_sim("127.0.0.10");
    ASSERT_NE(init("127.0.0.10"), nullptr) << rack_error;
    EXPECT_EQ(rack_init(RING_ENTRIES, "127.0.0.10"), nullptr);
    EXPECT_STREQ(rack_error, "Already initialized");
    EXPECT_EQ(rack_modules[2].type, 16);
    EXPECT_EQ(rack_start(), 0);  // still initialised
}

TEST_F(init_failures, address_that_is_not_ipv4) {
    for (const char* text : {"300.1.1.1", "localhost", "", "1.2.3"}) {
        EXPECT_EQ(rack_init(RING_ENTRIES, text), nullptr);
        EXPECT_STREQ(rack_error, "Cannot connect to server") << text;
        EXPECT_EQ(connection.tcp_fd, -1);
    }
    int hw = 0;
    char ident[IDENT_LEN];
    std::vector<uint32_t> ring(16);
    EXPECT_EQ(server_connect(ring.data(), 16, "1.2.3.256", &hw, ident, IDENT_LEN), -2);
    EXPECT_EQ(connection.tcp_fd, -1);
}

TEST_F(init_failures, nobody_listening) {
    EXPECT_EQ(rack_init(RING_ENTRIES, "127.0.0.11"), nullptr);
    EXPECT_STREQ(rack_error, "Connect to server: Connection refused");
}

TEST_F(init_failures, rack_not_found_when_identification_is_refused) {
    cfg.faults.ctrl = {fault(0x42, 64, ctrl_fault::refuse, int32_t(0xFFFE0000))};
    start_sim("127.0.0.12");
    int hw = 0;
    char ident[IDENT_LEN];
    std::vector<uint32_t> ring(16);
    EXPECT_EQ(server_connect(ring.data(), 16, "127.0.0.12", &hw, ident, IDENT_LEN), -2);
    EXPECT_STREQ(rack_error, "Rack not found");
    server_disconnect();
    EXPECT_EQ(init("127.0.0.12"), nullptr);
    EXPECT_STREQ(rack_error, "Rack not found");
}

TEST_F(init_failures, table) {
    struct row {
        const char* name;
        int hw;
        std::vector<ctrl_fault> faults;
        bool empty_rack;
        const char* text;  // exact, or the appended tail after the listing when it starts with '\n'
        bool left_open;    // the connection stays for rack_close to release
    };
    const row rows[] = {
        {"stop at start-up refused", 3, {fault(WRITE_CTRL, 3, ctrl_fault::refuse)}, false,
         "Rack communication failure", false},
        {"no modules", 2, {}, true, "Device: DI_VIDI_v2.0 rack_sim\nNo modules found", false},
        {"register 8 refused", 3, {fault(WRITE_CTRL, 11, ctrl_fault::refuse)}, false,
         "\nCannot configure rack controller", false},
        {"register 9 refused", 3, {fault(WRITE_CTRL, 17, ctrl_fault::refuse)}, false,
         "\nCannot configure rack controller", false},
        {"packet-stream mode refused", 3, {fault(0x50000 | 0x24, 0, ctrl_fault::refuse)}, false,
         "\nHardware v3+ detected, but server doesn't\nsupport it. Consider upgrade.", false},
        {"scan list refused", 3, {fault(WRITE_CTRL, 65, ctrl_fault::refuse, int32_t(0xFFFD0000))}, false,
         "Slot 2, write error -3", false},
        {"identification silent", 3, {fault(0x42, 64, ctrl_fault::silent)}, false, "Rack not found", true},
        {"identification header cut", 3, {fault(0x42, 64, ctrl_fault::short_header)}, false, "Rack not found", true},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        rack_sim::config c = cfg;
        c.hw = r.hw;
        c.faults.ctrl = r.faults;
        if (r.empty_rack) c.slots = {};
        c.address = "127.0.0." + std::to_string(13 + n++);
        std::string err;
        rack_sim::server s;
        ASSERT_TRUE(s.start(c, &err)) << err;
        sample_clock.running = 1;  // as if a rack was left running: initialisation sends a real stop
        EXPECT_EQ(rack_init(RING_ENTRIES, c.address.c_str()), nullptr);
        std::string text = rack_error;
        if (r.text[0] == '\n') {
            EXPECT_EQ(text.rfind("Device: DI_VIDI_v3.0 rack_sim\n slot 2: tavo16", 0), 0u) << text;
            EXPECT_EQ(text.substr(text.size() - std::strlen(r.text)), r.text);
        } else {
            EXPECT_EQ(text, r.text);
        }
        // Every failure leaves the library uninitialised; a failed connect keeps its
        // sockets for rack_close, every later failure releases the connection itself.
        EXPECT_EQ(rack_start(), -1);
        EXPECT_EQ(connection.tcp_fd != -1, r.left_open);
        rack_close();
        EXPECT_EQ(connection.tcp_fd, -1);
        EXPECT_EQ(connection.udp_fd, -1);
        s.stop();
    }
}

TEST_F(init_failures, service_mode_ignores_a_refused_packet_stream_write) {
    cfg.faults.ctrl = {fault(0x50000, 0, ctrl_fault::refuse)};
    start_sim("127.0.0.21");
    ASSERT_NE(init("raw:127.0.0.21"), nullptr) << rack_error;
}

// ---- the exchanges themselves ----

struct exchanges : sim_fixture {
    std::vector<uint32_t> storage = std::vector<uint32_t>(1 << 20);
    char ident[IDENT_LEN];
    int hw = 0;

    void connect(const std::string& address) {
        start_sim(address);
        ASSERT_EQ(server_connect(storage.data(), int(storage.size()), address.c_str(), &hw, ident, IDENT_LEN), 0)
            << rack_error;
    }
    void TearDown() override {
        server_disconnect();
        sim_fixture::TearDown();
    }
};

TEST_F(exchanges, refusals_pass_the_high_half_of_the_status) {
    cfg.slots[0] = module_spec(12);
    cfg.faults.ctrl = {fault(0x60, 4, ctrl_fault::refuse, int32_t(0xFFFF0000)),
                       fault(0x60, 5, ctrl_fault::refuse, int32_t(0x80000000)),
                       fault(0x10060, 128, ctrl_fault::refuse, int32_t(0xFFF00000))};
    connect("127.0.0.22");
    uint8_t buf[16];
    EXPECT_EQ(tcp_read(0x60, buf, 4), -1);
    EXPECT_EQ(tcp_read(0x60, buf, 5), -32768);
    uint8_t chunk[128] = {};
    EXPECT_EQ(tcp_write(0x60, chunk, 128), -16);
    EXPECT_EQ(tcp_read(0x60, buf, 16), 16);  // the connection stays usable
    EXPECT_EQ(buf[0], 12);
}

TEST_F(exchanges, register_writes_are_framed_big_endian) {
    connect("127.0.0.23");
    uint16_t words[33] = {0x8180};
    EXPECT_EQ(ctrl_write_regs(8, 33, words), 1);
    EXPECT_EQ(ctrl_write_regs(16, 1, words), 2);
    EXPECT_EQ(ctrl_write_regs(8, 1, words), 0);
    auto writes = requests_with(0x10042);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].length, 3u);
    EXPECT_EQ(writes[0].payload, (std::vector<uint8_t>{0x08, 0x81, 0x80}));
}

TEST_F(exchanges, reply_announcing_more_than_asked_stays_in_the_buffer) {
    cfg.slots[0] = module_spec(12, 0, "SERIAL");
    ctrl_fault f = fault(0x60, 8, ctrl_fault::oversize);
    f.extra = 700;
    cfg.faults.ctrl = {f};
    connect("127.0.0.24");
    uint8_t buf[8 + 4];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(tcp_read(0x60, buf, 8), 8);
    EXPECT_EQ(buf[8], 0xEE);  // nothing beyond the asked length
    EXPECT_EQ(std::memcmp(buf + 2, "SERIAL", 6), 0);
    // The surplus was drained: the next exchange reads its own reply.
    uint8_t id[16];
    EXPECT_EQ(tcp_read(0x60, id, 16), 16);
    EXPECT_EQ(id[0], 12);
}

TEST_F(exchanges, reply_announcing_nothing_reads_nothing) {
    connect("127.0.0.25");
    uint8_t buf[4];
    EXPECT_EQ(tcp_read(0x42, buf, 0), 0);
    EXPECT_EQ(tcp_read(0x42, buf, 4), 4);
    EXPECT_EQ(std::memcmp(buf, "DI_V", 4), 0);
}

TEST_F(exchanges, connection_closed_midway_returns_what_arrived_then_fails) {
    cfg.slots[1] = module_spec(85, 1);
    cfg.faults.ctrl = {fault(0x61, 656, ctrl_fault::close_midway)};
    connect("127.0.0.26");
    std::vector<uint8_t> buf(656);
    int got = tcp_read(0x61, buf.data(), 656);
    ASSERT_EQ(got, 328);  // rack_sim sends half the reply before it closes
    std::vector<uint8_t> image = sim.factory_memory(1);
    EXPECT_EQ(std::memcmp(buf.data(), image.data(), 328), 0);
    uint8_t id[16];
    EXPECT_LT(tcp_read(0x61, id, 16), 0);
    EXPECT_LT(tcp_write(0x61, id, 16), 0);  // no SIGPIPE: the test is still alive
}

TEST_F(exchanges, silent_server_times_out_and_later_exchanges_fail_at_once) {
    cfg.slots[0] = module_spec(12);
    cfg.faults.ctrl = {fault(0x60, 16, ctrl_fault::silent)};
    connect("127.0.0.27");
    uint8_t id[16];
    EXPECT_EQ(tcp_read(0x60, id, 16), -2);
    // A late reply must never be taken for the answer to the next request.
    EXPECT_LT(tcp_read(0x42, id, 16), 0);
    uint16_t w = 1;
    EXPECT_LT(ctrl_write_regs(8, 1, &w), 0);
}

TEST_F(exchanges, hardware_version_from_the_identification) {
    struct row {
        const char* ident;
        int hw;
    };
    const row rows[] = {{"DI_VIDI_v3.7 rack", 3}, {"DI_VIDI_v12.", 12}, {"DI_VIDI_v.1", 1},
                        {"rack", 1},                  {"xDI_VIDI_v3.", 1}, {"DI_VIDI_v2", 2}};
    int n = 0;
    for (const row& r : rows) {
        rack_sim::server s;
        rack_sim::config c;
        c.ident = r.ident;
        c.hw = 2;
        c.address = "127.0.0." + std::to_string(30 + n++);
        std::string err;
        ASSERT_TRUE(s.start(c, &err)) << err;
        hw = -5;
        ASSERT_EQ(server_connect(storage.data(), int(storage.size()), c.address.c_str(), &hw, ident, IDENT_LEN), 0);
        EXPECT_EQ(hw, r.hw) << r.ident;
        EXPECT_STREQ(ident, r.ident);
        server_disconnect();
        s.stop();
    }
}

// ---- the control connection gone ----

struct loss_case {
    const char* name;
    const char* address;
    void (*lose)(exchanges& t);  // ends the connection one way
};

class connection_loss : public exchanges, public testing::WithParamInterface<loss_case> {};

// Seen on the socket between exchanges, without waiting and without a request: the
// server gone, a reply that never came (the library closes the connection rather than
// take a late reply for the next one), a server that closed in the middle of a reply.
TEST_P(connection_loss, is_seen_on_the_socket_at_once) {
    EXPECT_EQ(rack_connection_lost(), 1) << "no connection yet";
    cfg.slots[0] = module_spec(12);
    cfg.slots[1] = module_spec(85, 1);
    cfg.faults.ctrl = {fault(0x60, 16, ctrl_fault::silent), fault(0x61, 656, ctrl_fault::close_midway)};
    connect(GetParam().address);
    EXPECT_EQ(rack_connection_lost(), 0);
    uint8_t id[16];
    ASSERT_EQ(tcp_read(0x42, id, 16), 16);
    EXPECT_EQ(rack_connection_lost(), 0) << "an exchange leaves nothing behind";
    EXPECT_EQ(rack_connection_lost(), 0) << "looking changes nothing";

    GetParam().lose(*this);
    bool lost = false;
    for (int i = 0; i < 200 && !lost; ++i) {
        lost = rack_connection_lost() != 0;
        if (!lost) sleep_ms(10);
    }
    EXPECT_TRUE(lost);
    EXPECT_LT(tcp_read(0x42, id, 16), 0) << "and no exchange goes through";
    server_disconnect();
    EXPECT_EQ(rack_connection_lost(), 1) << "after the disconnect";
}

INSTANTIATE_TEST_SUITE_P(
    ways, connection_loss,
    testing::Values(loss_case{"server_stopped", "127.0.0.45", [](exchanges& t) { t.sim.stop(); }},
                    loss_case{"reply_never_came", "127.0.0.46",
                              [](exchanges&) {
                                  uint8_t id[16];
                                  EXPECT_EQ(tcp_read(0x60, id, 16), -2);
                              }},
                    loss_case{"closed_in_a_reply", "127.0.0.47",
                              [](exchanges&) {
                                  std::vector<uint8_t> buf(656);
                                  EXPECT_EQ(tcp_read(0x61, buf.data(), 656), 328);
                              }}),
    case_name());

}  // namespace

// ---- a peer that answers as scripted: trickling, lying about lengths, slow ----

namespace {

// A plain control server on one loopback address: answers the identification and every
// write at once, and hands the one scripted request to `reply`.
struct scripted_peer {
    using reply_fn = void (*)(scripted_peer&, uint32_t length);
    int listen_fd = -1;
    std::atomic<int> fd{-1};
    uint32_t scripted_code;
    reply_fn reply;
    std::atomic<bool> stop{false};
    std::atomic<bool> closed_by_client{false};
    pthread_t client_thread = pthread_self();
    std::thread thread;

    scripted_peer(const char* address, uint32_t code, reply_fn r) : scripted_code(code), reply(r) {
        listen_fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(RACK_PORT);
        inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address;
        EXPECT_EQ(listen(listen_fd, 1), 0);
        thread = std::thread([this] { serve(); });
    }
    ~scripted_peer() {
        stop = true;
        shutdown(listen_fd, SHUT_RDWR);
        int f = fd.load();
        if (f >= 0) shutdown(f, SHUT_RDWR);
        thread.join();
        close(listen_fd);
    }

    // Sends what the script says; false once the client is gone.
    bool put(const void* data, size_t n) { return send(fd, data, n, MSG_NOSIGNAL) == ssize_t(n); }
    bool put_header(int32_t status, uint32_t length) {
        uint8_t h[8];
        std::memcpy(h, &status, 4);
        std::memcpy(h + 4, &length, 4);
        return put(h, 8);
    }
    // Waits, unless the test is over.
    bool pause(int ms) {
        for (int i = 0; i < ms && !stop; ++i) usleep(1000);
        return !stop;
    }

    void serve() {
        int f = accept(listen_fd, nullptr, nullptr);
        if (f < 0) return;
        fd = f;
        if (stop) shutdown(f, SHUT_RDWR);
        uint8_t h[8];
        while (!stop && recv(fd, h, 8, MSG_WAITALL) == 8) {
            uint32_t code, length;
            std::memcpy(&code, h, 4);
            std::memcpy(&length, h + 4, 4);
            std::vector<uint8_t> payload((code & 0x10000) ? length : 0);
            if (!payload.empty() && recv(fd, payload.data(), payload.size(), MSG_WAITALL) != ssize_t(payload.size()))
                break;
            if (code == scripted_code) {
                reply(*this, length);
            } else if (code == 0x42) {
                char ident[64] = "DI_VIDI_v2.0 scripted";
                put_header(0, 64);
                put(ident, 64);
            } else {
                put_header(0, 0);
            }
        }
        closed_by_client = true;
        close(fd);
    }
};

struct scripted_case {
    std::string name;
    const char* address;  // each case its own, so that the cases run in parallel
    scripted_peer::reply_fn reply;
    int asked;
    int result_min, result_max;  // what tcp_read returns
    bool usable_after;           // the next exchange still works
};

void trickle_data(scripted_peer& p, uint32_t length) {
    p.put_header(0, length);
    for (uint32_t i = 0; i < length && p.pause(150); ++i)
        if (!p.put("x", 1)) return;
}

void announce_everything(scripted_peer& p, uint32_t length) {
    p.put_header(0, 0xFFFFFFFF);
    std::vector<uint8_t> data(length, 'y');
    p.put(data.data(), data.size());
    while (p.pause(100) && p.put("z", 1)) {
    }
}

void trickle_header(scripted_peer& p, uint32_t length) {
    uint8_t h[8] = {};
    std::memcpy(h + 4, &length, 4);
    for (int i = 0; i < 8 && p.pause(500); ++i)
        if (!p.put(h + i, 1)) return;
}

void small_surplus_slowly(scripted_peer& p, uint32_t length) {
    p.put_header(0, length + 1000);
    std::vector<uint8_t> data(length + 1000, 'w');
    for (size_t at = 0; at < data.size() && p.pause(20); at += 100)
        p.put(data.data() + at, std::min<size_t>(100, data.size() - at));
}

const scripted_case scripted_cases[] = {
    // A 3 s deadline for the whole reply: about 20 of the 64 bytes arrive in time.
    {"data trickled a byte at a time", "127.0.1.20", trickle_data, 64, 1, 63, false},
    {"four gigabytes announced then trickled", "127.0.1.21", announce_everything, 16, 16, 16, false},
    {"header trickled past the deadline", "127.0.1.22", trickle_header, 16, -2, -2, false},
    {"small surplus drained within the deadline", "127.0.1.23", small_surplus_slowly, 16, 16, 16, true},
};

void PrintTo(const scripted_case& c, std::ostream* os) { *os << c.name; }

struct scripted_exchanges : ::testing::TestWithParam<scripted_case> {
    std::vector<uint32_t> storage = std::vector<uint32_t>(16);
    char ident[IDENT_LEN];
    int hw = 0;
    void TearDown() override { server_disconnect(); }
};

TEST_P(scripted_exchanges, one_deadline_for_the_whole_reply) {
    const scripted_case& c = GetParam();
    scripted_peer peer(c.address, 0x60, c.reply);
    ASSERT_EQ(server_connect(storage.data(), 16, c.address, &hw, ident, IDENT_LEN), 0) << rack_error;
    std::vector<uint8_t> buf(size_t(c.asked) + 8, 0xEE);
    int r = tcp_read(0x60, buf.data(), c.asked);
    EXPECT_GE(r, c.result_min);
    EXPECT_LE(r, c.result_max);
    EXPECT_EQ(buf[size_t(c.asked)], 0xEE);  // nothing beyond the asked length
    uint8_t id[16];
    if (c.usable_after)
        EXPECT_EQ(tcp_read(0x42, id, 16), 16);
    else
        EXPECT_LT(tcp_read(0x42, id, 16), 0);  // the connection is out of step: closed
}

INSTANTIATE_TEST_SUITE_P(replies, scripted_exchanges, ::testing::ValuesIn(scripted_cases), case_name());

std::atomic<int> signals_seen{0};

TEST(scripted_exchange, signal_during_a_reply_is_waited_through) {
    struct sigaction sa {};
    sa.sa_handler = [](int) { ++signals_seen; };
    sa.sa_flags = 0;  // no SA_RESTART: an interrupted receive reports EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    {
        // The reply comes 200 ms late; meanwhile the client is interrupted three times.
        scripted_peer peer("127.0.1.24", 0x60, [](scripted_peer& p, uint32_t length) {
            for (int i = 0; i < 3 && p.pause(50); ++i) pthread_kill(p.client_thread, SIGUSR1);
            p.pause(50);
            p.put_header(0, length);
            std::vector<uint8_t> data(length, 's');
            p.put(data.data(), data.size());
        });
        std::vector<uint32_t> storage(16);
        char ident[IDENT_LEN];
        int hw = 0;
        ASSERT_EQ(server_connect(storage.data(), 16, "127.0.1.24", &hw, ident, IDENT_LEN), 0) << rack_error;
        uint8_t buf[16];
        EXPECT_EQ(tcp_read(0x60, buf, 16), 16);
        EXPECT_EQ(buf[15], 's');
        EXPECT_EQ(signals_seen.load(), 3);
        EXPECT_EQ(tcp_read(0x42, buf, 16), 16);
        server_disconnect();
    }
    sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
