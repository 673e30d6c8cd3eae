// The main waterfall's automatic colour range as the user sees it: two carriers 20 dB apart over
// the noise floor get clearly different colours, and the noise floor shows as texture, neither
// black nor flat.
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "tests/support/receiver_e2e.h"

namespace {

constexpr double CENTER = 132000000, STRONG = 131600000, WEAK = 132400000;
constexpr int RATE = 2880000, FFT_WIDTH = 4096;
// The waterfall rows looked at: near the top (the newest), below the playback marker's reach.
constexpr int FIRST_ROW = WATERFALL_TOP + 30, LAST_ROW = WATERFALL_TOP + 130;

struct color {
    double r = 0, g = 0, b = 0;
};

// The mean colour of the column in the rows looked at.
color column_color(const rgb_image& image, int x)
{
    color mean;
    const int rows = LAST_ROW - FIRST_ROW + 1;
    for (int y = FIRST_ROW; y <= LAST_ROW; y++) {
        mean.r += image.at(x, y, 0) / double(rows);
        mean.g += image.at(x, y, 1) / double(rows);
        mean.b += image.at(x, y, 2) / double(rows);
    }
    return mean;
}

double distance(const color& a, const color& b)
{
    return std::sqrt((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b));
}

// Of the columns x - 2 .. x + 2, the one whose colour lies furthest from the noise's: a carrier's
// line is a pixel or two wide.
color line_color(const rgb_image& image, int x, const color& noise)
{
    color best = noise;
    for (int c = x - 2; c <= x + 2; c++) {
        const color here = column_color(image, c);
        if (distance(here, noise) > distance(best, noise)) best = here;
    }
    return best;
}

class color_range_e2e : public receiver_e2e {};

TEST_F(color_range_e2e, carriers_20_db_apart_differ_in_color_and_the_noise_floor_has_texture)
{
    const char* scene = "noise -40\ncarrier 131.6M -24\ncarrier 132.4M -44\n";
    ASSERT_NO_FATAL_FAILURE(
        start(scene, {"--center", "132000000", "--minutes", "0.2", "--fft-size", "4096x512", "--less"}));
    ASSERT_TRUE(wait_for_center(static_cast<long>(CENTER))) << log_text();
    const int strong = waterfall_column(STRONG, CENTER, RATE, FFT_WIDTH);
    const int weak = waterfall_column(WEAK, CENTER, RATE, FFT_WIDTH);
    // The noise between the carriers, away from both lines and the band's middle.
    const int noise_left = waterfall_column(131.75e6, CENTER, RATE, FFT_WIDTH);
    const int noise_right = waterfall_column(131.95e6, CENTER, RATE, FFT_WIDTH);

    // Rows with data down to the last row looked at, and a few seconds for the range to settle.
    ASSERT_TRUE(screenshot_until("rows", [&](const rgb_image& image) {
        return line_brightness(image, strong, LAST_ROW + 10) > brightness(image, noise_left, LAST_ROW + 10) + 40;
    }));
    sleep(6);
    const rgb_image image = screenshot("settled");
    ASSERT_EQ(image.width, WINDOW_WIDTH);

    double sum = 0, squares = 0, count = 0;
    color noise;
    for (int y = FIRST_ROW; y <= LAST_ROW; y++) {
        for (int x = noise_left; x <= noise_right; x++) {
            const double luma = 0.2126 * image.at(x, y, 0) + 0.7152 * image.at(x, y, 1) + 0.0722 * image.at(x, y, 2);
            sum += luma;
            squares += luma * luma;
            count += 1;
            noise.r += image.at(x, y, 0);
            noise.g += image.at(x, y, 1);
            noise.b += image.at(x, y, 2);
        }
    }
    noise = {noise.r / count, noise.g / count, noise.b / count};
    const double mean = sum / count, spread = std::sqrt(std::max(0.0, squares / count - mean * mean));
    EXPECT_GT(mean, 25) << "the noise floor is not black";
    EXPECT_GT(spread, 2.5) << "the noise floor has texture (standard deviation of its brightness)";

    const color loud = line_color(image, strong, noise), quiet = line_color(image, weak, noise);
    EXPECT_GT(distance(loud, quiet), 140) << "carriers 20 dB apart: (" << loud.r << "," << loud.g << "," << loud.b
                                          << ") and (" << quiet.r << "," << quiet.g << "," << quiet.b << ")";
    EXPECT_GT(distance(quiet, noise), 80) << "the weaker carrier stands out from the noise";
    close_with_escape();
}

} // namespace
