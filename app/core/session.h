// What lasts for the whole process, across the restarts of the GUI: the command line's
// options, the server address, and how the last connection went. Written only by
// session.cpp; everyone else reads it through session().
#pragma once

namespace app {

// The address text: at most 15 characters, behind an optional "raw:" (service mode).
constexpr int SERVER_IP_CHARS = 15;
constexpr const char* DEFAULT_SERVER_IP = "127.0.0.1";

// A server text taken apart once: "raw:" asks for service mode.
struct server_text {
    bool raw = false;
    const char* address = nullptr;  // the text behind the prefix
};
server_text split_server_text(const char* text);
// The server text's address as 4 bytes; false when it is no dotted IPv4 address.
bool parse_server_address(const char* text, unsigned char address[4]);

struct session_state {
    int debug_enabled = 0;
    int table_digits = 0;  // 0: automatic, else -p N
    int restart_requested = 0;
    char server_ip[4 + SERVER_IP_CHARS + 1] = "127.0.0.1";
    int not_connected = 0;
    // 1 once a start, stop, autobalance or divisor change failed in this run (a server
    // that went away, most often): Apply in the settings dialog then connects again,
    // also to the same address.
    int rack_failed = 0;
    // 1 once this run found its control connection closed and said so; a failure as
    // rack_failed is.
    int server_lost = 0;
    // 1 when this run's ring holds the 16-bit words of service mode: the address this run
    // passed to rack_init began with "raw:" and a ring came back. The address text itself
    // may change (settings dialog) before the run ends.
    int raw_ring = 0;
};
const session_state& session();
// Tests only: the record itself, to set up a case or reset it (= {}).
session_state& session_for_tests();

void set_command_line_options(int debug, int digits);
// server_ip := text: an optional "raw:", then at most 15 characters of address, cut
// before a character rather than inside one.
void set_server_ip(const char* text);
// The server text of this session asks for service mode.
bool service_mode_requested();
void request_restart(bool on);
void set_not_connected(bool on);
void note_rack_failure();
void note_server_lost();
// A run starts: no operation has failed in it yet, and its ring is known.
void begin_run(bool raw_ring);
void end_run();

}  // namespace app
