// A fixture for tests that draw the user interface into its real window on a private Xvfb display
// and read the pixels back. The window is opened as the program opens it, in a fresh temporary
// directory that is also the configuration home; every test must end with no leak report.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/option.h"
#include "foundation/easy.h"
#include "tests/support/process.h"
#include "tests/support/xdisplay.h"
#include "ui/user.h"
#include "window/glfw.h"
#include "window/gui.h"

class ui_window_test : public testing::Test {
protected:
    static void SetUpTestSuite() { display_ = std::make_unique<x_display>(); }
    static void TearDownTestSuite() { display_.reset(); }

    // Starts the foundation, the window layer, the widgets and the user interface; the derived
    // fixture sets the options it needs first. The window opens at its smallest size, where the
    // tests' pixel positions lie, unless smallest is false: then as a start without --window.
    void open_window(bool smallest = true)
    {
        option_window_width = smallest ? USER_MINIMUM_WIDTH : 0;
        option_window_height = smallest ? USER_MINIMUM_HEIGHT : 0;
        unsetenv("APPDATA");
        setenv("XDG_CONFIG_HOME", directory_.path.c_str(), 1);
        easy_initialize();
        glfw_initialize(0, "vireon");
        gui_initialize();
        user_initialize();
        id_ = x_find_window(*display_, "^Vireon SDR$");
        ASSERT_FALSE(id_.empty());
    }

    // Stops them again in the program's order and checks that nothing is left for the leak report.
    void close_window()
    {
        user_terminate();
        gui_terminate();
        glfw_terminate();
        testing::internal::CaptureStderr();
        easy_terminate();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "leak report";
    }

    // Draws one frame with draw and returns its screenshot.
    rgb_image frame(const std::function<void()>& draw)
    {
        gui_begin_frame(window->width, window->height);
        draw();
        glfw_swap_buffers(window);
        glFinish();
        glfwPollEvents();
        const std::string shot = directory_.path + "/shot.png";
        EXPECT_TRUE(x_screenshot(*display_, id_, shot));
        return read_rgb_image(shot);
    }

    static inline std::unique_ptr<x_display> display_;
    temporary_directory directory_;
    std::string id_;
};
