// The plot on screen: a drawing area that draws its model on every "draw", is redrawn
// when the model asks (plot_redraw), only its data area while nothing else changed,
// and shows the model's tip for the point under the pointer, also to assistive
// technology (GTK's tip windows are not in the accessibility tree): while a tip shows,
// it follows the plot's description on a line of its own.
#pragma once

#include <gtkmm.h>

#include "plot/cairo/plot_draw.h"
#include "plot/plot.h"

namespace app {

class plot_widget : public Gtk::DrawingArea {
public:
    // The model must outlive the widget.
    explicit plot_widget(plot_model& model);
    ~plot_widget() override;
    plot_widget(const plot_widget&) = delete;
    plot_widget& operator=(const plot_widget&) = delete;

    // What assistive technology reads for the plot.
    void set_accessible_text(const Glib::ustring& name, const Glib::ustring& description);

protected:
    void on_realize() override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    bool query_tooltip(int x, int y, bool keyboard_tooltip, const Glib::RefPtr<Gtk::Tooltip>& tooltip);
    static void queue_redraw(void* self);
    void show_accessible_tip(const Glib::ustring& tip);  // empty: none
    plot_model& model_;
    plot_cache cache_;
    Glib::ustring description_;
    Glib::ustring tip_shown_;
};

}  // namespace app
