#include "core/log.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "core/hooks.h"
#include "core/session.h"
#include "rack.h"

namespace app {

namespace {

// Messages logged while there is no log (during rack_init, or without a window).
// Bounded: a run without a window must not grow without end.
constexpr size_t PENDING_MAX = 64;
std::deque<std::string> pending;

}  // namespace

void log_printf(const char* fmt, ...) {
    static char text[32767];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The log takes only UTF-8 and drops anything else whole, yet some texts are the
    // rack's raw bytes (identification, serial numbers never written: 0xFF), and the cut
    // above may split a character.
    std::unique_ptr<gchar, decltype(&g_free)> valid(nullptr, g_free);
    const char* shown = text;
    if (!g_utf8_validate(text, -1, nullptr)) {
        valid.reset(g_utf8_make_valid(text, -1));
        shown = valid.get();
    }
    if (shell.log_append) {
        shell.log_append(shown);
        return;
    }
    if (pending.size() == PENDING_MAX) pending.pop_front();
    pending.emplace_back(shown);
}

void log_show_pending() {
    if (!shell.log_append) return;
    while (!pending.empty()) {
        shell.log_append(pending.front().c_str());
        pending.pop_front();
    }
}

void log_drop_pending() { pending.clear(); }

void log_rack_failure(const char* what, int result) {
    note_rack_failure();
    // Nothing the rack is asked reaches it any more: only a new connection helps.
    char hint[64] = "";
    if (rack_connection_lost()) std::snprintf(hint, sizeof hint, ". %s", RECONNECT_HINT);
    if (rack_error[0])
        log_printf("%s: %s%s", what, rack_error, hint);
    else
        log_printf("%s: failed (%d)%s", what, result, hint);
}

}  // namespace app
