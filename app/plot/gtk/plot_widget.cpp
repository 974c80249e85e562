#include "plot/gtk/plot_widget.h"

#include "plot/cairo/plot_draw.h"

namespace app {

plot_widget::plot_widget(plot_model& model) : model_(model) {
    model_.redraw_hook = &plot_widget::queue_redraw;
    model_.redraw_data = this;
    set_has_tooltip(true);
    signal_query_tooltip().connect(sigc::mem_fun(*this, &plot_widget::query_tooltip));
    signal_leave_notify_event().connect([this](GdkEventCrossing*) {
        show_accessible_tip("");
        return false;
    });
    get_accessible()->set_role(Atk::ROLE_CHART);
}

plot_widget::~plot_widget() {
    if (model_.redraw_data == this) {
        model_.redraw_hook = nullptr;
        model_.redraw_data = nullptr;
    }
}

void plot_widget::set_accessible_text(const Glib::ustring& name, const Glib::ustring& description) {
    auto accessible = get_accessible();
    accessible->set_name(name);
    accessible->set_description(description);
    description_ = description;
    tip_shown_.clear();
}

void plot_widget::show_accessible_tip(const Glib::ustring& tip) {
    if (tip == tip_shown_) return;
    tip_shown_ = tip;
    get_accessible()->set_description(tip.empty() ? description_ : description_ + "\n" + tip);
}

// New data changes only the data area, unless the axes or the looks changed with it.
void plot_widget::queue_redraw(void* data) {
    auto* self = static_cast<plot_widget*>(data);
    const int w = self->get_allocated_width(), h = self->get_allocated_height();
    const plot_cache& c = self->cache_;
    if (plot_cache_holds(c, self->model_, w, h))
        self->queue_draw_area(c.area.left, c.area.top, c.area.width, c.area.height);
    else
        self->queue_draw();
}

// A window of its own on the display: a plot redrawn on every tick is then painted
// alone, not as part of the main window with every control that lies between the two
// plots.
void plot_widget::on_realize() {
    Gtk::DrawingArea::on_realize();
    if (auto w = get_window()) w->ensure_native();
}

bool plot_widget::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    // A tick hook's numbers changed under a redraw of the data area alone: the rest follows.
    if (!plot_draw(cr->cobj(), model_, get_allocated_width(), get_allocated_height(), cache_)) queue_draw();
    model_.redraw_pending = false;
    return true;
}

bool plot_widget::query_tooltip(int x, int y, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
    char tip[256];
    plot_area area = plot_layout(model_, get_allocated_width(), get_allocated_height());
    // The pointer's pixel centre, in the coordinates the points are drawn in.
    if (!plot_tip_text(model_, area, x + 0.5, y + 0.5, tip, sizeof tip)) {
        show_accessible_tip("");
        return false;
    }
    tooltip->set_text(tip);
    show_accessible_tip(tip);
    // A tip belongs to one point: moving off this pixel asks again.
    tooltip->set_tip_area(Gdk::Rectangle(x, y, 1, 1));
    return true;
}

}  // namespace app
