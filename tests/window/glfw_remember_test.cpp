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

// One run of the layer: opens the window, lets act change it, closes it and stops the layer.
// Returns the geometry the window had right after opening.
glfw_window_geometry run_once(const char* title, int32_t flags, const std::function<void(glfw_window*)>& act)
{
    glfw_initialize(0, "vireon");
    glfw_window* window = glfw_open_window(300, 200, title, flags);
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
    const std::string other_title_record = std::string("\x01\x02\x03\x04", 4) + std::string(4, '\x50') +
                                           std::string(4, '\x50') + std::string(8, '\x10');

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

} // namespace
