#include "channel_dialog/gtk/channel_dialog_widget.h"
#include "core/hooks.h"
#include "scope/gtk/scope_view.h"
#include "shell/gui.h"
#include "shell/view_options.h"
#include "amplitude_spectrum/gtk/amplitude_spectrum_view.h"
#include "amplitude_spectrum/amplitude_spectrum.h"
#include "table/gtk/table_widget.h"

// The parts register their hooks here, before the first run; a part without hooks is
// left out of the window.
int main(int argc, char** argv) {
    using namespace app;
    gui_parts.create_data_table = create_data_table;
    gui_parts.table_attach_resize = table_attach_resize;
    parts.table_repaint = table_repaint;
    parts.channel_dialog_open = channel_dialog_open;

    parts.osc_set_trace = osc_set_trace;
    parts.osc_add_sample = osc_add_sample;
    parts.osc_add_samples = osc_add_samples;
    parts.osc_ext_trigger_edge = osc_ext_trigger_edge;
    parts.osc_tick = osc_tick;
    parts.osc_stream_break = osc_stream_break;
    parts.osc_save_config = osc_save_config;
    gui_parts.osc_view_create = osc_view_create;

    gui_parts.spectrum_view_create = spectrum_view_create;
    parts.spectrum_save_config = spectrum_save_config;
    return osc_main(argc, argv);
}
