// The application's own keys of the configuration file, read at start-up and written
// when the main window closes; each part reads and writes its own groups, in this order.
// The views' groups ("osc_*", "fft*") and the window's "placement" are theirs.
#pragma once

namespace app {

struct config_store;

// "module_%d" (applied by the library hook in rack_init), "file", "clock", "table",
// "server", in the order the file holds them.
void store_settings(config_store* c);
// "file" and "table", after rack_init; the write-start mode in force follows the rack's
// sync input.
void load_settings(const config_store* c, bool ext_sync);

}  // namespace app
