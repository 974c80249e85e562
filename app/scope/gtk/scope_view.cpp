// The oscilloscope view's widgets and their wiring. The widgets only show and edit
// settings; what a control sets and the data path are in scope/scope.cpp.
#include "scope/gtk/scope_view.h"

#include <cstdio>
#include <string>

#include "core/config.h"
#include "core/encodings.h"
#include "core/hooks.h"
#include "scope/controls.h"
#include "widgets/layout.h"

namespace app {

namespace {

// The view of this run; null while there is none.
osc_view_widgets* view = nullptr;

Gtk::Label* padded_label(const char* text, int pad_x, int pad_y = 0) {
    auto* l = label(text);
    set_margins(l, pad_x, pad_y);
    return l;
}

Gtk::Separator* separator() { return Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL)); }

// RGBA with 4 bytes per pixel. Rows are addressed through get_rowstride because a row may be
// padded past 4 * width. Index 0 becomes opaque black, and index 1 becomes fully transparent, so
// the button's background shows through.
Glib::RefPtr<Gdk::Pixbuf> edge_pixbuf(bool falling) {
    uint8_t index[EDGE_ICON_SIZE * EDGE_ICON_SIZE];
    osc_edge_pixels(falling, index);
    auto pb = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, EDGE_ICON_SIZE, EDGE_ICON_SIZE);
    guint8* px = pb->get_pixels();
    for (int y = 0; y < EDGE_ICON_SIZE; ++y)
        for (int x = 0; x < EDGE_ICON_SIZE; ++x) {
            guint8* p = px + y * pb->get_rowstride() + x * 4;
            p[0] = p[1] = p[2] = 0;  // colour 0 is black, colour 1 the button's own background
            p[3] = index[y * EDGE_ICON_SIZE + x] == 0 ? 255 : 0;
        }
    return pb;
}

// A text with spin steps whose value is a count of unit steps (offset, level). GTK
// commits typed text (Enter, focus change, before a step) through "input": read as
// the toolkit reads an integer text, limited by the adjustment, then the handler
// sees the value.
Gtk::SpinButton* count_spin(int limit, int inc, int value, const std::string& name) {
    // Range -limit..limit, a page of ten steps, and page size 0. A nonzero page size would lower
    // the largest value a spin button reaches.
    auto adj = Gtk::Adjustment::create(value, -limit, limit, inc, 10.0 * inc, 0);
    auto* spin = Gtk::manage(new Gtk::SpinButton(adj, 1, 0));
    // Not numeric, so GTK does not filter the typed characters; the input handler below reads the
    // text instead.
    spin->set_numeric(false);
    // Room for the widest count it can hold, the lower limit with its sign; the spin
    // steps beside the text would leave too little of a width set for the whole control.
    spin->set_width_chars(int(std::to_string(-limit).size()));
    set_accessible_name(spin, name);
    // After the class handler, so that this answer is the one GTK takes.
    spin->signal_input().connect(
        [spin](double* v) {
            *v = osc_text_count(spin->get_text().c_str());
            return 1;
        },
        true);
    return spin;
}

// Writes a control's value as the view, not as the user.
template <class F>
void write_control(F&& f) {
    // Handlers test writing to tell the view's own writes from the user's, so a value the view
    // writes back is not applied a second time.
    view->writing = true;
    f();
    view->writing = false;
}

void on_count_changed(Gtk::SpinButton* spin, std::function<int(int count)> apply) {
    // apply answers with the count it actually took. When that differs, the spin shows it, written
    // as the view so the handler does not call apply again.
    spin->signal_value_changed().connect([spin, apply] {
        if (!view || view->writing) return;
        const int count = int(spin->get_value());
        const int shown = apply(count);
        if (shown != count) write_control([&] { spin->set_value(shown); });
    });
}

void set_spin_inc(Gtk::SpinButton* spin, int inc) {
    // Zero or negative steps are ignored, so the increments stay as they were. The page is always
    // ten steps.
    if (spin && inc > 0) spin->set_increments(inc, 10.0 * inc);
}

// ---- the widgets' side of the data path -------------------------------------------------

void show_trace_controls(int j, bool attached) {
    // Attached traces get their colour on the Hide frame and enabled controls. Detached ones get
    // an uncoloured frame and greyed controls. The label cell holds the Hide box, so that box
    // greys out too.
    if (!view || j < 0 || j >= OSC_MAX_TRACES) return;
    set_frame_color(view->hide_css[j], attached ? color_css(trace_colors[j]) : "");
    Gtk::Widget* active[] = {view->label_cell[j], view->vdiv[j], view->offset[j], view->find_zero[j]};
    for (Gtk::Widget* w : active)
        if (w) w->set_sensitive(attached);
}

void show_lamp(bool lit) {
    // Green for lit, black otherwise.
    if (view) set_frame_color(view->lamp_css, color_css(lit ? 0x00FF00 : 0x000000));
}

void show_level_step(int counts) {
    if (view) set_spin_inc(view->level, counts);
}

void forget_view() {
    // Clears the hooks osc_view_create installed together with the widget record.
    delete view;
    view = nullptr;
    osc_widgets = {};
}

// ---- building ---------------------------------------------------------------------------

Gtk::Grid* trace_table(int trace_count, const osc_settings& s, const char* vdiv_unit, const char* offset_unit,
                       int text_px) {
    // Row 0 is the header. Trace i takes row i + 1, with name and Hide in column 0, the V/div list
    // in column 1, and offset plus Find zero in column 2.
    const scope_state& sc = scope();
    auto* grid = Gtk::manage(new Gtk::Grid());
    set_margins(grid, 3, 1);
    char title[64];
    grid->attach(*padded_label("", 26), 0, 0);
    std::snprintf(title, sizeof title, "%s/div", vdiv_unit);
    grid->attach(*label(title), 1, 0);
    std::snprintf(title, sizeof title, "Offset%c(%s)", ' ', offset_unit);
    grid->attach(*padded_label(title, 16), 2, 0);

    for (int i = 0; i < trace_count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Ch.%d", i + 1);
        const std::string ch = name;

        auto* ch_label = label(name);
        Pango::FontDescription bold("Sans Bold");
        // font_size is in points, and PANGO_SCALE converts it to Pango units.
        bold.set_size(view->font_size * PANGO_SCALE);
        ch_label->override_font(bold);
        auto* hide = Gtk::manage(new Gtk::CheckButton("Hide"));
        if (auto* text = dynamic_cast<Gtk::Label*>(hide->get_child())) text->override_color(Gdk::RGBA("#FFFFFF"));
        hide->set_active(sc.osc_live[i].flags & TRACE_HIDDEN);
        set_accessible_name(hide, ch + " Hide");
        hide->signal_toggled().connect([hide, i] { trace_hide_set(i, hide->get_active() ? 1 : 0); });
        auto* frame = color_frame(hide, view->hide_css[i]);
        auto* cell1 = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
        cell1->pack_start(*ch_label, Gtk::PACK_SHRINK);
        cell1->pack_start(*frame, Gtk::PACK_SHRINK);
        // Every control of a row starts greyed; show_trace_controls enables them once the trace is
        // attached.
        cell1->set_sensitive(false);
        cell1->set_halign(Gtk::ALIGN_CENTER);

        auto* vdiv = Gtk::manage(new Gtk::ComboBoxText());
        open_whole(vdiv);
        for (int k = 0; sc.osc_state.vdiv_table[k].label; ++k) vdiv->append(sc.osc_state.vdiv_table[k].label);
        // Attenuation items are 1-based and the list's rows 0-based.
        vdiv->set_active(s.channels[i].attenuation - 1);
        vdiv->set_sensitive(false);
        vdiv->set_hexpand(true);
        set_accessible_name(vdiv, ch + " " + vdiv_unit + "/div");

        // The offset's step comes from the trace's current V/div.
        const int inc = osc_spin_inc(sc.osc_live[i].vdiv);
        auto* offset = count_spin(sc.osc_state.spin_limit, inc, s.channels[i].offset, ch + " Offset");
        offset->set_size_request(text_px, -1);
        offset->set_sensitive(false);
        on_count_changed(offset, [i](int count) { return trace_offset_set(i, count); });
        vdiv->signal_changed().connect([vdiv, offset, i] {
            const int item = vdiv->get_active_row_number() + 1;
            // With no row selected the item is 0 and nothing changes; otherwise the offset takes
            // the step trace_set_vdiv returns.
            if (item >= 1) set_spin_inc(offset, trace_set_vdiv(i, item));
        });

        auto* zero = Gtk::manage(new Gtk::Button("Find zero"));
        if (view->size_fudge) zero->set_size_request(-1, size_height(*zero, view->size_fudge));
        zero->set_hexpand(true);
        zero->set_sensitive(false);
        set_accessible_name(zero, ch + " Find zero");
        zero->signal_clicked().connect([offset, i] {
            int count = 0;
            // When find_zero fails the offset is left alone. Otherwise the count is shown as the
            // view's write, so trace_offset_set is not called for it.
            if (!find_zero(i, &count)) return;
            write_control([&] { offset->set_value(count); });
        });
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 3));
        row->pack_start(*offset, Gtk::PACK_SHRINK);
        row->pack_start(*zero, Gtk::PACK_EXPAND_WIDGET);

        grid->attach(*cell1, 0, i + 1);
        grid->attach(*vspace_box(vdiv, 8), 1, i + 1);
        grid->attach(*vspace_box(row, 4), 2, i + 1);

        view->hide[i] = hide;
        view->hide_frame[i] = frame;
        view->label_cell[i] = cell1;
        view->vdiv[i] = vdiv;
        view->offset[i] = offset;
        view->find_zero[i] = zero;
    }
    return grid;
}

// The position: typed text moves the plot when GTK commits it; the spin box's steps
// come back as +1 / -1 and the text shows what they give. The spin button's own value
// rests at 0 and never shows.
Gtk::SpinButton* position_spin(const osc_settings& s, int text_px) {
    // Range -1..1 in steps of 1, so an arrow press sets exactly +1 or -1.
    auto* spin = Gtk::manage(new Gtk::SpinButton(Gtk::Adjustment::create(0, -1, 1, 1, 1, 0)));
    spin->set_numeric(false);
    spin->set_width_chars(1);
    spin->set_size_request(text_px, -1);
    set_accessible_name(spin, "Position");
    spin->signal_input().connect(
        [spin](double* v) {
            const float p = position_typed(spin->get_text().c_str());
            // A text that reads as 0 but is not "0", such as "-", "" or "0.0", is replaced by
            // position_text(0).
            if (p == 0 && spin->get_text() != "0") spin->set_text(position_text(0));
            *v = spin->get_adjustment()->get_value();
            return 1;
        },
        true);
    // Claiming every output stops GTK from writing the number 0 over the position text.
    spin->signal_output().connect([] { return true; }, false);
    spin->signal_value_changed().connect([spin] {
        const double v = spin->get_value();
        // The reset to 0 below fires this handler again; the early return ends that round.
        if (v == 0) return;
        write_control([&] { spin->set_value(0); });
        // For example, the up arrow sets 1. The value goes back to 0, and the text becomes
        // position_step(text, +1).
        spin->set_text(position_text(position_step(spin->get_text().c_str(), v > 0 ? 1 : -1)));
    });
    // Only a number between -10 and 10 (or the start of one) can be typed.
    spin->signal_insert_text().connect(
        [spin](const Glib::ustring& text, int* pos) {
            std::string now = spin->get_text();
            // A position past the end is clamped to it, so insert cannot throw.
            const size_t at = std::min(size_t(*pos), now.size());
            now.insert(at, text);
            // The handler is connected before the default one, so stopping the emission keeps the
            // characters from being inserted.
            if (!position_text_allowed(now)) spin->signal_insert_text().emission_stop();
        },
        false);
    spin->signal_delete_text().connect(
        [spin](int start, int end) {
            Glib::ustring now = spin->get_text();
            // An end of -1 means the end of the text.
            if (end < 0 || end > int(now.size())) end = int(now.size());
            if (start < 0 || start > end) return;
            now.erase(size_t(start), size_t(end - start));
            if (!position_text_allowed(now)) spin->signal_delete_text().emission_stop();
        },
        false);
    spin->set_text(position_text(float(s.timepos)));
    return spin;
}

Gtk::Box* time_row(const osc_settings& s, int pos_px) {
    auto* row = hbox(3, 1, 0);
    add_centered(row, padded_label("Time/div", 2));
    auto* list = Gtk::manage(new Gtk::ComboBoxText());
    open_whole(list);
    const osc_state_t& st = scope().osc_state;
    // Item k + 1 of the list is row first_timediv + k of timediv_steps.
    for (int k = 0; k < st.timediv_count; ++k) list->append(timediv_steps[st.first_timediv + k].label);
    list->set_active(s.timediv - 1);
    set_accessible_name(list, "Time/div");
    // No selection gives item 0.
    list->signal_changed().connect([list] { timediv_select(list->get_active_row_number() + 1); });
    add_centered(row, vspace_box(list, 3));
    add_centered(row, padded_label("Position\n    (div)", 7));
    auto* pos = position_spin(s, pos_px);
    add_centered(row, pos);
    view->timediv = list;
    view->position = pos;
    return row;
}

void show_trigger_activity(trigger_activity a) {
    if (!view) return;
    // Which of level and edge can be used follows the answer trig_source_set gives for the source.
    if (view->level) view->level->set_sensitive(a.level);
    if (view->edge) view->edge->set_sensitive(a.edge);
}


// The trigger panel (lamp, source list, level text, edge toggle) from "osc_trigger".
Gtk::Box* trig_panel_create(const config_store* config) {
    const osc_settings s = osc_config_read(config);
    // The edge state is set before the toggle is built, so the image and the active state below
    // match it.
    trig_edge_set(s.edge);
    const osc_state_t& st = scope().osc_state;

    auto* lamp_cell = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    lamp_cell->pack_start(*padded_label("Trigger", 3, 2), Gtk::PACK_SHRINK);
    auto* lamp_label = label(" ");
    lamp_label->set_size_request(size_width(*lamp_label, 16), size_height(*lamp_label, 4));
    auto* lamp = color_frame(lamp_label, view->lamp_css);
    lamp->set_halign(Gtk::ALIGN_CENTER);
    set_accessible_name(lamp, "Trigger lamp");
    show_lamp(false);
    lamp_cell->pack_start(*lamp, Gtk::PACK_SHRINK);

    auto* edge = Gtk::manage(new Gtk::ToggleButton());
    // Image 1 is the falling edge.
    view->edge_image = Gtk::manage(new Gtk::Image(view->edge_images[s.edge ? 1 : 0]));
    edge->set_image(*view->edge_image);
    edge->set_always_show_image(true);
    edge->set_size_request(-1, size_height(*edge, view->size_fudge ? view->size_fudge + 1 : 12));
    edge->set_tooltip_text("Positive or negative slope trigger");
    set_accessible_name(edge, "Trigger edge");
    edge->set_active(s.edge != 0);
    edge->signal_toggled().connect([edge] {
        const bool falling = edge->get_active();
        trig_edge_set(falling ? 1 : 0);
        // The image is swapped only when both the image widget and the pixbuf exist.
        if (view && view->edge_image && view->edge_images[falling ? 1 : 0])
            view->edge_image->set(view->edge_images[falling ? 1 : 0]);
    });

    auto* source = Gtk::manage(new Gtk::ComboBoxText());
    open_whole(source);
    // Trigger items are 1-based; trigger_item_count() of them are listed.
    for (int item = 1; item <= trigger_item_count(); ++item) {
        char name[16];
        trigger_source_label(item, st.trace_count, name, sizeof name);
        source->append(name);
    }
    source->set_active(trigger_item_of_source(s.trigger_channel) - 1);
    set_accessible_name(source, "Trigger source");
    source->signal_changed().connect(
        [source] { show_trigger_activity(trig_source_set(source->get_active_row_number() + 1)); });

    auto* level = count_spin(st.spin_limit, 1, s.level, "Trigger level");
    level->set_size_request(size_width(*level, view->text_size), -1);
    on_count_changed(level, [](int count) { return trig_level_set(count); });
    // The restored level goes through trig_level_set, so the text shows the count it accepted. It
    // is written as the view so on_count_changed does not apply it again.
    write_control([&] { level->set_value(trig_level_set(s.level)); });

    auto* panel = hbox(2, 1, 0);
    add_centered(panel, lamp_cell);
    add_centered(panel, vspace_box(source, 3));
    add_centered(panel, padded_label("Level", 6));
    add_centered(panel, level);
    add_centered(panel, label("  "));
    add_centered(panel, view->size_fudge ? static_cast<Gtk::Widget*>(vspace_box(edge, 2)) : edge);

    view->lamp = lamp;
    view->edge = edge;
    view->source = source;
    view->level = level;
    // The trigger controls start enabled as the restored source allows.
    show_trigger_activity(trig_source_set(trigger_item_of_source(s.trigger_channel)));
    return panel;
}

}  // namespace

const osc_view_widgets* osc_view() { return view; }

Gtk::Widget* osc_view_create(const scope_view_options& options) {
    // Nothing is built when there are more traces than the view has rows or when osc_setup fails.
    // A previous view is forgotten before the new record is made.
    if (options.setup.trace_count > OSC_MAX_TRACES) return nullptr;
    if (!osc_setup(options.setup)) return nullptr;
    forget_view();
    view = new osc_view_widgets;
    view->font_size = default_font_size();
    view->size_fudge = size_fudge();
    view->edge_images[0] = edge_pixbuf(false);
    view->edge_images[1] = edge_pixbuf(true);
    const int trace_count = options.setup.trace_count, px_per_div = options.px_per_div;

    // The widgets show the settings as osc_settings_apply returns them, not as stored.
    const osc_settings applied = osc_settings_apply(osc_config_read(options.config));

    auto* plot = Gtk::manage(new plot_widget(scope_plot()));
    // 20 by 10 divisions plus 1 pixel for the closing grid line; for example, 30 px/div gives 601
    // by 301.
    plot->set_size_request(20 * px_per_div + 1, 10 * px_per_div + 1);
    plot->set_hexpand(true);
    plot->set_vexpand(true);
    plot->set_accessible_text("Oscilloscope", "Traces in divisions against time around the trigger");
    view->plot = plot;

    const int text_px = size_width(*plot, view->text_size);
    const int pos_px = size_width(*plot, view->pos_size);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    set_margins(column, 1, 0);
    // The column keeps its own width: without this the lists and buttons that fill their
    // cells would pass their expansion up and take a share of a wider window.
    column->set_hexpand(false);
    column->pack_start(*trace_table(trace_count, applied, options.vdiv_unit, options.offset_unit, text_px),
                       Gtk::PACK_SHRINK);
    column->pack_start(*vspace_box(separator(), 2), Gtk::PACK_SHRINK);
    column->pack_start(*time_row(applied, pos_px), Gtk::PACK_SHRINK);
    column->pack_start(*vspace_box(separator(), 8), Gtk::PACK_SHRINK);
    column->pack_start(*trig_panel_create(options.config), Gtk::PACK_SHRINK);

    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    box->pack_start(*plot, Gtk::PACK_EXPAND_WIDGET);
    box->pack_start(*column, Gtk::PACK_SHRINK);
    // When the box is destroyed the record is deleted and the hooks are cleared, so osc_view()
    // returns null afterwards.
    g_signal_connect(box->gobj(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { forget_view(); }), nullptr);

    osc_widgets.trace_controls = show_trace_controls;
    osc_widgets.trigger_lamp = show_lamp;
    osc_widgets.level_step = show_level_step;
    // A source still attached from before a restart reaches its controls at the next
    // tick: the new rings leave every acquisition record detached.
    return box;
}

// The counts and items are taken from the widgets when a view exists. Writing happens only for a
// non-null store, and osc_release runs either way.
void osc_save_config(config_store* c) {
    osc_control_values shown{};
    if (view) {
        shown.level = view->level ? int(view->level->get_value()) : 0;
        for (int i = 0; i < scope().osc_state.trace_count; ++i) {
            shown.attenuation[i] = view->vdiv[i] ? view->vdiv[i]->get_active_row_number() + 1 : 1;
            shown.offset[i] = view->offset[i] ? int(view->offset[i]->get_value()) : 0;
        }
    }
    if (c) osc_config_write(c, shown);
    osc_release();
}

}  // namespace app
