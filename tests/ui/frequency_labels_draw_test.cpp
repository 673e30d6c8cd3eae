// The frequency-label strip drawn into a real window on a private X display and read back from a
// screenshot: bar colours and heights by type, codes kept inside their bars at the strip's edge,
// and nothing drawn outside the strip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/option.h"
#include "foundation/easy.h"
#include "tests/support/process.h"
#include "tests/support/xdisplay.h"
#include "tests/ui/ui_window_test.h"
#include "ui/frequency_labels.h"
#include "ui/user.h"
#include "window/gui.h"

namespace {

class frequency_label_strip : public ui_window_test {
protected:
    // The labels load from "frequencies" in the working directory: the test's own directory.
    void SetUp() override
    {
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previous_directory_ = here;
        ASSERT_EQ(chdir(directory_.path.c_str()), 0);
        option_main_fft_width = 512;
        option_main_fft_height = 64;
        option_sample_rate = 2880000;
        open_window();
    }
    void TearDown() override
    {
        free_frequency_info();
        close_window();
        EXPECT_EQ(chdir(previous_directory_.c_str()), 0);
    }

    // Draws the strip alone in one frame and returns the screenshot.
    rgb_image frame()
    {
        return ui_window_test::frame([] {
            int32_t index = 0;
            draw_frequency_labels(nullptr, &index);
        });
    }

    std::string previous_directory_;
};

// The colour of shade 4 of a colour scheme as bytes.
std::vector<int> scheme(int number)
{
    const color_rgb& c = color_table[number][4];
    return {int(std::lround(c[0] * 255)), int(std::lround(c[1] * 255)), int(std::lround(c[2] * 255))};
}

const std::vector<int> BLACK = {0, 0, 0}, WHITE = {255, 255, 255};

TEST_F(frequency_label_strip, bars_show_each_type_in_its_colors_and_heights_and_stay_in_the_strip)
{
    ASSERT_EQ(window->width, 768);
    ASSERT_EQ(window->height, 464);
    ASSERT_EQ(mkdir("frequencies", 0755), 0);
    // Around 132 MHz, 2.88 MHz across 512 pixels. Sorted: LEFT, MID, PRT, CH, LONGCODEXXXX.
    write_file("frequencies/labels", "band 129 131 LEFT\n"              // x -277 to 79, cut at the strip's edge
                                     "band 131 132 MID\n"               // x 79 to 256
                                     "part 132.2 132.6 PRT\n"           // x 292 to 363
                                     "channel 133.0 fm 200 CH\n"        // x 416 to 452
                                     "frequency 130.6 LONGCODEXXXX\n"); // x 8, its code reaching left of 0
    testing::internal::CaptureStderr();
    reload_frequency_info();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(info_gap_size, 64);
    output.actual_frequency = 132e6;
    output.upconverter_frequency = 0;
    zoom_factor = 1;
    zoom_center = 0;
    waterfall_width = window->width - USER_PANEL_WIDTH;
    waterfall_height = window->height - info_gap_size - USER_CONTROL_HEIGHT - USER_SCALE_HEIGHT;
    ASSERT_EQ(waterfall_height, 304);
    const int strip = waterfall_height + USER_SCALE_HEIGHT; // the strip's bottom, above the frequency scale

    rgb_image image = frame();
    ASSERT_EQ(image.height, 464);
    // Strip pixel (sx, sy), counted from the strip's bottom-left corner.
    auto at = [&](int sx, int sy) {
        int x = USER_PANEL_WIDTH + sx, row = image.height - 1 - (strip + sy);
        return std::vector<int>{image.at(x, row, 0), image.at(x, row, 1), image.at(x, row, 2)};
    };
    auto white_in = [&](int x1, int x2, int y1, int y2) {
        int count = 0;
        for (int y = y1; y < y2; y++)
            for (int x = x1; x < x2; x++) count += at(x, y) == WHITE;
        return count;
    };
    const struct {
        const char* what;
        int sx, sy;
        std::vector<int> color;
    } pixels[] = {
        {"first band, red, 64 high", 50, 2, scheme(2)},
        {"first band at its top", 50, 63, scheme(2)},
        {"second band, orange", 100, 30, scheme(3)},
        {"second band at its top", 230, 63, scheme(3)},
        {"part, yellow", 300, 40, scheme(4)},
        {"above the part's 48 pixels", 300, 50, BLACK},
        {"channel, violet (fourth entry)", 420, 10, scheme(7)},
        {"above the channel's 32 pixels", 420, 40, BLACK},
        {"between the entries", 380, 10, BLACK},
        {"right of the band that ends at 79", 80, 2, scheme(3)},
    };
    for (const auto& p : pixels) {
        std::vector<int> got = at(p.sx, p.sy);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], p.color[c], 2) << p.what << " component " << c;
    }

    // Codes in white on their bars at 16 x (3 - type): the first band's code moved right to the
    // strip's edge, inside its bar; the part's and the channel's centred on theirs.
    EXPECT_GT(white_in(0, 33, 48, 64), 20) << "LEFT at the strip's left edge";
    EXPECT_EQ(white_in(33, 150, 48, 64), 0) << "nothing else in the bands' text row left of MID";
    EXPECT_GT(white_in(316, 340, 32, 48), 10) << "PRT centred on the part";
    EXPECT_GT(white_in(426, 442, 16, 32), 10) << "CH centred on the channel";
    EXPECT_GT(white_in(0, 57, 0, 16), 20) << "the frequency's code over the band";

    // Nothing leaves the strip: the frequency's code is cut at the panel's edge, and the rows just
    // above and below the strip stay black.
    for (int x = 200; x < USER_PANEL_WIDTH; x++) {
        for (int y = strip; y < strip + 16; y++) {
            int row = image.height - 1 - y;
            EXPECT_EQ(image.at(x, row, 0) + image.at(x, row, 1) + image.at(x, row, 2), 0) << x << "," << y;
        }
    }
    for (int sx = 0; sx < waterfall_width; sx++) {
        EXPECT_EQ(at(sx, 64), BLACK) << "above the strip at " << sx;
        EXPECT_EQ(at(sx, -1), BLACK) << "below the strip at " << sx;
    }
}

} // namespace
