// The main window drawn by process_events_and_render into a real window on a private Xvfb display,
// read back pixel by pixel: where the small waterfalls go at each window height, the control panel
// anchored to the window's top, the message box and the playback marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/option.h"
#include "foundation/easy.h"
#include "radio/radio.h"
#include "tests/support/process.h"
#include "tests/support/xdisplay.h"
#include "tests/ui/ui_window_test.h"
#include "ui/main_window.h"
#include "ui/user.h"
#include "ui/waterfall.h"
#include "window/gui.h"

namespace {

constexpr int BINS = 512, RING_ROWS = 64, SMALL = 256;
constexpr float QUIET = 0.1f; // -20 dB: a colour that stands out from black and white

// One frame's pixels as drawn, read from the back buffer before the swap: rows from the bottom.
struct frame_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    std::vector<int> at(int x, int y) const
    {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
    int brightness(int x, int y) const
    {
        std::vector<int> p = at(x, y);
        return *std::max_element(p.begin(), p.end());
    }
};

std::vector<int> color_of(float db)
{
    uint8_t rgb[3];
    db_to_rgb_bytes(rgb, db);
    return {rgb[0], rgb[1], rgb[2]};
}

// The main waterfall's colour of its rows, all at the level QUIET: floor and top both at -20 dB,
// so the automatic range runs from COLOR_RANGE_FLOOR_MARGIN below to COLOR_RANGE_MINIMUM_SPAN
// above its low end.
std::vector<int> main_color_of_quiet()
{
    const float low = -20 - COLOR_RANGE_FLOOR_MARGIN;
    uint8_t rgb[3];
    range_to_rgb_bytes(rgb, -20, low, low + COLOR_RANGE_MINIMUM_SPAN);
    return {rgb[0], rgb[1], rgb[2]};
}

bool near(const std::vector<int>& a, const std::vector<int>& b)
{
    for (int c = 0; c < 3; c++) {
        if (std::abs(a[c] - b[c]) > 2) return false;
    }
    return true;
}

class main_window : public ui_window_test {
protected:
    static inline int32_t pointer_hover = 0;
    static inline float pointer_x = 0, pointer_y = 0;
    void SetUp() override
    {
        option_main_fft_width = BINS;
        option_main_fft_height = RING_ROWS;
        option_sample_rate = 2880000;
        option_waterfall_bandwidth = 2880000;
        option_signal_fft = 1;
        option_audio_fft = 1;
        option_iq_file = "replay.iq"; // a replay counts as a connection that delivers
        ASSERT_NO_FATAL_FAILURE(open_window());
        show_help = 0;
        input = {};
        output = {};
        output.actual_frequency = 132000000;
        color_offset = 0;
        std::vector<float> main_row(BINS, QUIET);
        for (int i = 0; i < RING_ROWS; i++)
            user_main_waterfall_append(main_row.data(), {output.actual_frequency - output.upconverter_frequency, 0});
        // The signal waterfall shows a line at its column 64, the audio waterfall at its
        // frequencies 40 and 200 (the rows y = 40 and y = 200). One ring row short of full: a full
        // ring leaves the ring index where the texture's last update left it, and such rows are
        // not taken over into the texture.
        std::vector<float> signal_row(SMALL, 0.0f), audio_row(SMALL, 0.0f);
        signal_row[64] = QUIET;
        audio_row[40] = audio_row[200] = QUIET;
        for (int i = 0; i < SMALL - 1; i++) {
            user_signal_waterfall_append(signal_row.data());
            user_audio_waterfall_append(audio_row.data());
        }
    }
    void TearDown() override
    {
        pointer_hover = 0;
        option_iq_file = nullptr;
        iq_buffer = {};
        close_window();
    }

    // Resizes the window; without a window manager the size is taken at once, and the window
    // layer sees it on the next events.
    static void resize(int width, int height)
    {
        glfwSetWindowSize(window->window, width, height);
        bool done = wait_until(
            [&] {
                glfwPollEvents();
                return window->width == width && window->height == height;
            },
            10);
        ASSERT_TRUE(done) << "window still " << window->width << " x " << window->height;
    }

    // One frame as the frame loop draws it, read back before the swap. The pointer counts as
    // outside the window unless a test puts it somewhere (pointer_at): Xvfb's pointer may lie
    // anywhere, and its readout would be drawn there.
    static frame_image frame()
    {
        window->hover = pointer_hover;
        window->mouse_x = pointer_x;
        window->mouse_y = pointer_y;
        waterfall_width = window->width - USER_PANEL_WIDTH;
        waterfall_height = window->height - info_gap_size - USER_CONTROL_HEIGHT - USER_SCALE_HEIGHT;
        gui_begin_frame(window->width, window->height);
        process_events_and_render(nullptr);
        glFinish();
        frame_image image;
        image.width = window->width;
        image.height = window->height;
        image.rgb.resize(size_t(image.width) * image.height * 3);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, image.width, image.height, GL_RGB, GL_UNSIGNED_BYTE, image.rgb.data());
        glfw_swap_buffers(window);
        return image;
    }
};

struct placement_case {
    int signal_option, audio_option, mode, height;
    bool signal;     // the signal waterfall is drawn
    int signal_y;    // its bottom edge
    bool audio_low;  // the audio waterfall shows at y = 40
    bool audio_high; // and at y = 200
};

// Every placement the window's height allows (at least 464: 166 pixels below the panel), by the
// window heights where they change.
const placement_case PLACEMENTS[] = {
    {1, 1, 0, 464, true, -118, false, false}, // both wanted: the signal waterfall alone, sliding down
    {1, 1, 0, 600, true, 0, false, false},    // the signal waterfall alone at the bottom
    {1, 1, 0, 646, true, 64, true, false},    // both, the signal over the audio waterfall's top
    {1, 1, 0, 700, true, 118, true, false},   //
    {1, 1, 0, 838, true, 256, true, true},    // both, one above the other
    {1, 0, 0, 464, true, -118, false, false}, // signal only
    {1, 0, 0, 582, true, 0, false, false},    //
    {0, 1, 0, 464, false, 0, true, false},    // audio only, clipped below the panel
    {0, 1, 0, 554, false, 0, true, true},     // audio only, whole
    {1, 1, 5, 600, false, 0, true, true},     // broadcast FM: no signal waterfall
};

TEST_F(main_window, the_small_waterfalls_take_their_places_by_window_height)
{
    const std::vector<int> line = color_of(-20);
    for (const placement_case& c : PLACEMENTS) {
        option_signal_fft = c.signal_option;
        option_audio_fft = c.audio_option;
        input.demodulator_mode = c.mode;
        ASSERT_NO_FATAL_FAILURE(resize(768, c.height));
        frame_image image = frame();
        SCOPED_TRACE("height " + std::to_string(c.height) + " signal " + std::to_string(c.signal_option) + " audio " +
                     std::to_string(c.audio_option) + " mode " + std::to_string(c.mode));
        // The signal waterfall's line at column 64 from its (visible) bottom to its top, and the
        // long tick of 0 kHz above it at x = 128 (a smoothed line, spread over two columns).
        const int bottom = std::max(c.signal_y, 0) + 10;
        EXPECT_EQ(near(image.at(64, bottom), line), c.signal) << "signal waterfall at y " << bottom;
        if (c.signal) {
            EXPECT_TRUE(near(image.at(64, c.signal_y + SMALL - 1), line)) << "signal waterfall top";
            EXPECT_FALSE(near(image.at(64, c.signal_y + SMALL), line)) << "above the signal waterfall";
            const int y = c.signal_y + SMALL + 4;
            EXPECT_GE(image.brightness(127, y) + image.brightness(128, y), 300) << "0 kHz tick, 1.5 pixels wide";
        }
        EXPECT_EQ(near(image.at(100, 40), line), c.audio_low) << "audio waterfall at y 40";
        EXPECT_EQ(near(image.at(100, 200), line), c.audio_high) << "audio waterfall at y 200";
        // The audio scale's 5 kHz tick at y = 53 comes with the audio waterfall.
        if (c.audio_low) {
            EXPECT_GE(image.brightness(196, 52) + image.brightness(196, 53) + image.brightness(196, 54), 300)
                << "5 kHz tick, 1.5 pixels wide";
        }
    }
}

// Pixels of the STEREO sign's colour (bright red) in the rectangle x0 … x1, y0 … y1 (from the bottom).
int red_pixels(const frame_image& image, int x0, int y0, int x1, int y1)
{
    int count = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            const std::vector<int> p = image.at(x, y);
            count += p[0] > 200 && p[1] < 120 && p[2] < 120;
        }
    return count;
}

// In broadcast FM at the smallest window, rows below the panel hold the de-emphasis and the
// Stereo/Mono buttons (the chosen one in the other colour) and the STEREO sign while the blend is
// at least one half; the audio waterfall keeps the space under the rows and the station-data lines.
TEST_F(main_window, broadcast_rows_fit_below_the_panel)
{
    struct broadcast_case {
        int mode;
        int stereo_enable;
        float blend;
        bool sign; // STEREO shown
    };
    const broadcast_case cases[] = {
        {5, 1, 1.0f, true},
        {5, 1, 0.3f, false}, // blending toward mono
        {5, 0, 0.0f, false},
        {2, 1, 1.0f, false}, // AM: no broadcast rows
    };
    option_signal_fft = 0;
    ASSERT_NO_FATAL_FAILURE(resize(768, 464));
    // The Stereo and Mono buttons' row is 334 pixels below the top: y 130 from the bottom.
    const int row = 464 - 334 + 4;
    std::vector<int> stereo_chosen[2];
    for (const broadcast_case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " blend " + std::to_string(c.blend));
        input.demodulator_mode = c.mode;
        input.stereo_enable = c.stereo_enable;
        input.deemphasis_us = 50;
        output.stereo_blend = c.blend;
        frame_image image = frame();
        EXPECT_EQ(red_pixels(image, 176, 126, 240, 150) > 20, c.sign);
        if (c.mode != 5) continue;
        EXPECT_TRUE(near(image.at(100, 40), color_of(-20))) << "audio waterfall under the rows";
        EXPECT_FALSE(near(image.at(100, 80), color_of(-20))) << "nothing of it above 74 pixels";
        stereo_chosen[c.stereo_enable] = image.at(21, row);
        // The Mono button has the colour the Stereo button has when the other one is chosen.
        if (c.stereo_enable == 0) {
            EXPECT_EQ(image.at(93, row), stereo_chosen[1]);
        }
    }
    EXPECT_NE(stereo_chosen[0], stereo_chosen[1]) << "the chosen button stands out";
}

// Window pixel (x, y) counted from the top.
std::vector<int> from_top(const frame_image& image, int x, int y)
{
    return image.at(x, image.height - 1 - y);
}

// The panel is anchored to the window's top: its pixels are the same at any size. The selected
// mode's button is green, the others brown. The playback marker's tip points at the tuned frequency
// and the moment played; a frequency out of view has no marker. The help box is centred.
TEST_F(main_window, panel_marker_and_help_box_at_two_window_sizes)
{
    input.demodulator_mode = 2; // AM
    input.waterfall_frequency = 132000000;
    input.demodulator_enable = 1;
    input.demodulator_frequency = 132700000;
    // Playback half-way through the history.
    iq_buffer.size = 10000;
    iq_buffer.write_offset = 6000;
    iq_buffer.playback_offset = 1000;

    std::vector<frame_image> panels;
    for (int width : {768, 1280}) {
        const int height = width == 768 ? 464 : 800;
        ASSERT_NO_FATAL_FAILURE(resize(width, height));
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        frame_image image = frame();
        panels.push_back(image);

        // Button boxes span 16 rows up from the row's y; the top rows are in shade 9 of the scheme.
        std::vector<int> am = from_top(image, 98, 214 - 14), lsb = from_top(image, 18, 214 - 14);
        EXPECT_TRUE(am[1] > 150 && am[0] < 30 && am[2] < 30) << "AM selected: green";
        EXPECT_TRUE(lsb[0] > 80 && lsb[0] > lsb[1] && lsb[1] > lsb[2]) << "LSB not selected: brown";

        const double px = frequency_to_x(input.demodulator_frequency) * waterfall_width;
        const int tip_x = USER_PANEL_WIDTH + static_cast<int>(px), tip_y = waterfall_height / 2;
        ASSERT_GT(px, 0);
        ASSERT_LT(px, waterfall_width);
        EXPECT_TRUE(near(image.at(tip_x, tip_y - 12), {255, 255, 255})) << "inside the marker";
        EXPECT_TRUE(near(image.at(tip_x, tip_y + 3), main_color_of_quiet())) << "above the tip";
        EXPECT_TRUE(near(image.at(tip_x - 10, tip_y - 12), main_color_of_quiet())) << "beside the marker";
        EXPECT_LT(std::min(image.brightness(tip_x, tip_y - 24), image.brightness(tip_x, tip_y - 25)),
                  image.brightness(tip_x, tip_y + 3) * 3 / 4)
            << "black outline at the base";

        input.demodulator_frequency = 100000000; // far below the band
        frame_image away = frame();
        int white = 0;
        for (int y = 0; y < waterfall_height; y++) {
            for (int x = USER_PANEL_WIDTH; x < image.width; x++) white += near(away.at(x, y), {255, 255, 255});
        }
        EXPECT_EQ(white, 0) << "no marker for a frequency out of view";
        input.demodulator_frequency = 132700000;

        // The help box: 26 lines of at most 63 characters, 536 x 448, centred, an orange frame 2
        // pixels wide 3 pixels inside its edge; the window behind it dimmed to half.
        show_help = 1;
        frame_image help = frame();
        show_help = 0;
        const int x0 = width / 2 - 268, y0 = height / 2 - 224, middle = y0 + 224;
        const std::vector<int> orange = {255, 153, 51}, dark = {26, 26, 26};
        EXPECT_FALSE(near(help.at(x0 + 2, middle), orange));
        EXPECT_TRUE(near(help.at(x0 + 3, middle), orange));
        EXPECT_TRUE(near(help.at(x0 + 4, middle), orange));
        EXPECT_TRUE(near(help.at(x0 + 5, middle), dark));
        EXPECT_TRUE(near(help.at(x0 + 535 - 3, middle), orange));
        EXPECT_TRUE(near(help.at(x0 + 535 - 5, middle), dark));
        EXPECT_TRUE(near(help.at(x0 + 268, y0 + 3), orange));
        EXPECT_TRUE(near(help.at(x0 + 268, y0 + 447 - 3), orange));
        EXPECT_TRUE(near(help.at(x0 + 268, y0 + 447 - 5), dark));
        EXPECT_NEAR(from_top(help, 98, 200)[1], am[1] / 2, 2) << "dimmed panel";
        // The first help line at the top, left-aligned: "Press F1..." from x0 + 16 at y0 + 416.
        int text = 0;
        for (int y = y0 + 416; y < y0 + 432; y++) {
            for (int x = x0 + 16; x < x0 + 24; x++) text += near(help.at(x, y), {255, 255, 255});
        }
        EXPECT_GT(text, 0) << "the P of the first line";
    }
    // The panel's 298 rows at the top of the left column, pixel for pixel.
    int different = 0;
    for (int y = 0; y < USER_PANEL_HEIGHT; y++) {
        for (int x = 0; x < USER_PANEL_WIDTH; x++) different += from_top(panels[0], x, y) != from_top(panels[1], x, y);
    }
    EXPECT_EQ(different, 0);
}

// Volume, Static and Squelch write their value in dB on the slider, centred on x 152: white text
// where the slider is otherwise a flat bar.
TEST_F(main_window, level_sliders_show_their_values)
{
    ASSERT_NO_FATAL_FAILURE(resize(768, 464));
    input.volume_db = -6;
    input.static_db = -36;
    input.squelch_db = -80;
    const frame_image image = frame();
    for (int row_top : {146, 166, 186}) { // Volume, Static, Squelch: 16 pixels down from the row's top
        int white = 0;
        for (int y = row_top; y < row_top + 16; y++) {
            for (int x = 120; x < 186; x++) white += near(from_top(image, x, y), {255, 255, 255});
        }
        EXPECT_GT(white, 30) << "text on the slider " << row_top << " pixels below the top";
    }
}

// While recordings run nothing is dimmed and no box covers the waterfall: a badge along the bottom
// of the left column has one line per recording, with a red dot at its start.
TEST_F(main_window, running_recordings_show_a_badge_and_dim_nothing)
{
    ASSERT_NO_FATAL_FAILURE(resize(768, 464));
    const frame_image before = frame();
    input.iq_record_flag = 1;
    input.audio_record_flag = 1;
    const frame_image during = frame();
    input = {};
    const frame_image after = frame();

    int changed_outside = 0;
    for (int y = 0; y < during.height; y++) {
        for (int x = 0; x < during.width; x++) {
            const bool badge = x < USER_PANEL_WIDTH && y < 2 * 16 + 8;
            if (!badge) changed_outside += before.at(x, y) != during.at(x, y);
        }
    }
    EXPECT_EQ(changed_outside, 0) << "pixels outside the badge changed while recording";
    // The dots of the two lines (4 pixels from the bottom, 16 apart), red on the dark strip.
    for (int y : {4 + 7, 4 + 16 + 7}) {
        const std::vector<int> dot = during.at(8, y);
        EXPECT_TRUE(dot[0] > 200 && dot[1] < 80 && dot[2] < 80) << "red dot at y " << y;
    }
    int white = 0;
    for (int y = 4; y < 4 + 32; y++) {
        for (int x = 14; x < USER_PANEL_WIDTH; x++) white += near(during.at(x, y), {255, 255, 255});
    }
    EXPECT_GT(white, 100) << "the lines' text";
    EXPECT_FALSE(near(after.at(8, 11), during.at(8, 11))) << "the badge goes with the recordings";
}

// A remembered size below the window's smallest (a damaged positions file) is not used: the window
// opens at its smallest size, where the remembered position puts it.
TEST_F(main_window, opens_at_its_smallest_size_over_a_smaller_remembered_one)
{
    ASSERT_NO_FATAL_FAILURE(close_window());
    const int32_t record[5] = {static_cast<int32_t>(glfw_window_key("Vireon SDR")), 40, 30, 100, 100};
    write_file(directory_.path + "/vireon/glfw_window_positions",
               std::string(reinterpret_cast<const char*>(record), sizeof record));
    ASSERT_NO_FATAL_FAILURE(open_window(false));
    EXPECT_EQ(window->width, USER_MINIMUM_WIDTH);
    EXPECT_EQ(window->height, USER_MINIMUM_HEIGHT);
    EXPECT_EQ(window->window_x, 40);
    EXPECT_EQ(window->window_y, 30);
}

} // namespace
