// The time scale over the main waterfall's left edge, and the outlined text it and the readouts
// draw over the waterfall.
//
// Once per frame every screen row gets the time its middle was received from the history's time
// line: the row's fraction of the history gives a history position (radio_history_position), the
// time line that position's monotonic and wall-clock times (history_time_at). Ticks then go where
// round ages fall between rows (ui/scale_ticks.h), so rows squeezed or stretched, gaps with no data
// and jumps in time all come out where the rows themselves are drawn.

#include <algorithm>
#include <cmath>

#include "radio/history_timeline.h"
#include "ui/scale_ticks.h"
#include "ui/user.h"
#include "window/font.h"
#include "window/gui.h"

namespace {

// Screen rows whose times are taken; rows above these (a waterfall taller than any display) get
// no ticks. Fixed arrays, so that no frame allocates.
constexpr int32_t MAXIMUM_ROWS = TIME_SCALE_MAX_ROWS;
constexpr float TICK_LENGTH = 6;       // a tick with an age label
constexpr float CLOCK_TICK_LENGTH = 12; // a tick that also carries the time of day
constexpr float LABEL_GAP = 4;          // between the longer tick's end and the label

double ages[MAXIMUM_ROWS];  // seconds before `now` each row's middle was received; NaN: no data
double clock_offsets[MAXIMUM_ROWS]; // each row's wall-clock time less its monotonic time
scale_ticks ticks;          // this frame's ticks

// A black bar one pixel wider than the line at every side, then the white line in its middle.
void outlined_tick(float x0, float y, float length)
{
    glColor3f(0, 0, 0);
    glBegin(GL_QUADS);
    glVertex2f(x0, y - 1);
    glVertex2f(x0 + length + 1, y - 1);
    glVertex2f(x0 + length + 1, y + 2);
    glVertex2f(x0, y + 2);
    glEnd();
    glColor3f(1, 1, 1);
    glBegin(GL_LINES);
    glVertex2f(x0, y + 0.5f);
    glVertex2f(x0 + length, y + 0.5f);
    glEnd();
}

} // namespace

void user_outlined_text(float x, float y, const char* text, const float rgb[3])
{
    glColor3f(0, 0, 0);
    for (int dx = -1; dx <= 1; dx++) {
        for (int dy = -1; dy <= 1; dy++) {
            if (dx != 0 || dy != 0) gui_text(nullptr, x + dx, y + dy, text);
        }
    }
    glColor3fv(rgb);
    gui_text(nullptr, x, y, text);
}

void draw_time_scale()
{
    const int32_t rows = std::min(waterfall_height, MAXIMUM_ROWS);
    if (rows < 2 || waterfall_width <= 0) return;
    for (int32_t r = 0; r < rows; r++) {
        double mono, wall;
        const double y = (r + 0.5) / waterfall_height;
        if (history_time_at(radio_history_position(y), &mono, &wall)) {
            ages[r] = now - mono;
            clock_offsets[r] = wall - mono;
        } else {
            ages[r] = NAN;
        }
    }
    user_time_scale_ticks(ages, clock_offsets, rows, now, &ticks);

    const float x0 = static_cast<float>(waterfall_x);
    glEnable(GL_SCISSOR_TEST);
    glScissor(waterfall_x, 0, waterfall_width, waterfall_height);
    for (int32_t i = 0; i < ticks.count; i++) {
        const scale_tick& tick = ticks.tick[i];
        const float y = std::floor(tick.position);
        outlined_tick(x0, y, tick.major == 2 ? CLOCK_TICK_LENGTH : TICK_LENGTH);
        // The label centred on its tick, left out where it would be cut at the waterfall's edges.
        const float text_y = y - FONT_CELL_HEIGHT / 2 + 1;
        if (text_y < 1 || text_y + FONT_CELL_HEIGHT + 1 > waterfall_height) continue;
        user_outlined_text(x0 + CLOCK_TICK_LENGTH + LABEL_GAP, text_y, tick.label, USER_WHITE);
    }
    glDisable(GL_SCISSOR_TEST);
}
