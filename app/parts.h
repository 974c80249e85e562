// Operations of the data table, the recorder and the channel settings dialog that
// the shell and the data road call. Their toolkit-free halves; the widgets of the
// data table are declared in gui.h.
#pragma once

#include <cstdint>

#include "recorder.h"

namespace app {

// Data table: repaints every visible cell.
void table_repaint();

// Channel settings: attaches (on = 1) or detaches a module channel to or from trace
// `trace` (0..3); a trace of -1 is ignored.
void channel_to_trace(int trace, int on, int slot, int channel);

}  // namespace app
