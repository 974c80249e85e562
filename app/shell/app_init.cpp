// Start-up of one run of the GUI, in the order the parts depend on each other, and the
// main window's timer and close handlers.
#include <cstdio>
#include <cstring>

#include "core/hooks.h"
#include "core/log.h"
#include "core/modules.h"
#include "core/session.h"
#include "core/traces.h"
#include "recording/recorder.h"
#include "sampling/control.h"
#include "sampling/rack_settings.h"
#include "sampling/samples.h"
#include "shell/gui.h"
#include "shell/view_options.h"
#include "settings/settings.h"
#include "shell/run.h"
#include "table/data_table.h"

namespace app {

namespace {

// The views' sizes and scales, as the window lays them out.
constexpr int TABLE_CHARS_PER_COLUMN = 9;
constexpr int TABLE_MARGIN = 2;
constexpr int OSC_PX_PER_DIV = 24;
constexpr int SPECTRUM_PX_PER_10DB = 12;
constexpr int SPECTRUM_MAX_LEN = 65536;
constexpr double SPECTRUM_DB_REF = 140;

}  // namespace

// Defined in run_loop.cpp: the run of app_init, until the loop ends.
gui_run* begin_gui_run();
config_store*& restart_config_slot();

int app_init(const char* program_path, int timer_ms, int ring_size) {
    gui_run* run = begin_gui_run();
    log_drop_pending();

    bool loaded = true;  // the last run stored where its window was
    if (config_store*& kept = restart_config_slot()) {
        run->config = kept;
        kept = nullptr;
    } else {
        run->config = config_new(config_file_name(program_path));
        // A file with skipped lines still places the windows.
        loaded = config_load(run->config) >= 0;
    }
    const config_store* config = run->config;
    if (!session().not_connected) set_server_ip(config_get_str(config, "server", "ip", DEFAULT_SERVER_IP).c_str());
    Gtk::Window* connecting = show_connecting_dialog(config, loaded);

    rack_debug = session().debug_enabled;
    rack_settings_begin(config);
    rack_set_config_callback(load_module_settings);
    ring_entry* ring = rack_init(ring_size, session().server_ip);
    set_not_connected(ring == nullptr);
    begin_run(ring && service_mode_requested());
    sampling_begin_run(ring);
    delete connecting;

    set_autobalance_count(module_census());
    Gtk::Widget* table = nullptr;
    if (gui_parts.create_data_table) {
        table_build_options t;
        t.chars_per_column = TABLE_CHARS_PER_COLUMN;
        t.margin = TABLE_MARGIN;
        table = gui_parts.create_data_table(t);
        if (!table) return 1;
    }
    // The frame stream of older controllers carries no external sync input.
    const bool ext_sync = rack_has_sync_input(hardware_version(rack_error));
    const double max_rate = max_rate_hz();
    Gtk::Widget* osc = nullptr;
    if (gui_parts.osc_view_create) {
        scope_view_options o;
        o.setup = {.trace_count = TRACE_COUNT, .max_rate = max_rate, .tick_ms = timer_ms, .unit_step = 0.001,
                   .half_window = 10.0, .ext_trigger = ext_sync};
        o.px_per_div = OSC_PX_PER_DIV;
        o.vdiv_unit = "V";
        o.offset_unit = "mV";
        o.config = config;
        osc = gui_parts.osc_view_create(o);
        if (!osc) return 2;
    }
    Gtk::Widget* spectrum = nullptr;
    if (gui_parts.spectrum_view_create) {
        spectrum_view_options o;
        o.setup = {.max_rate = max_rate, .max_len = SPECTRUM_MAX_LEN, .db_ref = SPECTRUM_DB_REF, .sync = 1,
                   .config = config};
        o.px_per_10db = SPECTRUM_PX_PER_10DB;
        spectrum = gui_parts.spectrum_view_create(o);
    }
    if (ring)
        reattach_traces();
    else
        detach_traces();

    run->window = std::make_unique<main_window>();
    main_window& w = *run->window;
    Gtk::Widget* log_frame = build_log_frame(w);

    w.start_stop_button = std::make_unique<Gtk::Button>();
    w.start_stop_button->set_sensitive(!session().not_connected);
    const bool found = rack_settings().autobalance_count >= 0;
    Gtk::Box* toolbar = build_toolbar(w, found);
    update_run_controls();
    w.start_stop_button->signal_clicked().connect([] { start_stop_cb(); });
    if (w.write_toggle && w.file_settings_button) update_write_controls(0);
    load_settings(config, ext_sync);
    build_table_mode_controls(w, toolbar, found);

    Gtk::Widget* status = build_status_row(w, found);
    build_main_window(w, table, spectrum, osc, toolbar, status, log_frame, config, loaded);
    if (gui_parts.table_attach_resize) gui_parts.table_attach_resize(&w);

    run->main_timer = Glib::signal_timeout().connect(
        [] {
            if (timer_cb() == CB_DEFAULT) return true;
            if (gui_run* r = current_run(); r && r->loop) r->loop->quit();
            return false;
        },
        timer_ms);

    w.settings = build_settings_dialog(&w);
    w.file_settings = build_file_settings_dialog(&w, ext_sync);
    return 0;
}

cb_result timer_cb() {
    if (session().restart_requested == 1) {
        main_close_cb(run_window());
        return CB_CLOSE;
    }
    acquisition_tick();
    return CB_DEFAULT;
}

void main_unmap_cb() {
    if (gui_run* r = current_run()) r->main_timer.disconnect();
}

cb_result main_close_cb(Gtk::Window* window) {
    write_stop();
    gui_run* run = current_run();
    if (run) run->main_timer.disconnect();
    stop_traces();
    config_store* c = run ? run->config : nullptr;
    if (c) {
        store_settings(c);
        if (window) config_dialog_closed(c, window, "placement");
    }
    if (parts.osc_save_config) parts.osc_save_config(c);
    if (parts.spectrum_save_config) parts.spectrum_save_config(c);
    // Saved only when this run's connection succeeded, so that a run without a rack
    // never overwrites the settings of the last run that had one.
    if (c && !session().not_connected) config_save(c);
    return CB_DEFAULT;
}

}  // namespace app
