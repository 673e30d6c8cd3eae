// The widgets' event pass, driven with synthetic events; it draws nothing, so no display is needed.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/easy_test.h"
#include "window/gui.h"

namespace {

using gui_widget_events = easy_test;

// These are GLFW's button numbers; the helpers below likewise use its 1 for press and 0 for
// release.
constexpr int LEFT = 0, RIGHT = 1;

event_data button(int which, int action, float x, float y)
{
    event_data event{};
    event.type = EVENT_MOUSE_BUTTON;
    event.button = which;
    event.action = action;
    event.x = x;
    event.y = y;
    return event;
}
event_data press(float x, float y, int which = LEFT)
{
    return button(which, 1, x, y);
}
event_data release(float x, float y, int which = LEFT)
{
    return button(which, 0, x, y);
}
event_data move(float x, float y)
{
    // A move carries no button state, so whether a drag is going on has to come from the widget's
    // own record of the press.
    event_data event{};
    event.type = EVENT_MOUSE_POSITION;
    event.x = x;
    event.y = y;
    return event;
}
event_data leave()
{
    // Leaving is a cursor enter event with action 0, not a move to a place outside.
    event_data event{};
    event.type = EVENT_CURSOR_ENTER;
    event.action = 0;
    return event;
}

// Feeds events to a widget call and returns what each call returned.
std::vector<int> feed(const std::vector<event_data>& events, const std::function<int(const event_data*)>& widget_call)
{
    // The calls run in order against the same widget slot, so a release is judged by the press fed
    // before it, and result i belongs to event i.
    std::vector<int> returned;
    for (const event_data& event : events) returned.push_back(widget_call(&event));
    return returned;
}

TEST_F(gui_widget_events, clickable_area_completes_a_click_only_inside)
{
    // Area (10, 10)-(20, 20), half-open.
    struct click_case {
        const char* name;
        std::vector<event_data> events;
        std::vector<int> returned;
    };
    // Half-open means that 10 belongs to the area and 20 does not: (19.5, 19.5) is inside, (20,
    // 15) outside. In the last case the right release neither completes the click nor cancels it;
    // the left one after it still returns 1.
    const click_case cases[] = {
        {"press and release inside", {press(10, 10), release(19.5f, 19.5f)}, {0, 1}},
        {"press inside, release outside", {press(15, 15), release(20, 15)}, {0, 0}},
        {"press outside, release inside", {press(9.5f, 15), release(15, 15)}, {0, 0}},
        {"release without press", {release(15, 15)}, {0}},
        {"right button", {press(15, 15, RIGHT), release(15, 15, RIGHT)}, {0, 0}},
        {"right release after left press", {press(15, 15), release(15, 15, RIGHT), release(15, 15)}, {0, 0, 1}},
    };
    for (const click_case& c : cases) {
        // Widget state lives in a table that outlasts the call; without the reset, a press left by
        // one case could complete a click in the next.
        widget[7] = {};
        EXPECT_EQ(feed(c.events, [](const event_data* e) { return gui_clickable_area(e, 7, 10, 10, 20, 20); }),
                  c.returned)
            << c.name;
        EXPECT_EQ(widget[7].click, 0) << c.name;
    }
}

// The box adds 4 pixels on either side of two 8-pixel characters: 100 - 4 = 96 and 100 + 16 + 4 =
// 120.
TEST_F(gui_widget_events, radio_button_stores_its_value_on_a_completed_click)
{
    // "AM" at (100, 50): the box is (96, 50)-(120, 66).
    struct radio_case {
        const char* name;
        bool with_variable;
        int32_t before;
        std::vector<event_data> events;
        std::vector<int> returned;
        int32_t after;
    };
    // A click returns 1 when it changes the variable to the button's value, 3, and so 0 when the
    // variable is 3 already. Without a variable a completed click returns 1. Moving away between
    // press and release does not cancel the click.
    const radio_case cases[] = {
        {"click", true, 0, {press(97, 51), release(119.5f, 65.5f)}, {0, 1}, 3},
        {"on the box's left and bottom edges", true, 0, {press(96, 50), release(96, 50)}, {0, 1}, 3},
        {"press inside, release outside", true, 0, {press(100, 55), release(120, 55)}, {0, 0}, 0},
        {"press outside, release inside", true, 0, {press(100, 66), release(100, 55)}, {0, 0}, 0},
        {"already selected", true, 3, {press(100, 55), release(100, 55)}, {0, 0}, 3},
        {"right button", true, 0, {press(100, 55, RIGHT), release(100, 55, RIGHT)}, {0, 0}, 0},
        {"pointer moves do not click",
         true,
         0,
         {move(100, 55), press(100, 55), move(300, 300), release(100, 55)},
         {0, 0, 0, 1},
         3},
        {"push button without a variable", false, 0, {press(100, 55), release(100, 55)}, {0, 1}, 0},
    };
    for (const radio_case& c : cases) {
        widget[3] = {};
        int32_t variable = c.before;
        int32_t* pointer = c.with_variable ? &variable : nullptr;
        EXPECT_EQ(feed(c.events, [&](const event_data* e) { return gui_radio(e, 3, 100, 50, "AM", pointer, 3); }),
                  c.returned)
            << c.name;
        EXPECT_EQ(variable, c.after) << c.name;
    }
}

TEST_F(gui_widget_events, slider_takes_its_value_from_press_and_drag)
{
    // Horizontal: (10, 20), 102 x 12, so the value runs over the 100 inner pixels.
    struct slider_case {
        const char* name;
        // The longer side sets the direction: 102 x 12 runs along x, 12 x 102 along y.
        float x, y, width, height, min, max;
        float before;
        std::vector<event_data> events;
        std::vector<int> returned;
        float after;
    };
    // The value is min + (max - min) * (x - 0.5 - 10) / 100, limited to the range: x = 60 gives
    // 0.495, x = 111 gives 1.005 and so 1, and over -1 .. 1 x = 61 gives -1 + 2 * 0.505 = 0.01.
    // Vertical sliders use y - 0.5 - 20 instead. A call returns 1 only when the value changes.
    const slider_case cases[] = {
        {"press one pixel in", 10, 20, 102, 12, 0, 1, 0.5f, {press(11, 25)}, {1}, 0.005f}, // (11 - 0.5 - 10) / 100
        {"press one pixel before the end", 10, 20, 102, 12, 0, 1, 0.5f, {press(111, 25)}, {1}, 1},
        {"press at the value it holds", 10, 20, 102, 12, 0, 1, 0.005f, {press(11, 25)}, {0}, 0.005f},
        {"drag beyond the right end", 10, 20, 102, 12, 0, 1, 0.5f, {press(60, 25), move(900, 400)}, {1, 1}, 1},
        {"drag beyond the left end", 10, 20, 102, 12, 0, 1, 0.5f, {press(60, 25), move(-50, 25)}, {1, 1}, 0},
        {"released, moves change nothing",
         10,
         20,
         102,
         12,
         0,
         1,
         0.5f,
         {press(60, 25), release(60, 25), move(11, 25)},
         {1, 0, 0},
         0.495f},
        {"move without press", 10, 20, 102, 12, 0, 1, 0.5f, {move(11, 25)}, {0}, 0.5f},
        {"press outside", 10, 20, 102, 12, 0, 1, 0.5f, {press(112, 25), move(11, 25)}, {0, 0}, 0.5f},
        {"right button", 10, 20, 102, 12, 0, 1, 0.5f, {press(11, 25, RIGHT), move(30, 25)}, {0, 0}, 0.5f},
        {"vertical, one pixel up", 10, 20, 12, 102, 0, 1, 0.5f, {press(15, 21)}, {1}, 0.005f},
        {"vertical, drag beyond the top", 10, 20, 12, 102, 0, 1, 0.5f, {press(15, 70), move(15, 500)}, {1, 1}, 1},
        {"symmetric range, middle", 10, 20, 102, 12, -1, 1, -1, {press(61, 25)}, {1}, 0.01f},
    };
    for (const slider_case& c : cases) {
        widget[900] = {};
        float variable = c.before;
        EXPECT_EQ(feed(c.events,
                       [&](const event_data* e) {
                           return gui_slider(e, 900, c.x, c.y, c.width, c.height, c.min, c.max, &variable, 6);
                       }),
                  c.returned)
            << c.name;
        EXPECT_NEAR(variable, c.after, 1e-6) << c.name;
    }
}

TEST_F(gui_widget_events, hovering_follows_the_pointer_until_it_leaves_the_window)
{
    int32_t variable = 0;
    float level = 0;
    auto radio = [&](const event_data& e) { return gui_radio(&e, 11, 100, 50, "AM", &variable, 1); };
    auto slider = [&](const event_data& e) { return gui_slider(&e, 12, 10, 20, 102, 12, 0, 1, &level, 5); };
    radio(move(110, 60));
    slider(move(50, 25));
    EXPECT_EQ(widget[11].over, 1);
    EXPECT_EQ(widget[12].over, 1);
    // 121 is past the radio button's right edge at 120, and y = 32 is the slider's excluded upper
    // edge, 20 + 12.
    radio(move(121, 60));
    slider(move(50, 32));
    EXPECT_EQ(widget[11].over, 0);
    EXPECT_EQ(widget[12].over, 0);
    // Back inside, so that the leave events have a hover to clear.
    radio(move(110, 60));
    slider(move(50, 25));
    radio(leave());
    slider(leave());
    EXPECT_EQ(widget[11].over, 0);
    EXPECT_EQ(widget[12].over, 0);
}

TEST_F(gui_widget_events, widget_index_outside_the_table_stops_the_program)
{
    // Valid indexes run from 0 to MAX_WIDGETS - 1, and the first value beyond either end is tried.
    // Each call runs in a death test's child process, so its exit does not end this one.
    event_data event = move(0, 0);
    EXPECT_EXIT(gui_clickable_area(&event, -1, 0, 0, 1, 1), testing::ExitedWithCode(1),
                "^window/gui_widgets.cpp:[0-9]+ -- assert\\(index >= 0\\) failed\n");
    EXPECT_EXIT(gui_radio(&event, MAX_WIDGETS, 0, 0, "x", nullptr, 1), testing::ExitedWithCode(1),
                "^window/gui_widgets.cpp:[0-9]+ -- assert\\(index < MAX_WIDGETS\\) failed\n");
    // The null value pointer does not matter here: the index check has to stop the program first.
    EXPECT_EXIT(gui_slider(&event, MAX_WIDGETS, 0, 0, 10, 2, 0, 1, nullptr, 1), testing::ExitedWithCode(1),
                "assert\\(index < MAX_WIDGETS\\) failed");
}

} // namespace
