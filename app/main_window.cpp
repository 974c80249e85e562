#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app_state.h"
#include "cmdline.h"
#include "gui.h"
#include "parts.h"
#include "process.h"
#include "settings.h"
#include "views/views_gui.h"

namespace app {

Gtk::Window* main_dialog = nullptr;
Gtk::TextView* log_text = nullptr;
Gtk::Button* start_stop_button = nullptr;
Gtk::Button* autobalance_button = nullptr;
Gtk::ToggleButton* write_toggle = nullptr;
Gtk::Button* file_settings_button = nullptr;
Gtk::Button* change_button = nullptr;
Gtk::Label* info_label = nullptr;
Gtk::ComboBoxText* table_mode_list = nullptr;

gui_test_hooks gui_tests = {};

namespace {

// What one run of the GUI owns; dropped as a whole when the run ends.
struct gui_run {
    Glib::RefPtr<Glib::MainLoop> loop;
    sigc::connection main_timer;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<Gtk::Button> start_stop;  // built in every run, placed only with a module
    Glib::RefPtr<Gdk::Pixbuf> icon;
    bool setting_write_toggle = false;  // programmatic change: not a user's toggle
};
gui_run* run = nullptr;

// ---- hooks the toolkit-free code calls ------------------------------------------------

void log_append(const char* text) {
    if (!log_text) return;
    auto buf = log_text->get_buffer();
    if (buf->size() > 0) buf->insert(buf->end(), "\n");
    buf->insert(buf->end(), text);
    auto last = buf->get_iter_at_line(buf->get_line_count() - 1);
    buf->place_cursor(last);
    log_text->scroll_to(buf->get_insert());
}

void set_button_icon(Gtk::Button* b, const char* icon) {
    b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_SMALL_TOOLBAR);
    b->set_always_show_image(true);
}

void run_controls(bool running) {
    if (autobalance_button) autobalance_button->set_sensitive(!running);
    if (start_stop_button) {
        set_button_icon(start_stop_button, running ? "media-playback-stop" : "media-playback-start");
        start_stop_button->set_tooltip_text(running ? "Stop" : "Start");
    }
    if (change_button) change_button->set_sensitive(!running);
}

void write_controls(bool on, bool can_write) {
    if (write_toggle) {
        write_toggle->set_tooltip_text(on ? "Stop write" : "Write data to file");
        run->setting_write_toggle = true;
        write_toggle->set_active(on);
        run->setting_write_toggle = false;
        write_toggle->set_sensitive(can_write);
    }
    if (file_settings_button) file_settings_button->set_sensitive(!on);
}

// ---- the window icon ----------------------------------------------------------------------

// A trace on a screen: dark blue, a faint grid, a yellow square wave.
constexpr std::array<uint8_t, 32 * 32 * 4> icon_pixels() {
    std::array<uint8_t, 32 * 32 * 4> p{};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            uint8_t r = 0x18, g = 0x28, b = 0x48;
            if (x == 0 || y == 0 || x == 31 || y == 31) r = 0x90, g = 0x98, b = 0xA8;
            else if (x % 8 == 0 || y % 8 == 0) r = 0x30, g = 0x48, b = 0x70;
            const bool high = (x / 8) % 2 == 0;
            const int level = high ? 9 : 22;
            const bool edge = x % 8 == 0 && x > 1 && x < 30 && y >= 9 && y <= 22;
            if ((y == level && x > 1 && x < 30) || edge) r = 0xF0, g = 0xE0, b = 0x30;
            const int i = (y * 32 + x) * 4;
            p[i] = r;
            p[i + 1] = g;
            p[i + 2] = b;
            p[i + 3] = 0xFF;
        }
    }
    return p;
}
constexpr auto app_icon_pixels = icon_pixels();

// ---- layout helpers ------------------------------------------------------------------------

Gtk::Box* hbox(int margin_w, int margin_h, int gap) {
    auto* b = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, gap));
    set_margins(b, margin_w, margin_h);
    return b;
}

Gtk::Box* fill() {
    auto* f = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    f->set_hexpand(true);
    return f;
}

Gtk::Label* label(const char* text) { return Gtk::manage(new Gtk::Label(text)); }

// Children of an "ALIGNMENT=ACENTER" box sit in the middle of its cross axis.
void add_centered(Gtk::Box* box, Gtk::Widget* w) {
    w->set_valign(Gtk::ALIGN_CENTER);
    box->pack_start(*w, Gtk::PACK_SHRINK);
}

Gtk::Widget* build_toolbar(bool found) {
    auto* bar = hbox(2, 2, 4);
    if (!found) return bar;
    add_centered(bar, start_stop_button);
    if (!not_connected && autobalance_count > 0) {
        autobalance_button = Gtk::manage(new Gtk::Button());
        set_button_icon(autobalance_button, "view-refresh");
        autobalance_button->set_tooltip_text("tavo85 autobalance");
        autobalance_button->signal_clicked().connect([] { autobalance_cb(); });
        add_centered(bar, autobalance_button);
    }
    if (!not_connected) {
        write_toggle = Gtk::manage(new Gtk::ToggleButton());
        set_button_icon(write_toggle, "document-save");
        write_toggle->signal_toggled().connect([] {
            if (run && !run->setting_write_toggle) write_toggle_cb(write_toggle->get_active() ? 1 : 0);
        });
        add_centered(bar, write_toggle);
        file_settings_button = Gtk::manage(new Gtk::Button("File settings"));
        file_settings_button->signal_clicked().connect([] { file_settings_cb(); });
        add_centered(bar, file_settings_button);
    }
    return bar;
}

void build_table_mode_controls(Gtk::Box* bar, bool found) {
    if (!found) return;
    bar->pack_start(*fill(), Gtk::PACK_EXPAND_WIDGET);
    add_centered(bar, label("  Table\n  values"));
    table_mode_list = Gtk::manage(new Gtk::ComboBoxText());
    table_mode_list->append("data");
    table_mode_list->append("max");
    if (table_mode >= 1 && table_mode <= 2) table_mode_list->set_active(table_mode - 1);
    table_mode_list->signal_changed().connect([] {
        int row = table_mode_list->get_active_row_number();
        if (row >= 0) table_mode_cb(table_mode_list->get_active_text().c_str(), row + 1, 1);
    });
    add_centered(bar, table_mode_list);
    add_centered(bar, label(" "));
}

Gtk::Widget* build_status_row(bool found) {
    auto* row = hbox(5, 2, 4);
    add_centered(row, label(found ? "Sampling rate: \nServer IP:" : "Server IP: "));
    info_label = label("");
    auto attrs = Pango::AttrList();
    auto bold = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    attrs.insert(bold);
    info_label->set_attributes(attrs);
    set_info_text(found ? rate_and_address_text() : std::string(server_ip));
    add_centered(row, info_label);
    row->pack_start(*fill(), Gtk::PACK_EXPAND_WIDGET);
    change_button = Gtk::manage(new Gtk::Button("Change"));
    change_button->signal_clicked().connect([] { change_cb(); });
    add_centered(row, change_button);
    return row;
}

Gtk::Widget* build_log_frame() {
    auto* frame = Gtk::manage(new Gtk::Frame("Log:"));
    auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
    log_text = Gtk::manage(new Gtk::TextView());
    log_text->set_editable(false);
    log_text->set_cursor_visible(false);
    scroll->add(*log_text);
    // A scrolled window asks for little more than a scroll bar's height and the window
    // opens at its natural size: unless something beside the log gives the row height,
    // the log would open two lines high.
    scroll->set_min_content_height(100);
    scroll->set_hexpand(true);
    scroll->set_vexpand(true);
    // The child's offset inside the frame: it moves the log right and down.
    scroll->set_margin_start(2);
    scroll->set_margin_top(1);
    frame->add(*scroll);
    frame->set_vexpand(true);
    return frame;
}

void build_main_window(Gtk::Widget* table, Gtk::Widget* spectrum, Gtk::Widget* osc, Gtk::Widget* toolbar,
                       Gtk::Widget* status, Gtk::Widget* log_frame, bool loaded) {
    auto* left = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    left->pack_start(*toolbar, Gtk::PACK_SHRINK);
    left->pack_start(*status, Gtk::PACK_SHRINK);
    left->pack_start(*log_frame, Gtk::PACK_EXPAND_WIDGET);
    left->set_hexpand(true);
    auto* middle = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 1));
    middle->pack_start(*left, Gtk::PACK_EXPAND_WIDGET);
    if (spectrum) middle->pack_start(*spectrum, Gtk::PACK_SHRINK);
    auto* separator = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
    separator->set_margin_top(20);
    separator->set_margin_bottom(20);
    auto* all = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    all->pack_start(*table, Gtk::PACK_SHRINK);
    all->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
    all->pack_start(*separator, Gtk::PACK_SHRINK);
    all->pack_start(*osc, Gtk::PACK_SHRINK);

    run->window = std::make_unique<Gtk::Window>();
    main_dialog = run->window.get();
    main_dialog->add(*all);
    char title[128];
    std::snprintf(title, sizeof title, "tavo_osc v1.7 (libtavo v%s)", rack_version);
    main_dialog->set_title(title);
    run->icon = create_app_icon();
    main_dialog->set_icon(run->icon);
    main_dialog->signal_delete_event().connect([](GdkEventAny*) {
        main_close_cb(main_dialog);
        main_dialog->hide();
        if (run && run->loop) run->loop->quit();
        return true;
    });
    main_dialog->signal_unmap().connect([] { main_unmap_cb(); });
    all->show_all();
    int min_h = 0, natural_h = 0, min_w = 0, natural_w = 0;
    main_dialog->get_preferred_width(min_w, natural_w);
    main_dialog->get_preferred_height(min_h, natural_h);
    if (loaded)
        config_dialog_show(app_config, main_dialog, "placement");
    else {
        main_dialog->set_position(Gtk::WIN_POS_CENTER);
        main_dialog->show();
    }
    // The window may never be made smaller than its laid-out content.
    main_dialog->set_size_request(natural_w, natural_h);
}

void close_gui() {
    if (!run) return;
    run->main_timer.disconnect();
    if (settings_dialog) settings_dialog->hide();
    if (file_settings_dialog) file_settings_dialog->hide();
    delete settings_dialog;
    delete file_settings_dialog;
    settings_dialog = nullptr;
    file_settings_dialog = nullptr;
    divisor_text = ip_text = nullptr;
    invalid_divisor_label = invalid_ip_label = nullptr;
    set_apply_button = file_set_apply_button = nullptr;
    duration_spin = nullptr;
    write_start_list = nullptr;
    shell = {};
    main_dialog = nullptr;
    log_text = nullptr;
    start_stop_button = autobalance_button = file_settings_button = change_button = nullptr;
    write_toggle = nullptr;
    info_label = nullptr;
    table_mode_list = nullptr;
    // The window's unmap handler runs while the run is being destroyed: it must find
    // no run by then.
    gui_run* ending = run;
    run = nullptr;
    delete ending;
    config_free(app_config);
    app_config = nullptr;
    // Let the windows' destruction reach the display before a restart builds new ones;
    // bounded, since a source that is always ready would never let this end.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

}  // namespace

void set_margins(Gtk::Widget* widget, int w, int h) {
    widget->set_margin_start(w);
    widget->set_margin_end(w);
    widget->set_margin_top(h);
    widget->set_margin_bottom(h);
}

void set_info_text(const std::string& text) {
    if (info_label) info_label->set_text(text);
}

Glib::RefPtr<Gdk::Pixbuf> create_app_icon() {
    // The pixbuf keeps its own copy of the pixels.
    auto view = Gdk::Pixbuf::create_from_data(app_icon_pixels.data(), Gdk::COLORSPACE_RGB, true, 8, 32, 32, 32 * 4);
    return view->copy();
}

Gtk::Window* show_connecting_dialog(int placed) {
    char text[64];
    std::snprintf(text, sizeof text, "Connecting to %s, please wait...", server_ip);
    auto* dlg = new Gtk::Window();
    auto* msg = label(text);
    auto font = Pango::FontDescription(Gtk::Settings::get_default()->property_gtk_font_name().get_value());
    int size = font.get_size() > 0 ? font.get_size() : 10 * PANGO_SCALE;
    auto attrs = Pango::AttrList();
    auto big = Pango::Attribute::create_attr_size(2 * size);
    attrs.insert(big);
    msg->set_attributes(attrs);
    auto* row = hbox(20, 20, 4);
    row->pack_start(*fill(), Gtk::PACK_EXPAND_WIDGET);
    add_centered(row, msg);
    row->pack_start(*fill(), Gtk::PACK_EXPAND_WIDGET);
    auto* col = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    set_margins(col, 20, 20);
    col->pack_start(*Gtk::manage(new Gtk::Box()), Gtk::PACK_EXPAND_WIDGET);
    col->pack_start(*row, Gtk::PACK_SHRINK);
    col->pack_start(*Gtk::manage(new Gtk::Box()), Gtk::PACK_EXPAND_WIDGET);
    dlg->add(*col);
    dlg->set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    col->show_all();
    if (placed)
        config_dialog_show(app_config, dlg, "placement");
    else {
        dlg->set_position(Gtk::WIN_POS_CENTER);
        dlg->show();
    }
    dlg->get_display()->sync();
    for (int i = 0; i < 19; ++i) g_main_context_iteration(nullptr, FALSE);
    if (gui_tests.connecting_shown) gui_tests.connecting_shown(dlg, text);
    return dlg;
}

int app_init(const char* program_path, int timer_ms, ring_entry** ring_out, int ring_size, int debug) {
    run = new gui_run;
    run->loop = Glib::MainLoop::create();
    shell.run_controls = run_controls;
    shell.write_controls = write_controls;

    app_config = config_new(config_file_name(program_path));
    const bool loaded = config_load(app_config) == 0;
    if (!not_connected) {
        std::string ip = config_get_str(app_config, "server", "ip", "127.0.0.1");
        std::snprintf(server_ip, sizeof server_ip, "%.15s", ip.c_str());
    }
    Gtk::Window* connecting = show_connecting_dialog(loaded);

    rack_debug = debug;
    rack_set_config_callback(load_module_settings);
    ring_entry* ring = rack_init(ring_size, server_ip);
    *ring_out = ring;
    not_connected = ring ? 0 : 1;
    delete connecting;

    Gtk::Widget* table = create_data_table(9, 2, &autobalance_count);
    if (!table) return 1;
    if (hardware_version(rack_error) > 2) osc_enable_ext_trigger();
    Gtk::Widget* osc = osc_view_create(1, 24, 4, max_rate_hz, timer_ms, vdiv_steps, "V", "mV", 0.001, 10.0);
    if (!osc) return 2;
    Gtk::Widget* spectrum = spectrum_view_create(12, max_rate_hz, 65536, 140, 1);
    if (ring) reattach_traces(4);

    Gtk::Widget* log_frame = build_log_frame();
    shell.log_append = log_append;

    run->start_stop = std::make_unique<Gtk::Button>();
    start_stop_button = run->start_stop.get();
    start_stop_button->set_sensitive(!not_connected);
    update_run_controls();
    start_stop_button->signal_clicked().connect([] { start_stop_cb(); });

    const bool found = autobalance_count >= 0;
    auto* toolbar = static_cast<Gtk::Box*>(build_toolbar(found));
    if (write_toggle && file_settings_button) update_write_controls(0);
    table_mode = config_get_int(app_config, "table", "mode", 1);
    build_table_mode_controls(toolbar, found);

    Gtk::Widget* status = build_status_row(found);
    build_main_window(table, spectrum, osc, toolbar, status, log_frame, loaded);
    table_attach_resize(main_dialog);

    run->main_timer = Glib::signal_timeout().connect(
        [] {
            if (timer_cb() == CB_DEFAULT) return true;
            if (run->loop) run->loop->quit();
            return false;
        },
        timer_ms);

    build_settings_dialog();
    write_duration = config_get_double(app_config, "file", "time", 0.0);
    write_trigger_mode = config_get_int(app_config, "file", "mode", 1);
    build_file_settings_dialog();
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
    if (run) run->main_timer.disconnect();
}

cb_result main_close_cb(Gtk::Window* ih) {
    write_stop();
    if (run) run->main_timer.disconnect();
    for (int i = 0; i < 4; ++i) osc_set_trace(i, 0, 0, 0, 0.0, 0.0, 0.0, 0.0);
    store_settings();
    if (ih) config_dialog_closed(app_config, ih, "placement");
    osc_save_config();
    spectrum_save_config();
    if (not_connected == 0) config_save(app_config);
    return CB_DEFAULT;
}

void config_dialog_show(config_store* c, Gtk::Window* w, const char* group) {
    const int x = config_get_int(c, group, "X", INT32_MIN);
    const int y = config_get_int(c, group, "Y", INT32_MIN);
    const int width = config_get_int(c, group, "Width", 0);
    const int height = config_get_int(c, group, "Height", 0);
    if (x == INT32_MIN || y == INT32_MIN) {
        w->set_position(Gtk::WIN_POS_CENTER);
    } else {
        w->move(x, y);
    }
    if (width > 0 && height > 0) w->resize(width, height);
    if (config_get_int(c, group, "Maximized", 0)) w->maximize();
    w->show();
}

void config_dialog_closed(config_store* c, Gtk::Window* w, const char* group) {
    int x = 0, y = 0, width = 0, height = 0;
    w->get_position(x, y);
    w->get_size(width, height);
    config_set_int(c, group, "X", x);
    config_set_int(c, group, "Y", y);
    config_set_int(c, group, "Width", width);
    config_set_int(c, group, "Height", height);
    const auto gw = w->get_window();
    const bool maximized = gw && (gw->get_state() & Gdk::WINDOW_STATE_MAXIMIZED);
    config_set_int(c, group, "Maximized", maximized ? 1 : 0);
}

int osc_main(int argc, char** argv) {
    if (parse_command_line(argc, argv) != 0) {
        std::printf("%s\n", usage_text);
        std::fflush(stdout);
        return 1;
    }
    static bool toolkit_open = false;
    for (;;) {
        restart_requested = 0;
        if (!toolkit_open) {
            // Only the program path goes to GTK: the options were all ours.
            int gtk_argc = 1;
            char** gtk_argv = argv;
            if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
                std::printf("Cannot open GUI\n");
                std::fflush(stdout);
                return 1;
            }
            Gtk::Main::init_gtkmm_internals();
            toolkit_open = true;
        }
        static int runs = 0;
        int r = app_init(argv[0], TIMER_MS, &sample_ring, RING_ENTRIES, debug_enabled);
        if (r == 0) {
            log_printf("%s", rack_error);
            ring_read_index = rack_get_write_pos() & RING_MASK;
            if (gui_tests.run_started) gui_tests.run_started(runs);
            ++runs;
            run->loop->run();
        } else {
            std::printf("Cannot init GUI\n");
            std::fflush(stdout);
        }
        close_gui();
        rack_close();
        sample_ring = nullptr;
        if (restart_requested == 1) {
            std::printf("Restarted\n");
            std::fflush(stdout);
            continue;
        }
        return r;
    }
}

}  // namespace app
