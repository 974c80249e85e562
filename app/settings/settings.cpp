/*
 * Gathers each part's settings into one configuration store when the window closes, and hands the
 * loaded store back to the recorder and table at start-up.
 */
#include "settings/settings.h"

#include "core/config.h"
#include "core/session.h"
#include "recording/recorder.h"
#include "sampling/rack_settings.h"
#include "table/data_table.h"

namespace app {

void store_settings(config_store* c) {
    store_module_settings(c);
    recorder_store_settings(c);
    store_clock_divisor(c);
    table_store_mode(c);
    config_set_str(c, "server", "ip", session().server_ip);
}

void load_settings(const config_store* c, bool ext_sync) {
    recorder_load_settings(c, ext_sync);
    table_load_mode(c);
}

}  // namespace app
