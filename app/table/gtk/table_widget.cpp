// The data table's widget: a tree view whose cells table_repaint fills with the texts
// of data_table().cpp, for exactly the cells in view. A tree view because assistive
// technology reads its cells, and the column and row headers, as a table. The look is
// the table's own: fixed column widths and line heights that follow the window, header
// cells on 0xCFCFCF, trace-colour fills with white text, underlined saved channels and
// black lines after every cell.
#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "table/data_table.h"
#include "table/gtk/table_widget.h"
#include "widgets/layout.h"

namespace {

// The tree view's accessible table with row headers: the slot cell of each line, so
// that a screen reader says which module a value belongs to.
struct TavoTableAccessible {
    GtkTreeViewAccessible parent;
    AtkObject* row_headers[RACK_SLOTS];
};
struct TavoTableAccessibleClass {
    GtkTreeViewAccessibleClass parent_class;
};

void tavo_table_accessible_table_init(AtkTableIface* iface);
G_DEFINE_TYPE_WITH_CODE(TavoTableAccessible, tavo_table_accessible, GTK_TYPE_TREE_VIEW_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TABLE, tavo_table_accessible_table_init))

void tavo_table_accessible_init(TavoTableAccessible* self) {
    for (AtkObject*& h : self->row_headers) h = nullptr;
}

void tavo_table_accessible_dispose(GObject* object) {
    auto* self = reinterpret_cast<TavoTableAccessible*>(object);
    for (AtkObject*& h : self->row_headers) g_clear_object(&h);
    G_OBJECT_CLASS(tavo_table_accessible_parent_class)->dispose(object);
}

void tavo_table_accessible_class_init(TavoTableAccessibleClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = tavo_table_accessible_dispose;
}

AtkObject* tavo_table_row_header(AtkTable* table, gint row) {
    auto* self = reinterpret_cast<TavoTableAccessible*>(table);
    if (row < 0 || row >= RACK_SLOTS || row >= atk_table_get_n_rows(table)) return nullptr;
    // The header is returned without a reference: keep one while the table lives.
    if (!self->row_headers[row]) self->row_headers[row] = atk_table_ref_at(table, row, 0);
    return self->row_headers[row];
}

// The rest of the interface is the tree view's own, copied in before this runs.
void tavo_table_accessible_table_init(AtkTableIface* iface) { iface->get_row_header = tavo_table_row_header; }

}  // namespace

namespace app {

namespace {

// A tree view type of its own, so that only the data table gets the accessible above.
class table_tree : public Gtk::TreeView {
public:
    table_tree() : Glib::ObjectBase("tavo_data_table") {
        gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), tavo_table_accessible_get_type());
    }
};

// The table's scrolled box asks for the table's initial size, and for no more than
// the least of it (data_table_t::min_width, min_height): the rest scrolls, so that the
// window fits a small screen however many modules the rack holds.
class table_scroller : public Gtk::ScrolledWindow {
public:
    table_scroller() : Glib::ObjectBase("tavo_table_scroller") {}

protected:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        minimum = data_table().min_width;
        natural = std::max(minimum, data_table().width);
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
        minimum = data_table().min_height;
        natural = std::max(minimum, data_table().height);
    }
    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
        get_preferred_width_vfunc(minimum, natural);
    }
    void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
        get_preferred_height_vfunc(minimum, natural);
    }
};

// A changed line is drawn again whole, and most of a line's cells may be channels its
// module does not have, whose text is a space: a blank cell without an underline draws
// nothing over its background (the toolkit fills that before the renderer runs) rather
// than laying out its text.
class cell_text : public Gtk::CellRendererText {
public:
    cell_text() : Glib::ObjectBase("tavo_cell_text") {}

protected:
    void render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget, const Gdk::Rectangle& background,
                      const Gdk::Rectangle& area, Gtk::CellRendererState flags) override {
        if (property_underline().get_value() == Pango::UNDERLINE_NONE &&
            property_text().get_value().find_first_not_of(' ') == Glib::ustring::npos)
            return;
        Gtk::CellRendererText::render_vfunc(cr, widget, background, area, flags);
    }
};

struct table_widgets {
    Gtk::Box* box = nullptr;
    table_scroller* scroller = nullptr;
    table_tree* tree = nullptr;
    Glib::RefPtr<Gtk::ListStore> store;
    Gtk::TreeModelColumnRecord record;
    std::vector<std::unique_ptr<Gtk::TreeModelColumn<Glib::ustring>>> texts;  // one per table column
    std::vector<Gtk::TreeViewColumn*> columns;
    std::vector<Gtk::CellRendererText*> renderers;
    // The style each renderer was last given: only our cell data function sets it.
    std::vector<cell_style> renderer_styles;
    std::vector<bool> renderer_styled;
    std::vector<Gtk::Label*> headers;
    // The trace fills as text attributes, one list per colour.
    std::vector<std::pair<uint32_t, Pango::AttrList>> fill_attributes;
    Pango::AttrList plain_attributes;
    int applied_line_height = 0;
    cell_range current{2, 1, 1, 0};  // cells whose texts are those of the last format
    bool fit_pending = false;
    bool reveal_pending = false;
    bool moving_cursor = false;
};
table_widgets* table = nullptr;  // null while no table exists

bool dialog_requested = false;  // one channel dialog at a time

constexpr int CURSOR_FRAME = 2;  // pixels of the current cell's frame

const char* const table_css =
    "treeview#tavo-data-table.view { background-color: #FFFFFF; color: #000000;"
    "  -GtkTreeView-vertical-separator: 0; -GtkTreeView-horizontal-separator: 0;"
    // The current cell has a frame of its own (draw_cursor), not the toolkit's dots
    // over its text.
    "  outline-style: none; }"
    "treeview#tavo-data-table header button { background-image: none; background-color: #CFCFCF;"
    "  color: #000000; padding: 0; margin: 0; min-height: 0; min-width: 0; border-radius: 0;"
    "  border-style: solid; border-width: 0 1px 1px 0; border-color: #000000;"
    "  box-shadow: none; text-shadow: none; }";

void install_css() {
    static bool installed = false;
    if (installed) return;
    auto css = Gtk::CssProvider::create();
    css->load_from_data(table_css);
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = true;
}

Gdk::RGBA rgba(uint32_t rgb) {
    Gdk::RGBA c;
    c.set_rgba_u(uint16_t((rgb >> 16 & 0xFF) * 257), uint16_t((rgb >> 8 & 0xFF) * 257), uint16_t((rgb & 0xFF) * 257));
    return c;
}

Gtk::TreeModel::iterator row_of_line(int line) {
    const Gtk::TreeModel::Children rows = table->store->children();
    auto it = rows.begin();
    for (int i = 2; i < line && it != rows.end(); ++i) ++it;
    return it;
}

// The cells the tree view shows now: its scroll offsets and page over the value area.
cell_range cells_in_view() {
    if (!table || !table->tree->get_mapped()) return cell_range{2, 1, 1, 0};
    auto h = table->tree->get_hadjustment(), v = table->tree->get_vadjustment();
    return table_cells_in_view(h->get_value(), h->get_page_size(), v->get_value(), v->get_page_size());
}

// Sets the texts of a whole line at once: one change per line for the view and for
// assistive technology.
struct line_texts {
    int line = 0;
    std::vector<int> columns;
    std::vector<Glib::Value<Glib::ustring>> values;
};

void flush(line_texts& pending) {
    if (pending.columns.empty()) return;
    auto it = row_of_line(pending.line);
    if (it) {
        std::vector<GValue> gv(pending.values.size());
        for (size_t i = 0; i < gv.size(); ++i) gv[i] = *pending.values[i].gobj();
        gtk_list_store_set_valuesv(table->store->gobj(), it.gobj(), pending.columns.data(), gv.data(), int(gv.size()));
    }
    pending.columns.clear();
    pending.values.clear();
}

void put_text(int line, int column, const char* text, void* ctx) {
    auto& pending = *static_cast<line_texts*>(ctx);
    if (line != pending.line) {
        flush(pending);
        pending.line = line;
    }
    auto it = row_of_line(line);
    if (!it) return;
    Glib::ustring now;
    it->get_value(column - 1, now);
    const char* shown = text ? text : "";
    if (now == shown) return;
    pending.columns.push_back(column - 1);
    pending.values.emplace_back();
    pending.values.back().init(Glib::Value<Glib::ustring>::value_type());
    pending.values.back().set(shown);
}

void format(const cell_range& range) {
    line_texts pending;
    table_format_cells(range, put_text, &pending);
    flush(pending);
}

// Cells that came into view (scrolling, a wider window) are formatted now: they show
// what their channels did since they were last in view.
void reveal() {
    if (!table) return;
    const cell_range now = cells_in_view();
    const cell_range& was = table->current;
    for (int l = now.first_line; l <= now.last_line; ++l)
        for (int c = now.first_column; c <= now.last_column; ++c) {
            const bool shown = l >= was.first_line && l <= was.last_line && c >= was.first_column && c <= was.last_column;
            if (!shown) format(cell_range{l, l, c, c});
        }
    table->current = now;
}

// The view moved or changed size, mostly inside a layout pass: look once it is done.
void reveal_later() {
    if (!table || table->reveal_pending) return;
    table->reveal_pending = true;
    Glib::signal_idle().connect_once([] {
        if (!table) return;
        table->reveal_pending = false;
        reveal();
    });
}

// Assistive technology reads a cell's look from its text's attributes, which know
// nothing of the cell's background: a trace fill is also the text's background, in the
// same colour, so that it is read as well as seen.
const Pango::AttrList& text_attributes(const cell_style& s) {
    if (!s.fill) return table->plain_attributes;
    for (const auto& [rgb, list] : table->fill_attributes)
        if (rgb == s.rgb) return list;
    const Gdk::RGBA c = rgba(s.rgb);
    Pango::AttrList list;
    Pango::AttrColor bg = Pango::Attribute::create_attr_background(c.get_red_u(), c.get_green_u(), c.get_blue_u());
    list.insert(bg);
    table->fill_attributes.emplace_back(s.rgb, list);
    return table->fill_attributes.back().second;
}

bool same_style(const cell_style& a, const cell_style& b) {
    return a.header == b.header && a.fill == b.fill && (!a.fill || a.rgb == b.rgb) && a.underline == b.underline;
}

// Runs for every cell the view draws or measures, and for assistive technology's reads:
// a renderer keeps the properties it was given, so only a cell whose look differs from
// the one before it in its column sets them (each set is a property change with its
// notifications), and a column of one look sets nothing from one drawing to the next.
void style_cell(Gtk::CellRenderer* cell, const Gtk::TreeModel::iterator& it, int column) {
    auto* r = static_cast<Gtk::CellRendererText*>(cell);
    const int line = table->store->get_path(it)[0] + 2;
    const cell_style s = table_cell_style(line, column);
    const auto i = std::size_t(column) - 1;
    if (table->renderer_styled[i] && same_style(table->renderer_styles[i], s)) return;
    table->renderer_styles[i] = s;
    table->renderer_styled[i] = true;
    if (s.header || s.fill) {
        r->property_cell_background_rgba() = rgba(s.header ? 0xCFCFCF : s.rgb);
    } else {
        r->property_cell_background_set() = false;
    }
    r->property_foreground_rgba() = rgba(s.fill ? 0xFFFFFF : 0x000000);
    r->property_underline() = s.underline ? Pango::UNDERLINE_SINGLE : Pango::UNDERLINE_NONE;
    r->property_attributes() = text_attributes(s);
}

// The current cell, while the table has the keyboard and the keyboard is in use (as
// the toolkit shows a focused control): a frame inside its lines, over any fill,
// clipped below the header line.
void draw_cursor(const Cairo::RefPtr<Cairo::Context>& cr) {
    table_tree* tree = table->tree;
    if (!tree->has_visible_focus()) return;
    Gtk::TreeModel::Path path;
    Gtk::TreeViewColumn* column = nullptr;
    tree->get_cursor(path, column);
    if (path.empty() || !column) return;
    Gdk::Rectangle a;
    tree->get_background_area(path, *column, a);
    int x = 0, y = 0, unused = 0, top = 0;
    tree->convert_bin_window_to_widget_coords(a.get_x(), a.get_y(), x, y);
    tree->convert_bin_window_to_widget_coords(0, 0, unused, top);
    cr->save();
    cr->rectangle(0, top, tree->get_allocated_width(), tree->get_allocated_height() - top);
    cr->clip();
    cr->set_source_rgb(0, 0, 0);
    cr->set_line_width(CURSOR_FRAME);
    // The cell's own pixels end one before its right and bottom lines.
    cr->rectangle(x + CURSOR_FRAME / 2.0, y + CURSOR_FRAME / 2.0, a.get_width() - 1 - CURSOR_FRAME,
                  a.get_height() - 1 - CURSOR_FRAME);
    cr->stroke();
    cr->restore();
}

// The keys act on value cells: the slot's label is never the current cell. A table
// that takes the keyboard for the first time starts on the first module's channel 0,
// so that the first Down and Enter open a channel's dialog.
void cursor_to_values() {
    if (!table || table->columns.size() < 2 || table->store->children().empty()) return;
    Gtk::TreeModel::Path path;
    Gtk::TreeViewColumn* column = nullptr;
    table->tree->get_cursor(path, column);
    if (!path.empty() && column && column != table->columns[0]) return;
    if (path.empty()) path.push_back(0);
    // The tree view tells of the new line before it takes the new column.
    if (table->moving_cursor) return;
    table->moving_cursor = true;
    // With its cell focused: else the first Up or Down would only focus that.
    table->tree->set_cursor(path, *table->columns[1], *table->renderers[1], false);
    table->moving_cursor = false;
}

// Black lines after every cell, over the value lines (the header cells have theirs
// as borders).
bool draw_grid(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (!table || table->store->children().empty()) return false;
    table_tree* tree = table->tree;
    const int rows = int(table->store->children().size());
    Gdk::Rectangle first, last;
    tree->get_background_area(Gtk::TreePath(std::to_string(0)), *table->columns[0], first);
    tree->get_background_area(Gtk::TreePath(std::to_string(rows - 1)), *table->columns[0], last);
    int x0 = 0, top = 0, x_unused = 0, bottom = 0;
    tree->convert_bin_window_to_widget_coords(0, first.get_y(), x_unused, top);
    tree->convert_bin_window_to_widget_coords(0, last.get_y() + last.get_height(), x_unused, bottom);
    int tx = 0, ty = 0;
    tree->convert_tree_to_widget_coords(0, 0, tx, ty);
    x0 = tx;
    cr->save();
    cr->set_source_rgb(0, 0, 0);
    cr->set_line_width(1);
    int right = x0;
    for (int c = 1; c <= table_column_count(); ++c) {
        right += table_column_width(c);
        cr->move_to(right - 0.5, top);
        cr->line_to(right - 0.5, bottom);
    }
    for (int r = 0; r < rows; ++r) {
        Gdk::Rectangle a;
        tree->get_background_area(Gtk::TreePath(std::to_string(r)), *table->columns[0], a);
        int y = 0;
        tree->convert_bin_window_to_widget_coords(0, a.get_y() + a.get_height(), x_unused, y);
        cr->move_to(x0, y - 0.5);
        cr->line_to(right, y - 0.5);
    }
    cr->stroke();
    cr->restore();
    draw_cursor(cr);
    return false;
}

// Columns and lines as table_fit left them. Each renderer is as wide as its column gives
// it room (inside the focus line on either side) and as high as a line: asked for its
// size on every drawing, it then answers without laying its text out.
void apply_layout() {
    if (!table) return;
    int focus_line = 0;
    gtk_widget_style_get(GTK_WIDGET(table->tree->gobj()), "focus-line-width", &focus_line, nullptr);
    const int lh = data_table().line_height;
    bool resized = false;
    for (size_t i = 0; i < table->columns.size(); ++i) {
        const int w = std::max(1, table_column_width(int(i) + 1));
        if (table->columns[i]->get_fixed_width() != w) table->columns[i]->set_fixed_width(w);
        const int rw = std::max(1, w - 2 * focus_line);
        int now_w = 0, now_h = 0;
        table->renderers[i]->get_fixed_size(now_w, now_h);
        if (now_w != rw || now_h != lh) {
            table->renderers[i]->set_fixed_size(rw, lh);
            resized = true;
        }
    }
    if (lh != table->applied_line_height) {
        table->applied_line_height = lh;
        // The header line's bottom border is its last pixel.
        for (auto* h : table->headers) h->set_size_request(-1, std::max(1, lh - 1));
        resized = true;
    }
    if (resized)
        for (auto* c : table->columns) c->queue_resize();
}

void fit_now() {
    if (!table) return;
    table->fit_pending = false;
    const int w = table->box->get_allocated_width(), h = table->box->get_allocated_height();
    if (w <= 1 || h <= 1) return;  // not laid out yet
    table_fit(w, h);
    apply_layout();
}

// The window's size changed: fit once the layout has settled (sizes changed inside an
// allocation would be laid out again within it).
void fit_later() {
    if (!table || table->fit_pending) return;
    table->fit_pending = true;
    Glib::signal_idle().connect_once([] { fit_now(); });
}

void request_dialog(int line, int column) {
    if (!table || line < 2 || column < 2 || line > data_table().line_count) return;
    const int slot = data_table().row_slot[line - 2];
    const int channel = column - 2;
    if (slot < 0 || dialog_requested || !parts.channel_dialog_open) return;
    if (channel >= rack_modules[slot].n_channels) return;
    dialog_requested = true;
    // Opened after the click returns, so that assistive technology is not held up.
    Glib::signal_idle().connect_once([slot, channel] {
        if (parts.channel_dialog_open) parts.channel_dialog_open(slot, channel);
        dialog_requested = false;
        table_restyle();
    });
}

int column_index(const Gtk::TreeViewColumn* column) {
    for (size_t i = 0; i < table->columns.size(); ++i)
        if (table->columns[i] == column) return int(i) + 1;
    return 0;
}

bool on_press(GdkEventButton* e) {
    if (!table || e->button != 1 || e->type != GDK_BUTTON_PRESS) return false;
    if (e->window != table->tree->get_bin_window()->gobj()) return false;  // a header
    Gtk::TreeModel::Path path;
    Gtk::TreeViewColumn* column = nullptr;
    int cx = 0, cy = 0;
    if (table->tree->get_path_at_pos(int(e->x), int(e->y), path, column, cx, cy) && !path.empty())
        request_dialog(path[0] + 2, column_index(column));
    return false;
}

// Texts measured in the table's own font, every digit drawn as the font's widest one.
struct text_measure {
    explicit text_measure(Gtk::Widget& w) : layout(w.create_pango_layout("")) {
        int widest = -1;
        for (char d = '0'; d <= '9'; ++d) {
            const int px = width_of(std::string(1, d));
            if (px > widest) {
                widest = px;
                widest_digit = d;
            }
        }
    }
    int width_of(const std::string& text) {
        layout->set_text(text);
        int w = 0, h = 0;
        layout->get_pixel_size(w, h);
        return w;
    }
    Glib::RefPtr<Pango::Layout> layout;
    char widest_digit = '0';
};

int text_px(const char* text, void* ctx) {
    auto* m = static_cast<text_measure*>(ctx);
    std::string s = text;
    for (char& c : s)
        if (c >= '0' && c <= '9') c = m->widest_digit;
    return m->width_of(s);
}

}  // namespace

Gtk::Widget* create_data_table(const table_build_options& options) {
    install_css();
    auto t = std::make_unique<table_widgets>();
    t->tree = Gtk::manage(new table_tree());
    t->tree->set_name("tavo-data-table");
    t->scroller = Gtk::manage(new table_scroller());
    t->scroller->set_overlay_scrolling(false);

    auto metrics = t->tree->get_pango_context()->get_metrics(t->tree->get_pango_context()->get_font_description());
    const int cw = PANGO_PIXELS(metrics.get_approximate_char_width());
    const int ch = PANGO_PIXELS(metrics.get_ascent() + metrics.get_descent());
    int strip = 0, strip_natural = 0, length = 0, length_natural = 0;
    t->scroller->get_hscrollbar()->get_preferred_height(strip, strip_natural);
    t->scroller->get_hscrollbar()->get_preferred_width(length, length_natural);
    table_build_options o = options;
    o.char_w = cw;
    o.char_h = ch;
    o.scroll_strip = strip;
    o.scroll_length = length;
    text_measure measure(*t->tree);
    o.text_px = &text_px;
    o.text_ctx = &measure;
    table_build(o);

    const int ncols = table_column_count();
    for (int c = 0; c < ncols; ++c) {
        t->texts.push_back(std::make_unique<Gtk::TreeModelColumn<Glib::ustring>>());
        t->record.add(*t->texts.back());
    }
    t->store = Gtk::ListStore::create(t->record);
    char label[16];
    for (int l = 2; l <= data_table().line_count; ++l) {
        auto row = *t->store->append();
        row.set_value(0, Glib::ustring(table_header_text(l, 1, label, sizeof label)));
    }
    t->tree->set_model(t->store);
    for (int c = 1; c <= ncols; ++c) {
        auto* column = Gtk::manage(new Gtk::TreeViewColumn());
        auto* renderer = Gtk::manage(new cell_text());
        renderer->property_xalign() = 0.5f;
        renderer->property_yalign() = 0.5f;
        renderer->property_xpad() = 0;
        renderer->property_ypad() = 0;
        // A value cell can be the current one, which Left and Right move along the line.
        if (c > 1) renderer->property_mode() = Gtk::CELL_RENDERER_MODE_ACTIVATABLE;
        column->pack_start(*renderer, true);
        column->add_attribute(renderer->property_text(), *t->texts[size_t(c) - 1]);
        column->set_cell_data_func(*renderer, [c](Gtk::CellRenderer* cell, const Gtk::TreeModel::iterator& it) {
            if (table) style_cell(cell, it, c);
        });
        const std::string title = table_header_text(1, c, label, sizeof label);
        column->set_title(title);
        auto* header = Gtk::manage(new Gtk::Label(title));
        header->show();
        column->set_widget(*header);
        column->set_alignment(0.5f);
        column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
        column->set_resizable(false);
        column->set_clickable(false);
        t->tree->append_column(*column);
        // The corner shows no text; assistive technology names it. The header's button
        // through the toolkit itself: the wrapper that get_button() makes of it kept the
        // button's accessible, and through it the table's, alive after the table.
        if (GtkWidget* button = gtk_tree_view_column_get_button(column->gobj()))
            atk_object_set_name(gtk_widget_get_accessible(button), c == 1 ? "Slot" : title.c_str());
        t->columns.push_back(column);
        t->renderers.push_back(renderer);
        t->renderer_styles.push_back(cell_style{});
        t->renderer_styled.push_back(false);
        t->headers.push_back(header);
    }
    t->tree->set_headers_visible(true);
    // Every line is one height (the renderers' fixed size): a line whose texts changed
    // is then only drawn again, not measured again cell by cell on every repaint.
    t->tree->set_fixed_height_mode(true);
    t->tree->set_enable_search(false);
    t->tree->get_selection()->set_mode(Gtk::SELECTION_NONE);
    set_accessible_name(t->tree, "Data table");

    t->scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    t->scroller->add(*t->tree);
    set_margins(t->scroller, options.margin, options.margin);
    t->box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    t->box->pack_start(*t->scroller, Gtk::PACK_EXPAND_WIDGET);
    // The lines share the window's height with the log.
    t->box->set_hexpand(true);
    t->box->set_vexpand(true);

    t->tree->signal_button_press_event().connect(&on_press, false);
    t->tree->signal_row_activated().connect([](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn* column) {
        if (table && !path.empty()) request_dialog(path[0] + 2, column_index(column));
    });
    t->tree->signal_draw().connect(&draw_grid, true);
    t->tree->signal_cursor_changed().connect([] {
        cursor_to_values();
        if (table) table->tree->queue_draw();
    });
    auto focus_changed = [](GdkEventFocus*) {
        cursor_to_values();
        if (table) table->tree->queue_draw();
        return false;
    };
    t->tree->signal_focus_in_event().connect(focus_changed, true);
    t->tree->signal_focus_out_event().connect(focus_changed, true);
    for (auto adj : {t->tree->get_hadjustment(), t->tree->get_vadjustment()}) {
        adj->signal_value_changed().connect(&reveal_later);
        adj->signal_changed().connect(&reveal_later);
    }
    g_signal_connect(t->box->gobj(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         delete table;
                         table = nullptr;
                     }),
                     nullptr);
    table = t.release();
    apply_layout();
    return table->box;
}

void table_attach_resize(Gtk::Window* window) {
    if (!window) return;
    Gtk::Window* dialog = window;
    dialog->signal_size_allocate().connect([](Gtk::Allocation&) { fit_later(); }, true);
    dialog->signal_window_state_event().connect(
        [](GdkEventWindowState* e) {
            if (e->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED)) fit_later();
            return false;
        },
        true);
    fit_now();
}

void table_repaint() {
    if (!table) return;
    const cell_range range = cells_in_view();
    // A line whose texts changed is drawn again by the view itself; the others stay.
    format(range);
    table->current = range;
}

void table_restyle() {
    if (!table) return;
    // Assistive technology keeps its own copy of each cell's look and takes it afresh
    // only from a changed line; texts that stay the same would leave it stale.
    for (const auto& row : table->store->children()) table->store->row_changed(table->store->get_path(row), row);
    table->tree->queue_draw();
}

Gtk::TreeView* table_view() { return table ? table->tree : nullptr; }

}  // namespace app
