// The toolbar and the hooks through which the toolkit-free code sets its controls.
#include "core/app_state.h"
#include "shell/dialogs.h"
#include "shell/gui.h"
#include "widgets/layout.h"
#include "sampling/process.h"

namespace app {

Gtk::Button* start_stop_button = nullptr;
Gtk::Button* autobalance_button = nullptr;
Gtk::ToggleButton* write_toggle = nullptr;
Gtk::Button* file_settings_button = nullptr;
Gtk::ComboBoxText* table_mode_list = nullptr;

namespace {

bool setting_write_toggle = false;  // a programmatic change, not a user's toggle

void set_button_icon(Gtk::Button* b, const char* icon) {
    b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_SMALL_TOOLBAR);
    b->set_always_show_image(true);
}

// An icon-only control is announced by its tooltip, as the user reads it.
void set_tip(Gtk::Widget* w, const char* tip) {
    w->set_tooltip_text(tip);
    set_accessible_name(w, tip);
}

void run_controls(bool running) {
    if (autobalance_button) autobalance_button->set_sensitive(!running);
    if (start_stop_button) {
        set_button_icon(start_stop_button, running ? "media-playback-stop" : "media-playback-start");
        set_tip(start_stop_button, running ? "Stop" : "Start");
    }
    if (change_button) change_button->set_sensitive(!running);
}

void write_controls(bool on, bool can_write) {
    if (write_toggle) {
        set_tip(write_toggle, on ? "Stop write" : "Write data to file");
        setting_write_toggle = true;
        write_toggle->set_active(on);
        setting_write_toggle = false;
        write_toggle->set_sensitive(can_write);
    }
    if (file_settings_button) file_settings_button->set_sensitive(!on);
}

}  // namespace

Gtk::Box* build_toolbar(bool found) {
    shell.run_controls = run_controls;
    shell.write_controls = write_controls;
    auto* bar = hbox(2, 2, 4);
    if (!found) return bar;
    add_centered(bar, start_stop_button);
    if (!not_connected && autobalance_count > 0) {
        forget_on_destroy(Gtk::manage(new Gtk::Button()), &autobalance_button);
        set_button_icon(autobalance_button, "view-refresh");
        set_tip(autobalance_button, "tavo85 autobalance");
        autobalance_button->signal_clicked().connect([] { autobalance_cb(); });
        add_centered(bar, autobalance_button);
    }
    if (!not_connected) {
        forget_on_destroy(Gtk::manage(new Gtk::ToggleButton()), &write_toggle);
        set_button_icon(write_toggle, "document-save");
        write_toggle->signal_toggled().connect([] {
            if (!setting_write_toggle) write_toggle_cb(write_toggle->get_active() ? 1 : 0);
        });
        add_centered(bar, write_toggle);
        forget_on_destroy(Gtk::manage(new Gtk::Button("File settings")), &file_settings_button);
        // Opened after the click returns, like Change (see status_row.cpp).
        file_settings_button->signal_clicked().connect(
            [] { Glib::signal_idle().connect_once([] { file_settings_cb(); }); });
        add_centered(bar, file_settings_button);
    }
    return bar;
}

void build_table_mode_controls(Gtk::Box* bar, bool found) {
    if (!found) return;
    bar->pack_start(*fill(), Gtk::PACK_EXPAND_WIDGET);
    add_centered(bar, label("  Table\n  values"));
    forget_on_destroy(Gtk::manage(new Gtk::ComboBoxText()), &table_mode_list);
    set_accessible_name(table_mode_list, "Table values");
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

}  // namespace app
