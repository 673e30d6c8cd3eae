// Real windows on a private Xvfb display, driven by real input from xdotool.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/window/window_gui_test.h"

namespace {

using glfw_window_events = window_gui_test;
using glfw_window_layer = window_gui_test;

// The first event of the kind with the operands, or null.
const event_data* find_event(const std::vector<event_data>& events, int32_t type, int32_t first, int32_t action)
{
    // Scans in arrival order, so the earliest of several matches wins. Mouse button and character
    // events are matched through `key` too, as it holds their first operand. The result points
    // into the vector and is lost once the vector is cleared or grows.
    for (const event_data& event : events)
        if (event.type == type && event.key == first && event.action == action) return &event;
    return nullptr;
}

TEST_F(glfw_window_events, first_event_is_cursor_enter_telling_whether_the_pointer_is_inside)
{
    glfw_initialize(0, nullptr);
    struct entry_case {
        int screen_x, screen_y;
        int32_t inside;
    };
    // New windows appear at the screen's top-left corner (there is no window manager).
    const entry_case cases[] = {{1000, 700, 0}, {50, 60, 1}};
    for (const entry_case& c : cases) {
        // The pointer is placed before the window exists, so the enter state is settled at
        // creation: (1000, 700) lies outside a 300 x 200 window in the corner, (50, 60) inside it.
        xdotool(*display_, {"mousemove", std::to_string(c.screen_x), std::to_string(c.screen_y)});
        // No poll comes between opening the window and reading its queue, so the first record has
        // to stem from the creation itself.
        glfw_window* window = glfw_open_window(300, 200, "entry test", 0);
        ASSERT_NE(window, nullptr);
        ASSERT_GE(window->event.size, int32_t(sizeof(event_data)));
        const event_data* first = reinterpret_cast<const event_data*>(window->event.pointer);
        EXPECT_EQ(first->type, EVENT_CURSOR_ENTER);
        EXPECT_EQ(first->action, c.inside);
        EXPECT_EQ(window->hover, c.inside);
        if (c.inside) {
            // The pointer as read at creation: no pixel-centre offset, y from the bottom.
            EXPECT_EQ(first->x, 50.0f);
            // 200 - 60 = 140; a polled move to the same pixel would give 139.5, with half a pixel
            // taken off for the centre.
            EXPECT_EQ(first->y, 140.0f);
        }
        // Closing discards whatever is still queued.
        glfw_close_window(window);
    }
    glfw_terminate();
}

TEST_F(glfw_window_events, modifier_keys_are_tracked_left_and_right)
{
    glfw_initialize(0, nullptr);
    std::string id;
    glfw_window* window = open_window(300, 200, "modifier test", 0, &id);
    ASSERT_NE(window, nullptr);
    event_data moved;
    ASSERT_TRUE(move_pointer(window, id, 100, 100, &moved));

    std::vector<event_data> events;
    x_key(*display_, "shift");
    // The release follows the press, so once it has arrived the press is in the vector too, and
    // the lookups below can go without a null check.
    ASSERT_TRUE(collect_events(window, events, [](auto& e) {
        return find_event(e, EVENT_KEY, GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE) != nullptr;
    }));
    // Mods describe the state after the key's own change: already 1 (GLFW_MOD_SHIFT) on the press,
    // and 0 on the release.
    EXPECT_EQ(find_event(events, EVENT_KEY, GLFW_KEY_LEFT_SHIFT, GLFW_PRESS)->mods, 1);
    EXPECT_EQ(find_event(events, EVENT_KEY, GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE)->mods, 0);

    // Right control held down is a right-hand modifier, and clicks made meanwhile carry it.
    events.clear();
    // xdotool presses left control along with right control; letting the left one go leaves
    // only the right one held.
    xdotool(*display_, {"keydown", "Control_R", "keyup", "Control_L"});
    // Both events are awaited, because l_mods could still hold the left control's bit if the
    // checks ran before its release came in.
    ASSERT_TRUE(collect_events(window, events, [](auto& e) {
        return find_event(e, EVENT_KEY, GLFW_KEY_RIGHT_CONTROL, GLFW_PRESS) != nullptr &&
               find_event(e, EVENT_KEY, GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE) != nullptr;
    }));
    EXPECT_EQ(window->l_mods, 0);
    EXPECT_EQ(window->r_mods, 2);
    xdotool(*display_, {"click", "1", "keyup", "Control_R"});
    // The key release is sent last, after both halves of the click, so waiting for it also brings
    // in the button press and release. The vector still holds the earlier control press; the
    // action operand tells the two apart.
    ASSERT_TRUE(collect_events(window, events, [](auto& e) {
        return find_event(e, EVENT_KEY, GLFW_KEY_RIGHT_CONTROL, GLFW_RELEASE) != nullptr;
    }));
    const event_data* press = find_event(events, EVENT_MOUSE_BUTTON, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
    const event_data* release = find_event(events, EVENT_MOUSE_BUTTON, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);
    ASSERT_NE(press, nullptr);
    ASSERT_NE(release, nullptr);
    EXPECT_EQ(press->mods, 2);
    EXPECT_EQ(release->mods, 2);
    EXPECT_EQ(find_event(events, EVENT_KEY, GLFW_KEY_RIGHT_CONTROL, GLFW_RELEASE)->mods, 0);
    EXPECT_EQ(window->l_mods | window->r_mods, 0);

    glfw_close_window(window);
    glfw_terminate();
}

TEST_F(glfw_window_events, input_is_queued_with_its_operands_and_the_pointer_position)
{
    glfw_initialize(0, nullptr);
    std::string id;
    glfw_window* window = open_window(768, 464, "input test", 0, &id);
    ASSERT_NE(window, nullptr);

    // A whole-pixel report is stored as the pixel's centre, counted from the bottom-left corner.
    event_data moved;
    // In a window 464 high, pixel (10, 20) counted from the top-left becomes x = 10 + 0.5 = 10.5
    // and y = 464 - 20 - 0.5 = 443.5.
    ASSERT_TRUE(move_pointer(window, id, 10, 20, &moved));
    EXPECT_EQ(moved.x, 10.5f);
    EXPECT_EQ(moved.y, 443.5f);
    EXPECT_EQ(window->mouse_x, 10.5f);
    EXPECT_EQ(window->mouse_y, 443.5f);

    struct input_case {
        std::vector<std::string> xdotool_arguments;
        event_data expected; // type and operands compared
    };
    auto expect = [](int32_t type, int32_t first, int32_t second) {
        event_data event{};
        event.type = type;
        event.key = first;
        event.action = second;
        return event;
    };
    event_data scroll_up = expect(EVENT_MOUSE_SCROLL, 0, 0), scroll_down = scroll_up;
    scroll_up.dy = 1;
    scroll_down.dy = -1;
    // X numbers its buttons 1 left, 2 middle and 3 right, and reports wheel steps as clicks of 4
    // (up) and 5 (down). GLFW counts right as 1 and middle as 2, so the numbers given to xdotool
    // differ from the expected operands.
    const input_case cases[] = {
        {{"type", "a"}, expect(EVENT_CHARACTER, 'a', 0)},
        {{"key", "F1"}, expect(EVENT_KEY, GLFW_KEY_F1, GLFW_PRESS)},
        {{"click", "3"}, expect(EVENT_MOUSE_BUTTON, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE)},
        {{"click", "2"}, expect(EVENT_MOUSE_BUTTON, GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS)},
        {{"click", "4"}, scroll_up},
        {{"click", "5"}, scroll_down},
    };
    for (const input_case& c : cases) {
        std::vector<event_data> events;
        xdotool(*display_, c.xdotool_arguments);
        EXPECT_TRUE(collect_events(
            window, events,
            [&](auto& e) { return find_event(e, c.expected.type, c.expected.key, c.expected.action) != nullptr; }))
            << c.xdotool_arguments[0] << " " << c.xdotool_arguments[1];
        // This also covers accompanying events, such as the key press that comes with a typed
        // character. The pointer stays where move_pointer left it, so one position holds for all
        // cases.
        for (const event_data& event : events) {
            // Every event carries the pointer position and a time.
            EXPECT_EQ(event.x, 10.5f);
            EXPECT_EQ(event.y, 443.5f);
            EXPECT_GT(event.time, 0);
        }
    }

    // No joystick on this machine: polling joysticks queues nothing.
    glfw_poll_joystick_events(window);
    EXPECT_EQ(window->event.size, 0);

    glfw_close_window(window);
    glfw_terminate();
}

TEST_F(glfw_window_events, size_and_position_follow_the_window_system)
{
    glfw_initialize(0, nullptr);
    std::string id;
    glfw_window* window = open_window(300, 200, "geometry test", WINDOW_RESIZABLE, &id);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->width, 300);
    EXPECT_EQ(window->height, 200);
    EXPECT_EQ(window->refresh, 1);

    xdotool(*display_, {"windowmove", id, "120", "90", "windowsize", id, "400", "250"});
    // The window system may report the move and the resize separately, so the wait ends only when
    // all four values match at once; on a timeout the last ones seen are printed.
    EXPECT_TRUE(poll_until(window,
                           [](const glfw_window& w) {
                               return w.window_x == 120 && w.window_y == 90 && w.width == 400 && w.height == 250;
                           }))
        << window->window_x << "," << window->window_y << " " << window->width << "x" << window->height;

    glfw_close_window(window);
    glfw_terminate();
}

TEST_F(glfw_window_layer, full_screen_and_back)
{
    glfw_initialize(0, "vireon");
    std::string id;
    glfw_window* window = open_window(300, 200, "full screen test", WINDOW_REMEMBER_SIZE, &id);
    ASSERT_NE(window, nullptr);
    xdotool(*display_, {"windowmove", id, "40", "30"});
    // Waits until the record holds (40, 30), the position `saved` is expected to keep during full
    // screen. Being away from the corner, it also tells a restored position from the default one
    // of a new window.
    ASSERT_TRUE(poll_until(window, [](const glfw_window& w) { return w.window_x == 40 && w.window_y == 30; }));

    glfw_fullscreen(window, 1);
    EXPECT_EQ(window->fullscreen, 1);
    EXPECT_TRUE(poll_until(window, [](const glfw_window& w) { return w.width == 1280 && w.height == 800; }))
        << window->width << "x" << window->height;
    EXPECT_EQ(window->saved.width, 300);
    EXPECT_EQ(window->saved.height, 200);
    EXPECT_EQ(window->saved.window_x, 40);
    EXPECT_EQ(window->saved.window_y, 30);

    glfw_fullscreen(window, 0);
    EXPECT_EQ(window->fullscreen, 0);
    EXPECT_TRUE(poll_until(
        window,
        [](const glfw_window& w) { return w.width == 300 && w.height == 200 && w.window_x == 40 && w.window_y == 30; }))
        << window->window_x << "," << window->window_y << " " << window->width << "x" << window->height;

    // Closed while full screen, the window is remembered with its windowed geometry.
    glfw_fullscreen(window, 1);
    glfw_close_window(window);
    glfw_terminate();
    glfw_initialize(0, "vireon");
    // The application name and title repeat those of the first session, so its geometry is found
    // again. Asking for 500 x 500 shows that the remembered 300 x 200 overrides the caller's size.
    window = glfw_open_window(500, 500, "full screen test", WINDOW_REMEMBER_SIZE);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->width, 300);
    EXPECT_EQ(window->height, 200);
    EXPECT_EQ(window->window_x, 40);
    EXPECT_EQ(window->window_y, 30);
    glfw_close_window(window);
    glfw_terminate();
}

TEST_F(glfw_window_layer, threaded_mode_runs_windows_on_a_thread_of_its_own)
{
    glfw_initialize(1, "vireon");
    std::string id;
    glfw_window* window = open_window(300, 200, "threaded test", WINDOW_REMEMBER_POSITION, &id);
    ASSERT_NE(window, nullptr);

    // The window thread polls; this thread only reads the queue under the window's mutex.
    x_move_pointer(*display_, id, 30, 40);
    std::vector<event_data> events;
    EXPECT_TRUE(wait_until(
        [&] {
            // The lock lasts until the lambda returns and is dropped between tries, so the window
            // thread gets its turn to add events. They are gathered in the outer vector because a
            // match may need several rounds.
            easy_mutex_scope(&window->mutex);
            for (const event_data& event : take_events(window)) events.push_back(event);
            return !events.empty() && events.back().type == EVENT_MOUSE_POSITION && events.back().x == 30.5f;
        },
        20));
    EXPECT_EQ(events.front().type, EVENT_CURSOR_ENTER);

    // Shutting down asks the owner to close its window, and waits for that.
    std::thread terminator([] { glfw_terminate(); });
    EXPECT_TRUE(wait_until(
        [&] {
            easy_mutex_scope(&window->mutex);
            return window->close == 1;
        },
        20));
    glfw_close_window(window);
    terminator.join();
    // The window closed during the shutdown was still remembered.
    EXPECT_EQ(read_file(application_folder() + "/glfw_window_positions").size(), 20u);
}

TEST_F(glfw_window_layer, process_and_poll_carries_out_requests_from_other_threads)
{
    glfw_initialize(0, nullptr);
    std::atomic<glfw_window*> opened{nullptr};
    std::atomic<bool> done{false};
    std::thread opener([&] {
        opened = glfw_open_window(200, 100, "requested test", 0);
        // Hand the context back so the window can be closed from the window thread.
        glfwMakeContextCurrent(nullptr);
        // Set last: once the polling loop sees it, `opened` is filled in and the context is
        // released.
        done = true;
    });
    // The open call on the other thread is served by these polls, so the loop has to run until
    // that call finishes, and the join can only follow.
    EXPECT_TRUE(wait_until(
        [&] {
            glfw_process_and_poll();
            return done.load();
        },
        20));
    opener.join();
    glfw_window* window = opened;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(reinterpret_cast<const event_data*>(window->event.pointer)->type, EVENT_CURSOR_ENTER);
    EXPECT_FALSE(x_find_window(*display_, "^requested test$").empty());
    glfw_close_window(window);

    // Only the thread that started the layer may call it.
    EXPECT_EXIT(std::thread([] { glfw_process_and_poll(); }).join(), testing::ExitedWithCode(1),
                "^window/glfw_layer.cpp:[0-9]+ -- glfw_process_and_poll\\(\\) called from wrong thread\n");
    // The expected exit took place in the death test's child process; the layer in this process is
    // still up and has to be shut down.
    glfw_terminate();
}

TEST_F(glfw_window_layer, a_window_glfw_cannot_create_gives_no_record)
{
    glfw_initialize(0, nullptr);
    // Capturing starts before the call because the message is written during it, and ends before
    // the checks so that their own output is not swallowed.
    testing::internal::CaptureStderr();
    glfw_window* window = glfw_open_window(0, 0, "impossible", 0);
    std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(window, nullptr);
    // 65540 is 0x10004, GLFW_INVALID_VALUE.
    EXPECT_EQ(reported, "GLFW Error 65540: Invalid window size 0x0\n");
    glfw_terminate();
}

TEST_F(glfw_window_layer, more_than_64_windows_stop_the_program)
{
    glfw_initialize(0, nullptr);
    // Only the death-test child opens windows: 64 fit in the registry, the 65th does not.
    auto open_65 = [] {
        for (int i = 0; i < 65; i++) {
            // A failed open returns without exiting, which makes the death test fail rather than
            // pass for another reason.
            if (glfw_open_window(16, 16, "one of many", WINDOW_HIDDEN) == nullptr) return;
        }
    };
    EXPECT_EXIT(open_65(), testing::ExitedWithCode(1), "^window/glfw_layer.cpp:[0-9]+ -- Too many open windows!\n$");
    glfw_terminate();
}

} // namespace
