// The colour table shared by the widgets and the user interface: 14 colour schemes of 19 shades
// each, as sRGB components from 0 to 1.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

constexpr int COLOR_SCHEMES = 14;
constexpr int COLOR_SHADES = 19;

// The schemes by name: the first index of color_table.
enum color_scheme : int32_t {
    SCHEME_BLACK = 0,
    SCHEME_BROWN = 1, // a button not chosen; a widget's frame
    SCHEME_RED = 2,   // the gain slider at clipping
    SCHEME_ORANGE = 3,
    SCHEME_YELLOW = 4,
    SCHEME_GREEN = 5, // the chosen button; a widget's frame under the pointer
    SCHEME_BLUE = 6,
    SCHEME_VIOLET = 7,
    SCHEME_DARK_GREY = 8, // a slider's well
    SCHEME_GREY = 9,
    SCHEME_WHITE = 10,
    SCHEME_CRIMSON = 11,
    SCHEME_AZURE = 12,
    SCHEME_TAN = 13,
};

using color_rgb = std::array<float, 3>;
using color_table_type = std::array<std::array<color_rgb, COLOR_SHADES>, COLOR_SCHEMES>;

// Base colour of each scheme in linear light. Shade k darkens it for k < 10 (shade 9 is the base
// itself) and mixes it towards white from shade 10 on; each component is then gamma-encoded with
// 1 / 2.2 and rounded to three decimals.
constexpr double color_scheme_base[COLOR_SCHEMES][3] = {
    {0, 0, 0},       // 0 black (shades 10 to 18 a grey ramp)
    {0.15, 0.05, 0}, // 1 brown
    {0.8, 0, 0},     // 2 red
    {0.7, 0.15, 0},  // 3 orange
    {0.6, 0.6, 0},   // 4 yellow
    {0, 0.6, 0},     // 5 green
    {0, 0.2, 0.9},   // 6 blue
    {0.4, 0, 0.95},  // 7 violet
    {0.2, 0.2, 0.2}, // 8 dark grey
    {0.6, 0.6, 0.6}, // 9 grey
    {1, 1, 1},       // 10 white (shades 0 to 9 a grey ramp up to white)
    {0.8, 0, 0.4},   // 11 crimson
    {0, 0.4, 0.8},   // 12 azure
    {0.3, 0.2, 0.1}, // 13 tan
};

// Evaluated by the compiler: GCC folds std::pow and std::round of constants in constant expressions.
// Clang does not (the fuzz build uses it): there the table is computed once at start-up.
#if defined(__clang__)
#define GUI_COLOR_TABLE_CONSTEXPR const
#define GUI_COLOR_MAKE_CONSTEXPR inline
#else
#define GUI_COLOR_TABLE_CONSTEXPR constexpr
#define GUI_COLOR_MAKE_CONSTEXPR constexpr
#endif
GUI_COLOR_MAKE_CONSTEXPR color_table_type color_table_make()
{
    color_table_type table{};
    for (int scheme = 0; scheme < COLOR_SCHEMES; scheme++) {
        for (int shade = 0; shade < COLOR_SHADES; shade++) {
            for (int component = 0; component < 3; component++) {
                double base = color_scheme_base[scheme][component];
                double linear = shade < 10 ? base * (shade + 1) / 10 : base + (1 - base) * (shade - 9) / 10;
                table[scheme][shade][component] = float(std::round(std::pow(linear, 1 / 2.2) * 1000) / 1000);
            }
        }
    }
    return table;
}

inline GUI_COLOR_TABLE_CONSTEXPR color_table_type color_table = color_table_make();
