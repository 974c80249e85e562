// A read-only line of text that changes many times a second: a spectrum's RMS.
#pragma once

#include <glibmm/extraclassinit.h>
#include <gtkmm.h>

#include <array>
#include <cstdint>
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
// core that way. This one redraws itself only, and draws a new number from the
// glyphs of the characters it has shown before, without laying it out.
class readout : public readout_class_init, public Gtk::Widget {
public:
    explicit readout(int width_chars);
    ~readout() override;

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
    // The font's glyphs of the characters shown so far, and its line; emptied when the
    // style changes.
    struct glyph_cache {
        PangoFont* font = nullptr;          // the font of every cached glyph, referenced
        std::array<uint8_t, 128> state{};   // per ASCII character: 0 not looked at, 1 cached, 2 not drawable so
        std::array<PangoGlyph, 128> id{};
        std::array<int, 128> width{};       // Pango units
        int line_height = -1;               // pixels; -1 until measured
        int baseline = 0;                   // Pango units below the line's top
    };

    Gtk::Border frame() const;  // margin, border and padding together
    Pango::FontMetrics font_metrics() const;
    // Where the layout's origin lies for text drawn in area.
    void text_origin(const Gdk::Rectangle& area, int& x, int& y) const;
    void font_changed();
    void forget_glyphs();
    bool cache_glyph(unsigned char c);
    int line_height() const;
    // The text from the cached glyphs, when every character has one.
    bool draw_glyphs(const Cairo::RefPtr<Cairo::Context>& cr, int x, int y);

    int width_chars_;
    std::string text_;
    Glib::RefPtr<Pango::Layout> layout_;  // the text laid out, for assistive technology
    mutable glyph_cache glyphs_;
};

}  // namespace app
