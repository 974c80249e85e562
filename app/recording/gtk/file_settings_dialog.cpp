// The file-settings dialog: write duration and write-start mode of recordings.
#include <cstdio>
#include <memory>

#include "core/app_state.h"
#include "shell/dialog_util.h"
#include "shell/dialogs.h"
#include "widgets/layout.h"
#include "sampling/settings.h"

namespace app {

Gtk::Dialog* file_settings_dialog = nullptr;
Gtk::SpinButton* duration_spin = nullptr;
Gtk::ComboBoxText* write_start_list = nullptr;
Gtk::Button* file_set_apply_button = nullptr;

namespace {

std::unique_ptr<Gtk::Dialog> dialog;

// The typed text is the duration; the spin button's own value is only where its
// steps show. It rests at 0: a step moves it to +1 or -1, which becomes one call of
// duration_spin_cb, and it goes back to 0.
bool spin_reset = false;

// GTK commits the text through "input" on every update (Enter, focus change, before
// each step). Answering with the resting value makes that commit a no-op, so only a
// real step ever changes the text.
void make_text_the_value(Gtk::SpinButton* spin) {
    // The class handler runs after handlers connected before it and its answer would
    // win: GTK would then read the text as a number and take the change for a step.
    spin->signal_input().connect(
        [spin](double* value) {
            *value = spin->get_adjustment()->get_value();
            return 1;
        },
        true);
    // The shown text is ours, never the value's.
    spin->signal_output().connect([] { return true; }, false);
    spin->signal_value_changed().connect([spin] {
        if (spin_reset) return;
        const double v = spin->get_value();
        if (v == 0) return;
        spin_reset = true;
        spin->set_value(0);
        spin_reset = false;
        duration_spin_cb(v > 0 ? 1 : -1);
    });
}

// What the next recording will use: what an earlier Cancel left typed is not.
void show_values_in_force() {
    char text[64];
    std::snprintf(text, sizeof text, "%g", write_duration);
    duration_spin->set_text(text);
    if (write_trigger_mode >= 1 && write_trigger_mode <= 3) write_start_list->set_active(write_trigger_mode - 1);
}

}  // namespace

void build_file_settings_dialog(bool ext_sync) {
    Gtk::Box* col = nullptr;
    dialog = new_dialog(col);
    file_settings_dialog = dialog.get();
    add_label(col, "Write duration in seconds (0 - unlimited):");
    auto adj = Gtk::Adjustment::create(0, -1, 1, 1, 1, 0);
    duration_spin = Gtk::manage(new Gtk::SpinButton(adj));
    set_accessible_name(duration_spin, "Write duration in seconds");
    duration_spin->set_numeric(false);
    duration_spin->set_width_chars(15);
    duration_spin->set_halign(Gtk::ALIGN_CENTER);
    duration_spin->set_activates_default(true);
    make_text_the_value(duration_spin);
    col->pack_start(*duration_spin, Gtk::PACK_SHRINK);
    add_label(col, "");
    add_label(col, "Write start:");
    write_start_list = Gtk::manage(new Gtk::ComboBoxText());
    set_accessible_name(write_start_list, "Write start");
    write_start_list->append("Manual");
    if (ext_sync) {
        write_start_list->append("Ext. sync, rising edge");
        write_start_list->append("Ext. sync, falling edge");
    }
    show_values_in_force();
    write_start_list->set_halign(Gtk::ALIGN_CENTER);
    col->pack_start(*write_start_list, Gtk::PACK_SHRINK);
    add_label(col, "");
    file_set_apply_button = add_button_row(col, file_settings_dialog, file_set_apply_cb);
    col->show_all();
}

void destroy_file_settings_dialog() {
    if (dialog) dialog->hide();
    dialog.reset();
    file_settings_dialog = nullptr;
    duration_spin = nullptr;
    write_start_list = nullptr;
    file_set_apply_button = nullptr;
}

cb_result file_settings_cb() {
    if (!file_settings_dialog) return CB_DEFAULT;
    show_values_in_force();
    popup(file_settings_dialog);
    return CB_DEFAULT;
}

cb_result file_set_apply_cb() {
    const std::string text = duration_spin->get_text();
    file_settings_apply(text.c_str(), write_start_list->get_active_row_number() + 1);
    return CB_CLOSE;
}

cb_result duration_spin_cb(int step) {
    const std::string text = duration_spin->get_text();
    duration_spin->set_text(duration_spin_value(text.c_str(), step));
    return CB_DEFAULT;
}

}  // namespace app
