// Headless X displays for GUI tests: a private Xvfb server per test process, real input through
// xdotool and screenshots through ImageMagick. There is no window manager on these displays:
// windows stay where they are put, windowactivate fails, but keys reach the window under the
// pointer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"

// An Xvfb display ":N" (1280 x 800, 24-bit, no TCP, no reset when the last client leaves) on a
// display number no other server uses. Construction starts the server, waits until xdpyinfo
// answers and points DISPLAY at it; the destructor stops the server by its PID, and the server
// dies with the test process in any case. A process started under a display of ours (a death-test
// child, which re-runs the test's set-up) finds it in VIREON_TEST_DISPLAY and uses it instead of
// starting another.
struct x_display {
    std::string name;          // ":N"
    background_process server; // the Xvfb process; not running when the display was inherited
    temporary_directory logs;  // the server's output streams
    x_display();
    ~x_display();
    x_display(const x_display&) = delete;
    x_display& operator=(const x_display&) = delete;
};

// Runs xdotool with the arguments on the display.
process_result xdotool(const x_display& display, const std::vector<std::string>& arguments);
// The X window id of the first window whose title matches the regular expression, waiting up to
// 20 s for it to be mapped (a key sent to a window that exists but is not yet shown is lost);
// empty when none was.
std::string x_find_window(const x_display& display, const std::string& title_pattern);
// Moves the pointer to (x, y) pixels from the window's top-left corner.
void x_move_pointer(const x_display& display, const std::string& window, int x, int y);
// Moves the pointer to (x, y) in the window and clicks button (1 left, 2 middle, 3 right, 4 and 5
// the wheel up and down).
void x_click(const x_display& display, const std::string& window, int x, int y, int button);
// Presses and releases keys given as xdotool key names ("shift", "ctrl+a", "F1").
void x_key(const x_display& display, const std::string& keys);
// Asks the window to close as a window manager's close button does (a WM_DELETE_WINDOW client
// message); false when the display or the window could not be reached.
bool x_close_window(const x_display& display, const std::string& window);
// Writes a PNG screenshot of the window to path; false when ImageMagick's import failed.
bool x_screenshot(const x_display& display, const std::string& window, const std::string& path);

// An image read back from a file as 8-bit RGB, rows from the top.
struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // width * height * 3 bytes
    // Component c (0 red, 1 green, 2 blue) of the pixel at column x, row y.
    int at(int x, int y, int c) const { return rgb[(size_t(y) * width + x) * 3 + c]; }
};
// Reads an image file with ImageMagick; an empty image (width 0) when it cannot be read.
rgb_image read_rgb_image(const std::string& path);
// ImageMagick's description of one pixel of an image file, as `%[pixel:p{X,Y}]` prints it
// ("srgb(108,65,0)", "black", ...).
std::string image_pixel(const std::string& path, int x, int y);
