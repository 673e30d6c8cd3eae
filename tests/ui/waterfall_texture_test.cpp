// The waterfall textures in a real window: rows appended as the radio thread appends them, drawn
// by the user interface, read back from screenshots.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/option.h"
#include "foundation/easy.h"
#include "tests/support/process.h"
#include "tests/support/xdisplay.h"
#include "tests/ui/ui_window_test.h"
#include "ui/user.h"
#include "ui/waterfall.h"
#include "ui/waterfall_texture.h"
#include "window/gui.h"

namespace {

constexpr int BINS = 512, RING_ROWS = 64, SMALL = 256;

class waterfall_texture : public ui_window_test {
protected:
    void SetUp() override
    {
        option_main_fft_width = BINS;
        option_main_fft_height = RING_ROWS;
        option_signal_fft = 1;
        option_audio_fft = 1;
        color_offset = 0;
        output = {}; // the view's centre at 0 Hz, where the rows below are received unless they say
        open_window();
    }
    void TearDown() override { close_window(); }
};

// The colour of a level as bytes.
std::vector<int> color_of(float db)
{
    uint8_t rgb[3];
    db_to_rgb_bytes(rgb, db);
    return {rgb[0], rgb[1], rgb[2]};
}

// The main waterfall's colour of a level. The rows drawn there have their floor at -40 dB and
// their strongest bin at 0 dB, so the automatic range runs from COLOR_RANGE_FLOOR_MARGIN below the
// floor to 0 dB, moved down by the colour offset.
std::vector<int> main_color_of(float db)
{
    uint8_t rgb[3];
    range_to_rgb_bytes(rgb, db, -40 - COLOR_RANGE_FLOOR_MARGIN - color_offset, -color_offset);
    return {rgb[0], rgb[1], rgb[2]};
}

// The screenshot's pixel at window pixel (x, y) counted from the bottom-left corner.
std::vector<int> pixel(const rgb_image& image, int x, int y)
{
    int row = image.height - 1 - y;
    return {image.at(x, row, 0), image.at(x, row, 1), image.at(x, row, 2)};
}

void expect_pixel(const rgb_image& image, int x, int y, const std::vector<int>& expected, const char* what)
{
    std::vector<int> got = pixel(image, x, y);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], expected[c], 2) << what << " at " << x << "," << y << " c" << c;
}

// A row with level 0 dB at `loud`, -40 dB at `quiet` and nothing (black) elsewhere.
std::vector<float> row_with(int size, int loud, int quiet)
{
    std::vector<float> row(size, 0.0f);
    row[loud] = 1.0f;
    row[quiet] = 0.01f;
    return row;
}

// The main waterfall fills its rectangle right of the panel: one column per bin at zoom 1, each
// in the colour of its level in the automatic range, the newest row at the top; a colour offset
// recolours everything.
TEST_F(waterfall_texture, the_main_waterfall_shows_its_rows_in_their_columns_newest_at_the_top)
{
    ASSERT_EQ(window->width, 768);
    ASSERT_EQ(window->height, 464);
    const int x0 = 256, width = 512, height = 384;
    std::vector<float> row = row_with(BINS, 128, 384);
    for (int i = 0; i < RING_ROWS; i++) user_main_waterfall_append(row.data(), {0, 0});
    rgb_image image = frame([&] { draw_main_waterfall(x0, 0, width, height); });
    for (int y : {0, 100, 383}) {
        expect_pixel(image, x0 + 128, y, main_color_of(0), "0 dB bin");
        expect_pixel(image, x0 + 384, y, main_color_of(-40), "-40 dB bin");
        expect_pixel(image, x0 + 127, y, {0, 0, 0}, "empty bin");
        expect_pixel(image, x0 + 129, y, {0, 0, 0}, "empty bin");
    }
    expect_pixel(image, x0 - 1, 100, {0, 0, 0}, "left of the waterfall");

    // One new, empty row: it takes the top 6 pixels (64 ring rows over 384 pixels).
    std::vector<float> silent(BINS, 0.0f);
    user_main_waterfall_append(silent.data(), {0, 0});
    image = frame([&] { draw_main_waterfall(x0, 0, width, height); });
    expect_pixel(image, x0 + 128, height - 1, {0, 0, 0}, "newest row");
    expect_pixel(image, x0 + 128, height - 6, {0, 0, 0}, "newest row");
    expect_pixel(image, x0 + 128, height - 7, main_color_of(0), "older rows");
    expect_pixel(image, x0 + 128, 0, main_color_of(0), "oldest row");

    color_offset = -40;
    image = frame([&] { draw_main_waterfall(x0, 0, width, height); });
    expect_pixel(image, x0 + 128, 100, main_color_of(0), "0 dB bin with the offset");
    expect_pixel(image, x0 + 384, 100, {0, 0, 0}, "-40 dB bin with the offset: below the range");
}

// Rows received at two centres, 100 kHz apart, with a tone at one frequency: each is drawn at its
// own frequencies in the view, so the tone stays in one column whichever centre the view has, a
// retune redraws the rows already drawn, what a row does not cover is grey, rows never written are
// grey, and a yellow line marks the top edge of the first row after the retune.
TEST_F(waterfall_texture, rows_of_another_center_are_drawn_at_their_frequencies_in_the_view)
{
    const int x0 = 256, width = 512, height = 384; // one column per bin at zoom 1, 6 pixels per ring row
    const int32_t saved_rate = option_sample_rate;
    option_sample_rate = 512000; // 1 kHz bins
    const double old_center = 100e6, new_center = 100.1e6, tone = 100.044e6;
    // 20 rows at the old centre (the tone in bin 300), 20 at the new one (bin 200), 24 never written.
    std::vector<float> old_row(BINS, 0.01f), new_row(BINS, 0.01f);
    old_row[300] = 1;
    new_row[200] = 1;
    for (int i = 0; i < 20; i++) user_main_waterfall_append(old_row.data(), {old_center, 0});
    for (int i = 0; i < 20; i++)
        user_main_waterfall_append(new_row.data(), {new_center, i == 0 ? WATERFALL_ROW_RETUNE : 0});

    // Screen rows from the bottom: never written 0 .. 143, old centre 144 .. 263, new 264 .. 383.
    const std::vector<int> grey(3, WATERFALL_NO_DATA_GREY);
    const std::vector<int> yellow(WATERFALL_RETUNE_LINE_RGB, WATERFALL_RETUNE_LINE_RGB + 3);
    const struct {
        double view_center;
        int tone_column;                   // where the tone's frequency lies in the view
        int uncovered_column;              // a column the rows of the other centre do not cover
        int uncovered_low, uncovered_high; // the screen rows of those rows
    } views[] = {{old_center, 300, 50, 264, 383}, {new_center, 200, 450, 144, 263}};
    for (const auto& v : views) {
        output.actual_frequency = v.view_center;
        ASSERT_EQ(static_cast<int>(frequency_to_x(tone) * width), v.tone_column);
        rgb_image image = frame([&] { draw_main_waterfall(x0, 0, width, height); });
        const std::string view = v.view_center == old_center ? "view at the old centre: " : "view at the new centre: ";
        for (int y : {150, 200, 262, 266, 300, 383}) {
            expect_pixel(image, x0 + v.tone_column, y, main_color_of(0), (view + "the tone").c_str());
            expect_pixel(image, x0 + v.tone_column + 10, y, main_color_of(-40), (view + "the band beside it").c_str());
        }
        for (int y : {v.uncovered_low, (v.uncovered_low + v.uncovered_high) / 2, v.uncovered_high}) {
            expect_pixel(image, x0 + v.uncovered_column, y, grey, (view + "beyond the other rows' band").c_str());
            expect_pixel(image, x0 + 511 - v.uncovered_column, y, main_color_of(-40),
                         (view + "within their band").c_str());
        }
        for (int y : {0, 70, 143})
            expect_pixel(image, x0 + v.tone_column, y, grey, (view + "rows never written").c_str());
        // The first new row lies on screen rows 264 .. 269: its top edge carries the line, one
        // pixel high, over the whole width.
        for (int x : {0, 100, 511}) expect_pixel(image, x0 + x, 269, yellow, (view + "the retune line").c_str());
        for (int y : {263, 268, 270})
            expect_pixel(image, x0 + 100, y, main_color_of(-40), (view + "beside the line").c_str());
    }
    option_sample_rate = saved_rate;
    output = {};
}

// The signal waterfall stands upright with its columns across, its newest row at the top; the
// audio waterfall lies on its side, frequency upward, its newest row at x = 192.
TEST_F(waterfall_texture, the_small_waterfalls_show_their_rows_upright_and_on_the_side)
{
    // 200 of the 256 rows: the other 56, still at their initial level, are black.
    std::vector<float> row = row_with(SMALL, 64, 200);
    for (int i = 0; i < 200; i++) {
        user_signal_waterfall_append(row.data());
        user_audio_waterfall_append(row.data());
    }
    rgb_image image = frame([] { draw_signal_waterfall(100); });
    for (int y : {156, 250, 355}) {
        expect_pixel(image, 64, y, color_of(0), "signal 0 dB column");
        expect_pixel(image, 200, y, color_of(-40), "signal -40 dB column");
        expect_pixel(image, 65, y, {0, 0, 0}, "signal empty column");
    }
    expect_pixel(image, 64, 155, {0, 0, 0}, "the rows not yet written, below the newest");
    expect_pixel(image, 64, 100, {0, 0, 0}, "the rows not yet written, below the newest");
    expect_pixel(image, 64, 356, {0, 0, 0}, "above the signal waterfall");

    image = frame([] { draw_audio_waterfall(0); });
    for (int x : {0, 100, 191}) {
        expect_pixel(image, x, 64, color_of(0), "audio 0 dB column");
        expect_pixel(image, x, 200, color_of(-40), "audio -40 dB column");
        expect_pixel(image, x, 65, {0, 0, 0}, "audio empty column");
    }
    expect_pixel(image, 192, 64, {0, 0, 0}, "right of the newest audio row");

    color_offset = 20;
    image = frame([] {
        draw_signal_waterfall(100);
        draw_audio_waterfall(0);
    });
    expect_pixel(image, 200, 300, color_of(-20), "signal -40 dB column with the offset");
    expect_pixel(image, 100, 200, color_of(-20), "audio -40 dB column with the offset");
}

// The help screen's text is carried as 987 bytes, the manual's address (docs/manual.md) included;
// its lines are those between the line feeds.
TEST_F(waterfall_texture, user_initialize_splits_the_help_text_into_its_26_lines)
{
    EXPECT_EQ(std::string(user_help_text).size(), 987u);
    ASSERT_EQ(help.count, 26);
    EXPECT_EQ(help_longest, 63);
    auto line = [](int i) { return std::string(help.string[i].const_buffer, help.string[i].length); };
    EXPECT_EQ(line(0), "Press F1 to toggle this help screen on and off.");
    EXPECT_EQ(line(1), "");
    EXPECT_EQ(line(8), "Hold control and turn the wheel to zoom the waterfall in time;");
    EXPECT_EQ(line(9), "page up/down move the zoomed view, control+home zooms out.");
    EXPECT_EQ(line(14), "          hold nothing to tune by 100 Hz steps");
    EXPECT_EQ(line(21), "Press control+S to save the history from here to now as IQ.");
    EXPECT_EQ(line(25), "Full manual at docs/manual.md");
}

// A frame copies the measurements in, counting the clip flag down once per frame, and publishes
// the settings it changed: here the scan range, the FFT bins in view. Escape ends the loop.
TEST_F(waterfall_texture, the_frame_loop_counts_down_the_clip_flag_and_publishes_the_bins_in_view)
{
    radio_output = {};
    radio_output.audio_clip_flag = 12;
    radio_input = {};
    radio_input.gain_db = 42;
    option_waterfall_bandwidth = option_sample_rate; // as option_parse leaves it: the widest view is zoom 1
    zoom_factor = 4;
    zoom_center = 0.25;
    show_help = 0; // Escape would hide the help first instead of closing
    std::thread closer([this] {
        x_move_pointer(*display_, id_, 400, 200);
        // Enough frames to count the flag down, at most 60 a second.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        x_key(*display_, "Escape");
    });
    user_interface();
    closer.join();
    zoom_factor = 1;
    zoom_center = 0;
    EXPECT_EQ(window->close, 1);
    EXPECT_EQ(radio_output.audio_clip_flag, 0);
    EXPECT_EQ(radio_input.scan_range_a, BINS * 5 / 8); // (0.25 + 0.5 - 0.125) x 512
    EXPECT_EQ(radio_input.scan_range_b, BINS * 7 / 8);
    EXPECT_EQ(radio_input.gain_db, 42) << "the rest of the record is published as it was";
}

} // namespace
