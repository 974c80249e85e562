// Stand-ins for the data table's repaint, the recorder and the channel-to-trace
// attachment until they are built. The recorder keeps its state machine and its
// controls so that the toolbar behaves, but writes no file.
#include "app_state.h"
#include "parts.h"

namespace app {

void table_repaint() {}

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

void channel_to_trace(int, int, int, int) {}

}  // namespace app
