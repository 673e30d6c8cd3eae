#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "window/font.h"

namespace {

const uint8_t* pixel(int x, int y)
{
    return &font_image[(size_t(y) * font_width + x) * 4];
}

// Lit pixels of the glyph of code, as (column, row) with row 0 the glyph's top.
std::vector<std::pair<int, int>> glyph_pixels(int code)
{
    std::vector<std::pair<int, int>> lit;
    int left = (code % 16) * FONT_CELL_WIDTH, top = (7 - code / 16) * FONT_CELL_HEIGHT;
    for (int row = 0; row < FONT_CELL_HEIGHT; row++)
        for (int column = 0; column < FONT_CELL_WIDTH; column++)
            if (pixel(left + column, top + row)[3] != 0) lit.emplace_back(column, row);
    return lit;
}

int lowest_row(const std::vector<std::pair<int, int>>& lit)
{
    int row = -1;
    for (auto [x, y] : lit) row = std::max(row, y);
    return row;
}

TEST(font_image, glyph_cells_hold_only_white_glyph_pixels_and_the_note_only_grey)
{
    int note_pixels = 0;
    for (int y = 0; y < font_height; y++) {
        for (int x = 0; x < font_width; x++) {
            const uint8_t* p = pixel(x, y);
            bool empty = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
            // Codes 0 to 31 are cell rows 6 and 7, the last 32 stored rows.
            bool note_cell = y >= 6 * FONT_CELL_HEIGHT;
            bool ink = note_cell ? (p[0] == 128 && p[1] == 128 && p[2] == 128 && p[3] == 255)
                                 : (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255);
            EXPECT_TRUE(empty || ink) << "pixel " << x << "," << y;
            if (note_cell && ink) note_pixels++;
        }
    }
    EXPECT_GT(note_pixels, 200) << "the licence note is missing";
}

TEST(font_image, every_printable_character_has_a_glyph_and_space_is_blank)
{
    EXPECT_TRUE(glyph_pixels(' ').empty());
    for (int code = 33; code <= 127; code++) EXPECT_FALSE(glyph_pixels(code).empty()) << "code " << code;
}

TEST(font_image, cells_are_ordered_and_upright)
{
    // Glyphs that sit high, low and on the baseline in any font show the cell order and that each
    // cell's first stored row is the glyph's top.
    int baseline = lowest_row(glyph_pixels('H'));
    EXPECT_GE(baseline, FONT_CELL_HEIGHT / 2);
    for (int code : {'^', '`', '\'', '"'}) {
        for (auto [x, y] : glyph_pixels(code)) EXPECT_LT(y, FONT_CELL_HEIGHT / 2) << char(code);
    }
    for (int code : {'.', ',', '_'}) {
        for (auto [x, y] : glyph_pixels(code)) EXPECT_GE(y, FONT_CELL_HEIGHT / 2) << char(code);
    }
    EXPECT_EQ(lowest_row(glyph_pixels('.')), baseline);
    EXPECT_GT(lowest_row(glyph_pixels('g')), baseline); // descender
}

TEST(font_image, code_127_is_three_dots_on_the_baseline)
{
    std::vector<std::pair<int, int>> lit = glyph_pixels(127);
    int baseline = lowest_row(glyph_pixels('H'));
    std::set<int> columns;
    for (auto [x, y] : lit) {
        EXPECT_LE(y, baseline);
        EXPECT_GE(y, baseline - 2);
        columns.insert(x);
    }
    EXPECT_EQ(lowest_row(lit), baseline);
    // Three dots: three runs of lit columns with gaps between them.
    int runs = 0, previous = -2;
    for (int x : columns) {
        if (x != previous + 1) runs++;
        previous = x;
    }
    EXPECT_EQ(runs, 3);
}

} // namespace
