// A seam for the tests of the library's users: the state rack_init and the listener
// would leave, set without a rack. Not part of the library's interface; only tests link
// the tavo_acq_testing target that defines it.
#pragma once

#include <cstdint>
#include <mutex>

#include "rack.h"

namespace rack_testing {

// The listener's published write position, and its count of published entries.
void set_write_pos(uint32_t pos);
void set_write_count(uint64_t count);
void add_write_count(uint64_t entries);
// The statistics snapshot rack_get_stats copies.
void set_stats(const rack_stats& s);
// Clock-divisor limits and the divisor as rack_init leaves them; all 0 is "no rack
// initialised".
void set_clock(int min, int max, int divisor);
// Whether the library counts the rack as running.
void set_running(bool on);
// The control connection's socket (-1: none), as rack_init leaves it connected: a test
// stands for the server with the other end of a socket pair, and closes it to go away.
void set_control_socket(int fd);
// Discovery as rack_init leaves it, without a server: slot s holds ids[s] (type 0: empty,
// as is an identity the catalogue does not know), the clock limits are those of a
// controller of that hardware version choice (0 to 3) and these modules, the rack is
// stopped and has no controller registers to write.
void discover(const module_ident ids[RACK_SLOTS], int hardware_choice);
// Holds the listener at its next publication for as long as the lock lives, as a stalled
// program would: the stream goes on and the socket buffer fills.
std::unique_lock<std::mutex> hold_listener();
// The stream socket of the connection (its receive buffer size is what a stall fills).
int stream_socket();
// A descriptor as discovery fills it from the catalogue for a module's identity; false
// for a type or revision the catalogue does not know.
bool fill_descriptor(rack_module* m, const module_ident& id);

}  // namespace rack_testing
