#include "shell/gui.h"
#include "table/gtk/table_gui.h"
#include "scope/gtk/scope_view.h"
#include "spectrum/gtk/spectrum_view.h"

// The parts that exist register their hooks (parts, gui_parts) here, before the first
// run; a part without hooks is left out of the window.
int main(int argc, char** argv) {
    app::register_data_table();
    app::register_channel_dialog();
    app::osc_register();
    app::spectrum_view_register();
    return app::osc_main(argc, argv);
}
