#include "table/data_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/config.h"
#include "core/session.h"
#include "core/traces.h"
#include "core/units.h"
#include "sampling/samples.h"

namespace app {

namespace {

data_table_t rec{};

// The range a channel's settings name, or null when its index is outside the module's
// table.
const rack_range* range_of(const rack_module& m, int channel) {
    const int r = m.channels[channel].range;
    if (!m.ranges || r < 0 || r >= m.n_ranges) return nullptr;
    return &m.ranges[r];
}

const char* print_format(double range_max) {
    if (rec.digits_format[0]) return rec.digits_format;
    if (range_max < 10) return "%.4f";
    if (range_max < 100) return "%.3f";
    if (range_max < 1000) return "%.2f";
    return "%4f";
}

// The header and two modules' lines: the least the table shows before it scrolls.
constexpr int MIN_LINES = 3;
// How far a calibrated value reaches past its range's limits (a bridge module is
// calibrated over a quarter more than its range).
constexpr double CALIBRATED_REACH = 1.25;

// Pixels of the widest text a value cell can show: each present module's ranges in
// data mode (the print format it would get, at the farthest value it can reach) and in
// max mode. Digits are measured as the font's widest, so each text is given with
// zeros for its digits.
int widest_value_px(const table_build_options& o) {
    int widest = 0;
    char text[96], unit[32];
    auto measure = [&] {
        for (char* c = text; *c; ++c)
            if (*c >= '0' && *c <= '9') *c = '0';
        widest = std::max(widest, o.text_px(text, o.text_ctx));
    };
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const rack_module& m = rack_modules[s];
        if (m.type == 0 || !m.ranges) continue;
        for (int r = 0; r < m.n_ranges; ++r) {
            const rack_range& range = m.ranges[r];
            const double reach = CALIBRATED_REACH * std::max(std::fabs(double(range.min)), std::fabs(double(range.max)));
            std::snprintf(text, sizeof text, print_format(range.max), -reach);
            measure();
            format_unit(unit, sizeof unit, range.exp10, range.unit, "");
            std::snprintf(text, sizeof text, "%.3g %s", full_scale_round(range.max), unit);
            measure();
        }
    }
    return widest;
}

bool value_cell(int line, int column) {
    return line >= 2 && line <= rec.line_count && column >= 2 && column <= rec.channel_columns + 1 &&
           rec.row_slot[line - 2] >= 0;
}

}  // namespace

const data_table_t& data_table() { return rec; }
data_table_t& data_table_for_tests() { return rec; }

void table_build(const table_build_options& o) {
    data_table_t& t = rec;
    const int chars_per_column = o.chars_per_column, margin = o.margin, char_w = o.char_w, char_h = o.char_h;
    const int scroll_strip = o.scroll_strip;
    const int digits = session().table_digits;
    if (digits != 0)
        std::snprintf(t.digits_format, sizeof t.digits_format, "%%.%df", digits);
    else
        t.digits_format[0] = '\0';
    int present = 0, columns = 0;
    for (int s = 0; s < RACK_SLOTS; ++s) t.row_slot[s] = -1;
    for (int s = 0; s < RACK_SLOTS; ++s) {
        const rack_module& m = rack_modules[s];
        if (m.type == 0) continue;
        t.row_slot[present++] = int8_t(s);
        columns = std::max(columns, std::clamp(int(m.max_channels), 0, 32));
    }
    t.channel_columns = columns;
    t.chars_per_column = chars_per_column;
    t.column_chars = chars_per_column;
    if (o.text_px && char_w > 0) {
        // With a character's room between neighbours, half of it on either side.
        const int needed = (widest_value_px(o) + char_w + char_w - 1) / char_w;
        t.column_chars = std::max(chars_per_column, needed);
    }
    t.line_count = present + 1;
    t.scroll = columns > 16 ? 1 : 0;
    t.scroll_strip = scroll_strip;
    t.initial_char_width = char_w;
    t.char_width = char_w;
    t.line_height = t.initial_line_height = char_h + 2;
    t.hmargin = t.vmargin = 2 * margin;
    t.natural_width = (t.column_chars * columns + 3) * char_w;
    t.height = t.line_height * t.line_count;
    if (t.scroll) {
        t.vmargin += scroll_strip;
        t.height += scroll_strip;
        t.width = t.natural_width / 2 + char_w;
    } else {
        t.width = t.natural_width;
    }
    // A scroll bar appears only where lines or columns can be out of view, the
    // vertical one beside the value lines, under the header line.
    const int least_columns = (3 + (columns > 0 ? t.column_chars : 0)) * char_w;
    const bool lines_scroll = t.line_count > MIN_LINES, columns_scroll = t.natural_width > least_columns;
    const int L = t.line_height;
    t.min_width = (columns_scroll ? std::max(least_columns, o.scroll_length) : least_columns) +
                  (lines_scroll ? scroll_strip : 0);
    t.min_height = (lines_scroll ? std::max(MIN_LINES * L, L + o.scroll_length) : t.line_count * L) +
                   (columns_scroll ? scroll_strip : 0);
}

void table_fit(int w, int h) {
    data_table_t& t = rec;
    const int chars = t.column_chars * t.channel_columns + 3;
    if (w - t.hmargin > t.natural_width) {
        t.char_width = double(w - t.hmargin) / chars;
    } else {
        // Back to the natural widths: columns stretched for a wider window would
        // otherwise run past the edge of a narrower one, out of sight.
        t.char_width = t.initial_char_width;
    }
    // The horizontal scroll bar is there only while some column is out of view. The
    // box's margins are the same above and below as left and right.
    const int strip = w - t.hmargin < t.natural_width ? t.scroll_strip : 0;
    const int shared = (h - t.hmargin - strip - 1) / std::max(1, t.line_count);
    t.line_height = std::max(t.initial_line_height, shared);
}

int table_column_width(int column) {
    const double chars = column == 1 ? 3.0 : rec.column_chars;
    return int(chars * rec.char_width);
}

int table_column_count() { return rec.channel_columns + 1; }

const char* format_channel_value(int slot, int channel) {
    const rack_module& m = rack_modules[slot];
    const rack_range* range = range_of(m, channel);
    if (rec.table_mode == table_mode_t::max) {
        if (!range) return "?";
        char unit[32];
        format_unit(unit, sizeof unit, range->exp10, range->unit, "");
        std::snprintf(rec.value_text, sizeof rec.value_text, "%.3g %s", full_scale_round(range->max),
                      unit);
        return rec.value_text;
    }
    const channel_sums e = take_channel_sums(slot, channel);
    if (e.count == 0) return "----";
    const double sum = e.sum, count = double(e.count);
    if (!range || !m.calib) return "?";
    const rack_calib& k = m.calib[m.n_ranges * channel + m.channels[channel].range];
    const double value = double(k.scale) * sum / count + double(k.offset);
    // Chosen once per acquisition: a range changed meanwhile keeps the old digits.
    if (!channel_format(slot, channel)) set_channel_format(slot, channel, print_format(range->max));
    std::snprintf(rec.value_text, sizeof rec.value_text, channel_format(slot, channel), value);
    return rec.value_text;
}

const char* channel_cell_text(int slot, int channel) {
    const rack_module& m = rack_modules[slot];
    if (m.type == 0) return nullptr;
    if (channel >= m.n_channels) return " ";
    return format_channel_value(slot, channel);
}

const char* table_header_text(int line, int column, char* buf, int size) {
    if (line == 1 && column == 1)
        buf[0] = '\0';
    else if (line == 1)
        std::snprintf(buf, size_t(size), "%d", column - 2);
    else
        std::snprintf(buf, size_t(size), "%d", rec.row_slot[line - 2]);
    return buf;
}

cell_style table_cell_style(int line, int column) {
    cell_style s{};
    if (line == 1 || column == 1) {
        s.header = true;
        return s;
    }
    if (!value_cell(line, column)) return s;
    const rack_module& m = rack_modules[rec.row_slot[line - 2]];
    if (m.type == 0) return s;
    const int slot = rec.row_slot[line - 2], channel = column - 2;
    const int t = trace_of_channel(slot, channel);
    if (t >= 0 && t < traces().trace_count && trace_colors[t] != 0) {
        s.fill = true;
        s.rgb = trace_colors[t];
    }
    s.underline = channel_saved(m.channels[channel].app_flags);
    return s;
}

cell_range table_cells_in_view(double x, double w, double y, double h) {
    cell_range r{2, 1, 1, 0};
    if (w <= 0 || h <= 0) return r;
    double left = 0;
    for (int c = 1; c <= table_column_count(); ++c) {
        const double right = left + table_column_width(c);
        if (right > x && left < x + w) {
            if (r.first_column > r.last_column) r.first_column = c;
            r.last_column = c;
        }
        left = right;
    }
    const int lh = std::max(1, rec.line_height);
    for (int l = 2; l <= rec.line_count; ++l) {
        const double top = double(l - 2) * lh, bottom = top + lh;
        if (bottom > y && top < y + h) {
            if (r.first_line > r.last_line) r.first_line = l;
            r.last_line = l;
        }
    }
    return r;
}

void table_format_cells(const cell_range& range, void (*put)(int line, int column, const char* text, void* ctx),
                        void* ctx) {
    char label[16];
    for (int l = std::max(2, range.first_line); l <= std::min(range.last_line, rec.line_count); ++l) {
        const int slot = rec.row_slot[l - 2];
        if (slot < 0) continue;
        for (int c = std::max(1, range.first_column); c <= std::min(range.last_column, table_column_count()); ++c) {
            if (c == 1)
                put(l, c, table_header_text(l, c, label, sizeof label), ctx);
            else
                put(l, c, channel_cell_text(slot, c - 2), ctx);
        }
    }
}

void table_load_mode(const config_store* c) { rec.table_mode = table_mode_from(config_get_int(c, "table", "mode", 1)); }

void table_store_mode(config_store* c) { config_set_int(c, "table", "mode", int(rec.table_mode)); }

void table_mode_select(int item, int state) {
    if (state == 1) rec.table_mode = table_mode_from(item);
}

}  // namespace app
