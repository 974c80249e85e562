// The library's one message buffer and its writers.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "rack_internal.h"

char rack_error[1024];
const char* rack_version = "3.3";
int rack_debug = 0;

namespace rack_internal {

void set_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(rack_error, sizeof rack_error, fmt, ap);
    va_end(ap);
}

// Appends behind the text already there, truncating at the end of the buffer.
void append_error(const char* fmt, ...) {
    size_t used = strnlen(rack_error, sizeof rack_error - 1);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(rack_error + used, sizeof rack_error - used, fmt, ap);
    va_end(ap);
}

void set_error_errno(const char* what) {
    int err = errno;
    set_error("%s: %s", what, strerror(err));
}

void set_transport_error(int result) {
    if (result == -1)
        set_error("Cannot send to server");
    else if (result == -2)
        set_error("No reply from server");
    else
        set_error("Request refused by server (%d)", result);
}

}  // namespace rack_internal
