// The plot both views show: datasets of a fixed number of points, two axes, a grid and
// colours, as plain records. The data path only reads and writes points in place
// (plot_get_sample, plot_set_sample) and asks for a redraw (plot_redraw), so it runs
// without any widget. Drawing is plot_draw.h; the widget is plot_widget.h.
//
// Coordinates: a model point (x, y) is in axis units; pixels are those of the data area
// (plot_area), whose first and last pixel columns hold the axis minimum and maximum.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace app {

enum class plot_line_style : uint8_t { continuous, dotted };
enum class plot_mode : uint8_t { lines, area };  // area: filled down to the bottom of the axes
enum class plot_scale : uint8_t { linear, log10 };
// Where an axis line stands: at the other axis' start (its minimum) or where the other
// axis passes through 0 (at its nearest end when 0 is outside; a log10 axis has no 0).
enum class plot_axis_position : uint8_t { start, origin };

// Tick label hook: label holds the text made with the axis' tick format; the hook may
// rewrite it (size bytes at most, with the terminating zero).
using plot_tick_cb = void (*)(char* label, std::size_t size, double value);
// Tip hook: tip holds "name (x, y)" of the point under the pointer, the values with all
// their digits; the hook may rewrite it.
using plot_tips_cb = void (*)(char* tip, std::size_t size);
using plot_redraw_hook = void (*)(void* data);

struct plot_dataset {
    std::string name;
    uint32_t color = 0xFF0000;  // 0xRRGGBB
    plot_line_style line_style = plot_line_style::continuous;
    plot_mode mode = plot_mode::lines;
    uint8_t area_alpha = 255;  // opacity of an area's fill: 0 clear .. 255 solid
    std::vector<double> x, y;  // same length, fixed when the dataset is added
};

struct plot_axis {
    double min = 0.0, max = 1.0;
    plot_scale scale = plot_scale::linear;
    plot_axis_position position = plot_axis_position::start;
    bool tick_numbers = true;
    // Linear axes: major ticks at the multiples of major_span, minor_divisions steps
    // between two of them. A log10 axis has its major ticks at the powers of ten and
    // minor ticks at 2 to 9 times each.
    double major_span = 1.0;
    int minor_divisions = 5;
    std::string label;
    std::string tick_format = "%g";  // printf format of one double
    plot_tick_cb tick_cb = nullptr;
    // Pixels between the tick numbers and the axis label; negative puts the label at the
    // outer edge of the margin.
    int label_spacing = -1;
};

// -1 sizes a margin to what it has to hold (tick numbers, axis label), else pixels.
struct plot_margins {
    int left = -1, right = -1, top = -1, bottom = -1;
};

struct plot_model {
    std::vector<plot_dataset> datasets;
    plot_axis x, y;
    uint32_t bg_color = 0xFFFFFF;
    uint32_t fg_color = 0x000000;  // axes, ticks, numbers and labels
    uint32_t grid_color = 0xC8C8C8;
    uint32_t grid_minor_color = 0xE6E6E6;
    bool grid = false;        // a line at every major tick of both axes
    bool grid_minor = false;  // and at every minor one
    int padding_x = 0, padding_y = 0;  // empty pixels around everything
    plot_margins margin;
    std::string font_face = "Sans";
    int font_size = 10;  // points
    plot_tips_cb tips_cb = nullptr;

    bool redraw_pending = false;  // set by plot_redraw, cleared when drawn
    plot_redraw_hook redraw_hook = nullptr;
    void* redraw_data = nullptr;
};

// Adds a dataset of count points, all at (x, y); returns its index.
int plot_add_dataset(plot_model& plot, const std::string& name, int count, double x, double y);
void plot_clear(plot_model& plot);  // removes every dataset

// One point in place; false (and nothing read or written) for an index outside the plot.
bool plot_get_sample(const plot_model& plot, int dataset, int sample, double* x, double* y);
bool plot_set_sample(plot_model& plot, int dataset, int sample, double x, double y);

// Asks for the plot to be drawn again; the widget's hook, when set, queues the draw.
void plot_redraw(plot_model& plot);

// ---- geometry, shared by drawing, tips and tests --------------------------------------

// The data area in pixels of the drawing surface: width columns from left, height rows
// from top. Column left holds the x minimum, column left + width - 1 the maximum.
struct plot_area {
    int left = 0, top = 0, width = 0, height = 0;
};

// A point this many axis ranges beyond either end is parked, not data: a line to it
// would only smear across the plot.
constexpr double plot_far_ranges = 1000.0;

// Axis units to pixel centres, for one axis.
struct plot_axis_map {
    bool valid = false;  // false: range empty, not finite, or not positive on a log10 axis
    bool log = false;
    double lo = 0.0, hi = 0.0;  // axis ends, as log10 on a log10 axis
    double origin = 0.0, scale = 0.0;  // pixel = origin + scale * (value - lo)
};
plot_axis_map plot_map_x(const plot_axis& axis, const plot_area& area);
plot_axis_map plot_map_y(const plot_axis& axis, const plot_area& area);

// The pixel of a value; false when the value is not drawn: not finite, not positive on a
// log10 axis, or (checked only with far_check) so far outside the range that it counts as
// parked. Inline: the drawing asks it twice for every point of every dataset.
inline bool plot_to_pixel(const plot_axis_map& map, double value, bool far_check, double* pixel) {
    if (!map.valid) return false;
    if (map.log) {
        if (!(value > 0.0)) return false;
        value = std::log10(value);
    }
    if (!std::isfinite(value)) return false;
    if (far_check) {
        double far = (map.hi - map.lo) * plot_far_ranges;
        if (value < map.lo - far || value > map.hi + far) return false;
    }
    *pixel = map.origin + map.scale * (value - map.lo);
    return std::isfinite(*pixel);
}

// Tick values of an axis within its range, ascending, at most max of each; returns the
// count. Minor ticks leave out the places of major ones. An axis that would need more
// ticks than fit gets none.
int plot_major_ticks(const plot_axis& axis, double* ticks, int max);
int plot_minor_ticks(const plot_axis& axis, double* ticks, int max);

// Which of a row of tick numbers to draw so that none runs into another. Number i
// spans the pixels left[i] .. left[i] + width[i], in the order of the row. The first is
// drawn, and the last too when gap pixels part it from the first; each one between is
// drawn when gap pixels part it from the one drawn before it and from a drawn last one.
// Sets drawn[0 .. count - 1]; returns how many are drawn.
int plot_pick_labels(const double* left, const int* width, int count, int gap, bool* drawn);

// The tip for pixel (px, py): "name (x, y)" of the nearest drawn point within
// plot_tip_radius pixels, passed through the tips hook. False when no point is near.
constexpr double plot_tip_radius = 8.0;
bool plot_tip_text(const plot_model& plot, const plot_area& area, double px, double py, char* tip,
                   std::size_t size);

}  // namespace app
