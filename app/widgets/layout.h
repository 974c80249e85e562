// Small helpers that build the toolkit's boxes the way the layouts describe them, and
// what the views share of the default font and of coloured frames.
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
// A drop-down list that opens whole below itself, or above itself where the screen
// ends below it. The toolkit's own placement puts the chosen item over the list, and
// near the bottom of a small screen opened the list cut off there, the rest behind a
// scroll arrow.
void open_whole(Gtk::ComboBox* list);
// The name assistive technology announces for the control.
void set_accessible_name(Gtk::Widget* w, const std::string& name);

// A control with px empty pixels above it, the way the views line up controls of
// different heights in one row (managed, like child).
Gtk::Box* vspace_box(Gtk::Widget* child, int px);

// The default font's size in points (10 when the settings name none).
int default_font_size();
// Extra height, in eighths of a line, that buttons of the views get under small fonts.
int size_fudge();
// Average character width and line height of a widget's font, in pixels.
void char_size(Gtk::Widget& w, int& cw, int& ch);
// The toolkit's SIZE: quarters of a character's width, eighths of its height.
int size_width(Gtk::Widget& w, int quarters);
int size_height(Gtk::Widget& w, int eighths);

// "* { background-color: #RRGGBB; }"
std::string color_css(uint32_t rgb);
// A box whose background a CSS provider of its own colours (the toolkit's flat frame).
Gtk::EventBox* color_frame(Gtk::Widget* child, Glib::RefPtr<Gtk::CssProvider>& css);
// The frame in this colour; an empty text gives it the window's background again.
void set_frame_color(const Glib::RefPtr<Gtk::CssProvider>& css, const std::string& text);

}  // namespace app
