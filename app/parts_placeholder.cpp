// Stand-ins for the recorder until it is built: it keeps its state machine and its
// controls so that the toolbar behaves, but writes no file.
#include "app_state.h"
#include "parts.h"

namespace app {

void write_start() {
    if (write_state != 0) {
        log_printf("write_start() called twice");
        return;
    }
    update_write_controls(1);
    write_state = 1;
    rack_mark_start();
}

void write_sample(uint32_t) {}

void write_stop() {
    if (write_state == 0) return;
    update_write_controls(0);
    write_state = 0;
}

}  // namespace app
