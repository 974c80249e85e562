/*
 * Builds the GTK view of an amplitude spectrum: a plot drawn from a file-level plot_model, beside
 * a side panel with one row per trace and a settings panel of two drop-down lists. User actions
 * leave through spectrum_hide_cb, clear_sum_cb, fft_points_cb and x_offset_cb. Changes come back
 * in through show_row and show_rms, which spectrum_view_create installs in spectrum_widgets and
 * which reach the row widgets through the rows array. When the view is destroyed, forget_widgets
 * clears both so no later call reaches freed widgets; a new spectrum_view_create fills them again.
 */
#include "amplitude_spectrum/gtk/amplitude_spectrum_view.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/hooks.h"
#include "plot/cairo/plot_draw.h"
#include "plot/gtk/plot_widget.h"
#include "amplitude_spectrum/amplitude_spectrum.h"
#include "widgets/layout.h"
#include "widgets/readout.h"

namespace app {

namespace {

// The model outlives every widget that shows it (restarts build new widgets).
plot_model spectrum_plot;

// Pointers to the widgets of one trace row, all owned by their GTK containers. The CSS providers
// are kept so color_frame can reload them when a trace is attached or detached.
struct trace_row_widgets {
    Gtk::EventBox* hide_frame = nullptr;
    Gtk::EventBox* hide_sum_frame = nullptr;
    Glib::RefPtr<Gtk::CssProvider> hide_color, hide_sum_color;
    readout* rms_text = nullptr;
    Gtk::Grid* grid = nullptr;
};
// Indexed by trace number, from 0 to SPECTRUM_TRACES - 1.
trace_row_widgets rows[SPECTRUM_TRACES];

// Fallbacks, kept when the GTK font setting gives no family or no positive size.
std::string font_face = "Sans";
int font_size = 10;

// The GTK setting is a Pango font string such as "Sans 11". get_size is in Pango units, so
// dividing by PANGO_SCALE gives 11; a string without a size gives 0, and the fallback stays.
void read_default_font() {
    Pango::FontDescription font(Gtk::Settings::get_default()->property_gtk_font_name().get_value());
    if (!font.get_family().empty()) font_face = font.get_family();
    const int size = font.get_size() / PANGO_SCALE;
    if (size > 0) font_size = size;
}

// Application priority puts this rule above the theme. The provider is returned so the caller can
// reload it later.
Glib::RefPtr<Gtk::CssProvider> css_on(Gtk::Widget& w, const std::string& css) {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    w.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return provider;
}

// A frame in a trace's colour, or (rgb < 0) in the window's background.
void color_frame(const Glib::RefPtr<Gtk::CssProvider>& css, long rgb) {
    // The provider is null before the row is built and after forget_widgets.
    if (!css) return;
    char text[64] = "";
    // A colour of 0x00FF00 prints as "#00FF00" because of the zero padding. When rgb is negative
    // the text stays empty, so the reload drops the rule and the theme background shows again.
    if (rgb >= 0) std::snprintf(text, sizeof text, "* { background-color: #%06lX; }", rgb);
    css->load_from_data(text);
}

// Attached rows get the trace colour on both frames and accept input; detached rows lose the
// colour and are greyed out.
void show_row(int trace, bool attached) {
    trace_row_widgets& r = rows[trace];
    const long rgb = attached ? static_cast<long>(trace_colors[trace]) : -1;
    color_frame(r.hide_color, rgb);
    color_frame(r.hide_sum_color, rgb);
    if (r.grid) r.grid->set_sensitive(attached);
}

void show_rms(int trace, const char* text) {
    // Before creation or after destroy the pointer is null and the text is dropped.
    if (rows[trace].rms_text) rows[trace].rms_text->set_text(text);
}

// "Hide" or "Hide sum" on a white label, in a frame that takes the trace colour.
Gtk::EventBox* hide_toggle(int trace, bool sum, const char* title, const char* accessible, bool on,
                           Glib::RefPtr<Gtk::CssProvider>* color) {
    auto* toggle = Gtk::manage(new Gtk::CheckButton(title));
    css_on(*toggle, "* { color: #FFFFFF; }");
    toggle->set_active(on);
    char text[48];
    // For trace 0 and "Hide sum" this gives "Ch.1 Hide sum".
    std::snprintf(text, sizeof text, "Ch.%d %s", trace + 1, accessible);
    toggle->get_accessible()->set_name(text);
    // Both toggles share spectrum_hide_cb; the sum flag tells them apart.
    toggle->signal_toggled().connect([toggle, trace, sum] { spectrum_hide_cb(trace, sum, toggle->get_active()); });
    // The frame starts with an empty provider, which is handed back through color so color_frame
    // can fill it in later.
    auto* frame = Gtk::manage(new Gtk::EventBox());
    frame->add(*toggle);
    *color = css_on(*frame, "");
    return frame;
}

Gtk::Widget* spectrum_trace_panel_create(int char_height) {
    auto* panels = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    for (int i = 0; i < SPECTRUM_TRACES; ++i) {
        trace_row_widgets& r = rows[i];
        // Initial toggle states come from these flag bits; the masked values become bool in
        // hide_toggle.
        const uint8_t applied = spectrum_blocks().spectrum_inputs[i].flags;
        char text[96];

        auto* label = Gtk::manage(new Gtk::Label());
        std::snprintf(text, sizeof text, "<span font_desc=\"Sans Bold %d\"> Ch.%d </span>", font_size, i + 1);
        label->set_markup(text);
        r.hide_frame = hide_toggle(i, false, "Hide", "Hide spectrum", applied & SPECTRUM_HIDDEN, &r.hide_color);
        r.hide_sum_frame = hide_toggle(i, true, "Hide sum", "Hide sum", applied & SPECTRUM_HIDDEN_SUM,
                                       &r.hide_sum_color);
        auto* row1 = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
        row1->set_halign(Gtk::ALIGN_END);
        row1->pack_start(*label, Gtk::PACK_SHRINK);
        row1->pack_start(*r.hide_frame, Gtk::PACK_SHRINK);
        row1->pack_start(*r.hide_sum_frame, Gtk::PACK_SHRINK);

        // As wide as the widest text it shows: six digits and an exponent, which is what
        // tells a few microvolts from volts.
        r.rms_text = Gtk::manage(new readout(int(std::strlen("RMS: 1.23457e-05"))));
        r.rms_text->set_hexpand(true);
        std::snprintf(text, sizeof text, "Ch.%d RMS", i + 1);
        r.rms_text->get_accessible()->set_name(text);
        auto* clear = Gtk::manage(new Gtk::Button("Clear sum"));
        std::snprintf(text, sizeof text, "Ch.%d Clear sum", i + 1);
        clear->get_accessible()->set_name(text);
        clear->signal_clicked().connect([i] { clear_sum_cb(i); });
        // The height in eighths of a character, as the oscilloscope's buttons get it.
        if (const int fudge = size_fudge()) clear->set_size_request(-1, fudge * char_height / 8);
        auto* row2 = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
        row2->set_hexpand(true);
        row2->pack_start(*r.rms_text, Gtk::PACK_EXPAND_WIDGET);
        row2->pack_start(*clear, Gtk::PACK_SHRINK);

        r.grid = Gtk::manage(new Gtk::Grid());
        r.grid->set_row_spacing(3);
        r.grid->set_column_spacing(4);
        r.grid->set_margin_start(4);
        r.grid->set_margin_end(4);
        r.grid->set_margin_top(2);
        r.grid->set_margin_bottom(2);
        r.grid->attach(*row1, 0, 0);
        r.grid->attach(*row2, 0, 1);
        r.grid->set_sensitive(false);  // until the trace is attached
        panels->pack_start(*r.grid, Gtk::PACK_SHRINK);
    }
    return panels;
}

// A titled drop-down list of the settings panel.
Gtk::Widget* settings_list(const char* title, const char* accessible, Gtk::ComboBoxText** list) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    auto* label = Gtk::manage(new Gtk::Label(title));
    label->set_halign(Gtk::ALIGN_START);
    *list = Gtk::manage(new Gtk::ComboBoxText());
    (*list)->set_hexpand(false);
    (*list)->get_accessible()->set_name(accessible);
    box->pack_start(*label, Gtk::PACK_SHRINK);
    box->pack_start(**list, Gtk::PACK_SHRINK);
    return box;
}

Gtk::Widget* spectrum_settings_panel_create() {
    Gtk::ComboBoxText* points;
    Gtk::Widget* points_box = settings_list(" FFT points", "FFT points", &points);
    const spectrum_state_t& spectrum_state = spectrum_view().spectrum_state;
    // Item j reads 2^(j-1) K, so j=1 gives "1K" and j=4 gives "8K". The state counts items from 1,
    // while combo rows count from 0, hence the -1 here and the +1 in the handler.
    for (int j = 1; j <= spectrum_points_items(spectrum_blocks().fft_max_len); ++j)
        points->append(std::to_string(1 << (j - 1)) + "K");
    points->set_active(spectrum_state.points_item - 1);
    points->signal_changed().connect([points] {
        const int row = points->get_active_row_number();
        // The row number is -1 when nothing is selected, and that case is ignored.
        if (row >= 0) fft_points_cb(row + 1);
    });

    Gtk::ComboBoxText* offsets;
    Gtk::Widget* offset_box = settings_list(" X offset, Hz", "X offset", &offsets);
    double values[32];
    // Each value is printed with %g, so 1000 shows as "1000" and 1000000 as "1e+06".
    const int count = spectrum_x_offset_values(spectrum_state.max_rate, spectrum_state.base_decade, values, 32);
    for (int j = 0; j < count; ++j) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", values[j]);
        offsets->append(text);
    }
    offsets->set_active(spectrum_state.x_offset_item - 1);
    offsets->signal_changed().connect([offsets] {
        const int row = offsets->get_active_row_number();
        if (row >= 0) x_offset_cb(row + 1);
    });

    auto* panel = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    panel->set_hexpand(true);
    // Each null entry becomes an empty expanding box, so the two lists get equal free space
    // before, between and after them.
    for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(nullptr), points_box, static_cast<Gtk::Widget*>(nullptr),
                           offset_box, static_cast<Gtk::Widget*>(nullptr)}) {
        if (w) {
            w->set_valign(Gtk::ALIGN_CENTER);
            panel->pack_start(*w, Gtk::PACK_SHRINK);
        } else {
            panel->pack_start(*Gtk::manage(new Gtk::Box()), Gtk::PACK_EXPAND_WIDGET);
        }
    }
    return panel;
}

void forget_widgets() {
    // Runs on the view's destroy signal and resets every pointer and callback, so show_row and
    // show_rms do nothing until widgets are rebuilt.
    spectrum_widgets = {};
    for (trace_row_widgets& r : rows) r = trace_row_widgets{};
}

}  // namespace

Gtk::Widget* spectrum_view_create(const spectrum_view_options& options) {
    // If setup fails, no widget is made and the caller gets nullptr.
    if (spectrum_setup(&spectrum_plot, options.setup) != 0) return nullptr;
    const int px_per_10db = options.px_per_10db;
    const double ref = options.setup.db_ref;
    read_default_font();
    // The font goes into the model before plot_char_size reads the model.
    spectrum_plot.font_face = font_face;
    spectrum_plot.font_size = font_size;

    auto* plot = Gtk::manage(new plot_widget(spectrum_plot));
    plot->set_accessible_text("Spectrum", "Signal levels in dB against frequency, per trace and their sums");
    int cw = 0, ch = 0;
    plot_char_size(spectrum_plot, &cw, &ch);
    // With cw 7 and ch 14 the left margin is 14 + 56 = 70 px.
    spectrum_plot.margin.left = ch + 8 * cw;
    // The height is one px_per_10db step per 10 dB of the reference, plus two character heights.
    // With ref 120, 30 px per step and ch 14 it is 12*30 + 28 = 388 px, and the width is 5*388/3 =
    // 646. A ref of 95 truncates to 9 steps.
    const int h = (static_cast<int>(ref) / 10) * px_per_10db + 2 * ch;
    plot->set_size_request(5 * h / 3, h);
    plot->set_hexpand(true);
    plot->set_vexpand(true);

    auto* separator = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
    auto* side = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    side->set_hexpand(false);
    side->pack_start(*spectrum_trace_panel_create(ch), Gtk::PACK_SHRINK);
    side->pack_start(*vspace_box(separator, 2), Gtk::PACK_SHRINK);
    side->pack_start(*spectrum_settings_panel_create(), Gtk::PACK_SHRINK);

    auto* view = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    view->pack_start(*plot, Gtk::PACK_EXPAND_WIDGET);
    view->pack_start(*side, Gtk::PACK_SHRINK);
    // The unary + turns the captureless lambda into a plain function pointer that G_CALLBACK
    // accepts.
    g_signal_connect(view->gobj(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { forget_widgets(); }), nullptr);

    // These are installed last, so any call from the core finds the rows already filled.
    spectrum_widgets.trace_row = show_row;
    spectrum_widgets.rms_text = show_rms;
    return view;
}

}  // namespace app
