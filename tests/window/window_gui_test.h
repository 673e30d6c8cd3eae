// Fixture for tests of real windows: one private Xvfb display per test process, a fresh
// application-data directory per test, and a check that the test left no tracked block behind.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/easy.h"
#include "tests/support/process.h"
#include "tests/support/xdisplay.h"
#include "window/glfw.h"

class window_gui_test : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    // Runs easy_terminate and expects its leak report to be empty.
    void TearDown() override;

    // The application folder the layer uses during this test.
    std::string application_folder() const { return config_home_->path + "/vireon"; }
    // Polls GLFW and moves queued events of window into `events` until done(events) holds or
    // 20 s pass; returns whether it held.
    bool collect_events(glfw_window* window, std::vector<event_data>& events,
                        const std::function<bool(const std::vector<event_data>&)>& done);
    // Opens a window and finds its X window id (when id is not null); null when the window did not
    // open, and a failure is recorded when either step fails.
    glfw_window* open_window(int32_t width, int32_t height, const char* title, int32_t flags, std::string* id);
    // Moves the pointer to (x, y) from the window's top-left corner and polls until the position
    // event reporting it arrives, which is stored in moved; the events before it are dropped.
    bool move_pointer(glfw_window* window, const std::string& id, int x, int y, event_data* moved);
    // Polls GLFW until condition holds (read under the window's mutex) or 20 s pass.
    bool poll_until(glfw_window* window, const std::function<bool(const glfw_window&)>& condition);

    static std::unique_ptr<x_display> display_;
    std::unique_ptr<temporary_directory> config_home_;
};

// Moves every whole event record out of window's queue (the caller holds the mutex or owns the
// only thread that fills it).
std::vector<event_data> take_events(glfw_window* window);
