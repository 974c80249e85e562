// Small helpers that build the toolkit's boxes the way the layouts describe them.
#pragma once

#include <gtkmm.h>

#include <string>

namespace app {

// The toolkit's "MARGIN=WxH": w pixels left and right, h above and below.
void set_margins(Gtk::Widget* widget, int w, int h);
// A horizontal box with margins and a gap between its children.
Gtk::Box* hbox(int margin_w, int margin_h, int gap);
// An empty box that takes the free space of its row.
Gtk::Box* fill();
Gtk::Label* label(const char* text);
// Children of an "ALIGNMENT=ACENTER" box sit in the middle of its cross axis.
void add_centered(Gtk::Box* box, Gtk::Widget* w);
// The name assistive technology announces for the control.
void set_accessible_name(Gtk::Widget* w, const std::string& name);
// Sets *handle to null when the widget is destroyed, so that a control of a run that
// has ended is never used.
template <class W>
void forget_on_destroy(W* widget, W** handle) {
    *handle = widget;
    g_signal_connect(widget->gobj(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer h) {
                         *static_cast<W**>(h) = nullptr;
                     }),
                     handle);
}

}  // namespace app
