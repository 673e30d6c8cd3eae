// The pointer readout: while the pointer is over the main waterfall, the frequency (view mapping),
// age and time of day of the point under it, in outlined text beside the pointer.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "radio/history_timeline.h"
#include "ui/scale_ticks.h"
#include "ui/time_zoom.h"
#include "ui/user.h"
#include "window/font.h"

namespace {

constexpr float OFFSET = 16; // the text's corner this far right of and above the pointer
constexpr float MARGIN = 2;  // kept this far inside the waterfall's edges

} // namespace

void draw_pointer_readout()
{
    float px, py;
    int32_t hover;
    {
        easy_mutex_scope(&window->mutex);
        px = window->mouse_x;
        py = window->mouse_y;
        hover = window->hover;
    }
    const float left = static_cast<float>(waterfall_x), right = static_cast<float>(waterfall_x + waterfall_width);
    const float top = static_cast<float>(waterfall_height);
    if (!hover || px < left || px >= right || py < 0 || py >= top) return;

    char text[96], age[SCALE_LABEL_SIZE], clock_text[SCALE_LABEL_SIZE];
    const double frequency = x_to_frequency((px - left) / (right - left));
    double mono, wall;
    const int64_t position = static_cast<int64_t>(time_view_position(user_time_view(), py / top)) & ~int64_t{1};
    if (history_time_at(position, &mono, &wall)) {
        user_age_text(age, sizeof age, now - mono);
        user_clock_text(clock_text, sizeof clock_text, wall);
        snprintf(text, sizeof text, "%.4f MHz  %s  %s", frequency * 1e-6, age, clock_text);
    } else {
        snprintf(text, sizeof text, "%.4f MHz  no data", frequency * 1e-6);
    }

    // Right of and above the pointer; on its other side where that would leave the waterfall.
    const float width = FONT_CELL_WIDTH * static_cast<float>(std::strlen(text));
    float x = px + OFFSET, y = py + OFFSET / 2;
    if (x + width > right - MARGIN) x = px - OFFSET - width;
    if (y + FONT_CELL_HEIGHT > top - MARGIN) y = py - OFFSET - FONT_CELL_HEIGHT;
    x = std::max(x, left + MARGIN);
    y = std::max(y, MARGIN);
    user_outlined_text(x, y, text, USER_WHITE);
}
