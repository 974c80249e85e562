#include "plot/cairo/plot_draw.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace app {

namespace {

constexpr int max_side = 16384;  // pixels; a larger drawing is cut
constexpr int max_grid_ticks = 512;  // per axis and kind; more would only paint the area over
constexpr int max_labels = 64;
constexpr int label_len = 32;
constexpr int text_gap = 4;  // pixels between an axis and its numbers, and the numbers and the label
constexpr double major_tick_len = 4.0;
constexpr double minor_tick_len = 2.0;

void set_color(cairo_t* cr, uint32_t rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0,
                          alpha);
}

// The centre of the pixel that holds p, so that 1-pixel lines stay crisp.
double snap(double p) { return std::floor(p) + 0.5; }

// Text in the plot's font. A plot redrawn on every tick shows the same numbers and
// titles each time: each text keeps its laid-out lines from one drawing to the next,
// and only a new text is shaped. Kept per font and per thread (both views draw in the
// GUI thread); the measuring tool for layouts without a surface (tips) lays out afresh.
class text_tool {
public:
    // Measures with the font options of no surface.
    explicit text_tool(const plot_model& plot) : font_(plot_font(plot)) {
        own_context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
        contexts_[0] = own_context_;
    }
    // Measures and draws on cr, whose font options and transformation it takes.
    text_tool(const plot_model& plot, cairo_t* cr) : font_(plot_font(plot)) {
        cached_ = &cache_for(plot);
        for (int up = 0; up < 2; ++up) contexts_[up] = cached_->contexts[up];
        cached_->follow(0, cr);
    }
    ~text_tool() {
        if (scratch_) g_object_unref(scratch_);
        if (own_context_) g_object_unref(own_context_);
        pango_font_description_free(font_);
    }
    text_tool(const text_tool&) = delete;
    text_tool& operator=(const text_tool&) = delete;

    void size(const char* text, int* w, int* h) { pango_layout_get_pixel_size(layout(text, false), w, h); }
    // Top-left corner at (x, y); rotated a quarter turn to read upwards when up is set.
    void show(cairo_t* cr, const char* text, double x, double y, bool up = false) {
        PangoLayout* l = layout(text, up);
        cairo_save(cr);
        cairo_translate(cr, x, y);
        if (up) cairo_rotate(cr, -M_PI / 2);
        if (cached_)
            cached_->follow(up ? 1 : 0, cr);
        else
            pango_cairo_update_layout(cr, l);
        pango_cairo_show_layout(cr, l);
        cairo_restore(cr);
    }
    // The pixels a text's ink covers when shown at (x, y): columns x0..x1 - 1, rows
    // y0..y1 - 1.
    void ink(const char* text, double x, double y, bool up, int* x0, int* y0, int* x1, int* y1) {
        PangoRectangle r;
        pango_layout_get_pixel_extents(layout(text, up), &r, nullptr);
        if (up) {  // a quarter turn: the layout's x runs up from y, its y right from x
            *x0 = int(std::floor(x + r.y));
            *x1 = int(std::ceil(x + r.y + r.height));
            *y0 = int(std::floor(y - r.x - r.width));
            *y1 = int(std::ceil(y - r.x));
        } else {
            *x0 = int(std::floor(x + r.x));
            *x1 = int(std::ceil(x + r.x + r.width));
            *y0 = int(std::floor(y + r.y));
            *y1 = int(std::ceil(y + r.y + r.height));
        }
    }
    void char_size(int* w, int* h) {
        PangoFontMetrics* m = pango_context_get_metrics(contexts_[0], font_, nullptr);
        *w = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(m));
        *h = PANGO_PIXELS(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m));
        pango_font_metrics_unref(m);
    }

private:
    static PangoFontDescription* plot_font(const plot_model& plot) {
        PangoFontDescription* f = pango_font_description_new();
        pango_font_description_set_family(f, plot.font_face.empty() ? "Sans" : plot.font_face.c_str());
        pango_font_description_set_size(f, std::clamp(plot.font_size, 1, 200) * PANGO_SCALE);
        return f;
    }

    // One font's contexts and laid-out texts. Upright and rotated texts keep contexts
    // of their own: taking the other's transformation would lay out all texts anew.
    struct font_cache {
        std::string face;
        int size = 0;
        PangoContext* contexts[2] = {};
        std::unordered_map<std::string, PangoLayout*> layouts[2];

        // What a context was last set up for: the font options of the surface and of
        // the cairo context, and the transformation without its offset.
        cairo_font_options_t* options[2] = {};
        double linear[2][4] = {};

        font_cache(const std::string& f, int s) : face(f), size(s) {
            for (auto& c : contexts) c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        }
        ~font_cache() {
            for (auto& m : layouts)
                for (auto& [text, l] : m) g_object_unref(l);
            for (auto* c : contexts) g_object_unref(c);
            for (auto* o : options)
                if (o) cairo_font_options_destroy(o);
        }
        // Sets context `up` up for cr, unless it is set up for the same already: every
        // setting up counts as a change, after which each text would be shaped anew.
        void follow(int up, cairo_t* cr) {
            cairo_font_options_t* now = cairo_font_options_create();
            cairo_surface_get_font_options(cairo_get_target(cr), now);
            cairo_font_options_t* own = cairo_font_options_create();
            cairo_get_font_options(cr, own);
            cairo_font_options_merge(now, own);
            cairo_font_options_destroy(own);
            cairo_matrix_t m;
            cairo_get_matrix(cr, &m);
            const double lin[4] = {m.xx, m.yx, m.xy, m.yy};
            if (options[up] && cairo_font_options_equal(now, options[up]) &&
                std::equal(lin, lin + 4, linear[up])) {
                cairo_font_options_destroy(now);
                return;
            }
            pango_cairo_update_context(cr, contexts[up]);
            if (options[up]) cairo_font_options_destroy(options[up]);
            options[up] = now;
            std::copy(lin, lin + 4, linear[up]);
        }
        font_cache(const font_cache&) = delete;
        font_cache& operator=(const font_cache&) = delete;
    };
    // Enough for the texts of any plot; beyond it (numbers of ever new axis ranges) the
    // texts are laid out afresh.
    static constexpr std::size_t max_cached_texts = 512;
    static constexpr std::size_t max_fonts = 4;

    static font_cache& cache_for(const plot_model& plot) {
        thread_local std::vector<std::unique_ptr<font_cache>> fonts;
        const int size = std::clamp(plot.font_size, 1, 200);
        for (auto& f : fonts)
            if (f->face == plot.font_face && f->size == size) return *f;
        if (fonts.size() >= max_fonts) fonts.erase(fonts.begin());
        fonts.push_back(std::make_unique<font_cache>(plot.font_face, size));
        return *fonts.back();
    }

    PangoLayout* layout(const char* text, bool up) {
        PangoContext* c = contexts_[up ? 1 : 0];
        if (!cached_) {
            if (!scratch_) {
                scratch_ = pango_layout_new(c);
                pango_layout_set_font_description(scratch_, font_);
            }
            pango_layout_set_text(scratch_, text, -1);
            return scratch_;
        }
        auto& m = cached_->layouts[up ? 1 : 0];
        auto it = m.find(text);
        if (it != m.end()) return it->second;
        if (m.size() >= max_cached_texts) {
            for (auto& [t, l] : m) g_object_unref(l);
            m.clear();
        }
        PangoLayout* l = pango_layout_new(c);
        pango_layout_set_font_description(l, font_);
        pango_layout_set_text(l, text, -1);
        m.emplace(text, l);
        return l;
    }

    PangoFontDescription* font_;
    PangoContext* own_context_ = nullptr;
    PangoContext* contexts_[2] = {};
    font_cache* cached_ = nullptr;
    PangoLayout* scratch_ = nullptr;  // the one layout of a tool without a surface
};

struct tick_labels {
    int count = 0;
    int max_width = 0;
    double value[max_labels];
    char text[max_labels][label_len];
    int width[max_labels];
};

void make_labels(const plot_axis& axis, text_tool& text, tick_labels& out) {
    out.count = out.max_width = 0;
    if (!axis.tick_numbers) return;
    out.count = plot_major_ticks(axis, out.value, max_labels);
    int h;
    for (int i = 0; i < out.count; ++i) {
        char* label = out.text[i];
        std::snprintf(label, label_len, axis.tick_format.c_str(), out.value[i]);
        if (axis.tick_cb) {
            axis.tick_cb(label, label_len, out.value[i]);
            label[label_len - 1] = '\0';
        }
        text.size(label, &out.width[i], &h);
        out.max_width = std::max(out.max_width, out.width[i]);
    }
}

// Everything placed around the data area.
struct frame {
    plot_area area;
    tick_labels xl, yl;
    int number_h = 0;          // height of a line of numbers
    int digit_w = 0;           // width of a digit: the least space between two numbers in a row
    int xtitle_w = 0, xtitle_h = 0;
    int ytitle_w = 0, ytitle_h = 0;  // unrotated
};

bool y_axis_at_left(const plot_model& plot) {
    return plot.y.position == plot_axis_position::start || plot.x.scale == plot_scale::log10;
}
bool x_axis_at_bottom(const plot_model& plot) {
    return plot.x.position == plot_axis_position::start || plot.y.scale == plot_scale::log10;
}

void make_frame(const plot_model& plot, text_tool& text, int width, int height, frame& f) {
    make_labels(plot.x, text, f.xl);
    make_labels(plot.y, text, f.yl);
    text.size("0", &f.digit_w, &f.number_h);
    if (!plot.x.label.empty()) text.size(plot.x.label.c_str(), &f.xtitle_w, &f.xtitle_h);
    if (!plot.y.label.empty()) text.size(plot.y.label.c_str(), &f.ytitle_w, &f.ytitle_h);

    // What the automatic margins must hold: numbers and titles of axes on the edge, and
    // half a number where an end tick's number reaches past the area.
    int left = 0, right = 0, top = 0, bottom = 0;
    if (y_axis_at_left(plot)) {
        if (f.yl.count) left += text_gap + f.yl.max_width;
        if (f.ytitle_h) left += text_gap + f.ytitle_h;
    }
    if (x_axis_at_bottom(plot)) {
        if (f.xl.count) bottom += text_gap + f.number_h;
        if (f.xtitle_h) bottom += text_gap + f.xtitle_h;
    }
    if (f.yl.count) {
        top = f.number_h / 2 + 1;
        bottom = std::max(bottom, f.number_h / 2 + 1);
    }
    if (f.xl.count) {
        right = f.xl.width[f.xl.count - 1] / 2 + 1;
        left = std::max(left, f.xl.width[0] / 2 + 1);
    }
    auto pick = [](int set, int automatic) { return set >= 0 ? set : automatic; };
    left = pick(plot.margin.left, left);
    right = pick(plot.margin.right, right);
    top = pick(plot.margin.top, top);
    bottom = pick(plot.margin.bottom, bottom);
    int px = std::max(plot.padding_x, 0), py = std::max(plot.padding_y, 0);
    f.area.left = px + left;
    f.area.top = py + top;
    f.area.width = std::max(width - 2 * px - left - right, 0);
    f.area.height = std::max(height - 2 * py - top - bottom, 0);
}

// Where an axis line stands, as a pixel centre on the other axis.
double axis_line(plot_axis_position position, const plot_axis_map& other, int first, int count) {
    double p = other.origin;  // the other axis' minimum
    double zero;
    if (position == plot_axis_position::origin && plot_to_pixel(other, 0.0, false, &zero))
        p = std::clamp(zero, first + 0.5, first + count - 0.5);
    return snap(p);
}

// The plot's pixels, written directly: cairo is slow on many narrow shapes (per row of
// each rectangle, per segment of a stroke), and the datasets are thousands of them. The
// image may hold only a part of the plot: its first pixel is the plot's pixel (x0, y0).
struct pixels {
    uint32_t* data;  // xRGB, one uint32_t a pixel
    int stride;      // in pixels
    int width, height;
    int x0 = 0, y0 = 0;

    // Pixel (c, r) of the plot; the image must hold it.
    uint32_t* at(int c, int r) { return data + std::ptrdiff_t(r - y0) * stride + (c - x0); }
    // Columns c0..c1-1 of rows r0..r1-1, clipped to the image.
    void fill(int c0, int r0, int c1, int r1, uint32_t rgb) {
        c0 = std::max(c0, x0);
        r0 = std::max(r0, y0);
        c1 = std::min(c1, x0 + width);
        r1 = std::min(r1, y0 + height);
        for (int r = r0; r < r1; ++r)
            if (c1 > c0) std::fill(at(c0, r), at(c1, r), rgb);
    }
};

// 1-pixel lines along the pixel grid; coordinates are pixel centres.
void hline(pixels& px, double x0, double x1, double row, uint32_t rgb) {
    int r = int(std::floor(row));
    px.fill(int(std::floor(x0)), r, int(std::floor(x1)) + 1, r + 1, rgb);
}
void vline(pixels& px, double col, double y0, double y1, uint32_t rgb) {
    int c = int(std::floor(col));
    px.fill(c, int(std::floor(y0)), c + 1, int(std::floor(y1)) + 1, rgb);
}

using tick_fn = int (*)(const plot_axis&, double*, int);

void grid_lines(pixels& px, const plot_model& plot, const plot_area& a, const plot_axis_map& mx,
                const plot_axis_map& my, tick_fn ticks, uint32_t rgb) {
    double t[max_grid_ticks], p;
    double right = a.left + a.width - 0.5, bottom = a.top + a.height - 0.5;
    int n = ticks(plot.x, t, max_grid_ticks);
    for (int i = 0; i < n; ++i)
        if (plot_to_pixel(mx, t[i], false, &p)) vline(px, p, a.top + 0.5, bottom, rgb);
    n = ticks(plot.y, t, max_grid_ticks);
    for (int i = 0; i < n; ++i)
        if (plot_to_pixel(my, t[i], false, &p)) hline(px, a.left + 0.5, right, p, rgb);
}

// Tick marks across an axis line at pixel centre `at`: centred on it where the axis
// crosses the origin, else reaching len pixels into the area (inward +1 or -1).
void axis_ticks(pixels& px, const plot_axis& axis, const plot_axis_map& map, bool vertical_axis, double at,
                bool centred, double inward, uint32_t rgb) {
    double t[max_grid_ticks], p;
    for (int minor = 0; minor < 2; ++minor) {
        double len = minor ? minor_tick_len : major_tick_len;
        double from = centred ? at - len : std::min(at, at + len * inward);
        double to = centred ? at + len : std::max(at, at + len * inward);
        int n = (minor ? plot_minor_ticks : plot_major_ticks)(axis, t, max_grid_ticks);
        for (int i = 0; i < n; ++i) {
            if (!plot_to_pixel(map, t[i], false, &p)) continue;
            if (vertical_axis)
                hline(px, from, to, p, rgb);
            else
                vline(px, p, from, to, rgb);
        }
    }
}

struct box {
    double x0, y0, x1, y1;
};

// Liang-Barsky: the part t0..t1 of the segment inside b; false when none.
bool clip_segment(double x0, double y0, double dx, double dy, const box& b, double* t0, double* t1) {
    double lo = 0.0, hi = 1.0;
    auto edge = [&](double p, double q) {
        if (p == 0.0) return q >= 0.0;
        double t = q / p;
        if (p < 0.0) {
            if (t > hi) return false;
            lo = std::max(lo, t);
        } else {
            if (t < lo) return false;
            hi = std::min(hi, t);
        }
        return true;
    };
    if (!edge(-dx, x0 - b.x0) || !edge(dx, b.x1 - x0) || !edge(-dy, y0 - b.y0) || !edge(dy, b.y1 - y0)) return false;
    *t0 = lo;
    *t1 = hi;
    return true;
}

struct point {
    double x, y;
};

bool pixel_of(const plot_axis_map& mx, const plot_axis_map& my, double x, double y, point* p) {
    return plot_to_pixel(mx, x, true, &p->x) && plot_to_pixel(my, y, false, &p->y);
}

// Calls segment(p, q) for each pair of consecutive drawable points; a point that is not
// drawn breaks the line (gap()).
template <class Segment, class Gap>
void walk_segments(const plot_dataset& ds, const plot_axis_map& mx, const plot_axis_map& my, Segment segment,
                   Gap gap) {
    point prev{0, 0}, cur{0, 0};
    bool prev_ok = false;
    std::size_t n = std::min(ds.x.size(), ds.y.size());
    for (std::size_t i = 0; i < n; ++i) {
        bool ok = pixel_of(mx, my, ds.x[i], ds.y[i], &cur);
        if (ok && prev_ok) segment(prev, cur);
        if (!ok && prev_ok) gap();
        prev_ok = ok;
        prev = cur;
    }
}

// A 1-pixel polyline, one pixel column at a time: a shallow stretch takes one row per
// column, a steep one every row it passes; consecutive pieces in one column merge. Dotted
// lines keep every third pixel along the line.
class line_painter {
public:
    line_painter(pixels& px, const plot_area& a, uint32_t rgb, bool dotted)
        : px_(px), area_(a), rgb_(rgb), dotted_(dotted) {}

    // p and q inside the data area's box.
    void segment(point p, point q) {
        int last = area_.left + area_.width - 1;
        int c = std::clamp(int(std::floor(p.x)), area_.left, last);
        int end = std::clamp(int(std::floor(q.x)), area_.left, last);
        if (c == end) {
            column(c, p.y, q.y);
            return;
        }
        int step = end > c ? 1 : -1;
        double slope = (q.y - p.y) / (q.x - p.x);
        for (;; c += step) {
            double xa = std::clamp(p.x, double(c), c + 1.0), xb = std::clamp(q.x, double(c), c + 1.0);
            column(c, p.y + slope * (xa - p.x), p.y + slope * (xb - p.x));
            if (c == end) break;
        }
    }
    void gap() { end_column(); }

private:
    void column(int c, double y0, double y1) {
        if (y0 > y1) std::swap(y0, y1);
        if (c == col_) {
            lo_ = std::min(lo_, y0);
            hi_ = std::max(hi_, y1);
            return;
        }
        end_column();
        col_ = c;
        lo_ = y0;
        hi_ = y1;
    }
    // Rows by their centres; a stretch up to one row high takes the row at its middle.
    void end_column() {
        if (col_ == none) return;
        double lo = lo_ - 0.5, hi = hi_ - 0.5;
        int r0, r1;
        if (hi - lo <= 1.0) {
            r0 = r1 = int(std::floor((lo + hi) / 2 + 0.5));
        } else {
            r0 = int(std::floor(lo + 0.5));
            r1 = int(std::floor(hi + 0.5));
        }
        int top = area_.top, bottom = area_.top + area_.height - 1;
        r0 = std::clamp(r0, top, bottom);
        r1 = std::clamp(r1, top, bottom);
        for (int r = r0; r <= r1; ++r)
            if (!dotted_ || (col_ + r) % 3 == 0) *px_.at(col_, r) = rgb_;
        col_ = none;
    }

    static constexpr int none = -1;
    pixels& px_;
    plot_area area_;
    uint32_t rgb_;
    bool dotted_;
    int col_ = none;
    double lo_ = 0, hi_ = 0;
};

void draw_line(pixels& px, const plot_dataset& ds, const plot_axis_map& mx, const plot_axis_map& my,
               const plot_area& a) {
    box b{double(a.left), double(a.top), double(a.left + a.width), double(a.top + a.height)};
    // Most segments lie well inside, where clipping keeps them whole (t0 0, t1 1): the
    // margin keeps the clip's rounding at the edges out of it.
    constexpr double margin = 1e-6;
    box inner{b.x0 + margin, b.y0 + margin, b.x1 - margin, b.y1 - margin};
    auto inside = [&](point p) { return p.x > inner.x0 && p.x < inner.x1 && p.y > inner.y0 && p.y < inner.y1; };
    line_painter painter(px, a, ds.color & 0xFFFFFF, ds.line_style == plot_line_style::dotted);
    walk_segments(
        ds, mx, my,
        [&](point p, point q) {
            double dx = q.x - p.x, dy = q.y - p.y, t0, t1;
            if (inside(p) && inside(q)) {
                painter.segment(p, {p.x + dx, p.y + dy});
                return;
            }
            if (!clip_segment(p.x, p.y, dx, dy, b, &t0, &t1)) return;
            // Leaving the area breaks the line where it leaves.
            if (t0 > 0.0) painter.gap();
            painter.segment({p.x + t0 * dx, p.y + t0 * dy}, {p.x + t1 * dx, p.y + t1 * dy});
            if (t1 < 1.0) painter.gap();
        },
        [&] { painter.gap(); });
    painter.gap();
}

// Mixing a fixed colour into pixels: out = (src * alpha + dst * (255 - alpha)) / 255 per
// channel, rounded, with red and blue side by side in one word.
struct blender {
    uint32_t rb, g, keep;
    blender(uint32_t src, uint32_t alpha)
        : rb((src & 0xFF00FF) * alpha + 0x800080), g((src & 0xFF00) * alpha + 0x8000), keep(255 - alpha) {}
    uint32_t operator()(uint32_t dst) const {
        uint32_t x = (dst & 0xFF00FF) * keep + rb;  // 16 bits a channel: no carries across
        uint32_t y = (dst & 0xFF00) * keep + g;
        x = ((x + ((x >> 8) & 0xFF00FF)) >> 8) & 0xFF00FF;
        y = ((y + ((y >> 8) & 0xFF00)) >> 8) & 0xFF00;
        return x | y;
    }
};

// Rows first..bottom-1 of `width` columns from `line` on, each pixel mixed where its row
// is at or below its column's top. The spectrum's filled sums cover much of their plot
// on every redraw: the wider vector unit, where there is one, mixes twice the pixels a
// step (integer arithmetic, the same pixels either way).
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void blend_under(uint32_t* line, int stride, int first, int bottom, const uint16_t* tops, int width,
                 const blender mix) {
    for (int r = first; r < bottom; ++r, line += stride)
        for (int i = 0; i < width; ++i) line[i] = tops[i] <= r ? mix(line[i]) : line[i];
}

// The area under a line down to the bottom of the data area: a pixel is covered when its
// centre lies on or below the highest point the line reaches within the pixel's column,
// so that a peak narrower than a column (many points to a pixel) still shows.
void draw_area(pixels& px, const plot_dataset& ds, const plot_axis_map& mx, const plot_axis_map& my,
               const plot_area& a, std::vector<uint16_t>& top) {
    int bottom = a.top + a.height;  // one past the last row
    top.assign(std::size_t(a.width), uint16_t(bottom));
    double first = a.left, last = a.left + a.width - 1;
    walk_segments(
        ds, mx, my,
        [&](point p, point q) {
            if (p.x > q.x) std::swap(p, q);
            // Columns the segment passes through.
            double c0 = std::max(std::floor(p.x), first), c1 = std::min(std::floor(q.x), last);
            double slope = q.x > p.x ? (q.y - p.y) / (q.x - p.x) : 0.0;
            for (double c = c0; c <= c1; c += 1.0) {
                // Rows grow downwards: the highest point is the smaller y at either end of
                // the piece within the column.
                double xa = std::max(p.x, c), xb = std::min(q.x, c + 1.0);
                double y = q.x > p.x ? std::min(p.y + slope * (xa - p.x), p.y + slope * (xb - p.x))
                                     : std::min(p.y, q.y);
                auto r = uint16_t(std::clamp(std::ceil(y - 0.5), double(a.top), double(bottom)));
                uint16_t& t = top[std::size_t(c - a.left)];
                t = std::min(t, r);
            }
        },
        [] {});
    int highest = *std::min_element(top.begin(), top.end());
    blend_under(px.at(a.left, highest), px.stride, highest, bottom, top.data(), a.width,
                blender(ds.color & 0xFFFFFF, ds.area_alpha));
}

void draw_datasets(pixels& px, const plot_model& plot, const plot_area& a, const plot_axis_map& mx,
                   const plot_axis_map& my) {
    std::vector<uint16_t> area_tops;
    for (const plot_dataset& ds : plot.datasets) {
        if (ds.mode == plot_mode::area)
            draw_area(px, ds, mx, my, a, area_tops);
        else
            draw_line(px, ds, mx, my, a);
    }
}

// Where each text goes: place(text, x, y, up) for each, at its top-left corner, up when
// it reads upwards.
template <class Place>
void place_texts(const plot_model& plot, const frame& f, const plot_axis_map& mx, const plot_axis_map& my,
                 double x_row, double y_col, int width, int height, Place place) {
    double p;
    // x numbers under the x axis, centred on their ticks but inside the drawing; where
    // ticks crowd (many decades in a narrow plot) the numbers that would run into their
    // neighbours are left out. y numbers left of the y axis.
    double below = x_row + 0.5 + text_gap;
    double left[max_labels] = {};
    int wide[max_labels] = {}, which[max_labels] = {};
    bool drawn[max_labels] = {};
    int n = 0;
    for (int i = 0; i < f.xl.count; ++i)
        if (f.xl.text[i][0] && plot_to_pixel(mx, f.xl.value[i], false, &p)) {
            double x = std::clamp(snap(p) - f.xl.width[i] / 2.0, 0.0, double(std::max(width - f.xl.width[i], 0)));
            left[n] = std::floor(x);
            wide[n] = f.xl.width[i];
            which[n++] = i;
        }
    plot_pick_labels(left, wide, n, f.digit_w, drawn);
    for (int k = 0; k < n; ++k)
        if (drawn[k]) place(f.xl.text[which[k]], left[k], below, false);
    double left_of = y_col - 0.5 - text_gap;
    for (int i = 0; i < f.yl.count; ++i)
        if (plot_to_pixel(my, f.yl.value[i], false, &p))
            place(f.yl.text[i], left_of - f.yl.width[i], std::floor(snap(p) - f.number_h / 2.0), false);

    if (f.xtitle_h) {
        double x = f.area.left + (f.area.width - f.xtitle_w) / 2.0;
        double y = plot.x.label_spacing < 0
                       ? height - std::max(plot.padding_y, 0) - f.xtitle_h
                       : below + (f.xl.count ? f.number_h : 0) + plot.x.label_spacing;
        place(plot.x.label.c_str(), std::floor(x), std::floor(y), false);
    }
    if (f.ytitle_h) {
        // Rotated, its unrotated height runs across the axis and its width along it.
        double x = plot.y.label_spacing < 0 ? std::max(plot.padding_x, 0)
                                            : y_col - 0.5 - (f.yl.count ? text_gap + f.yl.max_width : 0) -
                                                  plot.y.label_spacing - f.ytitle_h;
        double y = f.area.top + (f.area.height + f.ytitle_w) / 2.0;
        place(plot.y.label.c_str(), std::floor(x), std::floor(y), true);
    }
}

// Everything a drawing places, worked out once per drawing.
struct placement {
    frame f;
    plot_axis_map mx, my;
    double x_row = 0.0, y_col = 0.0;  // pixel centres of the axis lines
    bool valid = false;               // both axes can be drawn
};

void place(const plot_model& plot, text_tool& text, int width, int height, placement& pl) {
    make_frame(plot, text, width, height, pl.f);
    const plot_area& a = pl.f.area;
    pl.mx = plot_map_x(plot.x, a);
    pl.my = plot_map_y(plot.y, a);
    pl.valid = pl.mx.valid && pl.my.valid;
    if (!pl.valid) return;
    bool x_bottom = x_axis_at_bottom(plot), y_left = y_axis_at_left(plot);
    pl.x_row = axis_line(x_bottom ? plot_axis_position::start : plot.x.position, pl.my, a.top, a.height);
    pl.y_col = axis_line(y_left ? plot_axis_position::start : plot.y.position, pl.mx, a.left, a.width);
}

// Background, grid, axis lines and tick marks: all but the datasets and the texts.
void draw_ground(pixels& px, const plot_model& plot, const placement& pl) {
    px.fill(px.x0, px.y0, px.x0 + px.width, px.y0 + px.height, plot.bg_color & 0xFFFFFF);
    if (!pl.valid) return;
    const plot_area& a = pl.f.area;
    if (plot.grid_minor) grid_lines(px, plot, a, pl.mx, pl.my, plot_minor_ticks, plot.grid_minor_color & 0xFFFFFF);
    if (plot.grid) grid_lines(px, plot, a, pl.mx, pl.my, plot_major_ticks, plot.grid_color & 0xFFFFFF);
    uint32_t fg = plot.fg_color & 0xFFFFFF;
    hline(px, a.left + 0.5, a.left + a.width - 0.5, pl.x_row, fg);
    vline(px, pl.y_col, a.top + 0.5, a.top + a.height - 0.5, fg);
    axis_ticks(px, plot.x, pl.mx, false, pl.x_row, !x_axis_at_bottom(plot), -1.0, fg);
    axis_ticks(px, plot.y, pl.my, true, pl.y_col, !y_axis_at_left(plot), 1.0, fg);
}

void draw_texts(cairo_t* cr, const plot_model& plot, text_tool& text, const placement& pl, int width, int height) {
    set_color(cr, plot.fg_color);
    place_texts(plot, pl.f, pl.mx, pl.my, pl.x_row, pl.y_col, width, height,
                [&](const char* t, double x, double y, bool up) { text.show(cr, t, x, y, up); });
}

// Whether any text's ink, with a pixel of antialiasing around it, reaches into the data
// area, where the datasets lie under it.
bool texts_reach_area(const plot_model& plot, text_tool& text, const placement& pl, int width, int height) {
    const plot_area& a = pl.f.area;
    bool reach = false;
    place_texts(plot, pl.f, pl.mx, pl.my, pl.x_row, pl.y_col, width, height,
                [&](const char* t, double x, double y, bool up) {
                    int x0, y0, x1, y1;
                    text.ink(t, x, y, up, &x0, &y0, &x1, &y1);
                    if (x1 <= x0 || y1 <= y0) return;  // no ink (blanks)
                    reach = reach || (x0 - 1 < a.left + a.width && x1 + 1 > a.left && y0 - 1 < a.top + a.height &&
                                      y1 + 1 > a.top);
                });
    return reach;
}

// An image for width x height pixels of a drawing on cr: one of the target's own making
// where it offers one (a window's, which the display takes from shared memory without
// another copy), else ours, whose pixels stay for the next draw, whichever plot that
// is: both views draw in the GUI thread. Null when none can be had.
cairo_surface_t* drawing_image(cairo_t* cr, int width, int height) {
    cairo_surface_t* image = cairo_surface_create_similar_image(cairo_get_target(cr), CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS || !cairo_image_surface_get_data(image) ||
        cairo_image_surface_get_stride(image) % 4 != 0) {
        cairo_surface_destroy(image);
        thread_local std::vector<uint32_t> store;
        std::size_t needed = std::size_t(width) * std::size_t(height);
        if (store.size() < needed) store.resize(needed);
        image = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(store.data()),
                                                    CAIRO_FORMAT_RGB24, width, height, width * 4);
    }
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    cairo_surface_flush(image);  // its pixels are written directly from here on
    return image;
}

// An image kept from one drawing to the next: of the target's own kind where it offers
// one, as the images drawn without a cache, so that texts come out the same. Null when
// none can be had.
cairo_surface_t* kept_image(cairo_t* cr, int width, int height) {
    cairo_surface_t* image = cairo_surface_create_similar_image(cairo_get_target(cr), CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS || !cairo_image_surface_get_data(image) ||
        cairo_image_surface_get_stride(image) % 4 != 0) {
        cairo_surface_destroy(image);
        image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    }
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    return image;
}

pixels pixels_of(cairo_surface_t* image, int x0, int y0) {
    return pixels{reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(image)),
                  cairo_image_surface_get_stride(image) / 4, cairo_image_surface_get_width(image),
                  cairo_image_surface_get_height(image), x0, y0};
}

// Puts image onto cr with its first pixel at (x, y).
void put(cairo_t* cr, cairo_surface_t* image, int x, int y) {
    cairo_save(cr);
    cairo_set_source_surface(cr, image, x, y);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, x, y, cairo_image_surface_get_width(image), cairo_image_surface_get_height(image));
    cairo_fill(cr);
    cairo_restore(cr);
}

// ---- what a cached backdrop depends on ----------------------------------------------------

// Everything of a model but its datasets, tips and redraw requests, in one list for
// comparing and copying.
template <class Axis>
auto axis_fields(Axis& a) {
    return std::tie(a.min, a.max, a.scale, a.position, a.tick_numbers, a.major_span, a.minor_divisions, a.label,
                    a.tick_format, a.tick_cb, a.label_spacing);
}
template <class Model>
auto look_fields(Model& p) {
    return std::tuple_cat(axis_fields(p.x), axis_fields(p.y),
                          std::tie(p.bg_color, p.fg_color, p.grid_color, p.grid_minor_color, p.grid, p.grid_minor,
                                   p.padding_x, p.padding_y, p.margin.left, p.margin.right, p.margin.top,
                                   p.margin.bottom, p.font_face, p.font_size));
}

bool same_labels(const frame& f, const std::vector<std::string>& kept) {
    if (kept.size() != std::size_t(f.xl.count + f.yl.count)) return false;
    std::size_t k = 0;
    for (const tick_labels* l : {&f.xl, &f.yl})
        for (int i = 0; i < l->count; ++i)
            if (kept[k++] != l->text[i]) return false;
    return true;
}

void keep_labels(const frame& f, std::vector<std::string>& kept) {
    kept.clear();
    for (const tick_labels* l : {&f.xl, &f.yl})
        for (int i = 0; i < l->count; ++i) kept.emplace_back(l->text[i]);
}

// Draws the backdrop anew: everything but the datasets, the texts too where they stay
// out of the data area.
void make_backdrop(plot_cache& cache, const plot_model& plot, text_tool& text, cairo_t* bcr, const placement& pl) {
    cairo_surface_t* b = cache.backdrop.get();
    cairo_surface_flush(b);
    pixels px = pixels_of(b, 0, 0);
    draw_ground(px, plot, pl);
    cairo_surface_mark_dirty(b);
    cache.texts_apart = pl.valid && !texts_reach_area(plot, text, pl, cache.width, cache.height);
    if (cache.texts_apart) draw_texts(bcr, plot, text, pl, cache.width, cache.height);
    cairo_surface_flush(b);
    look_fields(cache.look) = look_fields(plot);
    keep_labels(pl.f, cache.labels);
    cache.area = pl.f.area;
}

}  // namespace

plot_area plot_layout(const plot_model& plot, int width, int height) {
    text_tool text(plot);
    frame f;
    make_frame(plot, text, width, height, f);
    return f.area;
}

void plot_char_size(const plot_model& plot, int* width, int* height) {
    text_tool text(plot);
    text.char_size(width, height);
}

void plot_draw(cairo_t* cr, const plot_model& plot, int width, int height) {
    if (width <= 0 || height <= 0) return;
    // Rows are kept in 16 bits; no screen comes near this.
    width = std::min(width, max_side);
    height = std::min(height, max_side);
    // The picture is made in an image of its own and put onto cr in one go.
    cairo_surface_t* image = drawing_image(cr, width, height);
    if (!image) return;
    pixels px = pixels_of(image, 0, 0);

    cairo_t* icr = cairo_create(image);
    text_tool text(plot, icr);
    placement pl;
    place(plot, text, width, height, pl);
    draw_ground(px, plot, pl);
    if (pl.valid) {
        draw_datasets(px, plot, pl.f.area, pl.mx, pl.my);
        cairo_surface_mark_dirty(image);  // cairo draws the texts over the pixels written
        draw_texts(icr, plot, text, pl, width, height);
    }
    cairo_destroy(icr);
    cairo_surface_flush(image);
    put(cr, image, 0, 0);
    cairo_surface_destroy(image);
}

bool plot_cache_holds(const plot_cache& cache, const plot_model& plot, int width, int height) {
    return cache.backdrop && cache.width == std::min(width, max_side) && cache.height == std::min(height, max_side) &&
           look_fields(cache.look) == look_fields(plot);
}

bool plot_draw(cairo_t* cr, const plot_model& plot, int width, int height, plot_cache& cache) {
    if (width <= 0 || height <= 0) return true;
    width = std::min(width, max_side);
    height = std::min(height, max_side);
    bool fresh = false;
    if (!cache.backdrop || cache.width != width || cache.height != height) {
        cairo_surface_t* b = kept_image(cr, width, height);
        if (!b) {
            cache = plot_cache{};
            plot_draw(cr, plot, width, height);
            return true;
        }
        cache.backdrop.reset(b);
        cache.width = width;
        cache.height = height;
        fresh = true;
    }

    // Measured in the backdrop's own terms, as it was drawn.
    cairo_t* bcr = cairo_create(cache.backdrop.get());
    text_tool text(plot, bcr);
    placement pl;
    place(plot, text, width, height, pl);
    if (fresh || look_fields(cache.look) != look_fields(plot) || !same_labels(pl.f, cache.labels)) {
        make_backdrop(cache, plot, text, bcr, pl);
        fresh = true;
    }
    cairo_destroy(bcr);

    double cx0, cy0, cx1, cy1;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    const bool whole = cx0 <= 0 && cy0 <= 0 && cx1 >= width && cy1 >= height;
    const plot_area& a = pl.f.area;
    if (!cache.texts_apart) {
        plot_draw(cr, plot, width, height);
        return whole || !fresh;
    }
    const bool beyond_area = cx0 < a.left || cy0 < a.top || cx1 > a.left + a.width || cy1 > a.top + a.height;
    if (beyond_area) put(cr, cache.backdrop.get(), 0, 0);
    if (a.width <= 0 || a.height <= 0) return whole || !fresh;
    cairo_surface_t* canvas = cache.canvas.get();
    if (!canvas || cairo_image_surface_get_width(canvas) != a.width ||
        cairo_image_surface_get_height(canvas) != a.height) {
        canvas = kept_image(cr, a.width, a.height);
        cache.canvas.reset(canvas);
        if (!canvas) return whole || !fresh;
    }
    // Also waits, where the display reads the image from shared memory, until it has
    // read the last picture.
    cairo_surface_flush(canvas);
    pixels px = pixels_of(canvas, a.left, a.top);
    pixels from = pixels_of(cache.backdrop.get(), 0, 0);
    for (int r = a.top; r < a.top + a.height; ++r)
        std::copy(from.at(a.left, r), from.at(a.left + a.width, r), px.at(a.left, r));
    draw_datasets(px, plot, a, pl.mx, pl.my);
    cairo_surface_mark_dirty(canvas);
    put(cr, canvas, a.left, a.top);
    return whole || !fresh;
}

}  // namespace app
