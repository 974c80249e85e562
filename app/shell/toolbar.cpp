// The toolbar and the hooks through which the toolkit-free code sets its controls.
#include "core/hooks.h"
#include "core/session.h"
#include "core/encodings.h"
#include "sampling/control.h"
#include "sampling/rack_settings.h"
#include "shell/gui.h"
#include "table/data_table.h"
#include "widgets/layout.h"

namespace app {

namespace {

// Keeps the icon visible even where the toolkit's settings would hide images on buttons.
void set_button_icon(Gtk::Button* b, const char* icon) {
    b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_SMALL_TOOLBAR);
    b->set_always_show_image(true);
}

// An icon-only control is announced by its tooltip, as the user reads it.
void set_tip(Gtk::Widget* w, const char* tip) {
    w->set_tooltip_text(tip);
    set_accessible_name(w, tip);
}

// Installed as shell.run_controls. Each control is checked for null, since autobalance exists only
// when connected with autobalance modules and none exist when no rack was found.
void run_controls(bool running) {
    main_window* w = run_window();
    if (!w) return;
    if (w->autobalance_button) w->autobalance_button->set_sensitive(!running);
    if (w->start_stop_button) {
        set_button_icon(w->start_stop_button.get(), running ? "media-playback-stop" : "media-playback-start");
        set_tip(w->start_stop_button.get(), running ? "Stop" : "Start");
    }
    if (w->change_button) w->change_button->set_sensitive(!running);
}

void write_controls(bool on, bool can_write) {
    main_window* w = run_window();
    if (!w) return;
    if (w->write_toggle) {
        set_tip(w->write_toggle, on ? "Stop write" : "Write data to file");
        // set_active emits toggled. The flag makes the handler in build_toolbar skip
        // write_toggle_cb, so a state pushed from the data path is not sent back as a user's
        // toggle.
        w->setting_write_toggle = true;
        w->write_toggle->set_active(on);
        w->setting_write_toggle = false;
        w->write_toggle->set_sensitive(can_write);
    }
    // File settings cannot change while data is being written.
    if (w->file_settings_button) w->file_settings_button->set_sensitive(!on);
}

}  // namespace

Gtk::Box* build_toolbar(main_window& w, bool found) {
    // The hooks are set even for an empty bar. run_controls and write_controls then find no
    // controls and do nothing.
    shell.run_controls = run_controls;
    shell.write_controls = write_controls;
    auto* bar = hbox(2, 2, 4);
    if (!found) return bar;
    add_centered(bar, w.start_stop_button.get());
    const bool connected = !session().not_connected;
    // Shown only when connected and the rack reports at least one module to autobalance.
    if (connected && rack_settings().autobalance_count > 0) {
        w.autobalance_button = Gtk::manage(new Gtk::Button());
        set_button_icon(w.autobalance_button, "view-refresh");
        set_tip(w.autobalance_button, "tavo85 autobalance");
        w.autobalance_button->signal_clicked().connect([] { autobalance_cb(); });
        add_centered(bar, w.autobalance_button);
    }
    if (connected) {
        w.write_toggle = Gtk::manage(new Gtk::ToggleButton());
        set_button_icon(w.write_toggle, "document-save");
        main_window* self = &w;
        w.write_toggle->signal_toggled().connect([self] {
            // The user's toggle goes on as 1 for on and 0 for off.
            if (!self->setting_write_toggle) write_toggle_cb(self->write_toggle->get_active() ? 1 : 0);
        });
        add_centered(bar, w.write_toggle);
        w.file_settings_button = Gtk::manage(new Gtk::Button("File settings"));
        // Opened after the click returns, like Change (see status_row.cpp).
        w.file_settings_button->signal_clicked().connect([] {
            Glib::signal_idle().connect_once([] {
                if (main_window* now = run_window(); now && now->file_settings) file_settings_cb(*now->file_settings);
            });
        });
        add_centered(bar, w.file_settings_button);
    }
    return bar;
}

void build_table_mode_controls(main_window& w, Gtk::Box* bar, bool found) {
    if (!found) return;
    // The filler pushes the table controls to the right end of the bar.
    bar->pack_start(*fill(), Gtk::PACK_EXPAND_WIDGET);
    add_centered(bar, label("  Table\n  values"));
    auto* list = Gtk::manage(new Gtk::ComboBoxText());
    w.table_mode_list = list;
    set_accessible_name(list, "Table values");
    for (const char* item : table_mode_labels) list->append(item);
    // Table modes are numbered from 1 and list rows from 0, so mode 1 is row 0.
    list->set_active(int(data_table().table_mode) - 1);
    list->signal_changed().connect([list] {
        const int row = list->get_active_row_number();
        // Row -1 means no item is active and is skipped. State 1 tells table_mode_select that the
        // item was selected.
        if (row >= 0) table_mode_select(row + 1, 1);
    });
    add_centered(bar, list);
    add_centered(bar, label(" "));
}

}  // namespace app
