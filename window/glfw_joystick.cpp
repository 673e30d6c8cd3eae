// Joysticks as keys: every change of a hat direction, of an axis reaching or leaving an end, or of
// a button becomes an EVENT_KEY with a key code above the keyboard's range.
#include <cmath>

#include "window/glfw_internal.h"

namespace {

constexpr int JOYSTICKS = 16;
constexpr int32_t KIND_HAT_UP = 1; // up, right, down, left: kinds 1 to 4, in GLFW's bit order
constexpr int32_t KIND_AXIS_LOW = 5;
constexpr int32_t KIND_AXIS_HIGH = 6;
constexpr int32_t KIND_BUTTON = 7;

// The state seen at the previous poll, per joystick; an absent joystick reads as all released.
glfw_joystick_state previous_state[JOYSTICKS];

void queue_change(glfw_window* window, bool was_on, bool is_on, int32_t key)
{
    if (was_on == is_on) return;
    event_data event{};
    event.type = EVENT_KEY;
    event.key = key;
    event.action = is_on ? 1 : 0;
    glfw_queue_event(window, event);
}

glfw_joystick_state read_joystick(int joystick)
{
    glfw_joystick_state state{};
    if (!glfwJoystickPresent(joystick)) return state;
    int count = 0;
    const unsigned char* hats = glfwGetJoystickHats(joystick, &count);
    for (int i = 0; i < count && i < GLFW_JOYSTICK_ELEMENTS; i++) state.hat[i] = hats[i];
    const float* axes = glfwGetJoystickAxes(joystick, &count);
    for (int i = 0; i < count && i < GLFW_JOYSTICK_ELEMENTS; i++) state.axis[i] = int8_t(std::round(axes[i]));
    const unsigned char* buttons = glfwGetJoystickButtons(joystick, &count);
    for (int i = 0; i < count && i < GLFW_JOYSTICK_ELEMENTS; i++) state.button[i] = buttons[i] == GLFW_PRESS;
    return state;
}

} // namespace

void glfw_joystick_translate(glfw_window* window, int32_t joystick, glfw_joystick_state* previous,
                             const glfw_joystick_state& current)
{
    easy_mutex_scope(&window->mutex);
    for (int32_t i = 0; i < GLFW_JOYSTICK_ELEMENTS; i++) {
        for (int32_t bit = 0; bit < 4; bit++) {
            queue_change(window, previous->hat[i] >> bit & 1, current.hat[i] >> bit & 1,
                         glfw_joystick_key(KIND_HAT_UP + bit, joystick, i));
        }
        queue_change(window, previous->axis[i] == -1, current.axis[i] == -1,
                     glfw_joystick_key(KIND_AXIS_LOW, joystick, i));
        queue_change(window, previous->axis[i] == 1, current.axis[i] == 1,
                     glfw_joystick_key(KIND_AXIS_HIGH, joystick, i));
        queue_change(window, previous->button[i] != 0, current.button[i] != 0,
                     glfw_joystick_key(KIND_BUTTON, joystick, i));
    }
    *previous = current;
}

void glfw_poll_joystick_events(glfw_window* window)
{
    for (int joystick = 0; joystick < JOYSTICKS; joystick++)
        glfw_joystick_translate(window, joystick, &previous_state[joystick], read_joystick(joystick));
}
