/*
 * Writes the library's internal records directly, standing in for the state that rack_init,
 * discovery and the listener would leave. The setters write their fields without taking
 * stream.mutex. hold_listener is the exception: it returns a lock on that mutex, so the listener's
 * next publication waits for as long as the test holds it.
 */
#include "testing.h"

#include <cstring>

#include "rack_internal.h"

namespace rack_testing {

void set_write_pos(uint32_t pos) { rack_internal::stream.write_pos = pos; }
void set_write_count(uint64_t count) { rack_internal::stream.write_count = count; }
void add_write_count(uint64_t entries) { rack_internal::stream.write_count += entries; }
void set_stats(const rack_stats& s) { rack_internal::stream.snapshot = s; }
void set_clock(int min, int max, int divisor) {
    rack_internal::sample_clock.min = uint16_t(min);
    rack_internal::sample_clock.max = uint16_t(max);
    rack_internal::sample_clock.divisor = uint16_t(divisor);
}
void set_running(bool on) { rack_internal::sample_clock.running = on ? 1 : 0; }
void set_control_socket(int fd) { rack_internal::connection.tcp_fd = fd; }
void discover(const module_ident ids[RACK_SLOTS], int hardware_choice) {
    using namespace rack_internal;
    std::memset(rack_modules, 0, sizeof rack_modules);
    clock_limits_start(hardware_choice);
    int found = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        // A known identity fills its slot and adds to the clock limits. An empty or unknown one is
        // skipped, so its slot stays zeroed by the memset, which is type 0.
        if (ids[s].type == 0 || !catalogue_fill(&rack_modules[s], ids[s])) continue;
        clock_limits_module(rack_modules[s]);
        ++found;
    }
    // The limits are finished with the number of modules the catalogue knew, not the number of
    // identities passed in.
    clock_limits_finish(found);
    sample_clock.v3_mode = 0;
    sample_clock.running = 0;
}

// The lock is returned unlocked-on-destruction, so dropping the returned object releases the
// listener.
std::unique_lock<std::mutex> hold_listener() { return std::unique_lock<std::mutex>(rack_internal::stream.mutex); }
int stream_socket() { return rack_internal::connection.udp_fd; }

bool fill_descriptor(rack_module* m, const module_ident& id) { return rack_internal::catalogue_fill(m, id); }

}  // namespace rack_testing
