// The file-settings dialog: write duration and write-start mode of recordings.
#include "recording/gtk/file_settings_dialog.h"

#include <cstdio>

#include "core/encodings.h"
#include "recording/recorder.h"
#include "widgets/layout.h"

namespace app {

namespace {

// The typed text is the duration; the spin button's own value is only where its
// steps show. It rests at 0: a step moves it to +1 or -1, which becomes one call of
// duration_spin_cb, and it goes back to 0.
//
// GTK commits the text through "input" on every update (Enter, focus change, before
// each step). Answering with the resting value makes that commit a no-op, so only a
// real step ever changes the text.
void make_text_the_value(file_settings_widgets& d) {
    Gtk::SpinButton* spin = d.duration_spin;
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
    file_settings_widgets* w = &d;
    spin->signal_value_changed().connect([w] {
        if (w->spin_reset) return;
        const double v = w->duration_spin->get_value();
        if (v == 0) return;
        w->spin_reset = true;
        w->duration_spin->set_value(0);
        w->spin_reset = false;
        duration_spin_cb(*w, v > 0 ? 1 : -1);
    });
}

// What the next recording will use: what an earlier Cancel left typed is not.
void show_values_in_force(file_settings_widgets& d) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", recorder().write_duration);
    d.duration_spin->set_text(text);
    const int item = int(recorder().write_trigger_mode);
    if (item >= 1 && item <= WRITE_START_MODES) d.write_start_list->set_active(item - 1);
}

}  // namespace

std::unique_ptr<file_settings_widgets> build_file_settings_dialog(Gtk::Window* parent, bool ext_sync) {
    auto d = std::make_unique<file_settings_widgets>();
    Gtk::Box* col = nullptr;
    d->dialog = new_dialog(parent, col);
    add_label(col, "Write duration in seconds (0 - unlimited):");
    auto adj = Gtk::Adjustment::create(0, -1, 1, 1, 1, 0);
    d->duration_spin = Gtk::manage(new Gtk::SpinButton(adj));
    set_accessible_name(d->duration_spin, "Write duration in seconds");
    d->duration_spin->set_numeric(false);
    d->duration_spin->set_width_chars(15);
    d->duration_spin->set_halign(Gtk::ALIGN_CENTER);
    d->duration_spin->set_activates_default(true);
    make_text_the_value(*d);
    col->pack_start(*d->duration_spin, Gtk::PACK_SHRINK);
    add_label(col, "");
    add_label(col, "Write start:");
    d->write_start_list = Gtk::manage(new Gtk::ComboBoxText());
    set_accessible_name(d->write_start_list, "Write start");
    for (int i = 0; i < write_start_items(ext_sync); ++i) d->write_start_list->append(write_start_labels[i]);
    show_values_in_force(*d);
    d->write_start_list->set_halign(Gtk::ALIGN_CENTER);
    col->pack_start(*d->write_start_list, Gtk::PACK_SHRINK);
    add_label(col, "");
    file_settings_widgets* w = d.get();
    d->file_set_apply_button = add_button_row(col, d->dialog.get(), [w] { return file_set_apply_cb(*w); });
    col->show_all();
    return d;
}

cb_result file_settings_cb(file_settings_widgets& d) {
    show_values_in_force(d);
    popup(d.dialog.get());
    return CB_DEFAULT;
}

cb_result file_set_apply_cb(file_settings_widgets& d) {
    const std::string text = d.duration_spin->get_text();
    file_settings_apply(text.c_str(), d.write_start_list->get_active_row_number() + 1);
    return CB_CLOSE;
}

cb_result duration_spin_cb(file_settings_widgets& d, int step) {
    const std::string text = d.duration_spin->get_text();
    d.duration_spin->set_text(duration_spin_value(text.c_str(), step));
    return CB_DEFAULT;
}

}  // namespace app
