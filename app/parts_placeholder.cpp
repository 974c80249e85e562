// Stand-ins for the data table's repaint and the channel-to-trace attachment until
// they are built.
#include "parts.h"

namespace app {

void table_repaint() {}

void channel_to_trace(int, int, int, int) {}

}  // namespace app
