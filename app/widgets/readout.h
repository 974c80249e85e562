// A read-only line of text that changes many times a second: a spectrum's RMS.
#pragma once

#include <glibmm/extraclassinit.h>
#include <gtkmm.h>

#include <string>

namespace app {

class readout_class_init : public Glib::ExtraClassInit {
protected:
    readout_class_init();
};

// Looks and measures as a text control of width_chars characters, and reads as a
// read-only text to assistive technology. A text control re-measures and re-shapes
// its text on every change, around the toolkit's deletion and insertion signals; at
// the rack's highest rate the spectra's four RMS texts cost well over a point of a
// core that way. This one keeps one layout and redraws itself only.
class readout : public readout_class_init, public Gtk::Widget {
public:
    explicit readout(int width_chars);

    // Redraws when the text differs from the one shown.
    void set_text(const char* text);
    const std::string& get_text() const { return text_; }
    // The box the text is drawn in, within the widget's allocation.
    Gdk::Rectangle text_area() const;
    // Where the layout's origin lies, within the widget's allocation.
    void layout_offsets(int& x, int& y) const;
    const Glib::RefPtr<Pango::Layout>& layout() const { return layout_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override;
    void on_style_updated() override;
    void on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) override;

private:
    Gtk::Border frame() const;  // padding and border together
    int width_chars_;
    std::string text_;
    Glib::RefPtr<Pango::Layout> layout_;
};

}  // namespace app
