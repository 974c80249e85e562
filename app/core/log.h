// The log: every message of the application goes to the main window's log through
// log_printf; before the log exists (during rack_init) messages are kept until it does.
#pragma once

namespace app {

// Appends one message to the log (cut at 32,766 characters). Before the log exists the
// message is kept (up to a bound) until log_show_pending.
void log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Passes the kept messages to the log, oldest first; nothing without a log.
void log_show_pending();
// Drops the kept messages (a new run starts with an empty log).
void log_drop_pending();
// What to do once the server is gone: a new connection, also to the same address.
constexpr const char* RECONNECT_HINT = "Change -> Apply connects again";

// Logs why a library operation failed: "<what>: " and the library's message, or the
// result code when the library left no message, and RECONNECT_HINT when the control
// connection is gone. Notes the failure in the session.
void log_rack_failure(const char* what, int result);

}  // namespace app
