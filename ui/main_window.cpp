// The main window's content: what one event does, and what one frame draws.
//
// So far the window shows the main waterfall in its rectangle right of the control panel and
// below the meter strip, and Escape closes it. The control panel, the small waterfalls, the
// meters, the label strip, the message box and the other commands take their places here.
#include "ui/user.h"
#include "ui/waterfall_texture.h"

void process_events_and_render(const event_data* event)
{
    const int32_t waterfall_x = window->width - waterfall_width;
    if (event) {
        if (event->type == EVENT_KEY && event->key == GLFW_KEY_ESCAPE && event->action == GLFW_PRESS) window->close = 1;
        return;
    }
    draw_main_waterfall(waterfall_x, 0, waterfall_width, waterfall_height);
}
