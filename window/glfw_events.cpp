// Events from the platform: GLFW's callbacks, each of which updates the window record and, for
// input, appends an event_data record to the window's queue under the window's mutex.
#include <cmath>
#include <cstdio>

#include "window/glfw_internal.h"

namespace {

// Pixel centre added to pointer reports: whole-pixel reports until GLFW shows a fractional one.
float pointer_offset = 0.5f;

// Works without a null check because create_window sets the user pointer before it installs these
// callbacks.
glfw_window* record_of(GLFWwindow* window)
{
    return static_cast<glfw_window*>(glfwGetWindowUserPointer(window));
}

// Queues an event of the given kind and operands carrying the current modifier bits.
void queue_input(glfw_window* record, int32_t type, int32_t first, int32_t second)
{
    // Zero-initialised, so dx and dy stay 0 for events that are not scrolls.
    event_data event{};
    event.type = type;
    event.key = first;
    event.action = second;
    // The two sides are merged only here: with both shift keys held, releasing the left one clears
    // bit 1 in l_mods, but r_mods still holds it and the event still reports 1.
    event.mods = record->l_mods | record->r_mods;
    glfw_queue_event(record, event);
}

// Modifier bit of a modifier key, and whether it is one of the right-hand keys.
int32_t modifier_bit(int key, bool* right_hand)
{
    *right_hand = key >= GLFW_KEY_RIGHT_SHIFT;
    // GLFW numbers the four left-hand modifiers just below the right-hand ones, which is why one
    // comparison with right shift tells the sides apart. Keys further up, such as Menu, also count
    // as right-hand, but they get bit 0 and change no mask.
    switch (key) {
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT: return 1;
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL: return 2;
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT: return 4;
    default: return 0;
    }
}

void on_close(GLFWwindow* window)
{
    glfw_window* record = record_of(window);
    easy_mutex_scope(&record->mutex);
    // Only a flag: the window and its record live on until the owner calls glfw_close_window. The
    // window thread sets the same flag at shutdown.
    record->close = 1;
}

void on_size(GLFWwindow* window, int width, int height)
{
    glfw_window* record = record_of(window);
    easy_mutex_scope(&record->mutex);
    // Pointer reports are flipped against this height, and glfw_fullscreen saves this size to
    // restore later.
    record->width = width;
    record->height = height;
}

void on_iconify(GLFWwindow* window, int iconified)
{
    glfw_window* record = record_of(window);
    easy_mutex_scope(&record->mutex);
    record->visible = iconified ? 0 : 1;
}

void on_focus(GLFWwindow* window, int focused)
{
    glfw_window* record = record_of(window);
    easy_mutex_scope(&record->mutex);
    record->focus = focused ? 1 : 0;
    // Losing focus leaves the time alone, so it keeps telling when focus was last gained.
    if (focused) record->focus_time = easy_time();
}

void on_position(GLFWwindow* window, int x, int y)
{
    glfw_window* record = record_of(window);
    easy_mutex_scope(&record->mutex);
    record->window_x = x;
    record->window_y = y;
}

void on_refresh(GLFWwindow* window)
{
    glfw_window* record = record_of(window);
    easy_mutex_scope(&record->mutex);
    record->refresh = 1;
}

// GLFW's own modifier argument is not used: the layer tracks left- and right-hand keys apart.
void on_key(GLFWwindow* window, int key, int, int action, int)
{
    glfw_window* record = record_of(window);
    easy_mutex_scope(&record->mutex);
    bool right_hand = false;
    int32_t bit = modifier_bit(key, &right_hand);
    int32_t* mods = right_hand ? &record->r_mods : &record->l_mods;
    // The mask changes before the event is queued, so a shift press already carries bit 1 and its
    // release no longer does. A repeat matches neither test: it is queued with the mask unchanged.
    if (action == GLFW_PRESS) *mods |= bit;
    if (action == GLFW_RELEASE) *mods &= ~bit;
    queue_input(record, EVENT_KEY, key, action);
}

void on_character(GLFWwindow* window, unsigned int code_point)
{
    glfw_window* record = record_of(window);
    easy_mutex_scope(&record->mutex);
    // The code point travels in the event's key field; action is unused and stays 0.
    queue_input(record, EVENT_CHARACTER, int32_t(code_point), 0);
}

void on_mouse_button(GLFWwindow* window, int button, int action, int)
{
    glfw_window* record = record_of(window);
    easy_mutex_scope(&record->mutex);
    queue_input(record, EVENT_MOUSE_BUTTON, button, action);
}

void on_scroll(GLFWwindow* window, double dx, double dy)
{
    glfw_window* record = record_of(window);
    easy_mutex_scope(&record->mutex);
    // Built by hand because queue_input has no way to pass the fractional scroll distances.
    event_data event{};
    event.type = EVENT_MOUSE_SCROLL;
    event.dx = float(dx);
    event.dy = float(dy);
    event.mods = record->l_mods | record->r_mods;
    glfw_queue_event(record, event);
}

void on_cursor_position(GLFWwindow* window, double x, double y)
{
    glfw_window* record = record_of(window);
    easy_mutex_scope(&record->mutex);
    // Must come before queueing, since glfw_queue_event copies the position from the record into
    // the event. That is also why both operands below are 0.
    glfw_pointer_position(x, y, record->height, &record->mouse_x, &record->mouse_y);
    queue_input(record, EVENT_MOUSE_POSITION, 0, 0);
}

void on_cursor_enter(GLFWwindow* window, int entered)
{
    glfw_window* record = record_of(window);
    easy_mutex_scope(&record->mutex);
    queue_input(record, EVENT_CURSOR_ENTER, 0, entered);
    record->hover = entered ? 1 : 0;
}

} // namespace

void glfw_install_callbacks(GLFWwindow* window)
{
    // Changes before this point reach no callback, so create_window reads size, position, focus
    // and hover itself afterwards.
    glfwSetWindowCloseCallback(window, on_close);
    glfwSetWindowSizeCallback(window, on_size);
    glfwSetWindowIconifyCallback(window, on_iconify);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetWindowPosCallback(window, on_position);
    glfwSetWindowRefreshCallback(window, on_refresh);
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_character);
    glfwSetCursorPosCallback(window, on_cursor_position);
    glfwSetCursorEnterCallback(window, on_cursor_enter);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetScrollCallback(window, on_scroll);
}

void glfw_queue_event(glfw_window* window, event_data event)
{
    // Overwrites whatever position the caller left in its event; the parameter is a copy, so the
    // caller's own event is untouched.
    event.x = window->mouse_x;
    event.y = window->mouse_y;
    event.time = easy_time();
    easy_buffer_append(&window->event, &event, int32_t(sizeof event));
}

void glfw_pointer_position(double x, double y, int32_t window_height, float* mouse_x, float* mouse_y)
{
    // Switching the offset to 0.25 makes this test fail from then on, so the message appears once
    // per run and the change holds for every window. The report that triggers it already uses the
    // new offset: x = 10.5 gives 10.75. GLFW measures y downwards from the top, while the result
    // runs upwards from the bottom: at height 600 and offset 0.5, y = 0 gives 599.5 and y = 599
    // gives 0.5.
    if (pointer_offset == 0.5f && (x != std::floor(x) || y != std::floor(y))) {
        fprintf(stderr, "GLFW now supports non-integer mouse coordaintes!\n");
        pointer_offset = 0.25f;
    }
    *mouse_x = float(x + pointer_offset);
    *mouse_y = float(window_height - (y + pointer_offset));
}
