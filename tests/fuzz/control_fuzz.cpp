// The control exchanges against a scripted server: a thread of this process accepts the
// library's TCP connection on a loopback address of its own and answers each request
// it receives with the input's next reply, however odd.
//
// Input: a mode byte. Even: single exchanges, up to 64 steps of an operation and, when
// it makes an exchange, its reply:
//   op % 3 == 0 tcp_read: device byte (0x42 or 0x60 + slot), signed 16-bit length;
//   op % 3 == 1 tcp_write: target byte (controller, module, port report, packet mode),
//                16-bit operand, payload length byte, the payload;
//   op % 3 == 2 ctrl_write_regs: register byte (0..17), word count byte (0..34), the words.
// Odd: the whole rack_init: a flags byte (bit 1: "raw:" address, bit 2: an identity
// callback, whose 16-byte identity follows), up to 4 settings edits made by the
// configuration callback (count, then slot, field, channel, value each), up to 3
// operations after a successful start (count, then kind and 4 operand bytes each:
// an edit and rack_configure_module, or rack_set_clock_divisor), then the replies in the
// order of the requests.
//
// A reply is a kind byte (bits 0-2 its form, bit 3: sent in pieces with pauses between,
// bit 4: a signal to the library's thread before each piece) and its operands:
//   0 proper: data length byte and data (the rest of the asked-for length zeros);
//   1 refused: 32-bit status, made negative;  2 any header: status, length, data as 0;
//   3 raw bytes: length byte and bytes;       4 the server closes the connection;
//   5 data cut short: as 0, then silence;     6 surplus announced and sent: 16-bit
//     surplus, then as 0;                     7 surplus announced, never sent: 16-bit surplus.
// A server that falls silent is taken for gone after a short while and closes.
//
// Checks: every call returns well within the reply deadline; tcp_read never writes
// beyond the caller's buffer (AddressSanitizer) nor returns more than asked; every
// request on the wire is the one the call makes (single exchanges) or a well-formed one
// (rack_init); while every reply so far was a proper one, a refusal, or a read's surplus
// that was sent, each call returns what the reply says, with the data; after the server
// closed, calls fail; a started rack leaves only valid channel settings in place.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "rack_internal.h"

namespace {

using namespace rack_internal;
using fuzz::reader;
using clock_type = std::chrono::steady_clock;

constexpr int PAUSE_US = 300;  // between the pieces of a reply
constexpr int IDLE_MS = 10;    // a server that hears nothing for this long closes
constexpr int MAX_STEPS = 64;
constexpr int MAX_REPLIES = 256;
// No call may come near the reply deadline: the server never stays silent that long.
constexpr auto CALL_LIMIT = std::chrono::milliseconds(CTRL_REPLY_TIMEOUT_MS - 500);

enum form : uint8_t { PROPER, REFUSED, ANY_HEADER, RAW, CLOSE, CUT_SHORT, SURPLUS_SENT, SURPLUS_SILENT };

struct reply {
    form kind = PROPER;
    bool pieces = false;
    bool interrupt = false;
    uint32_t status = 0;
    uint32_t length = 0;
    uint16_t surplus = 0;
    std::vector<uint8_t> bytes;
};

reply read_reply(reader& in) {
    const uint8_t k = in.u8();
    reply r;
    r.kind = form(k & 7);
    r.pieces = k & 8;
    r.interrupt = k & 16;
    auto bytes = [&] {
        size_t got;
        const uint8_t* b = in.take(in.u8(), &got);
        r.bytes.assign(b, b + got);
    };
    switch (r.kind) {
        case PROPER: case CUT_SHORT: case RAW: bytes(); break;
        case REFUSED: r.status = in.u32() | 0x80000000u; break;
        case ANY_HEADER:
            r.status = in.u32();
            r.length = in.u32();
            bytes();
            break;
        case SURPLUS_SENT:
            r.surplus = in.u16();
            bytes();
            break;
        case SURPLUS_SILENT: r.surplus = in.u16(); break;
        case CLOSE: break;
    }
    return r;
}

void append_le32(std::vector<uint8_t>& d, uint32_t v) {
    d.resize(d.size() + 4);
    byte_order::put_le32(d.data() + d.size() - 4, v);
}

// The data of a read reply: the reply's bytes, then zeros, `length` in all.
std::vector<uint8_t> reply_data(const reply& r, uint32_t length) {
    std::vector<uint8_t> d(r.bytes.begin(), r.bytes.begin() + std::min<size_t>(r.bytes.size(), length));
    d.resize(length);
    return d;
}

struct request {
    uint32_t code;
    uint32_t length;
    std::vector<uint8_t> payload;
    bool operator==(const request&) const = default;
};
bool is_write(const request& q) { return q.code & 0x10000; }

void ignore_signal(int) {}

// The listening socket on a loopback address of this process's own (several fuzzing
// processes run side by side).
struct listening {
    int fd = -1;
    std::string address;
    listening() {
        for (int host = 1; host < 255 && fd < 0; ++host) {
            const std::string a = "127.0.8." + std::to_string(host);
            int s = socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(RACK_PORT);
            inet_pton(AF_INET, a.c_str(), &addr.sin_addr);
            if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(s, 8) == 0) {
                // Accepting never blocks: a connection left over from an input before is
                // dropped, not taken for this input's.
                fcntl(s, F_SETFL, O_NONBLOCK);
                fd = s;
                address = a;
            } else {
                close(s);
            }
        }
        FUZZ_CHECK(fd >= 0, "no loopback address 127.0.8.x with a free port %d", RACK_PORT);
    }
};

listening& server_socket() {
    static listening* l = new listening;
    return *l;
}

// The scripted server, one connection per input.
struct server {
    std::vector<reply> replies;
    pthread_t library_thread = pthread_self();
    std::vector<request> received;     // read after join
    std::atomic<int> replies_started{0};  // replies whose sending began
    std::atomic<bool> closed{false};
    int stop_pipe[2] = {-1, -1};
    std::thread thread;

    void start() {
        for (int stale; (stale = accept(server_socket().fd, nullptr, nullptr)) >= 0;) close(stale);
        FUZZ_CHECK(pipe(stop_pipe) == 0, "pipe");
        thread = std::thread([this] { serve(); });
    }
    void finish() {
        (void)!write(stop_pipe[1], "x", 1);
        thread.join();
        close(stop_pipe[0]);
        close(stop_pipe[1]);
    }

    // Waits for the connection or the next request; false on the stop or when idle.
    bool wait(int fd, int timeout_ms) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        return poll(p, 2, timeout_ms) > 0 && !(p[1].revents & POLLIN);
    }

    void send_reply(int fd, const std::vector<uint8_t>& bytes, const reply& r) {
        std::vector<size_t> cuts{0};
        if (r.pieces)
            for (size_t c : {size_t(3), size_t(9), (bytes.size() + 9) / 2})
                if (c > cuts.back() && c < bytes.size()) cuts.push_back(c);
        cuts.push_back(bytes.size());
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            if (i > 0) usleep(PAUSE_US);
            if (r.interrupt) pthread_kill(library_thread, SIGUSR1);
            if (cuts[i + 1] > cuts[i] &&
                send(fd, bytes.data() + cuts[i], cuts[i + 1] - cuts[i], MSG_NOSIGNAL) < ssize_t(cuts[i + 1] - cuts[i]))
                return;
        }
    }

    void serve() {
        const int lfd = server_socket().fd;
        if (!wait(lfd, 5000)) return;
        const int fd = accept(lfd, nullptr, nullptr);
        if (fd < 0) return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval tv{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        size_t next = 0;
        for (;;) {
            if (!wait(fd, next == 0 ? 5000 : IDLE_MS)) break;
            // Acknowledged at once: a client that sends a request in more than one
            // segment then waits no delayed acknowledgement out (Nagle), which would
            // cost tens of milliseconds per exchange.
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            uint8_t hdr[8];
            if (recv(fd, hdr, 8, MSG_WAITALL) != 8) break;
            request q{byte_order::get_le32(hdr), byte_order::get_le32(hdr + 4), {}};
            if (is_write(q)) {
                q.payload.resize(std::min<uint32_t>(q.length, 1 << 20));
                setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
                if (!q.payload.empty() &&
                    recv(fd, q.payload.data(), q.payload.size(), MSG_WAITALL) != ssize_t(q.payload.size()))
                    break;
            }
            received.push_back(q);
            if (next >= replies.size() || replies[next].kind == CLOSE) break;
            const reply& r = replies[next++];
            const uint32_t asked = is_write(q) ? 0 : q.length;
            std::vector<uint8_t> out;
            switch (r.kind) {
                case PROPER:
                case CUT_SHORT: {
                    append_le32(out, 0);
                    append_le32(out, asked);
                    std::vector<uint8_t> d = reply_data(r, asked);
                    if (r.kind == CUT_SHORT) d.resize(std::min<size_t>(r.bytes.size(), asked ? asked - 1 : 0));
                    out.insert(out.end(), d.begin(), d.end());
                    break;
                }
                case REFUSED:
                    append_le32(out, r.status);
                    append_le32(out, 0);
                    break;
                case ANY_HEADER:
                    append_le32(out, r.status);
                    append_le32(out, r.length);
                    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
                    break;
                case RAW: out = r.bytes; break;
                case SURPLUS_SENT:
                case SURPLUS_SILENT: {
                    append_le32(out, 0);
                    append_le32(out, asked + r.surplus);
                    std::vector<uint8_t> d = reply_data(r, asked);
                    out.insert(out.end(), d.begin(), d.end());
                    if (r.kind == SURPLUS_SENT)
                        for (uint32_t i = 0; i < r.surplus; ++i) out.push_back(uint8_t(i * 7 + 1));
                    break;
                }
                case CLOSE: break;
            }
            replies_started.fetch_add(1);
            send_reply(fd, out, r);
        }
        closed = true;
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
};

template <class F>
auto timed(const char* what, F f) {
    const auto t0 = clock_type::now();
    auto r = f();
    const auto spent = clock_type::now() - t0;
    FUZZ_CHECK(spent < CALL_LIMIT, "%s took %lld ms", what,
               (long long)std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
    return r;
}

// ---- single exchanges --------------------------------------------------------------

struct step {
    int op;
    uint32_t address_or_target = 0;
    int length = 0;  // tcp_read, tcp_write
    int reg = 0, words = 0;
    std::vector<uint8_t> payload;
    std::vector<uint16_t> values;
    bool exchange = true;
    request expected;
};

step read_step(reader& in) {
    step s;
    s.op = in.u8() % 3;
    if (s.op == 0) {
        const uint8_t dev = in.u8();
        s.address_or_target = dev & 8 ? CTRL_ADDR : MODULE_ADDR + (dev & 7);
        s.length = int16_t(in.u16());
        s.expected = {s.address_or_target, uint32_t(std::max(s.length, 0)), {}};
    } else if (s.op == 1) {
        const uint8_t kind = in.u8();
        const uint16_t operand = in.u16();
        const uint32_t targets[4] = {CTRL_ADDR, MODULE_ADDR + (operand & 7u), TARGET_UDP_PORT | operand,
                                     TARGET_PACKET_MODE | (operand & 0xFFu)};
        s.address_or_target = targets[kind & 3];
        size_t got;
        const uint8_t* p = in.take((kind & 3) >= 2 ? 0 : in.u8(), &got);
        s.payload.assign(p, p + got);
        s.length = int(got);
        s.expected = {0x10000u | s.address_or_target, uint32_t(got), s.payload};
    } else {
        s.reg = in.u8() % 18;
        s.words = in.u8() % 35;
        for (int i = 0; i < s.words; ++i) s.values.push_back(in.u16());
        s.exchange = s.words <= 32 && s.reg <= 15;
        std::vector<uint8_t> payload{uint8_t(s.reg)};
        for (uint16_t v : s.values) {
            payload.push_back(uint8_t(v >> 8));
            payload.push_back(uint8_t(v));
        }
        s.expected = {0x10000u | CTRL_ADDR, uint32_t(2 * s.words + 1), payload};
    }
    return s;
}

int connect_to(const std::string& address) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(RACK_PORT);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    FUZZ_CHECK(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "connect to %s", address.c_str());
    return fd;
}

void single_exchanges(reader& in) {
    std::vector<step> steps;
    server srv;
    while (!in.empty() && steps.size() < MAX_STEPS) {
        steps.push_back(read_step(in));
        if (steps.back().exchange) srv.replies.push_back(read_reply(in));
    }
    srv.start();
    connection.tcp_fd = connect_to(server_socket().address);

    bool in_step = true;  // every byte the server sent so far was taken by the exchange it answered
    int exchange = 0;
    for (const step& s : steps) {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(std::max(s.length, 0))]);
        int r;
        if (s.op == 0)
            r = timed("tcp_read", [&] { return tcp_read(s.address_or_target, buffer.get(), s.length); });
        else if (s.op == 1)
            r = timed("tcp_write", [&] { return tcp_write(s.address_or_target, s.payload.data(), s.length); });
        else
            r = timed("ctrl_write_regs", [&] { return ctrl_write_regs(s.reg, s.words, s.values.data()); });

        if (!s.exchange) {
            FUZZ_CHECK(r == (s.words > 32 ? 1 : 2), "ctrl_write_regs(%d, %d) gave %d", s.reg, s.words, r);
            continue;
        }
        const int e = exchange++;
        FUZZ_CHECK(r >= -32768 && r <= std::max(s.length, 0), "result %d of an exchange of %d bytes", r, s.length);
        const bool answered = srv.replies_started.load() > e;
        if (in_step && !answered && srv.closed.load()) FUZZ_CHECK(r < 0, "result %d from a server that closed", r);
        if (!in_step || !answered) {
            in_step = false;
            continue;
        }
        const reply& rep = srv.replies[size_t(e)];
        const int ok = s.op == 2 ? 0 : std::max(s.length, 0);
        if (rep.kind == PROPER || (rep.kind == SURPLUS_SENT && s.op == 0)) {
            FUZZ_CHECK(r == ok, "exchange %d: %d for a proper reply, %d expected", e, r, ok);
            if (s.op == 0) {
                const std::vector<uint8_t> want = reply_data(rep, uint32_t(ok));
                FUZZ_CHECK(want.empty() || std::memcmp(buffer.get(), want.data(), want.size()) == 0,
                           "exchange %d: data differs", e);
            }
        } else if (rep.kind == REFUSED) {
            const int refusal = int32_t(rep.status) >> 16;
            FUZZ_CHECK(r == refusal, "exchange %d: %d for status 0x%08x, %d expected", e, r, rep.status, refusal);
        } else {
            in_step = false;
        }
        if (rep.kind == SURPLUS_SENT && s.op != 0) in_step = false;
    }
    shutdown(connection.tcp_fd, SHUT_RDWR);
    close(connection.tcp_fd);
    connection.tcp_fd = -1;
    srv.finish();

    // The requests on the wire are the calls' own, in order.
    std::vector<request> expected;
    for (const step& s : steps)
        if (s.exchange) expected.push_back(s.expected);
    FUZZ_CHECK(srv.received.size() <= expected.size(), "%zu requests for %zu exchanges", srv.received.size(),
               expected.size());
    for (size_t i = 0; i < srv.received.size(); ++i)
        FUZZ_CHECK(srv.received[i] == expected[i], "request %zu is {0x%x, %u}, {0x%x, %u} expected", i,
                   srv.received[i].code, srv.received[i].length, expected[i].code, expected[i].length);
}

// ---- the whole initialisation ---------------------------------------------------------

module_ident identity;
struct edit {
    uint8_t slot, field, channel, value;
};
std::vector<edit> edits;

void apply(const edit& e) {
    rack_module& m = rack_modules[e.slot % RACK_SLOTS];
    rack_channel& c = m.channels[e.channel % 32];
    switch (e.field % 4) {
        case 0: m.n_channels = int8_t(e.value); break;
        case 1: c.range = int8_t(e.value); break;
        case 2: c.param = e.value; break;
        case 3: c.app_flags = e.value; break;
    }
}

edit read_edit(reader& in) {
    edit e;
    e.slot = in.u8();
    e.field = in.u8();
    e.channel = in.u8();
    e.value = in.u8();
    return e;
}

// What the library leaves in place after a start or a configuration: a channel count
// the rack scans, and ranges of the module's own in the active channels and in the
// entries their scan-list words take their settings from.
void check_settings(const char* after) {
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const rack_module& m = rack_modules[s];
        if (m.type == 0) continue;
        const int n = m.n_channels;
        FUZZ_CHECK(n >= 1 && n <= m.max_channels && (n & (n - 1)) == 0, "%s: slot %d has %d channels of %d", after,
                   s, n, int(m.max_channels));
        for (int k = 0; k < n; ++k)
            for (int c : {k, scan_entry(m, k)})
                FUZZ_CHECK(c >= 0 && c < 32 && m.channels[c].range >= 0 && m.channels[c].range < m.n_ranges,
                           "%s: slot %d channel %d range %d of %d", after, s, c, int(m.channels[c].range),
                           int(m.n_ranges));
    }
}

// Requests the initialisation may make.
void check_well_formed(const request& q) {
    const uint32_t code = q.code;
    if (!is_write(q)) {
        FUZZ_CHECK(code == CTRL_ADDR || (code >= MODULE_ADDR && code < MODULE_ADDR + RACK_SLOTS),
                   "read of device 0x%x", code);
        FUZZ_CHECK(q.length > 0 && q.length <= 4096, "read of %u bytes", q.length);
        return;
    }
    const uint32_t target = code & ~0x10000u;
    if (target == CTRL_ADDR) {
        FUZZ_CHECK(!q.payload.empty() && q.payload[0] < 16, "controller write with a first byte of %d",
                   q.payload.empty() ? -1 : q.payload[0]);
        const size_t want = q.payload[0] < 8 ? 65 : q.payload.size();
        FUZZ_CHECK(q.payload.size() == want && q.payload.size() % 2 == 1 && q.payload.size() <= 65,
                   "controller write of %zu bytes", q.payload.size());
    } else if ((target & ~0xFFFFu) == TARGET_UDP_PORT || (target & ~0xFFu) == TARGET_PACKET_MODE) {
        FUZZ_CHECK(q.length == 0, "command 0x%x with %u payload bytes", code, q.length);
    } else {
        FUZZ_CHECK(target >= MODULE_ADDR && target < MODULE_ADDR + RACK_SLOTS, "write to target 0x%x", target);
    }
}

void whole_init(reader& in) {
    const uint8_t flags = in.u8();
    const bool raw = flags & 2;
    if (flags & 4) {
        for (size_t i = 0; i < sizeof identity; ++i) reinterpret_cast<uint8_t*>(&identity)[i] = in.u8();
        rack_set_ident_callback([](int) { return static_cast<const module_ident*>(&identity); });
    } else {
        rack_set_ident_callback(nullptr);
    }
    edits.clear();
    for (int n = in.u8() % 5; n > 0; --n) edits.push_back(read_edit(in));
    rack_set_config_callback([] {
        for (const edit& e : edits) apply(e);
    });
    struct after_op {
        uint8_t kind;
        edit e;
    };
    std::vector<after_op> after;
    for (int n = in.u8() % 4; n > 0; --n) {
        const uint8_t kind = in.u8();
        after.push_back({kind, read_edit(in)});
    }
    server srv;
    while (!in.empty() && srv.replies.size() < MAX_REPLIES) srv.replies.push_back(read_reply(in));
    srv.start();

    const std::string address = (raw ? "raw:" : "") + server_socket().address;
    sample_clock.running = 0;  // a rack left running would cost a wait for the stream to go quiet
    ring_entry* ring = timed("rack_init", [&] { return rack_init(1 << 20, address.c_str()); });
    FUZZ_CHECK(strnlen(rack_error, sizeof rack_error) < sizeof rack_error, "message not terminated");
    if (ring) {
        check_settings("rack_init");
        for (const after_op& op : after) {
            if (op.kind & 1) {
                const int divisor = op.e.slot | op.e.value << 8;
                timed("rack_set_clock_divisor", [&] { return rack_set_clock_divisor(divisor); });
            } else {
                apply(op.e);
                timed("rack_configure_module", [&] { return rack_configure_module(op.e.slot % RACK_SLOTS); });
                check_settings("rack_configure_module");
            }
        }
    }
    timed("rack_close", [] {
        rack_close();
        return 0;
    });
    srv.finish();
    rack_set_config_callback(nullptr);
    rack_set_ident_callback(nullptr);
    for (const request& q : srv.received) check_well_formed(q);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Without SA_RESTART: a signal interrupts a receive as a user's signal would.
    struct sigaction sa {};
    sa.sa_handler = ignore_signal;
    sigaction(SIGUSR1, &sa, nullptr);
    server_socket();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return -1;
    reader in{data, size};
    if (in.u8() & 1)
        whole_init(in);
    else
        single_exchanges(in);
    return 0;
}
