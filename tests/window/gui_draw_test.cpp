// What the widgets draw, read back from a screenshot of a real window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tests/window/window_gui_test.h"
#include "window/font.h"
#include "window/gui.h"

namespace {

using gui_drawing = window_gui_test;

constexpr int WIDTH = 320, HEIGHT = 96;

// The screenshot's pixel at window pixel (x, y) counted from the bottom-left corner.
int component(const rgb_image& image, int x, int y, int c)
{
    return image.at(x, HEIGHT - 1 - y, c);
}

int to_byte(float value)
{
    return int(std::lround(value * 255));
}

// Checks every pixel of the text drawn at (x, y): glyph pixels white, the others untouched black.
void expect_text(const rgb_image& image, int x, int y, const std::string& text)
{
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        int code = byte >= 32 && byte <= 126 ? byte : 127;
        int left = (code % 16) * FONT_CELL_WIDTH, top = (7 - code / 16) * FONT_CELL_HEIGHT;
        int mismatches = 0;
        for (int row = 0; row < FONT_CELL_HEIGHT; row++) {
            for (int column = 0; column < FONT_CELL_WIDTH; column++) {
                bool glyph = font_image[(size_t(top + row) * font_width + left + column) * 4 + 3] != 0;
                int px = x + int(i) * FONT_CELL_WIDTH + column, py = y + FONT_CELL_HEIGHT - 1 - row;
                for (int c = 0; c < 3; c++)
                    if (component(image, px, py, c) != (glyph ? 255 : 0)) mismatches++;
            }
        }
        EXPECT_EQ(mismatches, 0) << "character " << i << " (code " << int(byte) << ") of \"" << text << "\"";
    }
}

// Checks the pixel at (x, y) against a colour within a tolerance of a few steps.
void expect_color(const rgb_image& image, int x, int y, const color_rgb& rgb, int tolerance, const char* what)
{
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(component(image, x, y, c), rgb[c] * 255, tolerance) << what << " at " << x << "," << y << " c" << c;
}

// The colour a gradient from bottom to top shows at fraction f of the way up.
color_rgb mix(const color_rgb& from, const color_rgb& to, float f)
{
    return {from[0] + (to[0] - from[0]) * f, from[1] + (to[1] - from[1]) * f, from[2] + (to[2] - from[2]) * f};
}

TEST_F(gui_drawing, screenshot_shows_text_radio_buttons_and_sliders)
{
    glfw_initialize(0, nullptr);
    gui_initialize();
    glfw_window* window = glfw_open_window(WIDTH, HEIGHT, "gui drawing test", 0);
    ASSERT_NE(window, nullptr);

    int32_t mode = 3;
    float level = 0.5f, balance = 0, hovered = 0.25f;
    event_data pointer{};
    pointer.type = EVENT_MOUSE_POSITION;
    pointer.x = 250;
    pointer.y = 14;
    gui_slider(&pointer, 3, 230, 8, 60, 12, 0, 1, &hovered, 2);

    gui_begin_frame(WIDTH, HEIGHT);
    glColor3f(1, 1, 1);
    gui_text(nullptr, 8, 64, "Vireon {|}~ 0.5");
    gui_text(nullptr, 8, 40, "\t\xc8\n");
    gui_printf(nullptr, 200, 64, "%d kHz", 12);
    gui_radio(nullptr, 0, 16, 8, "FM", &mode, 3);
    gui_radio(nullptr, 1, 64, 8, "AM", &mode, 2);
    gui_slider(nullptr, 2, 120, 8, 102, 12, 0, 1, &level, 6);
    gui_slider(nullptr, 4, 120, 24, 102, 12, -1, 1, &balance, 6);
    gui_slider(nullptr, 3, 230, 8, 60, 12, 0, 1, &hovered, 2);
    glfw_swap_buffers(window);
    glFinish();
    glfwPollEvents();

    std::string id = x_find_window(*display_, "^gui drawing test$");
    ASSERT_FALSE(id.empty());
    const std::string shot = config_home_->path + "/shot.png";
    ASSERT_TRUE(x_screenshot(*display_, id, shot));
    rgb_image image = read_rgb_image(shot);
    ASSERT_EQ(image.width, WIDTH);
    ASSERT_EQ(image.height, HEIGHT);

    // Text: glyph pixels where the font image has them; a tab, byte 200 and a line feed draw the
    // three-dot glyph in one cell each.
    expect_text(image, 8, 64, "Vireon {|}~ 0.5");
    expect_text(image, 8, 40, "\x7f\x7f\x7f");
    expect_text(image, 200, 64, "12 kHz");

    // Radio buttons: a vertical gradient from shade 0 to shade 9 of green (selected) or brown, in
    // the four-pixel margin left of the label; the label in white.
    struct radio_look {
        int box_x;
        int scheme;
        const char* label;
    };
    for (const radio_look& r : {radio_look{12, 5, "FM"}, radio_look{60, 1, "AM"}}) {
        const color_rgb& bottom = color_table[r.scheme][0];
        const color_rgb& top = color_table[r.scheme][9];
        expect_color(image, r.box_x + 1, 8, mix(bottom, top, 0.5f / 16), 3, r.label);
        expect_color(image, r.box_x + 1, 23, mix(bottom, top, 15.5f / 16), 3, r.label);
        int white_pixels = 0;
        for (int y = 8; y < 24; y++)
            for (int x = r.box_x + 4; x < r.box_x + 20; x++)
                white_pixels += component(image, x, y, 0) == 255 && component(image, x, y, 1) == 255 &&
                                component(image, x, y, 2) == 255;
        EXPECT_GT(white_pixels, 20) << r.label;
    }

    // Slider at half: brown frame (not hovered), dark well, bar from grey at the left end of the well
    // to blue at the value point x = 121 + 50.
    EXPECT_EQ(image_pixel(shot, 120, HEIGHT - 1 - 8), "srgb(" + std::to_string(to_byte(color_table[1][9][0])) + "," +
                                                          std::to_string(to_byte(color_table[1][9][1])) + ",0)");
    expect_color(image, 221, 19, color_table[1][9], 1, "frame");
    expect_color(image, 171, 14, color_table[8][0], 1, "well past the value");
    expect_color(image, 220, 9, color_table[8][0], 1, "well past the value");
    expect_color(image, 170, 9, mix(color_table[8][0], color_table[6][9], 49.5f / 50), 3, "bar at the value");
    expect_color(image, 121, 18, mix(color_table[8][0], color_table[6][9], 0.5f / 50), 3, "bar at zero");

    // Slider over -1 .. 1 at 0: zero and value points meet, so the well shows no bar.
    for (int x = 121; x < 221; x++) expect_color(image, x, 30, color_table[8][0], 1, "balance well");

    // The hovered slider's frame is green.
    expect_color(image, 230, 8, color_table[5][9], 1, "hovered frame");

    glfw_close_window(window);
    gui_terminate();
    glfw_terminate();
}

} // namespace
