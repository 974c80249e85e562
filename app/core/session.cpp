/*
 * Holds the process-wide session record and the only functions that write it. The server text is
 * split into an optional "raw:" service-mode prefix and the address.
 */
#include "core/session.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "rack.h"

namespace app {

namespace {
session_state rec;
}

const session_state& session() { return rec; }
session_state& session_for_tests() { return rec; }

server_text split_server_text(const char* text) {
    if (!text) return {};
    const bool raw = std::strncmp(text, "raw:", 4) == 0;
    return {raw, raw ? text + 4 : text};
}

bool parse_server_address(const char* text, unsigned char address[4]) {
    // Zeroed first, so a failed parse leaves all four bytes at 0.
    std::memset(address, 0, 4);
    const server_text s = split_server_text(text);
    return s.address && rack_parse_ip(s.address, address) != 0;
}

void set_command_line_options(int debug, int digits) {
    rec.debug_enabled = debug;
    rec.table_digits = digits;
}

void set_server_ip(const char* text) {
    const server_text s = split_server_text(text ? text : "");
    // The loop below checks the byte at index kept, the first one dropped (or the terminator).
    size_t kept = strnlen(s.address, SERVER_IP_CHARS);
    // A cut inside a character would leave text that is not UTF-8, which the file, the
    // labels and the log refuse: cut before the character instead.
    while (kept > 0 && (uint8_t(s.address[kept]) & 0xC0) == 0x80) --kept;
    std::snprintf(rec.server_ip, sizeof rec.server_ip, "%s%.*s", s.raw ? "raw:" : "", int(kept), s.address);
}

// This reads the current text, so an address changed in the dialog switches it at once, unlike
// raw_ring.
bool service_mode_requested() { return split_server_text(rec.server_ip).raw; }

void request_restart(bool on) { rec.restart_requested = on ? 1 : 0; }
void set_not_connected(bool on) { rec.not_connected = on ? 1 : 0; }
void note_rack_failure() { rec.rack_failed = 1; }
// Losing the server counts as a failure too.
void note_server_lost() {
    rec.server_lost = 1;
    rec.rack_failed = 1;
}
// Only begin_run clears the failure flags, and end_run leaves them set.
void begin_run(bool raw_ring) {
    rec.rack_failed = 0;
    rec.server_lost = 0;
    rec.raw_ring = raw_ring ? 1 : 0;
}
void end_run() { rec.raw_ring = 0; }

}  // namespace app
