// The plot model and its drawing, checked in the pixels of an offscreen image: no
// display needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "plot/plot.h"
#include "plot/cairo/plot_draw.h"
#include "plot_models.h"

using namespace app;

namespace {

using namespace app::plot_models;

constexpr int scope_w = 481, scope_h = 241;  // 24 pixels a division
int scope_col(double x) { return int(std::floor(240.5 + 24.0 * x)); }
int scope_row(double y) { return int(std::floor(120.5 - 24.0 * y)); }

// A log10 axis alone: no numbers, labels, margins or grid.
plot_model bare_log_plot(double min, double max) {
    plot_model p = spectrum_plot();
    p.x.min = min;
    p.x.max = max;
    p.x.tick_numbers = p.y.tick_numbers = false;
    p.x.label = p.y.label = "";
    p.margin = {0, 0, 0, 0};
    p.grid = p.grid_minor = false;
    return p;
}

// Parameterised cases print as their names.
template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Sets dataset d to exactly these points.
void set_points(plot_model& p, int d, const std::vector<std::pair<double, double>>& pts) {
    p.datasets[d].x.assign(pts.size(), 0.0);
    p.datasets[d].y.assign(pts.size(), 0.0);
    for (std::size_t i = 0; i < pts.size(); ++i) plot_set_sample(p, d, int(i), pts[i].first, pts[i].second);
}

class image {
public:
    image(int w, int h) : w_(w), h_(h), s_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)) {}
    ~image() { cairo_surface_destroy(s_); }
    image(const image&) = delete;
    image& operator=(const image&) = delete;

    void draw(const plot_model& p) {
        cairo_t* cr = cairo_create(s_);
        plot_draw(cr, p, w_, h_);
        cairo_destroy(cr);
        cairo_surface_flush(s_);
    }
    uint32_t at(int x, int y) const {
        const unsigned char* row = cairo_image_surface_get_data(s_) + y * cairo_image_surface_get_stride(s_);
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    }
    // Pixels of colour rgb in columns x0..x1 and rows y0..y1 (inclusive).
    int count(uint32_t rgb, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) n += at(x, y) == rgb;
        return n;
    }
    int count(uint32_t rgb) const { return count(rgb, 0, 0, w_ - 1, h_ - 1); }
    // Pixels that are not rgb (ink on a background of rgb).
    int count_not(uint32_t rgb, int x0, int y0, int x1, int y1) const {
        return (x1 - x0 + 1) * (y1 - y0 + 1) - count(rgb, x0, y0, x1, y1);
    }
    void save(const char* name) const { cairo_surface_write_to_png(s_, name); }

private:
    int w_, h_;
    cairo_surface_t* s_;
};

// ---- the data path's view of the model -----------------------------------------------

TEST(plot_model, datasets_start_at_their_fill_point_and_keep_their_size) {
    plot_model p = scope_plot();
    ASSERT_EQ(p.datasets.size(), 5u);
    double x = 0, y = 1;
    ASSERT_TRUE(plot_get_sample(p, 3, 1999, &x, &y));
    EXPECT_EQ(x, 2e9);
    EXPECT_EQ(y, 0.0);
    ASSERT_TRUE(plot_set_sample(p, 3, 1999, -1.5, 2.5));
    ASSERT_TRUE(plot_get_sample(p, 3, 1999, &x, &y));
    EXPECT_EQ(x, -1.5);
    EXPECT_EQ(y, 2.5);
    EXPECT_EQ(p.datasets[3].x.size(), 2000u);
    plot_clear(p);
    EXPECT_TRUE(p.datasets.empty());
    EXPECT_FALSE(plot_get_sample(p, 0, 0, &x, &y));
}

struct index_case {
    const char* name;
    int dataset, sample;
};
class plot_index : public testing::TestWithParam<index_case> {};

TEST_P(plot_index, outside_the_plot_reads_and_writes_nothing) {
    plot_model p = scope_plot();
    plot_model before = p;
    double x = 7.0, y = 8.0;
    EXPECT_FALSE(plot_get_sample(p, GetParam().dataset, GetParam().sample, &x, &y));
    EXPECT_EQ(x, 7.0);
    EXPECT_EQ(y, 8.0);
    EXPECT_FALSE(plot_set_sample(p, GetParam().dataset, GetParam().sample, 1.0, 1.0));
    for (std::size_t d = 0; d < p.datasets.size(); ++d) {
        EXPECT_EQ(p.datasets[d].x, before.datasets[d].x);
        EXPECT_EQ(p.datasets[d].y, before.datasets[d].y);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, plot_index,
                         testing::Values(index_case{"negative_dataset", -1, 0}, index_case{"dataset_past_end", 5, 0},
                                         index_case{"negative_sample", 0, -1},
                                         index_case{"sample_past_end", 0, 2000},
                                         index_case{"sample_past_short_dataset", 4, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(plot_model, arrays_resized_apart_are_used_only_where_both_hold_a_value) {
    plot_model p = scope_plot();
    set_points(p, 0, {{1, 2.5}, {3, 2.5}, {4, 2.5}});
    p.datasets[0].y.resize(2);
    double x, y;
    EXPECT_TRUE(plot_get_sample(p, 0, 1, &x, &y));
    EXPECT_FALSE(plot_get_sample(p, 0, 2, &x, &y));
    EXPECT_FALSE(plot_set_sample(p, 0, 2, 0.0, 0.0));
    char tip[64];
    EXPECT_FALSE(plot_tip_text(p, plot_layout(p, scope_w, scope_h), scope_col(4) + 0.5, 60.5, tip, sizeof tip));
    image img(scope_w, scope_h);
    img.draw(p);
    EXPECT_EQ(img.count(trace_colors[0]), scope_col(3) - scope_col(1) + 1);
}

TEST(plot_model, redraw_sets_the_flag_and_calls_the_hook_when_there_is_one) {
    plot_model p = scope_plot();
    plot_redraw(p);  // no widget: only the flag
    EXPECT_TRUE(p.redraw_pending);

    int calls = 0;
    p.redraw_pending = false;
    p.redraw_hook = [](void* data) { ++*static_cast<int*>(data); };
    p.redraw_data = &calls;
    plot_redraw(p);
    EXPECT_TRUE(p.redraw_pending);
    EXPECT_EQ(calls, 1);
}

// ---- ticks ---------------------------------------------------------------------------------

struct tick_case {
    const char* name;
    plot_axis axis;
    std::vector<double> major;
    int minor_count;
    std::vector<double> minor_first;  // the first few minor ticks
};

plot_axis linear(double min, double max, double span, int div) {
    plot_axis a;
    a.min = min;
    a.max = max;
    a.major_span = span;
    a.minor_divisions = div;
    return a;
}
plot_axis logarithmic(double min, double max) {
    plot_axis a;
    a.min = min;
    a.max = max;
    a.scale = plot_scale::log10;
    return a;
}

class plot_tick : public testing::TestWithParam<tick_case> {};

TEST_P(plot_tick, majors_and_minors) {
    const tick_case& c = GetParam();
    double major[600], minor[600];
    int nmaj = plot_major_ticks(c.axis, major, 600);
    ASSERT_EQ(nmaj, int(c.major.size()));
    for (int i = 0; i < nmaj; ++i) EXPECT_NEAR(major[i], c.major[i], 1e-9 * std::fabs(c.major[i]) + 1e-12) << i;
    int nmin = plot_minor_ticks(c.axis, minor, 600);
    EXPECT_EQ(nmin, c.minor_count);
    for (std::size_t i = 0; i < c.minor_first.size() && int(i) < nmin; ++i)
        EXPECT_NEAR(minor[i], c.minor_first[i], 1e-9 * std::fabs(c.minor_first[i]) + 1e-12) << i;
    for (int i = 0; i < nmin; ++i)
        for (int j = 0; j < nmaj; ++j) EXPECT_NE(minor[i], major[j]) << "a minor tick on a major one";
}

std::vector<double> range(double from, double to, double step) {
    std::vector<double> v;
    for (double x = from; x <= to + step / 2; x += step) v.push_back(x);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    cases, plot_tick,
    testing::Values(
        tick_case{"scope_time_axis", linear(-10, 10, 1, 5), range(-10, 10, 1), 80, {-9.8, -9.6, -9.4, -9.2, -8.8}},
        tick_case{"scope_shifted_by_half_a_division", linear(-10.5, 9.5, 1, 5), range(-10, 9, 1), 80,
                  {-10.4, -10.2, -9.8}},
        tick_case{"decibel_axis", linear(0, 140, 20, 2), range(0, 140, 20), 7, {10, 30, 50}},
        tick_case{"range_between_multiples", linear(0.5, 3.7, 1, 2), {1, 2, 3}, 4, {0.5, 1.5, 2.5, 3.5}},
        tick_case{"log_decades", logarithmic(0.1, 50000), {0.1, 1, 10, 100, 1000, 10000}, 44, {0.2, 0.3, 0.4}},
        tick_case{"log_within_a_decade", logarithmic(2.5, 7.5), {}, 5, {3, 4, 5, 6, 7}},
        tick_case{"span_too_fine_for_any_ticks", linear(-10, 10, 1e-9, 5), {}, 0, {}},
        tick_case{"no_minor_divisions", linear(0, 2, 1, 1), {0, 1, 2}, 0, {}},
        tick_case{"empty_range", linear(1, 1, 1, 5), {}, 0, {}},
        tick_case{"reversed_range", linear(5, -5, 1, 5), {}, 0, {}},
        tick_case{"not_a_number", linear(NAN, 5, 1, 5), {}, 0, {}},
        tick_case{"zero_span", linear(-5, 5, 0, 5), {}, 0, {}},
        tick_case{"log_range_from_zero", logarithmic(0, 1000), {}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the oscilloscope's grid ------------------------------------------------------------

TEST(plot_scope, grid_squares_are_one_division_with_the_axes_through_the_origin) {
    plot_model p = scope_plot();
    plot_area a = plot_layout(p, scope_w, scope_h);
    EXPECT_EQ(a.left, 0);
    EXPECT_EQ(a.top, 0);
    EXPECT_EQ(a.width, scope_w);
    EXPECT_EQ(a.height, scope_h);

    image img(scope_w, scope_h);
    img.draw(p);
    // Every 24th column and row is a grid line (the middle ones are the axes) and the
    // squares between them are empty.
    for (int k = 0; k <= 20; ++k) {
        for (int j = 0; j <= 10; ++j) {
            if (k != 10 && j < 10) {
                EXPECT_EQ(img.at(24 * k, 24 * j + 12), scope_grid) << "column " << 24 * k;
            }
            if (j != 5 && k < 20) {
                EXPECT_EQ(img.at(24 * k + 12, 24 * j), scope_grid) << "row " << 24 * j;
            }
            if (k < 20 && j < 10) {
                EXPECT_EQ(img.at(24 * k + 12, 24 * j + 12), black) << "square " << k << "," << j;
                EXPECT_EQ(img.at(24 * k + 1, 24 * j + 1), black) << "square " << k << "," << j;
                EXPECT_EQ(img.at(24 * k + 23, 24 * j + 23), black) << "square " << k << "," << j;
            }
        }
    }
    EXPECT_EQ(img.count(scope_grid, 0, 240, 480, 240) + img.count(scope_fg, 0, 240, 480, 240), 481)
        << "the bottom line closes the grid (crossed by the y axis and its end tick)";
    // The axes cross at the origin and carry a tick every fifth of a division.
    EXPECT_EQ(img.count(scope_fg, 0, 120, 480, 120), 481);
    EXPECT_EQ(img.count(scope_fg, 240, 0, 240, 240), 241);
    EXPECT_EQ(img.at(scope_col(0.2), 118), scope_fg);
    EXPECT_EQ(img.at(scope_col(0.2), 122), scope_fg);
    EXPECT_EQ(img.at(scope_col(0.2), 117), black);
    EXPECT_EQ(img.at(242, scope_row(-0.4)), scope_fg);
    EXPECT_EQ(img.at(scope_col(1.0), 116), scope_fg) << "a major tick reaches further";
    // Parked traces and the level line below the screen draw nothing.
    for (uint32_t c : trace_colors) EXPECT_EQ(img.count(c), 0);
}

TEST(plot_scope, grid_and_axis_move_with_the_horizontal_position) {
    plot_model p = scope_plot();
    p.x.min = -10.5;  // half a division of position
    p.x.max = 9.5;
    image img(scope_w, scope_h);
    img.draw(p);
    EXPECT_EQ(img.count(scope_fg, 252, 0, 252, 240), 241) << "time 0 stays on the y axis";
    EXPECT_EQ(img.at(12, 60), scope_grid);
    EXPECT_EQ(img.at(0, 60), black);
}

// ---- datasets --------------------------------------------------------------------------

struct pixel_expect {
    int x, y;
    bool drawn;
};
struct line_case {
    const char* name;
    std::vector<std::pair<double, double>> points;
    std::vector<pixel_expect> pixels;
    int total = -1;  // pixels of the dataset's colour in the image, when checked
};

class plot_line : public testing::TestWithParam<line_case> {};

TEST_P(plot_line, points_land_where_they_belong) {
    const line_case& c = GetParam();
    plot_model p = scope_plot();
    set_points(p, 0, c.points);
    image img(scope_w, scope_h);
    img.draw(p);
    for (const pixel_expect& e : c.pixels)
        EXPECT_EQ(img.at(e.x, e.y) == trace_colors[0], e.drawn) << "pixel " << e.x << "," << e.y;
    if (c.total >= 0) {
        EXPECT_EQ(img.count(trace_colors[0]), c.total);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, plot_line,
    testing::Values(
        line_case{"horizontal",
                  {{1, 2.5}, {3, 2.5}},
                  {{scope_col(1), 60, true}, {scope_col(2), 60, true}, {scope_col(3), 60, true},
                   {scope_col(1) - 1, 60, false}, {scope_col(3) + 1, 60, false}, {scope_col(2), 59, false},
                   {scope_col(2), 61, false}},
                  49},
        line_case{"vertical",
                  {{-2, -1}, {-2, 1.5}},
                  {{scope_col(-2), scope_row(-1), true}, {scope_col(-2), scope_row(1.5), true},
                   {scope_col(-2), scope_row(1.5) - 1, false}, {scope_col(-2) + 1, 120, false}},
                  61},
        line_case{"diagonal",
                  {{-4, -3}, {-2, -1}},
                  {{scope_col(-4), scope_row(-3), true}, {scope_col(-3), scope_row(-2), true},
                   {scope_col(-2), scope_row(-1), true}, {scope_col(-3), scope_row(-2) - 2, false}},
                  49},
        line_case{"leaving_at_the_right_edge",
                  {{9, 0.5}, {30, 0.5}},
                  {{480, scope_row(0.5), true}, {scope_col(9), scope_row(0.5), true}},
                  scope_w - scope_col(9)},
        line_case{"overdriven_sample_runs_off_the_top",
                  {{-1, 0.5}, {-0.99, 1e5}},
                  {{scope_col(-1), 0, true}, {scope_col(-1), scope_row(0.5), true}, {scope_col(-1) + 1, 0, false}},
                  scope_row(0.5) + 1},
        line_case{"wholly_outside_the_area", {{-30, 7}, {30, 7}}, {}, 0},
        line_case{"parked_points_show_nothing", std::vector<std::pair<double, double>>(2000, {2e9, 0.0}), {}, 0},
        line_case{"hidden_trace_shifted_far_right",
                  {{1e6 - 1, 0.5}, {1e6, 1}, {1e6 + 1, 0.5}},
                  {},
                  0},
        line_case{"line_stops_before_a_parked_point",
                  {{-5, 1.5}, {0, 1.5}, {2e9, 1.5}},
                  {{scope_col(-5), scope_row(1.5), true}, {scope_col(0), scope_row(1.5), true},
                   {scope_col(0) + 1, scope_row(1.5), false}, {480, scope_row(1.5), false}},
                  121},
        line_case{"not_a_number_breaks_the_line",
                  {{-5, 1.5}, {-4, 1.5}, {NAN, 1.5}, {-2, 1.5}, {-1, 1.5}, {0, INFINITY}, {1, 1.5}},
                  {{scope_col(-4.5), scope_row(1.5), true}, {scope_col(-3), scope_row(1.5), false},
                   {scope_col(-1.5), scope_row(1.5), true}, {scope_col(0.5), scope_row(1.5), false}},
                  50},
        line_case{"lone_point_draws_nothing", {{2e9, 0}, {1, 1}, {2e9, 0}}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(plot_scope, each_trace_in_its_colour_over_the_other) {
    plot_model p = scope_plot();
    for (int t = 0; t < 4; ++t) set_points(p, t, {{-8, 4.5 - 2.0 * t}, {8, 4.5 - 2.0 * t}});
    set_points(p, 2, {{-8, 0.5}, {8, 0.5}});
    set_points(p, 3, {{0.5, -4.5}, {0.5, 4.5}});  // crosses trace 3 (index 2)
    image img(scope_w, scope_h);
    img.draw(p);
    EXPECT_EQ(img.at(scope_col(-3), scope_row(4.5)), trace_colors[0]);
    EXPECT_EQ(img.at(scope_col(-3), scope_row(2.5)), trace_colors[1]);
    EXPECT_EQ(img.at(scope_col(-3), scope_row(0.5)), trace_colors[2]);
    EXPECT_EQ(img.at(scope_col(0.5), scope_row(-3)), trace_colors[3]);
    EXPECT_EQ(img.at(scope_col(0.5), scope_row(0.5)), trace_colors[3]) << "later datasets lie on top";
}

struct style_case {
    const char* name;
    plot_line_style style;
    bool dotted;
};
class plot_style : public testing::TestWithParam<style_case> {};

TEST_P(plot_style, level_line_across_the_screen) {
    plot_model p = scope_plot();
    const uint32_t level_color = 0xA83030;
    p.datasets[4].color = level_color;
    p.datasets[4].line_style = GetParam().style;
    set_points(p, 4, {{-40, 2.5}, {40, 2.5}});  // as the trigger marker: far beyond both ends
    image img(scope_w, scope_h);
    img.draw(p);
    int row = scope_row(2.5), drawn = 0, longest_gap = 0, gap = 0;
    bool adjacent = false;
    for (int x = 0; x < scope_w; ++x) {
        bool on = img.at(x, row) == level_color;
        if (on) {
            adjacent |= x > 0 && img.at(x - 1, row) == level_color;
            ++drawn;
            gap = 0;
        } else {
            longest_gap = std::max(longest_gap, ++gap);
        }
    }
    EXPECT_EQ(img.count(level_color), drawn) << "only on its row";
    if (GetParam().dotted) {
        EXPECT_NEAR(drawn, scope_w / 3, 2);
        EXPECT_FALSE(adjacent);
        EXPECT_EQ(longest_gap, 2);
    } else {
        EXPECT_EQ(drawn, scope_w);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, plot_style,
                         testing::Values(style_case{"dotted", plot_line_style::dotted, true},
                                         style_case{"continuous", plot_line_style::continuous, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- log axis ---------------------------------------------------------------------------

struct log_case {
    const char* name;
    double x;
    int column;
};
class plot_log : public testing::TestWithParam<log_case> {};

TEST_P(plot_log, frequency_lands_on_its_decade_fraction) {
    // 10 .. 1000 Hz over 201 columns: 100 columns a decade.
    plot_model p = bare_log_plot(10, 1000);
    int d = plot_add_dataset(p, "0", 0, 0, 0);
    p.datasets[d].color = trace_colors[3];
    set_points(p, d, {{GetParam().x, 10}, {GetParam().x, 130}});
    image img(201, 141);
    img.draw(p);
    ASSERT_EQ(plot_layout(p, 201, 141).width, 201);
    EXPECT_EQ(img.count(trace_colors[3], GetParam().column, 10, GetParam().column, 130), 121);
    EXPECT_EQ(img.count(trace_colors[3]), 121) << "in that column only";
}

INSTANTIATE_TEST_SUITE_P(cases, plot_log,
                         testing::Values(log_case{"lower_end", 10, 0}, log_case{"middle_decade_100_Hz", 100, 100},
                                         log_case{"upper_end", 1000, 200}, log_case{"half_a_decade", 31.6228, 50},
                                         log_case{"twice_100_Hz", 200, 130}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(plot_log, points_at_or_below_zero_break_the_line) {
    plot_model p = bare_log_plot(10, 100000);
    int d = plot_add_dataset(p, "0", 0, 0, 0);
    p.datasets[d].color = trace_colors[0];
    // 100 columns a decade; y 70 dB is row 70.
    set_points(p, d, {{10, 70}, {100, 70}, {0, 70}, {1000, 70}, {10000, 70}, {-5, 70}, {100000, 70}});
    image img(401, 141);
    img.draw(p);
    EXPECT_EQ(img.count(trace_colors[0], 0, 70, 100, 70), 101);
    EXPECT_EQ(img.count(trace_colors[0], 101, 70, 199, 70), 0);
    EXPECT_EQ(img.count(trace_colors[0], 200, 70, 300, 70), 101);
    EXPECT_EQ(img.count(trace_colors[0], 301, 70, 400, 70), 0);
    EXPECT_EQ(img.count(trace_colors[0]), 202);
}

TEST(plot_log, grid_at_decades_and_their_multiples) {
    plot_model p = bare_log_plot(10, 1000);
    p.grid = p.grid_minor = true;
    image img(201, 141);
    img.draw(p);
    int row = 5;  // between the minor grid rows of the dB axis (every 10 dB)
    EXPECT_EQ(img.at(100, row), p.grid_color);
    EXPECT_EQ(img.at(200, row), p.grid_color);
    EXPECT_EQ(img.at(30, row), p.grid_minor_color) << "20 Hz";
    EXPECT_EQ(img.at(195, row), p.grid_minor_color) << "900 Hz";
    EXPECT_EQ(img.at(45, row), black) << "between 20 and 30 Hz";
    EXPECT_EQ(img.at(45, 80), p.grid_color) << "60 dB";
    EXPECT_EQ(img.at(45, 70), p.grid_minor_color) << "70 dB";
}

// ---- filled areas ----------------------------------------------------------------------

uint32_t mixed(uint32_t under, uint32_t color, int alpha) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        double v = (((color >> shift) & 0xFF) * alpha + ((under >> shift) & 0xFF) * (255 - alpha)) / 255.0;
        out |= uint32_t(std::lround(v)) << shift;
    }
    return out;
}

struct area_case {
    const char* name;
    int alpha;
};
class plot_fill : public testing::TestWithParam<area_case> {};

TEST_P(plot_fill, area_down_to_the_bottom_shows_what_lies_under_it) {
    plot_model p = scope_plot();
    plot_dataset& ds = p.datasets[1];
    ds.mode = plot_mode::area;
    ds.area_alpha = uint8_t(GetParam().alpha);
    set_points(p, 1, {{-5, 2.5}, {5, 2.5}});
    image img(scope_w, scope_h);
    img.draw(p);
    int a = GetParam().alpha;
    uint32_t c = trace_colors[1];
    EXPECT_EQ(img.at(scope_col(2.5), scope_row(0.5)), mixed(black, c, a)) << "under the line";
    EXPECT_EQ(img.at(scope_col(2.5), scope_row(2.5)), mixed(black, c, a)) << "the line's own row";
    EXPECT_EQ(img.at(scope_col(3), scope_row(0.5)), mixed(scope_grid, c, a)) << "over a grid line";
    EXPECT_EQ(img.at(scope_col(2.5), scope_row(-4.9)), mixed(black, c, a)) << "down to the bottom";
    EXPECT_EQ(img.at(scope_col(2.5), scope_h - 1), mixed(scope_grid, c, a)) << "bottom row";
    EXPECT_EQ(img.at(scope_col(2.5), scope_row(2.5) - 1), black) << "above the line";
    EXPECT_EQ(img.at(scope_col(5) + 1, scope_row(0.5)), black) << "right of the last point";
    EXPECT_EQ(img.at(scope_col(-5) - 1, scope_row(0.5)), black) << "left of the first point";
}

INSTANTIATE_TEST_SUITE_P(cases, plot_fill,
                         testing::Values(area_case{"quarter_opaque", 64}, area_case{"solid", 255},
                                         area_case{"clear", 0}, area_case{"half", 128}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(plot_fill, area_follows_a_slope_and_is_clipped_to_the_axes) {
    plot_model p = scope_plot();
    plot_dataset& ds = p.datasets[0];
    ds.mode = plot_mode::area;
    ds.area_alpha = 255;
    set_points(p, 0, {{-20, -8}, {0, 2}, {20, 12}});  // from below the axes to above them
    image img(scope_w, scope_h);
    img.draw(p);
    uint32_t c = trace_colors[0];
    EXPECT_EQ(img.at(scope_col(-10), scope_row(-4.9)), c) << "left edge: the line is at -3";
    EXPECT_EQ(img.at(scope_col(-10) + 1, scope_row(-2.8)), black);
    EXPECT_EQ(img.at(scope_col(0.5), scope_row(2.25)), c) << "the line's own pixel";
    EXPECT_EQ(img.at(scope_col(0.5), scope_row(2.25) - 1), black);
    EXPECT_EQ(img.at(scope_col(9), 0), c) << "above the axes the whole column";
}

// Many points to a pixel (a long spectrum's sum): a peak that rises and falls between
// two column centres still fills its column up to its top.
TEST(plot_fill, peak_narrower_than_a_column_fills_to_its_top) {
    plot_model p = scope_plot();
    plot_dataset& ds = p.datasets[0];
    ds.mode = plot_mode::area;
    ds.area_alpha = 255;
    auto x_at = [](double px) { return (px - 240.5) / 24.0; };  // pixel column to x
    set_points(p, 0, {{-5, -4}, {x_at(300.1), -4}, {x_at(300.3), 3}, {x_at(300.45), -4}, {5, -4}});
    image img(scope_w, scope_h);
    img.draw(p);
    uint32_t c = trace_colors[0];
    EXPECT_EQ(img.at(300, scope_row(3)), c) << "the peak's own row";
    EXPECT_EQ(img.at(300, scope_row(3) - 1), black);
    EXPECT_EQ(img.at(299, scope_row(0.5)), black) << "the columns beside it stay low";
    EXPECT_EQ(img.at(301, scope_row(0.5)), black);
}

TEST(plot_fill, parked_and_hidden_spectrum_sums_fill_nothing) {
    plot_model p = spectrum_plot();
    const double rate = 100000;
    for (int t = 0; t < 2; ++t) {
        int d = plot_add_dataset(p, std::to_string(t), 1335, -2 * rate, 0.0);  // parked
        p.datasets[d].mode = plot_mode::area;
        p.datasets[d].area_alpha = 255;
        p.datasets[d].color = trace_colors[t * 3];  // not the plot's own yellow
    }
    for (int i = 0; i < 1335; ++i) plot_set_sample(p, 1, i, 10.0 + i - rate, 100.0);  // hidden
    image img(640, 300);
    img.draw(p);
    EXPECT_EQ(img.count(trace_colors[0]), 0);
    EXPECT_EQ(img.count(trace_colors[3]), 0);
    // Shown again (x back by the rate), the sum fills under its line.
    for (int i = 0; i < 1335; ++i) plot_set_sample(p, 1, i, 10.0 + i, 100.0);
    img.draw(p);
    EXPECT_GT(img.count(trace_colors[3]), 1000);
}

// ---- numbers and labels ------------------------------------------------------------------

std::vector<double> seen_ticks;
void tick_top_only(char* label, std::size_t size, double value) {
    seen_ticks.push_back(value);
    std::snprintf(label, size, "%s", value == 140.0 ? "0" : "");
}
void tick_relative(char* label, std::size_t size, double value) { std::snprintf(label, size, "%g", value - 140); }

struct ytick_case {
    const char* name;
    plot_tick_cb cb;
    bool every_row_labelled;
};
class plot_ytick : public testing::TestWithParam<ytick_case> {};

TEST_P(plot_ytick, labels_come_from_the_callback) {
    plot_model p = spectrum_plot();
    p.y.label = "";  // the label would stand beside the numbers
    p.y.tick_cb = GetParam().cb;
    const int w = 640, h = 300;
    plot_area a = plot_layout(p, w, h);
    seen_ticks.clear();
    image img(w, h);
    img.draw(p);
    ASSERT_GT(a.left, 10) << "room for the numbers";
    if (GetParam().cb == tick_top_only) {
        std::vector<double> expected = {0, 20, 40, 60, 80, 100, 120, 140};
        EXPECT_EQ(seen_ticks, expected);
    }
    plot_axis_map my = plot_map_y(p.y, a);
    for (double v = 0; v <= 140; v += 20) {
        double row;
        ASSERT_TRUE(plot_to_pixel(my, v, false, &row));
        int ink = img.count_not(black, 0, int(row) - 3, a.left - 3, int(row) + 3);
        bool labelled = GetParam().every_row_labelled || v == 140;
        EXPECT_EQ(ink > 5, labelled) << "ink " << ink << " beside " << v;
        EXPECT_EQ(ink == 0, !labelled) << "ink " << ink << " beside " << v;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, plot_ytick,
                         testing::Values(ytick_case{"callback_labels_only_the_top", tick_top_only, false},
                                         ytick_case{"callback_relative_to_reference", tick_relative, true},
                                         ytick_case{"tick_format_without_callback", nullptr, true}),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> seen_labels;
void tick_record(char* label, std::size_t, double) { seen_labels.push_back(label); }

TEST(plot_ytick, callback_gets_the_tick_format_text_and_zero_has_no_sign) {
    plot_model p = spectrum_plot();
    p.y.min = -10;
    p.y.max = 10;
    p.y.major_span = 5;
    p.y.tick_format = "%.1f";
    p.y.tick_cb = tick_record;
    seen_labels.clear();
    plot_layout(p, 640, 300);
    std::vector<std::string> expected = {"-10.0", "-5.0", "0.0", "5.0", "10.0"};
    EXPECT_EQ(seen_labels, expected);
    p.y.min = -3;  // the first tick is 0 reached from below zero
    seen_labels.clear();
    plot_layout(p, 640, 300);
    expected = {"0.0", "5.0", "10.0"};
    EXPECT_EQ(seen_labels, expected);
}

// Numbers in a row, each as (left, width), 5 pixels apart at least.
struct pick_case {
    const char* name;
    std::vector<std::pair<double, int>> labels;
    std::vector<bool> drawn;
};
class plot_pick : public testing::TestWithParam<pick_case> {};

TEST_P(plot_pick, numbers_that_would_run_into_others_are_left_out) {
    const pick_case& c = GetParam();
    std::vector<double> left;
    std::vector<int> width;
    for (auto [l, w] : c.labels) {
        left.push_back(l);
        width.push_back(w);
    }
    bool drawn[16];
    const int n = plot_pick_labels(left.data(), width.data(), int(left.size()), 5, drawn);
    EXPECT_EQ(std::vector<bool>(drawn, drawn + left.size()), c.drawn);
    EXPECT_EQ(n, int(std::count(c.drawn.begin(), c.drawn.end(), true)));
}

INSTANTIATE_TEST_SUITE_P(
    cases, plot_pick,
    testing::Values(pick_case{"none", {}, {}}, pick_case{"one", {{10, 30}}, {true}},
                    pick_case{"all_apart", {{0, 10}, {20, 10}, {40, 10}}, {true, true, true}},
                    pick_case{"exactly_the_gap_apart", {{0, 10}, {15, 10}, {30, 10}}, {true, true, true}},
                    pick_case{"a_pixel_short_of_the_gap", {{0, 10}, {14, 10}, {30, 10}}, {true, false, true}},
                    pick_case{"overlapping_run_keeps_every_other",
                              {{0, 20}, {15, 20}, {30, 20}, {45, 20}, {60, 20}, {75, 20}},
                              {true, false, true, false, false, true}},
                    pick_case{"last_kept_over_the_one_before", {{0, 10}, {20, 10}, {32, 10}}, {true, false, true}},
                    pick_case{"two_overlapping_keep_the_first", {{0, 10}, {8, 10}}, {true, false}},
                    pick_case{"wide_first_hides_its_neighbours",
                              {{0, 60}, {40, 10}, {60, 10}, {80, 10}},
                              {true, false, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// Seven decades in a narrow plot, as the spectrum shows the whole band of a fast rack
// with no trace attached: the numbers under the axis stay apart, each one on its own
// decade, and the first and the last are there.
TEST(plot_xtick, crowded_decade_numbers_stay_apart) {
    plot_model p = spectrum_plot();
    p.x.max = 250000.0;
    p.x.label = "";
    p.y.tick_numbers = false;  // only the x numbers below the axis
    p.y.label = "";
    p.margin.left = 70;
    const int w = 310, h = 200;
    const plot_area a = plot_layout(p, w, h);
    image img(w, h);
    img.draw(p);

    const plot_axis_map mx = plot_map_x(p.x, a);
    std::vector<int> decades;
    for (double v = 0.1; v <= 1e5; v *= 10) {
        double col;
        ASSERT_TRUE(plot_to_pixel(mx, v, false, &col));
        decades.push_back(int(col));
    }
    // Spans of columns with ink below the axis, split where 4 columns stay clear: more
    // than the space between the characters of one number.
    std::vector<std::pair<int, int>> spans;
    for (int x = 0; x < w; ++x) {
        if (img.count_not(black, x, a.top + a.height, x, h - 1) == 0) continue;
        if (!spans.empty() && x - spans.back().second <= 4)
            spans.back().second = x;
        else
            spans.push_back({x, x});
    }
    ASSERT_GE(spans.size(), 2u);
    std::string seen;
    for (auto [from, to] : spans) {
        const auto held = std::count_if(decades.begin(), decades.end(), [&](int d) { return from <= d && d <= to; });
        EXPECT_EQ(held, 1) << "columns " << from << ".." << to;
    }
    auto labelled = [&](int d) {
        return std::any_of(spans.begin(), spans.end(), [&](auto s) { return s.first <= d && d <= s.second; });
    };
    EXPECT_TRUE(labelled(decades.front())) << "0.1 Hz";
    EXPECT_TRUE(labelled(decades.back())) << "100 kHz";
}

// Texts keep their layouts from one drawing to the next, per font: a plot drawn again
// after others (other fonts, other numbers, more of them than are kept) looks as it did.
TEST(plot_text, redrawn_after_other_fonts_and_numbers_looks_the_same) {
    const int w = 320, h = 200;
    auto pixels_of = [&](const plot_model& p) {
        image img(w, h);
        img.draw(p);
        std::vector<uint32_t> px;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) px.push_back(img.at(x, y));
        return px;
    };
    std::vector<plot_model> plots;
    for (int size : {8, 9, 10, 11, 12, 14}) {  // more fonts than are kept
        plot_model p = spectrum_plot();  // numbers on both axes, the y label rotated
        p.font_size = size;
        plots.push_back(p);
    }
    plot_model other_numbers = spectrum_plot();
    other_numbers.y.min = 3;
    other_numbers.y.max = 97;
    other_numbers.y.major_span = 7;
    plots.push_back(other_numbers);
    std::vector<std::vector<uint32_t>> first;
    for (const plot_model& p : plots) first.push_back(pixels_of(p));
    EXPECT_NE(first[0], first[1]) << "another font size";
    EXPECT_NE(first[2], first.back()) << "other numbers";
    // Many more numbers than are kept, then everything again.
    plot_model many = spectrum_plot();
    for (int k = 0; k < 80; ++k) {
        many.y.min = k * 0.37;
        many.y.max = many.y.min + 140;
        pixels_of(many);
    }
    for (std::size_t i = 0; i < plots.size(); ++i) EXPECT_EQ(pixels_of(plots[i]), first[i]) << "plot " << i;
}

TEST(plot_layout, set_margins_hold_and_automatic_ones_fit_numbers_and_labels) {
    plot_model p = spectrum_plot();
    int cw, ch;
    plot_char_size(p, &cw, &ch);
    ASSERT_GT(cw, 0);
    ASSERT_GT(ch, cw);
    p.margin.left = ch + 8 * cw;
    const int w = 640, h = 300;
    plot_area a = plot_layout(p, w, h);
    EXPECT_EQ(a.left, ch + 8 * cw);
    EXPECT_EQ(a.left + a.width, w - 24);
    EXPECT_GT(a.top, 0) << "half a number above the top tick";
    EXPECT_GE(h - (a.top + a.height), 2 * ch) << "numbers and the axis label under the axis";

    image img(w, h);
    img.draw(p);
    // The x label's ink lies under the numbers; the y label's left of the y numbers.
    EXPECT_GT(img.count_not(black, a.left, h - ch, a.left + a.width - 1, h - 1), 20);
    EXPECT_GT(img.count_not(black, 0, a.top + a.height / 3, ch, a.top + 2 * a.height / 3), 20);
    EXPECT_EQ(img.count_not(black, 0, 0, ch, a.top + a.height / 6), 0) << "label centred on the axis";

    p.padding_x = p.padding_y = 5;
    plot_area padded = plot_layout(p, w, h);
    EXPECT_EQ(padded.left, a.left + 5);
    EXPECT_EQ(padded.width, a.width - 10);
    EXPECT_EQ(padded.height, a.height - 10);
}

struct degenerate_case {
    const char* name;
    double xmin, xmax;
    plot_scale xscale;
    int width, height;
};
class plot_degenerate : public testing::TestWithParam<degenerate_case> {};

TEST_P(plot_degenerate, draws_the_background_only) {
    const degenerate_case& c = GetParam();
    plot_model p = spectrum_plot();
    p.x.min = c.xmin;
    p.x.max = c.xmax;
    p.x.scale = c.xscale;
    p.bg_color = 0x102030;
    int d = plot_add_dataset(p, "0", 2, 1, 70);
    p.datasets[d].color = trace_colors[0];
    plot_set_sample(p, d, 1, 100, 70);
    image img(c.width, c.height);
    img.draw(p);
    EXPECT_EQ(img.count(0x102030), c.width * c.height);
}

INSTANTIATE_TEST_SUITE_P(
    cases, plot_degenerate,
    testing::Values(degenerate_case{"empty_range", 10, 10, plot_scale::linear, 200, 100},
                    degenerate_case{"reversed_range", 100, 1, plot_scale::linear, 200, 100},
                    degenerate_case{"log_from_zero", 0, 1000, plot_scale::log10, 200, 100},
                    degenerate_case{"infinite_end", 1, INFINITY, plot_scale::linear, 200, 100},
                    degenerate_case{"smaller_than_the_margins", 1, 1000, plot_scale::log10, 20, 12}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the cached backdrop ---------------------------------------------------------------

// The pixels of a w x h image filled with a colour no plot uses, after draw(cr).
template <class Draw>
std::vector<uint32_t> drawn_pixels(cairo_surface_t* s, Draw draw) {
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    std::vector<uint32_t> px;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                            y * cairo_image_surface_get_stride(s));
        for (int x = 0; x < w; ++x) px.push_back(row[x] & 0xFFFFFF);
    }
    return px;
}

struct blank_image {
    blank_image(int w, int h) : s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)) {
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1.0, 0.0, 1.0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    ~blank_image() { cairo_surface_destroy(s); }
    blank_image(const blank_image&) = delete;
    blank_image& operator=(const blank_image&) = delete;
    cairo_surface_t* s;
};

std::vector<uint32_t> uncached(const plot_model& p, int w, int h) {
    blank_image img(w, h);
    return drawn_pixels(img.s, [&](cairo_t* cr) { plot_draw(cr, p, w, h); });
}

// Noisy spectra with filled sums, as the spectrum view draws them.
plot_model spectrum_with_curves(int seed) {
    plot_model p = spectrum_plot();
    p.y.tick_cb = [](char* label, std::size_t size, double v) { std::snprintf(label, size, "%g", v - 140.0); };
    p.margin.left = 60;
    for (int d = 0; d < 4; ++d) {
        plot_add_dataset(p, std::to_string(d), 300, 0.0, 0.0);
        p.datasets[d].color = trace_colors[d / 2];
        if (d % 2) {
            p.datasets[d].mode = plot_mode::area;
            p.datasets[d].area_alpha = 64;
        }
        for (int k = 0; k < 300; ++k)
            plot_set_sample(p, d, k, 0.1 * std::pow(10.0, 5.7 * k / 300.0),
                            40.0 + 20.0 * d + 15.0 * std::sin(k * 0.37 * (seed + 1) + d));
    }
    return p;
}

plot_model scope_with_traces(int seed) {
    plot_model p = scope_plot();
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 2000; ++k) {
            double x = -20.0 + 40.0 * k / 2000;
            plot_set_sample(p, t, k, x, 3.0 * std::sin(x * (t + 1) * 1.3 + seed) - t);
        }
    plot_set_sample(p, 4, 0, -40.0, 1.5);
    plot_set_sample(p, 4, 1, 40.0, 1.5);
    return p;
}

// A plot whose numbers stand beside axes through the middle of the data area, where
// the datasets run under them.
plot_model numbers_over_the_data(int seed) {
    plot_model p = scope_with_traces(seed);
    p.x.tick_numbers = p.y.tick_numbers = true;
    p.x.major_span = 5;
    p.y.major_span = 2;
    p.y.label = "Volts";
    p.y.label_spacing = 2;
    return p;
}

double ytick_offset = 140.0;
void ytick_from_offset(char* label, std::size_t size, double v) { std::snprintf(label, size, "%g", v - ytick_offset); }

struct cache_step {
    const char* what;
    void (*change)(plot_model& p, int& w, int& h);
};

struct cache_case {
    const char* name;
    plot_model (*model)(int seed);
    bool texts_apart;  // the backdrop holds the texts
};
class plot_cached : public testing::TestWithParam<cache_case> {};

// Drawn again and again through one cache, while the data, the axes, the numbers, the
// looks and the size change, every picture is the one drawn without a cache.
TEST_P(plot_cached, every_redraw_is_the_picture_drawn_afresh) {
    const cache_case& c = GetParam();
    int w = 560, h = 280;
    plot_model p = c.model(0);
    ytick_offset = 140.0;
    const cache_step steps[] = {
        {"first drawing", [](plot_model&, int&, int&) {}},
        {"new data", [](plot_model& m, int&, int&) {
             plot_model next = m;
             for (std::size_t d = 0; d < m.datasets.size(); ++d) {
                 std::reverse(next.datasets[d].y.begin(), next.datasets[d].y.end());
             }
             m.datasets = next.datasets;
         }},
        {"same again", [](plot_model&, int&, int&) {}},
        {"x range", [](plot_model& m, int&, int&) {
             m.x.min *= 2;
             m.x.max *= 0.5;
         }},
        {"numbers from a hook whose answer changed",
         [](plot_model& m, int&, int&) {
             m.y.tick_cb = ytick_from_offset;
             ytick_offset = 100.0;
         }},
        {"hook's answer again", [](plot_model&, int&, int&) { ytick_offset = 120.0; }},
        {"colours", [](plot_model& m, int&, int&) {
             m.bg_color = 0x101010;
             m.grid_color = 0x404040;
         }},
        {"font", [](plot_model& m, int&, int&) { m.font_size = 12; }},
        {"grid off", [](plot_model& m, int&, int&) { m.grid = m.grid_minor = false; }},
        {"smaller", [](plot_model&, int& ww, int& hh) {
             ww = 301;
             hh = 170;
         }},
        {"empty range", [](plot_model& m, int&, int&) { m.x.max = m.x.min; }},
        {"range back", [](plot_model& m, int&, int&) { m.x.max = m.x.min + std::fabs(m.x.min) * 10 + 10; }},
    };
    plot_cache cache;
    for (const cache_step& step : steps) {
        step.change(p, w, h);
        blank_image img(w, h);
        bool complete = true;
        auto cached = drawn_pixels(img.s, [&](cairo_t* cr) { complete = plot_draw(cr, p, w, h, cache); });
        EXPECT_TRUE(complete) << step.what << ": nothing left out of an unclipped drawing";
        EXPECT_TRUE(cached == uncached(p, w, h)) << step.what;
        EXPECT_TRUE(plot_cache_holds(cache, p, w, h)) << step.what;
    }
    EXPECT_EQ(cache.texts_apart, c.texts_apart);
}

INSTANTIATE_TEST_SUITE_P(cases, plot_cached,
                         testing::Values(cache_case{"spectrum", spectrum_with_curves, true},
                                         cache_case{"scope", scope_with_traces, true},
                                         cache_case{"numbers_over_the_data", numbers_over_the_data, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The widget asks for the data area alone while only data changed: that redraw puts
// the same pixels there and leaves the rest; one that finds the backdrop changed says
// that the rest wants drawing too.
TEST(plot_cached, redraw_of_the_data_area_alone) {
    const int w = 560, h = 280;
    plot_model p = spectrum_with_curves(0);
    plot_cache cache;
    blank_image img(w, h);
    drawn_pixels(img.s, [&](cairo_t* cr) { plot_draw(cr, p, w, h, cache); });
    const plot_area a = cache.area;
    EXPECT_EQ(a.left, plot_layout(p, w, h).left);
    EXPECT_EQ(a.width, plot_layout(p, w, h).width);
    auto clipped = [&](cairo_t* cr) {
        cairo_rectangle(cr, a.left, a.top, a.width, a.height);
        cairo_clip(cr);
        return plot_draw(cr, p, w, h, cache);
    };

    p = spectrum_with_curves(1);
    ASSERT_TRUE(plot_cache_holds(cache, p, w, h));
    bool complete = false;
    auto px = drawn_pixels(img.s, [&](cairo_t* cr) { complete = clipped(cr); });
    EXPECT_TRUE(complete);
    EXPECT_TRUE(px == uncached(p, w, h)) << "new data in the area, the same numbers around it";

    // The numbers' hook answers otherwise: the area is right, and the caller hears that
    // the numbers around it want drawing.
    p.y.tick_cb = [](char* label, std::size_t size, double v) { std::snprintf(label, size, "%g", v); };
    ASSERT_FALSE(plot_cache_holds(cache, p, w, h));
    px = drawn_pixels(img.s, [&](cairo_t* cr) { complete = clipped(cr); });
    EXPECT_FALSE(complete);
    const auto fresh = uncached(p, w, h);
    int inside_differs = 0;
    for (int y = a.top; y < a.top + a.height; ++y)
        for (int x = a.left; x < a.left + a.width; ++x) inside_differs += px[y * w + x] != fresh[y * w + x];
    EXPECT_EQ(inside_differs, 0);
    px = drawn_pixels(img.s, [&](cairo_t* cr) { complete = plot_draw(cr, p, w, h, cache); });
    EXPECT_TRUE(complete);
    EXPECT_TRUE(px == fresh);
}

// ---- tips --------------------------------------------------------------------------------

void tip_prefix(char* tip, std::size_t size) {
    char was[128];
    std::snprintf(was, sizeof was, "%s", tip);
    std::snprintf(tip, size, "at %s", was);
}

struct tip_case {
    const char* name;
    double px, py;  // pixel centres
    plot_tips_cb cb;
    std::size_t size;
    const char* expected;  // null: no tip
};
class plot_tip : public testing::TestWithParam<tip_case> {};

TEST_P(plot_tip, nearest_point_named_with_its_values) {
    const tip_case& c = GetParam();
    plot_model p = scope_plot();
    set_points(p, 0, {{2, 1}, {-3, -2.5}});
    set_points(p, 1, {{2.25, 1}, {12, 0}});  // the second one is beyond the right edge
    set_points(p, 2, {{1e6 + 2, 1}, {2e9, 1}});  // hidden, parked
    p.tips_cb = c.cb;
    plot_area a = plot_layout(p, scope_w, scope_h);
    char tip[128];
    std::memset(tip, 'x', sizeof tip);
    bool found = plot_tip_text(p, a, c.px, c.py, tip, c.size);
    if (!c.expected) {
        EXPECT_FALSE(found);
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_STREQ(tip, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, plot_tip,
    testing::Values(tip_case{"on_the_point", 288.5, 96.5, nullptr, 128, "Channel 1 (2, 1)"},
                    tip_case{"a_few_pixels_off", 286.5, 100.5, nullptr, 128, "Channel 1 (2, 1)"},
                    tip_case{"nearer_to_another_dataset", 293.5, 96.5, nullptr, 128, "Channel 2 (2.25, 1)"},
                    tip_case{"negative_values", 168.5, 180.5, nullptr, 128, "Channel 1 (-3, -2.5)"},
                    tip_case{"nothing_near", 400.5, 30.5, nullptr, 128, nullptr},
                    tip_case{"point_beyond_the_edge_is_not_shown", 480.5, 120.5, nullptr, 128, nullptr},
                    tip_case{"callback_rewrites", 288.5, 96.5, tip_prefix, 128, "at Channel 1 (2, 1)"},
                    tip_case{"short_buffer_truncates", 288.5, 96.5, nullptr, 8, "Channel"},
                    tip_case{"short_buffer_through_callback", 288.5, 96.5, tip_prefix, 8, "at Chan"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(plot_tip, spectrum_point_reads_as_dataset_number_and_values) {
    plot_model p = spectrum_plot();
    p.x.min = 1;
    int d0 = plot_add_dataset(p, "2", 1335, 0.0, 0.0);
    int d1 = plot_add_dataset(p, "3", 1335, 0.0, 0.0);
    plot_set_sample(p, d0, 1334, 50, 140);
    plot_set_sample(p, d1, 1334, 1000, 120);
    const int w = 640, h = 300;
    plot_area a = plot_layout(p, w, h);
    plot_axis_map mx = plot_map_x(p.x, a), my = plot_map_y(p.y, a);
    double px, py;
    ASSERT_TRUE(plot_to_pixel(mx, 1000, false, &px));
    ASSERT_TRUE(plot_to_pixel(my, 120, false, &py));
    char tip[64];
    ASSERT_TRUE(plot_tip_text(p, a, px + 1, py, tip, sizeof tip));
    EXPECT_STREQ(tip, "3 (1000, 120)");
    ASSERT_TRUE(plot_to_pixel(mx, 50, false, &px));
    ASSERT_TRUE(plot_to_pixel(my, 140, false, &py));
    ASSERT_TRUE(plot_tip_text(p, a, px, py + 2, tip, sizeof tip));
    EXPECT_STREQ(tip, "2 (50, 140)");
}

}  // namespace
