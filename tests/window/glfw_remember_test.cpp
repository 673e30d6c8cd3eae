// Remembered window geometry across runs of the layer, through the positions file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "tests/window/window_gui_test.h"

namespace {

using glfw_remembered_windows = window_gui_test;

constexpr int32_t REMEMBER = WINDOW_RESIZABLE | WINDOW_REMEMBER_SIZE | WINDOW_REMEMBER_POSITION;

// One run of the layer: opens the window (at open_width x open_height when given), lets act
// change it, closes it and stops the layer. Returns the geometry the window had right after
// opening.
glfw_window_geometry run_once(const char* title, int32_t flags, const std::function<void(glfw_window*)>& act,
                              int32_t open_width = 0, int32_t open_height = 0)
{
    glfw_initialize(0, "vireon");
    glfw_window* window = glfw_open_window_sized(300, 200, open_width, open_height, title, flags);
    EXPECT_NE(window, nullptr);
    if (window == nullptr) {
        glfw_terminate();
        return {};
    }
    glfw_window_geometry opened = {window->width, window->height, window->window_x, window->window_y};
    act(window);
    glfw_close_window(window);
    glfw_terminate();
    return opened;
}

TEST_F(glfw_remembered_windows, come_back_where_they_were_closed)
{
    const std::string title = "remembered window";
    auto move_to = [&](int x, int y, int width, int height) {
        return [=, this](glfw_window* window) {
            std::string id = x_find_window(*display_, "^" + title + "$");
            xdotool(*display_, {"windowmove", id, std::to_string(x), std::to_string(y), "windowsize", id,
                                std::to_string(width), std::to_string(height)});
            EXPECT_TRUE(poll_until(window, [=](const glfw_window& w) {
                return w.window_x == x && w.window_y == y && w.width == width && w.height == height;
            }));
        };
    };
    auto keep = [](glfw_window*) {};

    glfw_window_geometry first = run_once(title.c_str(), REMEMBER, move_to(200, 150, 400, 250));
    EXPECT_EQ(first.width, 300);
    EXPECT_EQ(first.height, 200);

    glfw_window_geometry second = run_once(title.c_str(), REMEMBER, move_to(60, 70, 350, 260));
    EXPECT_EQ(second.window_x, 200);
    EXPECT_EQ(second.window_y, 150);
    EXPECT_EQ(second.width, 400);
    EXPECT_EQ(second.height, 250);

    // Two closes left one record, holding the last geometry.
    std::string file = read_file(application_folder() + "/glfw_window_positions");
    ASSERT_EQ(file.size(), 20u);
    int32_t fields[5];
    memcpy(fields, file.data(), sizeof fields);
    EXPECT_EQ(fields[0], glfw_window_key(title.c_str()));
    EXPECT_EQ(fields[1], 60);
    EXPECT_EQ(fields[2], 70);
    EXPECT_EQ(fields[3], 350);
    EXPECT_EQ(fields[4], 260);

    // Remembering the position only keeps the requested size.
    glfw_window_geometry third = run_once(title.c_str(), WINDOW_REMEMBER_POSITION, keep);
    EXPECT_EQ(third.window_x, 60);
    EXPECT_EQ(third.window_y, 70);
    EXPECT_EQ(third.width, 300);
    EXPECT_EQ(third.height, 200);
}

TEST_F(glfw_remembered_windows, without_a_usable_record_open_at_the_default_place)
{
    const char* title = "unremembered window";
    auto keep = [](glfw_window*) {};
    glfw_window_geometry usual = run_once(title, 0, keep);
    const std::string file = application_folder() + "/glfw_window_positions";
    const std::string other_title_record =
        std::string("\x01\x02\x03\x04", 4) + std::string(4, '\x50') + std::string(4, '\x50') + std::string(8, '\x10');

    struct file_case {
        const char* name;
        std::function<void()> prepare;
        size_t size_after_close; // the file's size after the window was closed; 0: not a file
    };
    const file_case cases[] = {
        {"missing", [&] { std::remove(file.c_str()); }, 20},
        {"unreadable (a directory)", [&] { mkdir(file.c_str(), 0700); }, 0},
        {"torn record", [&] { write_file(file, "\x01\x02\x03"); }, 20},
        {"another window's record", [&] { write_file(file, other_title_record); }, 40},
    };
    for (const file_case& c : cases) {
        std::remove(file.c_str());
        rmdir(file.c_str());
        c.prepare();
        glfw_window_geometry opened = run_once(title, REMEMBER, keep);
        EXPECT_EQ(opened.window_x, usual.window_x) << c.name;
        EXPECT_EQ(opened.window_y, usual.window_y) << c.name;
        EXPECT_EQ(opened.width, 300) << c.name;
        EXPECT_EQ(opened.height, 200) << c.name;
        struct stat status;
        bool is_file = stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        EXPECT_EQ(is_file ? size_t(status.st_size) : 0, c.size_after_close) << c.name;
    }
    rmdir(file.c_str());
}

// A record is checked field by field against the display (1280 x 800, no window manager) before a
// window opens with it: a size below the one asked for (300 x 200, the smallest as the program's
// window has it) or beyond the screen becomes that size, a position that leaves the title bar off
// the screen is dropped, and at close the record is rewritten with the geometry the window really
// had.
TEST_F(glfw_remembered_windows, a_damaged_record_opens_the_window_where_it_can_be_used)
{
    const char* title = "damaged record window";
    auto keep = [](glfw_window*) {};
    const glfw_window_geometry usual = run_once(title, 0, keep);
    const std::string file = application_folder() + "/glfw_window_positions";
    struct record_case {
        const char* name;
        int32_t x, y, width, height; // the record in the file
        glfw_window_geometry opened; // width, height, x, y the window opens with
    };
    const record_case cases[] = {
        {"width 0", 100, 100, 0, 250, {300, 200, 100, 100}},
        {"below the smallest size", 120, 90, 100, 100, {300, 200, 120, 90}},
        {"larger than the screen", 50, 60, 100000, 100000, {300, 200, 50, 60}},
        {"one pixel wider than the screen", 0, 0, 1281, 300, {300, 200, 0, 0}},
        {"off the screen", 5000, 5000, 400, 300, {400, 300, usual.window_x, usual.window_y}},
        {"title bar too little on the screen", 1280 - 31, 100, 400, 300, {400, 300, usual.window_x, usual.window_y}},
        {"partly off the screen, title bar on it", 1100, 700, 400, 300, {400, 300, 1100, 700}},
    };
    for (const record_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string record(20, '\0');
        const int32_t fields[5] = {static_cast<int32_t>(glfw_window_key(title)), c.x, c.y, c.width, c.height};
        memcpy(record.data(), fields, sizeof fields);
        write_file(file, record);
        glfw_window_geometry opened = run_once(title, REMEMBER | WINDOW_SMALLEST_SIZE, keep);
        EXPECT_EQ(opened.width, c.opened.width);
        EXPECT_EQ(opened.height, c.opened.height);
        EXPECT_EQ(opened.window_x, c.opened.window_x);
        EXPECT_EQ(opened.window_y, c.opened.window_y);
        // Rewritten at close with what the window had, so the next start finds a sound record.
        std::string after = read_file(file);
        ASSERT_EQ(after.size(), 20u);
        int32_t stored[5];
        memcpy(stored, after.data(), sizeof stored);
        EXPECT_EQ(stored[0], fields[0]);
        EXPECT_EQ(stored[1], opened.window_x);
        EXPECT_EQ(stored[2], opened.window_y);
        EXPECT_EQ(stored[3], opened.width);
        EXPECT_EQ(stored[4], opened.height);
    }
}

// On the test display (1280 x 800, no window manager) a window that asks to be large at first opens
// at 80 % of the screen, centred; from the next run on where and as large as it was left. A size
// given by the caller wins over the remembered one and over the first-start size (centred then),
// even beyond the screen; a remembered position stays. A remembered size beyond the screen is not
// used later on.
TEST_F(glfw_remembered_windows, open_large_at_first_and_at_a_given_size_on_request)
{
    const char* title = "first window";
    const int32_t flags = REMEMBER | WINDOW_SMALLEST_SIZE | WINDOW_LARGE_AT_FIRST;
    auto keep = [](glfw_window*) {};
    struct run_case {
        const char* name;
        int32_t open_width, open_height; // 0: none given
        glfw_window_geometry opened;     // width, height, x, y
    };
    const run_case runs[] = {
        {"first start", 0, 0, {1024, 640, 128, 80}},
        {"second start: as left", 0, 0, {1024, 640, 128, 80}},
        {"a given size where it was left", 500, 300, {500, 300, 128, 80}},
        {"a given size beyond the screen", 1400, 900, {1400, 900, 128, 80}},
        // Remembered beyond the screen, as every damaged record: the default size.
        {"without a given size again", 0, 0, {300, 200, 128, 80}},
    };
    for (const run_case& c : runs) {
        glfw_window_geometry opened = run_once(title, flags, keep, c.open_width, c.open_height);
        EXPECT_EQ(opened.width, c.opened.width) << c.name;
        EXPECT_EQ(opened.height, c.opened.height) << c.name;
        EXPECT_EQ(opened.window_x, c.opened.window_x) << c.name;
        EXPECT_EQ(opened.window_y, c.opened.window_y) << c.name;
    }
    // A first start with a given size: centred at that size.
    std::remove((application_folder() + "/glfw_window_positions").c_str());
    glfw_window_geometry given = run_once(title, flags, keep, 640, 480);
    EXPECT_EQ(given.width, 640);
    EXPECT_EQ(given.height, 480);
    EXPECT_EQ(given.window_x, 320);
    EXPECT_EQ(given.window_y, 160);
}

} // namespace
