// The channel settings dialog: the lines of channel_dialog_lines, built by hand in a
// grid (a titled separator, check buttons, lists, a spin button and Cancel/Apply),
// modal at the mouse pointer; Apply hands every control's value back by its PARAM number.
#include <array>
#include <memory>

#include "channel_dialog/channel_dialog.h"
#include "channel_dialog/gtk/channel_dialog_widget.h"
#include "rack.h"
#include "table/gtk/table_widget.h"
#include "widgets/dialog_util.h"
#include "widgets/layout.h"

namespace app {

namespace {

struct open_dialog {
    std::unique_ptr<Gtk::Dialog> dialog;
    channel_dialog_layout layout;
    std::array<Gtk::Widget*, CHANNEL_DIALOG_MAX_PARAMS> controls{};
    std::array<Gtk::Label*, CHANNEL_DIALOG_MAX_PARAMS> labels{};
};
open_dialog* current = nullptr;

// A line of the grid for PARAM number `param`: its title on the left, the control on
// the right; the control is announced by the title.
void add_line(Gtk::Grid* grid, int& row, int param, const std::string& title, Gtk::Widget* control) {
    auto* l = Gtk::manage(new Gtk::Label(title));
    l->set_halign(Gtk::ALIGN_START);
    l->set_mnemonic_widget(*control);
    control->set_halign(Gtk::ALIGN_START);
    set_accessible_name(control, title);
    grid->attach(*l, 0, row, 1, 1);
    grid->attach(*control, 1, row, 1, 1);
    ++row;
    current->controls[size_t(param)] = control;
    current->labels[size_t(param)] = l;
}

// "%t": a separator line, with a title when one is given.
void add_separator(Gtk::Grid* grid, int& row, const std::string& title) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    if (!title.empty()) box->pack_start(*Gtk::manage(new Gtk::Label(title)), Gtk::PACK_SHRINK);
    auto* sep = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
    sep->set_valign(Gtk::ALIGN_CENTER);
    box->pack_start(*sep, Gtk::PACK_EXPAND_WIDGET);
    grid->attach(*box, 0, row, 2, 1);
    ++row;
}

Gtk::ComboBoxText* list(const std::vector<std::string>& items) {
    auto* c = Gtk::manage(new Gtk::ComboBoxText());
    for (const auto& item : items) c->append(item);
    return c;
}

Gtk::SpinButton* spin(int min) {
    auto* s = Gtk::manage(new Gtk::SpinButton(Gtk::Adjustment::create(min, min, min, 1, 10, 0), 1, 0));
    s->set_numeric(true);
    s->set_activates_default(true);
    return s;
}

}  // namespace

void param_set_state(int param, int value, bool active) {
    Gtk::Widget* w = channel_dialog_control(param);
    if (!w) return;
    if (auto* s = dynamic_cast<Gtk::SpinButton*>(w))
        s->set_value(value);
    else if (auto* b = dynamic_cast<Gtk::CheckButton*>(w))
        b->set_active(value != 0);
    else if (auto* c = dynamic_cast<Gtk::ComboBoxText*>(w))
        c->set_active(value - 1);  // an item outside the list selects none
    w->set_sensitive(active);
    if (Gtk::Label* l = current->labels[size_t(param)]) l->set_sensitive(active);
}

void param_set_spin(int param, int value, int max) {
    auto* s = dynamic_cast<Gtk::SpinButton*>(channel_dialog_control(param));
    if (!s) return;
    s->get_adjustment()->set_upper(max);
    s->set_value(value);
    s->set_width_chars(15);  // 60 quarter characters
}

namespace {

// Every control's value by PARAM number, as the user left it.
channel_dialog_values read_controls() {
    channel_dialog_values v;
    for (int p = 0; p < current->layout.param_count; ++p) {
        Gtk::Widget* w = current->controls[size_t(p)];
        if (!w) continue;
        dialog_line* line = line_of_param(v, current->layout, p);
        if (!line) continue;
        line->active = w->get_sensitive();
        if (auto* s = dynamic_cast<Gtk::SpinButton*>(w)) {
            s->update();  // a typed number counts, taken within the limits
            line->value = s->get_value_as_int();
        } else if (auto* b = dynamic_cast<Gtk::CheckButton*>(w)) {
            line->value = b->get_active() ? 1 : 0;
        } else if (auto* c = dynamic_cast<Gtk::ComboBoxText*>(w)) {
            line->value = c->get_active_row_number() + 1;
        }
    }
    return v;
}

cb_result apply_cb() {
    if (!current) return CB_CLOSE;
    channel_dialog_apply(current->layout, read_controls());
    table_restyle();
    return CB_CLOSE;
}

}  // namespace

void channel_dialog_open(int slot, int channel) {
    if (current || slot < 0 || slot >= RACK_SLOTS || channel < 0 || channel >= 32) return;
    const rack_module& m = rack_modules[slot];
    if (m.type == 0 || channel >= m.n_channels) return;
    open_dialog d;
    current = &d;
    d.layout = channel_dialog_lines(slot, channel);
    const channel_dialog_layout& l = d.layout;
    channel_dialog_values v = channel_dialog_initial(l);

    Gtk::Box* column = nullptr;
    // Above the window of the table that was clicked.
    Gtk::Window* parent = nullptr;
    if (Gtk::TreeView* table = table_view()) parent = dynamic_cast<Gtk::Window*>(table->get_toplevel());
    d.dialog = new_dialog(parent, column);
    d.dialog->set_title("");
    auto* grid = Gtk::manage(new Gtk::Grid());
    grid->set_row_spacing(4);
    grid->set_column_spacing(8);
    int row = 0;
    add_separator(grid, row, l.title);
    add_line(grid, row, l.osc, "Oscilloscope", Gtk::manage(new Gtk::CheckButton()));
    add_line(grid, row, l.save, "Save to file", Gtk::manage(new Gtk::CheckButton()));
    std::vector<std::string> counts;
    for (int n : l.channel_counts) counts.push_back(std::to_string(n));
    add_line(grid, row, l.channels, "Channels", list(counts));
    for (int k = 0; k < l.option_count; ++k)
        add_line(grid, row, l.options + k, l.option_titles[size_t(k)], Gtk::manage(new Gtk::CheckButton()));
    add_separator(grid, row, "");
    add_line(grid, row, l.range, "Range", list(l.range_items));
    if (l.potentiometer >= 0) add_line(grid, row, l.potentiometer, "Potentiometer", spin(l.spin_min));
    if (l.capacitance >= 0) add_line(grid, row, l.capacitance, "Capacitance", spin(l.spin_min));
    add_line(grid, row, l.apply_all, "Apply to all channels", Gtk::manage(new Gtk::CheckButton()));
    for (int p : {l.potentiometer, l.capacitance})
        if (p >= 0) param_set_spin(p, v.spin.value, l.spin_max);
    for (int p = 0; p < l.param_count; ++p)
        if (const dialog_line* line = line_of_param(v, l, p)) param_set_state(p, line->value, line->active);
    column->pack_start(*grid, Gtk::PACK_SHRINK);
    add_button_row(column, d.dialog.get(), apply_cb);
    column->show_all();
    popup(d.dialog.get());
    current = nullptr;
}

Gtk::Dialog* channel_dialog() { return current ? current->dialog.get() : nullptr; }

Gtk::Widget* channel_dialog_control(int param) {
    if (!current || param < 0 || param >= CHANNEL_DIALOG_MAX_PARAMS) return nullptr;
    return current->controls[size_t(param)];
}

}  // namespace app
