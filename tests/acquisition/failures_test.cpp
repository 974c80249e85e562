// Every failure of connection and initialisation, and a server that misbehaves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "sim_fixture.h"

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
        EXPECT_EQ(tcp_fd, -1);
    }
    int hw = 0;
    char ident[IDENT_LEN];
    std::vector<uint32_t> ring(16);
    EXPECT_EQ(server_connect(ring.data(), 16, "1.2.3.256", &hw, ident, IDENT_LEN), -2);
    EXPECT_EQ(tcp_fd, -1);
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
        rack_running = 1;  // as if a rack was left running: initialisation sends a real stop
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
        EXPECT_EQ(tcp_fd != -1, r.left_open);
        rack_close();
        EXPECT_EQ(tcp_fd, -1);
        EXPECT_EQ(udp_fd, -1);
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
    EXPECT_GT(got, 0);
    EXPECT_LT(got, 656);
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

}  // namespace
