#include <gtest/gtest.h>

#include "window/gui_color.h"

namespace {

TEST(color_table, holds_the_documented_example_values)
{
    struct example {
        int scheme, shade;
        color_rgb rgb;
    };
    const example examples[] = {
        {5, 9, {0, 0.793f, 0}},           // green base
        {1, 9, {0.422f, 0.256f, 0}},      // brown base
        {8, 0, {0.169f, 0.169f, 0.169f}}, // darkest dark grey
        {10, 9, {1, 1, 1}},               // white base
        {0, 0, {0, 0, 0}},                // black
    };
    for (const example& e : examples) {
        for (int c = 0; c < 3; c++)
            EXPECT_FLOAT_EQ(color_table[e.scheme][e.shade][c], e.rgb[c])
                << "scheme " << e.scheme << " shade " << e.shade;
    }
}

TEST(color_table, darkens_below_the_base_and_whitens_above_it)
{
    for (int scheme = 0; scheme < COLOR_SCHEMES; scheme++) {
        for (int c = 0; c < 3; c++) {
            for (int shade = 1; shade < COLOR_SHADES; shade++) {
                float lower = color_table[scheme][shade - 1][c], upper = color_table[scheme][shade][c];
                // Components with a base of 0 stay 0 through the darkening shades.
                EXPECT_LE(lower, upper) << "scheme " << scheme << " shade " << shade << " component " << c;
                EXPECT_GE(lower, 0.0f);
                EXPECT_LE(upper, 1.0f);
            }
            // Shade 18 is nine tenths of the way to white: 0.9 of linear light at the least.
            EXPECT_GE(color_table[scheme][18][c], 0.953f);
            // Three decimals: a whole number of thousandths.
            for (int shade = 0; shade < COLOR_SHADES; shade++) {
                float thousandths = color_table[scheme][shade][c] * 1000;
                EXPECT_NEAR(thousandths, std::round(thousandths), 1e-3) << "scheme " << scheme << " shade " << shade;
            }
        }
    }
}

} // namespace
