#include "widgets/dialog_util.h"

#include "widgets/layout.h"

namespace app {

std::unique_ptr<Gtk::Dialog> new_dialog(Gtk::Window* parent, Gtk::Box*& column) {
    auto d = std::make_unique<Gtk::Dialog>();
    if (parent) d->set_transient_for(*parent);
    d->set_modal(true);
    d->set_resizable(false);
    d->set_keep_above(true);
    d->set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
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

Gtk::Button* add_button_row(Gtk::Box* column, Gtk::Dialog* d, std::function<cb_result()> apply) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    set_margins(row, 2, 2);
    row->set_halign(Gtk::ALIGN_CENTER);
    auto* cancel = Gtk::manage(new Gtk::Button("Cancel"));
    auto* apply_button = Gtk::manage(new Gtk::Button("Apply"));
    row->pack_start(*cancel, Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::manage(new Gtk::Label(" ")), Gtk::PACK_SHRINK);
    row->pack_start(*apply_button, Gtk::PACK_SHRINK);
    column->pack_start(*row, Gtk::PACK_SHRINK);
    cancel->signal_clicked().connect([d] {
        if (dialog_cancel_cb() == CB_CLOSE) d->response(Gtk::RESPONSE_CANCEL);
    });
    apply_button->signal_clicked().connect([d, apply] {
        if (apply() == CB_CLOSE) d->response(Gtk::RESPONSE_APPLY);
    });
    apply_button->set_can_default(true);
    d->set_default(*apply_button);
    return apply_button;
}

Gtk::Label* add_label(Gtk::Box* column, const char* text) {
    auto* l = Gtk::manage(new Gtk::Label(text));
    column->pack_start(*l, Gtk::PACK_SHRINK);
    return l;
}

Gtk::Label* add_error_label(Gtk::Box* column, const char* text) {
    auto* l = add_label(column, text);
    l->override_color(Gdk::RGBA("rgb(255,0,0)"));
    return l;
}

void show_error(Gtk::Label* l, bool on) {
    if (l) l->set_child_visible(on);
}

bool error_label_shown(const Gtk::Label* label) { return label && label->get_child_visible(); }

void popup(Gtk::Dialog* d) {
    d->set_position(Gtk::WIN_POS_MOUSE);
    d->run();
    d->hide();
}

cb_result dialog_cancel_cb() { return CB_CLOSE; }

}  // namespace app
