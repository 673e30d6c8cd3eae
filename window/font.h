// The bitmap font image drawn by gui_text: 16 x 8 cells of 8 x 16 pixels, RGBA bytes, stored row
// after row. The glyph of code c (0 to 127) lies in cell column c % 16 and cell row 7 - c / 16
// counted from the first stored row, its top row first. Glyph pixels of codes 32 to 127 are
// white and opaque, every other pixel of those cells is all zero; code 127 is three dots at the
// baseline, drawn for every byte outside 32 to 126. The cells of codes 0 to 31 are never drawn
// and carry the font's licence note in grey (128, opaque).
#pragma once

#include <array>
#include <cstdint>

constexpr int font_width = 128;  // pixels
constexpr int font_height = 128; // pixels
constexpr int FONT_CELL_WIDTH = 8;
constexpr int FONT_CELL_HEIGHT = 16;

extern const std::array<uint8_t, font_width * font_height * 4> font_image;
