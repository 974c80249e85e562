// The data table: one line per module present, one column per channel. In data mode a
// value cell shows the calibrated mean of the samples since the cell was last shown, in
// max mode the full scale of the channel's range. Everything here is toolkit-free: the
// layout numbers, the cell texts and styles, and which cells a view shows; the widget
// (table_widget.cpp) draws from them.
//
// Lines and columns are numbered from 1: line 1 is the header line, column 1 the label
// column; value cell (line l, column c) shows slot row_slot[l - 2], channel c - 2.
#pragma once

#include <cstdint>

#include "core/encodings.h"
#include "rack.h"

namespace app {

struct config_store;

struct data_table_t {
    int8_t row_slot[RACK_SLOTS];  // slot of table row r (line r + 2)
    int line_count;               // present modules + 1
    int channel_columns;          // largest max_channels present, 0 with none
    int chars_per_column;
    // Width of a channel column in characters: chars_per_column, or more where the
    // widest text a cell can show needs it.
    int column_chars;
    double char_width;  // pixels per character of the column widths
    int line_height;    // pixels per line
    int natural_width;  // (column_chars x channel_columns + 3) x the initial character width
    int hmargin;        // 2 x margin
    int vmargin;        // 2 x margin, plus the scroll bar's strip when scroll is set
    int scroll;         // 1 when channel_columns > 16: the table starts at half its width, scrolling
    int scroll_strip;   // pixels a scroll bar takes
    int width;          // initial size of the cells, scroll bar included
    int height;
    // The least the cells may get: the header and two modules' lines, the label column
    // and one channel column, with room for the scroll bars that can appear; the rest
    // scrolls.
    int min_width;
    int min_height;
    char value_text[64];   // what format_channel_value returns; each call overwrites it
    char digits_format[8];  // "%.Nf" with -p N, else empty
    int initial_char_width;  // the font's, as the table was built
    int initial_line_height;
    table_mode_t table_mode = table_mode_t::data;
};
const data_table_t& data_table();
// Tests only: the record itself, to set up a case or reset it (= {}).
data_table_t& data_table_for_tests();

// Builds the layout from the present modules. char_w and char_h are the font's
// character width and height in pixels, scroll_strip the thickness of a scroll bar and
// scroll_length the least length it can have.
// text_px, when given, measures a text in the table's font, each of its digits drawn
// as the font's widest digit; a channel column is then wide enough for the widest
// text its cells can show, with a character's room between neighbours.
struct table_build_options {
    int chars_per_column = 9;
    int margin = 2;
    int char_w = 8, char_h = 16;
    int scroll_strip = 0;
    int scroll_length = 0;
    int (*text_px)(const char* text, void* ctx) = nullptr;
    void* text_ctx = nullptr;
};
void table_build(const table_build_options& o);

// "table"/"mode": a value outside the list reads as data mode.
void table_load_mode(const config_store* c);
void table_store_mode(config_store* c);
// The table-mode list: when state is 1 (the item was selected), the mode of the item.
void table_mode_select(int item, int state);

// Fits the lines and columns to a table box of w x h pixels (margins included): a box
// wider than the natural width stretches every column, and the lines share its height;
// they never get lower than the font's lines, the table scrolls instead. A box
// narrower than the natural width gives a scroll bar's strip of its height to it.
void table_fit(int w, int h);

// Pixels of column c (1-based): 3 characters for the label column, column_chars for a
// channel column.
int table_column_width(int column);
int table_column_count();  // channel_columns + 1

// The text of one value cell; returns value_text or a constant text. In data mode it
// consumes the channel's accumulator.
const char* format_channel_value(int slot, int channel);
// Any module channel: null for an empty slot, " " beyond the module's active channels,
// else format_channel_value.
const char* channel_cell_text(int slot, int channel);
// Header texts: empty in the corner, the channel number in the header line, the slot
// number in the label column.
const char* table_header_text(int line, int column, char* buf, int size);

struct cell_style {
    bool header;     // 0xCFCFCF box, black text
    bool fill;       // filled with rgb, white text
    uint32_t rgb;
    bool underline;  // the channel is saved to file
};
cell_style table_cell_style(int line, int column);

// The cells a view of the table shows: lines first_line..last_line (value lines only,
// from 2) and columns first_column..last_column; empty when last < first.
struct cell_range {
    int first_line, last_line;
    int first_column, last_column;
};
// x and y: the view's scroll offsets over the value area, w and h its size, all pixels.
cell_range table_cells_in_view(double x, double w, double y, double h);

// The texts of the cells in `range`, each passed to put(line, column, text) (text null
// for an empty slot). Value cells in data mode consume their accumulators: a view
// calls this for exactly the cells it shows.
void table_format_cells(const cell_range& range, void (*put)(int line, int column, const char* text, void* ctx),
                        void* ctx);

}  // namespace app
