// The settings dialog: sampling-clock divisor and server address.
#include "shell/settings_dialog.h"

#include <cstdio>

#include "core/session.h"
#include "sampling/rack_settings.h"
#include "shell/gui.h"
#include "widgets/layout.h"

namespace app {

// The divisor row is built only when divisor_row_exists allows it. Without it, divisor_text stays
// unset, and change_cb and set_apply_cb treat a null divisor_text as "no row".
std::unique_ptr<settings_dialog_widgets> build_settings_dialog(Gtk::Window* parent) {
    auto w = std::make_unique<settings_dialog_widgets>();
    Gtk::Box* col = nullptr;
    w->dialog = new_dialog(parent, col);
    if (divisor_row_exists()) {
        const clock_limits limits = rack_clock_limits();
        add_label(col, "Sampling rate divisor of");
        char text[64];
        // base_hz / 1000000 gives MHz, and %g drops trailing zeros: 48000000 Hz shows as 48.
        std::snprintf(text, sizeof text, "base frequency %g MHz", limits.base_hz / 1000000);
        add_label(col, text);
        std::snprintf(text, sizeof text, "(%d - %d)", limits.min_divisor, limits.max_divisor);
        add_label(col, text);
        auto* divisor = Gtk::manage(new Gtk::Entry());
        w->divisor_text = divisor;
        set_accessible_name(divisor, "Sampling rate divisor");
        divisor->set_width_chars(5);
        divisor->set_max_length(5);
        divisor->set_activates_default(true);
        divisor->set_halign(Gtk::ALIGN_CENTER);
        // The rack's own limits are tested on Apply.
        divisor->signal_insert_text().connect(
            [divisor](const Glib::ustring& text, int* pos) {
                // The handler is connected before the default one (false), so emission_stop
                // cancels a rejected insert before it reaches the text. A missing position is
                // passed as -1.
                if (!divisor_insert_allowed(divisor->get_text(), pos ? *pos : -1, text))
                    divisor->signal_insert_text().emission_stop();
            },
            false);
        col->pack_start(*divisor, Gtk::PACK_SHRINK);
        w->invalid_divisor_label = add_error_label(col, "Invalid divisor");
    }
    add_label(col, "Server IP: ");
    w->ip_text = Gtk::manage(new Gtk::Entry());
    set_accessible_name(w->ip_text, "Server IP");
    w->ip_text->set_width_chars(10);
    // The address itself and a "raw:" in front of it.
    w->ip_text->set_max_length(4 + SERVER_IP_CHARS);
    w->ip_text->set_activates_default(true);
    w->ip_text->set_halign(Gtk::ALIGN_CENTER);
    col->pack_start(*w->ip_text, Gtk::PACK_SHRINK);
    w->invalid_ip_label = add_error_label(col, "Invalid IP");
    // The unique_ptr moves to the caller but the object it holds does not, so d stays valid as
    // long as the dialog that holds this handler.
    settings_dialog_widgets* d = w.get();
    w->set_apply_button = add_button_row(col, w->dialog.get(), [d] { return set_apply_cb(*d); });
    col->show_all();
    return w;
}

// Refills both fields from the current address and divisor and hides old errors, so an edit that
// was never applied does not reappear.
cb_result change_cb(settings_dialog_widgets& d) {
    d.ip_text->set_text(session().server_ip);
    show_error(d.invalid_ip_label, false);
    if (d.divisor_text) {
        d.divisor_text->set_text(std::to_string(rack_settings().clock_divisor));
        show_error(d.invalid_divisor_label, false);
    }
    popup(d.dialog.get());
    return CB_DEFAULT;
}

cb_result set_apply_cb(settings_dialog_widgets& d) {
    // The texts are copied into strings so their c_str pointers stay valid through settings_apply;
    // a missing row passes null rather than an empty divisor.
    const std::string div = d.divisor_text ? std::string(d.divisor_text->get_text()) : std::string();
    const std::string ip = d.ip_text->get_text();
    const settings_outcome out = settings_apply(d.divisor_text ? div.c_str() : nullptr, ip.c_str());
    if (out.invalid_divisor) show_error(d.invalid_divisor_label, true);
    if (out.invalid_ip) show_error(d.invalid_ip_label, true);
    // Error labels are only shown here, never hidden; change_cb hides them when the dialog next
    // opens. The dialog closes only when settings_apply says so.
    if (out.retitle) set_info_text(rate_and_address_text());
    return out.close ? CB_CLOSE : CB_DEFAULT;
}

}  // namespace app
