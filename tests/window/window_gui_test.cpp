/*
 * Lets tests open real GLFW windows on an X display and wait for what happens in them. The static
 * display_ spans the suite, while SetUp makes a new config_home_ and starts the layer with
 * easy_initialize, and TearDown ends it with easy_terminate. collect_events and poll_until run the
 * same round through wait_until: pump GLFW, then look at the window under its mutex. move_pointer
 * builds on collect_events.
 */
#include "tests/window/window_gui_test.h"

#include <cstdlib>

std::unique_ptr<x_display> window_gui_test::display_;

void window_gui_test::SetUpTestSuite()
{
    display_ = std::make_unique<x_display>();
}

void window_gui_test::TearDownTestSuite()
{
    display_.reset();
}

void window_gui_test::SetUp()
{
    // This style runs the test binary again for a death test instead of going on in a bare fork,
    // which would carry over just the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    config_home_ = std::make_unique<temporary_directory>();
    unsetenv("APPDATA");
    // Set before easy_initialize, so start-up already sees this test's own directory.
    setenv("XDG_CONFIG_HOME", config_home_->path.c_str(), 1);
    easy_initialize();
}

void window_gui_test::TearDown()
{
    // Capture must begin before easy_terminate, or its report would miss the comparison below.
    testing::internal::CaptureStderr();
    easy_terminate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "leak report";
}

std::vector<event_data> take_events(glfw_window* window)
{
    std::vector<event_data> events;
    event_data event;
    while (window->event.size >= int32_t(sizeof event)) {
        easy_buffer_remove(&window->event, &event, int32_t(sizeof event));
        events.push_back(event);
    }
    return events;
}

bool window_gui_test::collect_events(glfw_window* window, std::vector<event_data>& events,
                                     const std::function<bool(const std::vector<event_data>&)>& done)
{
    return wait_until(
        [&] {
            glfwPollEvents();
            easy_mutex_scope(&window->mutex);
            for (const event_data& event : take_events(window)) events.push_back(event);
            // done judges all events gathered so far, not just this round's; after a timeout they
            // stay in events.
            return done(events);
        },
        20);
}

bool window_gui_test::poll_until(glfw_window* window, const std::function<bool(const glfw_window&)>& condition)
{
    return wait_until(
        [&] {
            glfwPollEvents();
            easy_mutex_scope(&window->mutex);
            return condition(*window);
        },
        20);
}

glfw_window* window_gui_test::open_window(int32_t width, int32_t height, const char* title, int32_t flags,
                                          std::string* id)
{
    glfw_window* window = glfw_open_window(width, height, title, flags);
    EXPECT_NE(window, nullptr) << title;
    if (window != nullptr && id != nullptr) {
        *id = x_find_window(*display_, "^" + std::string(title) + "$");
        EXPECT_FALSE(id->empty()) << title;
    }
    return window;
}

bool window_gui_test::move_pointer(glfw_window* window, const std::string& id, int x, int y, event_data* moved)
{
    x_move_pointer(*display_, id, x, y);
    std::vector<event_data> events;
    // Positions are reported at pixel centres: x = 100 is matched by 100.5, which a float holds
    // exactly.
    bool arrived = collect_events(window, events, [&](const std::vector<event_data>& e) {
        return !e.empty() && e.back().type == EVENT_MOUSE_POSITION && e.back().x == float(x) + 0.5f;
    });
    if (arrived) *moved = events.back();
    return arrived;
}
