// Start-up of one run of the GUI, in the order the parts depend on each other, and the
// main window's timer and close handlers.
#include <cstdio>
#include <cstring>

#include "core/app_state.h"
#include "shell/dialogs.h"
#include "shell/gui.h"
#include "core/parts.h"
#include "sampling/process.h"
#include "shell/run.h"
#include "sampling/settings.h"

namespace app {

int app_init(const char* program_path, int timer_ms, ring_entry** ring_out, int ring_size, int debug) {
    current_run = new gui_run;
    current_run->loop = Glib::MainLoop::create();
    log_drop_pending();
    rack_failed = 0;

    bool loaded = true;  // the last run stored where its window was
    if (restart_config) {
        app_config = restart_config;
        restart_config = nullptr;
    } else {
        app_config = config_new(config_file_name(program_path));
        // A file with skipped lines still places the windows.
        loaded = config_load(app_config) >= 0;
    }
    if (!not_connected) set_server_ip(config_get_str(app_config, "server", "ip", "127.0.0.1").c_str());
    Gtk::Window* connecting = show_connecting_dialog(loaded);

    rack_debug = debug;
    rack_set_config_callback(load_module_settings);
    ring_entry* ring = rack_init(ring_size, server_ip);
    *ring_out = ring;
    not_connected = ring ? 0 : 1;
    raw_ring = ring && std::strncmp(server_ip, "raw:", 4) == 0;
    delete connecting;

    Gtk::Widget* table = nullptr;
    if (gui_parts.create_data_table) {
        table = gui_parts.create_data_table(9, 2, &autobalance_count);
        if (!table) return 1;
    } else {
        autobalance_count = module_census();
    }
    // The frame stream of older controllers carries no external sync input.
    const bool ext_sync = hardware_version(rack_error) > 2;
    if (ext_sync && parts.osc_enable_ext_trigger) parts.osc_enable_ext_trigger();
    Gtk::Widget* osc = nullptr;
    if (gui_parts.osc_view_create) {
        osc = gui_parts.osc_view_create(1, 24, 4, max_rate_hz, timer_ms, vdiv_steps, "V", "mV", 0.001, 10.0);
        if (!osc) return 2;
    }
    Gtk::Widget* spectrum =
        gui_parts.spectrum_view_create ? gui_parts.spectrum_view_create(12, max_rate_hz, 65536, 140, 1) : nullptr;
    if (ring)
        reattach_traces(4);
    else
        detach_traces(4);

    Gtk::Widget* log_frame = build_log_frame();

    current_run->start_stop = std::make_unique<Gtk::Button>();
    start_stop_button = current_run->start_stop.get();
    g_signal_connect(start_stop_button->gobj(), "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer) { start_stop_button = nullptr; }), nullptr);
    start_stop_button->set_sensitive(!not_connected);
    const bool found = autobalance_count >= 0;
    Gtk::Box* toolbar = build_toolbar(found);
    update_run_controls();
    start_stop_button->signal_clicked().connect([] { start_stop_cb(); });
    if (write_toggle && file_settings_button) update_write_controls(0);
    table_mode = config_get_int(app_config, "table", "mode", 1);
    // Another value would leave the list showing nothing while the table picks a mode.
    if (table_mode != 1 && table_mode != 2) table_mode = 1;
    build_table_mode_controls(toolbar, found);

    Gtk::Widget* status = build_status_row(found);
    build_main_window(table, spectrum, osc, toolbar, status, log_frame, loaded);
    if (gui_parts.table_attach_resize) gui_parts.table_attach_resize(main_dialog);

    current_run->main_timer = Glib::signal_timeout().connect(
        [] {
            if (timer_cb() == CB_DEFAULT) return true;
            if (current_run && current_run->loop) current_run->loop->quit();
            return false;
        },
        timer_ms);

    build_settings_dialog();
    write_duration = duration_in_range(config_get_double(app_config, "file", "time", 0.0));
    write_trigger_mode = config_get_int(app_config, "file", "mode", 1);
    // Another value would leave the list blank and arm recordings that never start.
    if (write_trigger_mode < 1 || write_trigger_mode > 3) write_trigger_mode = 1;
    // An edge that never comes would keep every recording armed without a sample.
    if (!ext_sync) write_trigger_mode = 1;
    build_file_settings_dialog(ext_sync);
    return 0;
}

cb_result timer_cb() {
    if (restart_requested == 1) {
        main_close_cb(main_dialog);
        return CB_CLOSE;
    }
    process_samples();
    return CB_DEFAULT;
}

void main_unmap_cb() {
    if (current_run) current_run->main_timer.disconnect();
}

cb_result main_close_cb(Gtk::Window* ih) {
    write_stop();
    if (current_run) current_run->main_timer.disconnect();
    if (parts.osc_set_trace)
        for (int i = 0; i < 4; ++i) parts.osc_set_trace(i, 0, 0, 0, 0.0, 0.0, 0.0, 0.0);
    store_settings();
    if (ih) config_dialog_closed(app_config, ih, "placement");
    if (parts.osc_save_config) parts.osc_save_config();
    if (parts.spectrum_save_config) parts.spectrum_save_config();
    save_config_when_connected();
    return CB_DEFAULT;
}

}  // namespace app
