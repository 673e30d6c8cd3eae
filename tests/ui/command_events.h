// Input events as the window layer queues them, for tests that drive the commands directly.
#pragma once

#include <cstdint>

#include "window/glfw.h"

// At the smallest window (768 x 464) a pointer position over the control panel, where keys and
// characters act without the pointer-over-waterfall commands.
constexpr float PANEL_X = 100, PANEL_Y = 300;

inline event_data key_event(int32_t key, int32_t action = GLFW_PRESS, int32_t mods = 0, float x = PANEL_X,
                            float y = PANEL_Y)
{
    event_data event = {};
    event.type = EVENT_KEY;
    event.key = key;
    event.action = action;
    event.mods = mods;
    event.x = x;
    event.y = y;
    return event;
}

inline event_data character_event(uint32_t character)
{
    event_data event = {};
    event.type = EVENT_CHARACTER;
    event.character = character;
    event.x = PANEL_X;
    event.y = PANEL_Y;
    return event;
}
