// The main waterfall's resampling to its texture: zoomed and panned rows, columns beyond the band
// edges, and the ring squeezed or stretched to the texture height.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ui/waterfall.h"
#include "ui/waterfall_texture.h"

namespace {

// The resampled row of bins for the view that zoom_factor and zoom_center give, as the texture
// update computes the span.
std::vector<float> resample(const std::vector<float>& bins, int width, double zoom_factor, double zoom_center)
{
    const int n = static_cast<int>(bins.size());
    const float visible = static_cast<float>(n / zoom_factor);
    const float offset = static_cast<float>((zoom_center + 0.5) * n) - visible / 2;
    std::vector<float> columns(width, -1);
    waterfall_resample_row(columns.data(), width, bins.data(), n, offset, visible);
    return columns;
}

TEST(waterfall_resample_row, averages_the_power_of_the_bins_a_column_covers)
{
    // Eight bins into four columns: each column is the root mean square of two bins.
    std::vector<float> bins = {3, 4, 0, 0, 1, 1, 6, 8};
    std::vector<float> columns = resample(bins, 4, 1, 0);
    EXPECT_NEAR(columns[0], std::sqrt((9 + 16) / 2.0), 1e-6);
    EXPECT_NEAR(columns[1], 0, 1e-6);
    EXPECT_NEAR(columns[2], 1, 1e-6);
    EXPECT_NEAR(columns[3], std::sqrt((36 + 64) / 2.0), 1e-6);
    // Three columns over eight bins: the middle one covers bins 2 and 5 by a third each.
    columns = resample(bins, 3, 1, 0);
    double middle = (0 * 1 / 3.0 + 0 + 1 + 1 * 1 / 3.0) / (8 / 3.0);
    EXPECT_NEAR(columns[1], std::sqrt(middle), 1e-6);
}

TEST(waterfall_resample_row, gives_each_column_of_a_widely_zoomed_bin_its_magnitude_unchanged)
{
    std::vector<float> bins(1024);
    for (int i = 0; i < 1024; i++) bins[i] = 0.001f * (i + 1);
    // 64 columns show 4 bins around the centre: 16 columns per bin.
    std::vector<float> columns = resample(bins, 64, 256, 0);
    for (int x = 0; x < 64; x++) EXPECT_FLOAT_EQ(columns[x], bins[510 + x / 16]) << x;
}

// Panned beyond an edge, the columns that show no bin are 0, and 0 is drawn black.
TEST(waterfall_resample_row, leaves_columns_beyond_the_band_edges_at_zero_and_black)
{
    std::vector<float> bins(256, 0.5f);
    const struct {
        double zoom_center;
        int first_empty, last_empty;
    } cases[] = {{-0.5, 0, 49}, {0.5, 50, 99}, {0.75, 25, 99}, {-1.25, 0, 99}};
    for (const auto& c : cases) {
        std::vector<float> columns = resample(bins, 100, 1, c.zoom_center);
        for (int x = 0; x < 100; x++) {
            bool empty = x >= c.first_empty && x <= c.last_empty;
            if (empty)
                EXPECT_EQ(columns[x], 0.0f) << "centre " << c.zoom_center << " column " << x;
            else
                EXPECT_FLOAT_EQ(columns[x], 0.5f) << "centre " << c.zoom_center << " column " << x;
        }
        uint8_t rgb[3];
        db_to_rgb_bytes(rgb, 20 * std::log10(columns[c.first_empty]));
        EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
    }
}

// Ring row y falls into the texture rows its span [y, y + 1) * height / ring_rows touches.
TEST(waterfall_texture_rows_of, covers_every_texture_row_a_ring_row_touches)
{
    const struct {
        int y, ring_rows, height, first, last;
    } cases[] = {
        {0, 2048, 384, 0, 0}, {5, 2048, 384, 0, 1},      {6, 2048, 384, 1, 1}, {2047, 2048, 384, 383, 383},
        {0, 256, 512, 0, 1},  {255, 256, 512, 510, 511}, {1, 3, 4, 1, 2},      {2, 3, 4, 2, 3},
    };
    for (const auto& c : cases) {
        int first = -1, last = -1;
        waterfall_texture_rows_of(c.y, c.ring_rows, c.height, &first, &last);
        EXPECT_EQ(first, c.first) << c.y << " of " << c.ring_rows << " into " << c.height;
        EXPECT_EQ(last, c.last) << c.y << " of " << c.ring_rows << " into " << c.height;
    }
}

TEST(waterfall_resample_rows, squeezes_and_stretches_the_ring_by_overlap)
{
    // Three ring rows of two columns each.
    const float rows[] = {1, 2, 3, 4, 5, 6};
    float row[2];
    // Squeezed into one texture row: the root mean square of all three.
    waterfall_resample_rows(row, 2, rows, 3, 0, 1);
    EXPECT_NEAR(row[0], std::sqrt((1 + 9 + 25) / 3.0), 1e-5);
    EXPECT_NEAR(row[1], std::sqrt((4 + 16 + 36) / 3.0), 1e-5);
    // Into two: the first covers ring rows 0 and half of 1.
    waterfall_resample_rows(row, 2, rows, 3, 0, 2);
    EXPECT_NEAR(row[0], std::sqrt((1 + 9 * 0.5) / 1.5), 1e-5);
    waterfall_resample_rows(row, 2, rows, 3, 1, 2);
    EXPECT_NEAR(row[1], std::sqrt((16 * 0.5 + 36) / 1.5), 1e-5);
    // Stretched to six: each ring row fills two texture rows unchanged.
    for (int y = 0; y < 6; y++) {
        waterfall_resample_rows(row, 2, rows, 3, y, 6);
        EXPECT_FLOAT_EQ(row[0], rows[2 * (y / 2)]) << y;
        EXPECT_FLOAT_EQ(row[1], rows[2 * (y / 2) + 1]) << y;
    }
}

} // namespace
