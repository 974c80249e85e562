/*
 * Builds the two modal settings dialogs, one for the sampling divisor and server address and one
 * for the file write duration and start mode, and keeps their widgets in globals for the
 * callbacks. Both come from new_dialog and add_button_row, whose Cancel and Apply buttons run a
 * callback and end the dialog only when it returns CB_CLOSE. popup runs a dialog and hides it, so
 * each is built once and reused. set_apply_cb, file_set_apply_cb and duration_spin_cb read the
 * widgets directly, so their dialog must be built first. The duration spin button's value serves
 * only as a step counter, while duration_spin_cb owns its text.
 */
#include <cstdio>

#include "app_state.h"
#include "gui.h"
#include "settings.h"

namespace app {

Gtk::Dialog* settings_dialog = nullptr;
// These stay null when divisor_row_exists() is false; change_cb and set_apply_cb test divisor_text
// before use.
Gtk::Entry* divisor_text = nullptr;
Gtk::Label* invalid_divisor_label = nullptr;
Gtk::Entry* ip_text = nullptr;
Gtk::Label* invalid_ip_label = nullptr;
Gtk::Button* set_apply_button = nullptr;

Gtk::Dialog* file_settings_dialog = nullptr;
Gtk::SpinButton* duration_spin = nullptr;
Gtk::ComboBoxText* write_start_list = nullptr;
Gtk::Button* file_set_apply_button = nullptr;

namespace {

// The spin buttons' own value is only a step counter: each change becomes one step
// of duration_spin_cb, which decides the text.
double spin_counter = 0;
// True while the value-changed handler puts the value back, so the change signal this causes is
// ignored.
bool spin_reset = false;

Gtk::Label* add_label(Gtk::Box* box, const char* text) {
    auto* l = Gtk::manage(new Gtk::Label(text));
    box->pack_start(*l, Gtk::PACK_SHRINK);
    return l;
}

Gtk::Label* add_error_label(Gtk::Box* box, const char* text) {
    auto* l = add_label(box, text);
    l->override_color(Gdk::RGBA("rgb(255,0,0)"));
    return l;
}

// A toolkit dialog with our own column of controls, fixed size, above other windows.
Gtk::Dialog* new_dialog(Gtk::Box*& column) {
    auto* d = new Gtk::Dialog();
    if (main_dialog) d->set_transient_for(*main_dialog);
    d->set_modal(true);
    d->set_resizable(false);
    d->set_keep_above(true);
    d->set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    // No close button: only Cancel and Apply end the dialog, through response().
    d->set_deletable(false);
    column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    set_margins(column, 6, 2);
    column->set_halign(Gtk::ALIGN_CENTER);
    // The column's margins are the dialog's only border: the theme's border of the
    // content area and the empty button area would add to them.
    d->get_content_area()->set_border_width(0);
    d->get_action_area()->hide();
    d->get_content_area()->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
    return d;
}

Gtk::Button* add_button_row(Gtk::Box* column, Gtk::Dialog* d, cb_result (*apply)()) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    set_margins(row, 2, 2);
    row->set_halign(Gtk::ALIGN_CENTER);
    auto* cancel = Gtk::manage(new Gtk::Button("Cancel"));
    auto* apply_button = Gtk::manage(new Gtk::Button("Apply"));
    row->pack_start(*cancel, Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::manage(new Gtk::Label(" ")), Gtk::PACK_SHRINK);
    row->pack_start(*apply_button, Gtk::PACK_SHRINK);
    column->pack_start(*row, Gtk::PACK_SHRINK);
    // response() ends the run() in popup; a callback returning anything else leaves the dialog
    // open.
    cancel->signal_clicked().connect([d] {
        if (dialog_cancel_cb() == CB_CLOSE) d->response(Gtk::RESPONSE_CANCEL);
    });
    apply_button->signal_clicked().connect([d, apply] {
        if (apply() == CB_CLOSE) d->response(Gtk::RESPONSE_APPLY);
    });
    // As the default, Apply is pressed by Enter in the entries that are set to activate the
    // default.
    apply_button->set_can_default(true);
    d->set_default(*apply_button);
    return apply_button;
}

void show_error(Gtk::Label* l, bool on) {
    if (l) l->set_child_visible(on);
}

void popup(Gtk::Dialog* d) {
    d->set_position(Gtk::WIN_POS_MOUSE);
    // run() blocks until a response; hiding instead of deleting lets the dialog be shown again.
    d->run();
    d->hide();
}

}  // namespace

bool error_label_shown(const Gtk::Label* label) { return label && label->get_child_visible(); }

void build_settings_dialog() {
    Gtk::Box* col = nullptr;
    settings_dialog = new_dialog(col);
    if (divisor_row_exists()) {
        add_label(col, "Sampling rate divisor of");
        char text[64];
        std::snprintf(text, sizeof text, "base frequency %g MHz", base_clock_hz / 1000000);
        add_label(col, text);
        std::snprintf(text, sizeof text, "(%d - %d)", min_clock_divisor, max_clock_divisor);
        add_label(col, text);
        divisor_text = Gtk::manage(new Gtk::Entry());
        divisor_text->set_width_chars(5);
        divisor_text->set_max_length(5);
        divisor_text->set_activates_default(true);
        divisor_text->set_halign(Gtk::ALIGN_CENTER);
        // The rack's own limits are tested on Apply.
        divisor_text->signal_insert_text().connect(
            [](const Glib::ustring& text, int* pos) {
                // Connected before the default handler, so stopping the emission keeps the typed
                // text out; a null position is passed as -1.
                if (!divisor_insert_allowed(divisor_text->get_text(), pos ? *pos : -1, text))
                    divisor_text->signal_insert_text().emission_stop();
            },
            false);
        col->pack_start(*divisor_text, Gtk::PACK_SHRINK);
        invalid_divisor_label = add_error_label(col, "Invalid divisor");
    }
    add_label(col, "Server IP: ");
    ip_text = Gtk::manage(new Gtk::Entry());
    ip_text->set_width_chars(10);
    ip_text->set_activates_default(true);
    ip_text->set_halign(Gtk::ALIGN_CENTER);
    col->pack_start(*ip_text, Gtk::PACK_SHRINK);
    invalid_ip_label = add_error_label(col, "Invalid IP");
    set_apply_button = add_button_row(col, settings_dialog, set_apply_cb);
    col->show_all();
}

void build_file_settings_dialog() {
    Gtk::Box* col = nullptr;
    file_settings_dialog = new_dialog(col);
    add_label(col, "Write duration in seconds (0 - unlimited):");
    // The counter starts at 0, with a billion steps of room either way.
    auto adj = Gtk::Adjustment::create(0, -1e9, 1e9, 1, 1, 0);
    duration_spin = Gtk::manage(new Gtk::SpinButton(adj));
    duration_spin->set_numeric(false);
    duration_spin->set_width_chars(15);
    duration_spin->set_halign(Gtk::ALIGN_CENTER);
    duration_spin->set_activates_default(true);
    // The shown text is ours, never the counter's.
    duration_spin->signal_output().connect([] { return true; }, false);
    duration_spin->signal_input().connect(
        [](double* value) {
            *value = spin_counter;
            return 1;
        },
        false);
    duration_spin->signal_value_changed().connect([] {
        if (spin_reset) return;
        const double v = duration_spin->get_value();
        if (v == spin_counter) return;  // our own reset, reported once more by the toolkit
        // With the counter at 0, an up arrow gives 1, so step is +1. The value goes back to 0
        // under spin_reset, whose nested signal returns at once, and only then does
        // duration_spin_cb rewrite the text.
        const int step = v > spin_counter ? 1 : -1;
        spin_reset = true;
        duration_spin->set_value(spin_counter);
        spin_reset = false;
        duration_spin_cb(step);
    });
    char text[64];
    std::snprintf(text, sizeof text, "%g", write_duration);
    duration_spin->set_text(text);
    col->pack_start(*duration_spin, Gtk::PACK_SHRINK);
    add_label(col, "");
    add_label(col, "Write start:");
    write_start_list = Gtk::manage(new Gtk::ComboBoxText());
    write_start_list->append("Manual");
    write_start_list->append("Ext. sync, rising edge");
    write_start_list->append("Ext. sync, falling edge");
    // Modes 1 to 3 are rows 0 to 2; any other mode leaves no row chosen.
    if (write_trigger_mode >= 1 && write_trigger_mode <= 3) write_start_list->set_active(write_trigger_mode - 1);
    write_start_list->set_halign(Gtk::ALIGN_CENTER);
    col->pack_start(*write_start_list, Gtk::PACK_SHRINK);
    add_label(col, "");
    file_set_apply_button = add_button_row(col, file_settings_dialog, file_set_apply_cb);
    col->show_all();
}

cb_result change_cb() {
    // Before build_settings_dialog there is nothing to show.
    if (!settings_dialog) return CB_DEFAULT;
    ip_text->set_text(server_ip);
    show_error(invalid_ip_label, false);
    if (divisor_text) {
        divisor_text->set_text(std::to_string(clock_divisor));
        show_error(invalid_divisor_label, false);
    }
    popup(settings_dialog);
    return CB_DEFAULT;
}

cb_result set_apply_cb() {
    const std::string div = divisor_text ? std::string(divisor_text->get_text()) : std::string();
    const std::string ip = ip_text->get_text();
    // A null divisor tells settings_apply there is no divisor row, which differs from an empty
    // entry.
    const settings_outcome out = settings_apply(divisor_text ? div.c_str() : nullptr, ip.c_str());
    if (out.invalid_divisor) show_error(invalid_divisor_label, true);
    if (out.invalid_ip) show_error(invalid_ip_label, true);
    if (out.retitle) set_info_text(rate_and_address_text());
    return out.close ? CB_CLOSE : CB_DEFAULT;
}

cb_result file_settings_cb() {
    if (file_settings_dialog) popup(file_settings_dialog);
    return CB_DEFAULT;
}

cb_result file_set_apply_cb() {
    const std::string text = duration_spin->get_text();
    // Rows 0..2 become modes 1..3; with no row chosen get_active_row_number gives -1, so mode 0 is
    // passed.
    file_settings_apply(text.c_str(), write_start_list->get_active_row_number() + 1);
    // The dialog closes whatever file_settings_apply makes of the text.
    return CB_CLOSE;
}

cb_result duration_spin_cb(int step) {
    const std::string text = duration_spin->get_text();
    // The new text is whatever duration_spin_value returns for the current text and the step.
    duration_spin->set_text(duration_spin_value(text.c_str(), step));
    return CB_DEFAULT;
}

cb_result dialog_cancel_cb() { return CB_CLOSE; }

cb_result table_mode_cb(const char*, int item, int state) {
    table_mode_select(item, state);
    return CB_DEFAULT;
}

}  // namespace app
