// The settings dialog: sampling-clock divisor and server address.
#include <cstdio>
#include <memory>

#include "core/app_state.h"
#include "shell/dialog_util.h"
#include "shell/dialogs.h"
#include "widgets/layout.h"
#include "sampling/settings.h"

namespace app {

Gtk::Dialog* settings_dialog = nullptr;
Gtk::Entry* divisor_text = nullptr;
Gtk::Label* invalid_divisor_label = nullptr;
Gtk::Entry* ip_text = nullptr;
Gtk::Label* invalid_ip_label = nullptr;
Gtk::Button* set_apply_button = nullptr;

namespace {
std::unique_ptr<Gtk::Dialog> dialog;
}

void build_settings_dialog() {
    Gtk::Box* col = nullptr;
    dialog = new_dialog(col);
    settings_dialog = dialog.get();
    if (divisor_row_exists()) {
        add_label(col, "Sampling rate divisor of");
        char text[64];
        std::snprintf(text, sizeof text, "base frequency %g MHz", base_clock_hz / 1000000);
        add_label(col, text);
        std::snprintf(text, sizeof text, "(%d - %d)", min_clock_divisor, max_clock_divisor);
        add_label(col, text);
        divisor_text = Gtk::manage(new Gtk::Entry());
        set_accessible_name(divisor_text, "Sampling rate divisor");
        divisor_text->set_width_chars(5);
        divisor_text->set_max_length(5);
        divisor_text->set_activates_default(true);
        divisor_text->set_halign(Gtk::ALIGN_CENTER);
        // The rack's own limits are tested on Apply.
        divisor_text->signal_insert_text().connect(
            [](const Glib::ustring& text, int* pos) {
                if (!divisor_insert_allowed(divisor_text->get_text(), pos ? *pos : -1, text))
                    divisor_text->signal_insert_text().emission_stop();
            },
            false);
        col->pack_start(*divisor_text, Gtk::PACK_SHRINK);
        invalid_divisor_label = add_error_label(col, "Invalid divisor");
    }
    add_label(col, "Server IP: ");
    ip_text = Gtk::manage(new Gtk::Entry());
    set_accessible_name(ip_text, "Server IP");
    ip_text->set_width_chars(10);
    // The address itself and a "raw:" in front of it.
    ip_text->set_max_length(4 + SERVER_IP_CHARS);
    ip_text->set_activates_default(true);
    ip_text->set_halign(Gtk::ALIGN_CENTER);
    col->pack_start(*ip_text, Gtk::PACK_SHRINK);
    invalid_ip_label = add_error_label(col, "Invalid IP");
    set_apply_button = add_button_row(col, settings_dialog, set_apply_cb);
    col->show_all();
}

void destroy_settings_dialog() {
    if (dialog) dialog->hide();
    dialog.reset();
    settings_dialog = nullptr;
    divisor_text = ip_text = nullptr;
    invalid_divisor_label = invalid_ip_label = nullptr;
    set_apply_button = nullptr;
}

cb_result change_cb() {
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
    const settings_outcome out = settings_apply(divisor_text ? div.c_str() : nullptr, ip.c_str());
    if (out.invalid_divisor) show_error(invalid_divisor_label, true);
    if (out.invalid_ip) show_error(invalid_ip_label, true);
    if (out.retitle) set_info_text(rate_and_address_text());
    return out.close ? CB_CLOSE : CB_DEFAULT;
}

cb_result table_mode_cb(const char*, int item, int state) {
    table_mode_select(item, state);
    return CB_DEFAULT;
}

}  // namespace app
