// Positions in the main waterfall and radio frequencies, at every zoom and pan.
#include <gtest/gtest.h>

#include "app/option.h"
#include "ui/user.h"

namespace {

class frequency_map : public testing::Test {
protected:
    void SetUp() override
    {
        option_sample_rate = 2880000;
        option_main_fft_width = 8192;
        output = {};
        output.actual_frequency = 132000000;
        zoom_factor = 1;
        zoom_center = 0;
    }
    void TearDown() override
    {
        zoom_factor = 1;
        zoom_center = 0;
    }
};

TEST_F(frequency_map, frequency_to_x_inverts_x_to_frequency_at_every_zoom)
{
    const struct {
        double zoom_factor, zoom_center, upconverter;
    } views[] = {
        {1, 0, 0}, {2, 0.1, 0}, {8, -0.4, 0}, {64, 0.25, 0}, {1024, -0.49, 0}, {3.5, 0.2, 125000000}, {16, 0, -5000000},
    };
    for (const auto& v : views) {
        zoom_factor = v.zoom_factor;
        zoom_center = v.zoom_center;
        output.upconverter_frequency = v.upconverter;
        for (double x : {-0.25, 0.0, 0.1, 0.5, 0.77, 1.0, 1.5}) {
            double frequency = x_to_frequency(x);
            EXPECT_NEAR(frequency_to_x(frequency), x, 1e-9)
                << "zoom " << v.zoom_factor << " centre " << v.zoom_center << " x " << x;
        }
    }
}

// Column c of a main row is FFT bin c - N/2 of the tuned band: its centre frequency is drawn in the
// middle of the column's span, and the converter offset is taken out.
TEST_F(frequency_map, each_bin_center_falls_in_the_middle_of_its_column)
{
    const double n = option_main_fft_width, bin = option_sample_rate / n;
    const struct {
        double upconverter;
        int column;
    } cases[] = {{0, 4096}, {0, 0}, {0, 8191}, {0, 5000}, {125000000, 4096}, {125000000, 100}};
    for (const auto& c : cases) {
        output.upconverter_frequency = c.upconverter;
        double center = output.actual_frequency - c.upconverter + (c.column - n / 2) * bin;
        EXPECT_NEAR(frequency_to_x(center), (c.column + 0.5) / n, 1e-12) << c.column;
        EXPECT_NEAR(x_to_frequency((c.column + 0.5) / n), center, 1e-6) << c.column;
    }
    output.upconverter_frequency = 0;
    // The band edges at zoom 1: the left edge is half a bin below the lowest bin's centre.
    EXPECT_NEAR(x_to_frequency(0), 132000000 - 1440000 - bin / 2, 1e-6);
}

TEST_F(frequency_map, zoom_narrows_the_span_around_the_zoom_center)
{
    zoom_factor = 4;
    zoom_center = 0.25; // a quarter of the rate above the band centre
    double span = x_to_frequency(1) - x_to_frequency(0);
    EXPECT_NEAR(span, option_sample_rate / 4.0, 1e-6);
    double middle = x_to_frequency(0.5) + option_sample_rate * 0.5 / option_main_fft_width;
    EXPECT_NEAR(middle, 132000000 + 720000, 1e-6);
}

} // namespace
