#include "widgets/readout.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>

namespace {

// Read by assistive technology as a text control that cannot be edited: its text, the
// characters one by one and where each lies on the screen.
struct TavoReadoutAccessible {
    GtkWidgetAccessible parent;
};
struct TavoReadoutAccessibleClass {
    GtkWidgetAccessibleClass parent_class;
};

void tavo_readout_accessible_text_init(AtkTextIface* iface);
G_DEFINE_TYPE_WITH_CODE(TavoReadoutAccessible, tavo_readout_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, tavo_readout_accessible_text_init))

void tavo_readout_accessible_initialize(AtkObject* accessible, gpointer data) {
    ATK_OBJECT_CLASS(tavo_readout_accessible_parent_class)->initialize(accessible, data);
    accessible->role = ATK_ROLE_TEXT;
}

AtkStateSet* tavo_readout_ref_state_set(AtkObject* accessible) {
    AtkStateSet* set = ATK_OBJECT_CLASS(tavo_readout_accessible_parent_class)->ref_state_set(accessible);
    if (gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible))) {
        atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
        atk_state_set_add_state(set, ATK_STATE_READ_ONLY);
    }
    return set;
}

void tavo_readout_accessible_init(TavoReadoutAccessible*) {}
void tavo_readout_accessible_class_init(TavoReadoutAccessibleClass* klass) {
    ATK_OBJECT_CLASS(klass)->initialize = tavo_readout_accessible_initialize;
    ATK_OBJECT_CLASS(klass)->ref_state_set = tavo_readout_ref_state_set;
}

// The readout behind an accessible; null once it is destroyed.
app::readout* readout_of(AtkText* text) {
    GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(text));
    return w ? dynamic_cast<app::readout*>(Glib::wrap(w)) : nullptr;
}

// Characters from..to of s, -1 meaning its end, brought within its length.
void clamp_range(const char* s, gint& from, gint& to) {
    const gint n = gint(g_utf8_strlen(s, -1));
    if (to < 0 || to > n) to = n;
    from = std::clamp(from, 0, to);
}

gchar* readout_get_text(AtkText* text, gint from, gint to) {
    const app::readout* r = readout_of(text);
    if (!r) return nullptr;
    const char* s = r->get_text().c_str();
    clamp_range(s, from, to);
    return g_utf8_substring(s, from, to);
}

gint readout_get_character_count(AtkText* text) {
    const app::readout* r = readout_of(text);
    return r ? gint(g_utf8_strlen(r->get_text().c_str(), -1)) : 0;
}

gunichar readout_get_character_at_offset(AtkText* text, gint offset) {
    const app::readout* r = readout_of(text);
    if (!r || offset < 0 || offset >= readout_get_character_count(text)) return 0;
    return g_utf8_get_char(g_utf8_offset_to_pointer(r->get_text().c_str(), offset));
}

gint readout_get_caret_offset(AtkText*) { return 0; }

void readout_get_character_extents(AtkText* text, gint offset, gint* x, gint* y, gint* width, gint* height,
                                   AtkCoordType coords) {
    *x = *y = *width = *height = 0;
    app::readout* r = readout_of(text);
    if (!r || offset < 0 || offset >= readout_get_character_count(text) || !r->get_realized()) return;
    const char* s = r->get_text().c_str();
    const Pango::Rectangle at = r->layout()->index_to_pos(int(g_utf8_offset_to_pointer(s, offset) - s));
    int lx = 0, ly = 0;
    r->layout_offsets(lx, ly);
    // Without a window of its own, the widget's allocation is within its parent's.
    GdkWindow* window = gtk_widget_get_window(r->gobj());
    int ox = 0, oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    if (coords == ATK_XY_WINDOW) {
        int tx = 0, ty = 0;
        gdk_window_get_origin(gdk_window_get_toplevel(window), &tx, &ty);
        ox -= tx;
        oy -= ty;
    }
    const Gtk::Allocation a = r->get_allocation();
    *x = ox + a.get_x() + lx + PANGO_PIXELS(at.get_x());
    *y = oy + a.get_y() + ly + PANGO_PIXELS(at.get_y());
    *width = PANGO_PIXELS(at.get_width());
    *height = PANGO_PIXELS(at.get_height());
}

void tavo_readout_accessible_text_init(AtkTextIface* iface) {
    iface->get_text = readout_get_text;
    iface->get_character_count = readout_get_character_count;
    iface->get_character_at_offset = readout_get_character_at_offset;
    iface->get_caret_offset = readout_get_caret_offset;
    iface->get_character_extents = readout_get_character_extents;
}

void readout_class(void* klass, void*) {
    // The theme's text control look, padding and least height.
    gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "entry");
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), tavo_readout_accessible_get_type());
}

// The theme's least content size, "min-width" or "min-height".
int least_size(const Gtk::Widget& w, const char* property) {
    GtkStyleContext* style = gtk_widget_get_style_context(const_cast<GtkWidget*>(w.gobj()));
    int least = 0;
    gtk_style_context_get(style, gtk_style_context_get_state(style), property, &least, nullptr);
    return least;
}

}  // namespace

namespace app {

readout_class_init::readout_class_init() : Glib::ExtraClassInit(readout_class) {}

readout::readout(int width_chars)
    : Glib::ObjectBase("tavo_readout"), readout_class_init(), Gtk::Widget(), width_chars_(width_chars) {
    set_has_window(false);
    layout_ = create_pango_layout("");
}

readout::~readout() { forget_glyphs(); }

void readout::forget_glyphs() {
    if (glyphs_.font) g_object_unref(glyphs_.font);
    glyphs_ = glyph_cache{};
}

// A character is drawn from the cache when it lays out alone as one glyph of the font
// of the others, with no offset.
bool readout::cache_glyph(unsigned char c) {
    glyph_cache& g = glyphs_;
    if (c >= g.state.size()) return false;
    if (g.state[c]) return g.state[c] == 1;
    g.state[c] = 2;
    const auto alone = create_pango_layout(std::string(1, char(c)));
    PangoLayoutLine* line = pango_layout_get_line_readonly(alone->gobj(), 0);
    if (!line || !line->runs || line->runs->next) return false;
    const auto* run = static_cast<const PangoGlyphItem*>(line->runs->data);
    if (run->glyphs->num_glyphs != 1) return false;
    const PangoGlyphInfo& info = run->glyphs->glyphs[0];
    if ((info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) || info.geometry.x_offset || info.geometry.y_offset) return false;
    PangoFont* font = run->item->analysis.font;
    if (!g.font) g.font = PANGO_FONT(g_object_ref(font));
    if (font != g.font) return false;
    g.id[c] = info.glyph;
    g.width[c] = info.geometry.width;
    g.state[c] = 1;
    return true;
}

int readout::line_height() const {
    if (glyphs_.line_height < 0) {
        const auto line = const_cast<readout*>(this)->create_pango_layout("0");
        int w = 0;
        line->get_pixel_size(w, glyphs_.line_height);
        glyphs_.baseline = line->get_baseline();
    }
    return glyphs_.line_height;
}

bool readout::draw_glyphs(const Cairo::RefPtr<Cairo::Context>& cr, int x, int y) {
    constexpr std::size_t most = 64;
    if (text_.size() > most) return false;
    cairo_glyph_t run[most];
    int at = 0;  // Pango units from the start
    line_height();  // measures the baseline with the line
    const double base = y + double(glyphs_.baseline) / PANGO_SCALE;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        const auto c = static_cast<unsigned char>(text_[i]);
        if (!cache_glyph(c)) return false;
        run[i] = cairo_glyph_t{glyphs_.id[c], x + double(at) / PANGO_SCALE, base};
        at += glyphs_.width[c];
    }
    if (text_.empty()) return true;
    auto style = get_style_context();
    const Gdk::RGBA color = style->get_color(style->get_state());
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
    cairo_set_scaled_font(cr->cobj(), pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(glyphs_.font)));
    cairo_show_glyphs(cr->cobj(), run, int(text_.size()));
    return true;
}

void readout::set_text(const char* text) {
    if (text_ == text) return;
    const gint before = gint(g_utf8_strlen(text_.c_str(), -1));
    text_ = text;
    layout_->set_text(text_);
    // Only the text changed: the frame stays, and so do the neighbours whose shadows
    // reach into the allocation, which a redraw of all of it would draw again.
    // The toolkit takes the area in its window's coordinates, as the allocation is.
    const Gdk::Rectangle area = text_area();
    const Gtk::Allocation at = get_allocation();
    queue_draw_area(at.get_x() + area.get_x(), at.get_y() + area.get_y(), area.get_width(), area.get_height());
    AtkObject* accessible = gtk_widget_get_accessible(gobj());
    g_signal_emit_by_name(accessible, "text-changed::delete", 0, before);
    g_signal_emit_by_name(accessible, "text-changed::insert", 0, gint(g_utf8_strlen(text_.c_str(), -1)));
}

Gtk::Border readout::frame() const {
    auto style = get_style_context();
    const Gtk::StateFlags state = style->get_state();
    const Gtk::Border m = style->get_margin(state), b = style->get_border(state), p = style->get_padding(state);
    Gtk::Border f;
    f.set_left(m.get_left() + b.get_left() + p.get_left());
    f.set_right(m.get_right() + b.get_right() + p.get_right());
    f.set_top(m.get_top() + b.get_top() + p.get_top());
    f.set_bottom(m.get_bottom() + b.get_bottom() + p.get_bottom());
    return f;
}

Gdk::Rectangle readout::text_area() const {
    const Gtk::Border f = frame();
    return Gdk::Rectangle(f.get_left(), f.get_top(), std::max(get_allocated_width() - f.get_left() - f.get_right(), 0),
                          std::max(get_allocated_height() - f.get_top() - f.get_bottom(), 0));
}

void readout::layout_offsets(int& x, int& y) const { text_origin(text_area(), x, y); }

// One line of any text is as high as the font's line: nothing needs laying out here.
void readout::text_origin(const Gdk::Rectangle& area, int& x, int& y) const {
    x = area.get_x();
    y = area.get_y() + (area.get_height() - line_height()) / 2;
}

bool readout::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    auto style = get_style_context();
    const Gtk::Border m = style->get_margin(style->get_state());
    const int w = get_allocated_width() - m.get_left() - m.get_right();
    const int h = get_allocated_height() - m.get_top() - m.get_bottom();
    style->render_background(cr, m.get_left(), m.get_top(), w, h);
    style->render_frame(cr, m.get_left(), m.get_top(), w, h);
    const Gdk::Rectangle area = text_area();
    cr->rectangle(area.get_x(), area.get_y(), area.get_width(), area.get_height());
    cr->clip();
    int x = 0, y = 0;
    text_origin(area, x, y);
    if (!draw_glyphs(cr, x, y)) style->render_layout(cr, x, y, layout_);
    return true;
}

// As a text control measures itself: the widest of an average character and digit
// per character, and the font's line, within the theme's least size and frame.
Pango::FontMetrics readout::font_metrics() const {
    auto context = const_cast<readout*>(this)->get_pango_context();
    return context->get_metrics(context->get_font_description(), context->get_language());
}

void readout::get_preferred_width_vfunc(int& minimum, int& natural) const {
    const Pango::FontMetrics metrics = font_metrics();
    const int char_px = (std::max(metrics.get_approximate_char_width(), metrics.get_approximate_digit_width()) +
                         PANGO_SCALE - 1) /
                        PANGO_SCALE;
    const Gtk::Border f = frame();
    minimum = natural = std::max(char_px * width_chars_, least_size(*this, "min-width")) + f.get_left() + f.get_right();
}

void readout::get_preferred_height_vfunc(int& minimum, int& natural) const {
    const Pango::FontMetrics metrics = font_metrics();
    int w = 0, line = 0;
    const_cast<readout*>(this)->create_pango_layout("")->get_pixel_size(w, line);
    line = std::max(line, PANGO_PIXELS(metrics.get_ascent() + metrics.get_descent()));
    const Gtk::Border f = frame();
    minimum = natural = std::max(line, least_size(*this, "min-height")) + f.get_top() + f.get_bottom();
}

void readout::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

void readout::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
    get_preferred_height_vfunc(minimum, natural);
}

void readout::font_changed() {
    layout_->context_changed();
    forget_glyphs();
}

void readout::on_style_updated() {
    Gtk::Widget::on_style_updated();
    font_changed();
}

void readout::on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) {
    Gtk::Widget::on_screen_changed(previous);
    font_changed();
}

}  // namespace app
