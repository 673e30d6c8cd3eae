// The time scale over the main waterfall's left edge, and the outlined text it and the readouts
// draw over the waterfall.
//
// Once per frame every screen row gets the time its middle was received from the history's time
// line: the row's fraction of the history gives a history position (radio_history_position), the
// time line that position's monotonic and wall-clock times (history_time_at); rows between two
// looked-up ones that keep pace are interpolated (user_time_scale_compute). Ticks then go where
// round ages fall between rows (ui/scale_ticks.h), so rows squeezed or stretched, gaps with no data
// and jumps in time all come out where the rows themselves are drawn.

#include <algorithm>
#include <cmath>

#include "app/option.h"
#include "radio/history_timeline.h"
#include "ui/scale_ticks.h"
#include "ui/time_zoom.h"
#include "ui/user.h"
#include "window/font.h"
#include "window/gui.h"

namespace {

// Screen rows whose times are taken; rows above these (a waterfall taller than any display) get
// no ticks. Fixed arrays, so that no frame allocates.
constexpr int32_t MAXIMUM_ROWS = TIME_SCALE_MAX_ROWS;
constexpr int32_t ANCHOR_SPACING = 8;   // rows between two looked-up rows
constexpr float TICK_LENGTH = 6;        // a tick with an age label
constexpr float CLOCK_TICK_LENGTH = 12; // a tick that also carries the time of day
constexpr float LABEL_GAP = 4;          // between the longer tick's end and the label

double ages[MAXIMUM_ROWS];          // seconds before `now` each row's middle was received; NaN: no data
double clock_offsets[MAXIMUM_ROWS]; // each row's wall-clock time less its monotonic time
scale_ticks ticks;                  // this frame's ticks

// A black bar one pixel wider than the line above, below and at its end, then the white line in
// its middle row. Both are quads: they cover exactly the pixels whose centres they contain.
void bar(float x1, float y1, float x2, float y2)
{
    glBegin(GL_QUADS);
    glVertex2f(x1, y1);
    glVertex2f(x2, y1);
    glVertex2f(x2, y2);
    glVertex2f(x1, y2);
    glEnd();
}

void outlined_tick(float x0, float y, float length)
{
    glColor3f(0, 0, 0);
    bar(x0, y - 1, x0 + length + 1, y + 2);
    glColor3f(1, 1, 1);
    bar(x0, y, x0 + length, y + 1);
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

void user_time_scale_compute(int32_t height, scale_ticks* result)
{
    result->count = 0;
    const int32_t rows = std::min(height, MAXIMUM_ROWS);
    if (rows < 2) return;
    // The positions of fractions of the view, as radio_history_position gives them for the whole
    // history, from its two ends: one lock for the whole column instead of one a row.
    const struct time_view view = user_time_view();
    const int64_t newest = static_cast<int64_t>(std::floor(view.newest)) & ~int64_t{1};
    const double size = view.newest - view.oldest;
    auto look_up = [&](int32_t r) {
        double mono, wall;
        const double back = (1 - (r + 0.5) / height) * size;
        if (history_time_at(newest - (static_cast<int64_t>(back) & ~int64_t{1}), &mono, &wall)) {
            ages[r] = now - mono;
            clock_offsets[r] = wall - mono;
        } else {
            ages[r] = NAN;
        }
    };
    // Every ANCHOR_SPACING-th row is looked up; the rows between two anchors are interpolated
    // when the anchors lie as far apart in time as their bytes take to arrive (within a quarter),
    // and looked up one by one where they do not: a gap in reception, rows without data, a replay
    // at another pace. Each lookup takes the time line's lock, and a tall waterfall has a
    // thousand rows.
    const double row_seconds = size / height / (2.0 * option_sample_rate);
    for (int32_t a = 0; a < rows - 1; a += ANCHOR_SPACING) {
        const int32_t b = std::min(a + ANCHOR_SPACING, rows - 1);
        if (a == 0) look_up(a);
        look_up(b);
        const double expected = (b - a) * row_seconds, span = ages[a] - ages[b];
        if (std::isfinite(span) && std::fabs(span - expected) <= 0.25 * expected) {
            for (int32_t r = a + 1; r < b; r++) {
                const double share = static_cast<double>(r - a) / (b - a);
                ages[r] = ages[a] - share * span;
                clock_offsets[r] = clock_offsets[a] + share * (clock_offsets[b] - clock_offsets[a]);
            }
        } else {
            for (int32_t r = a + 1; r < b; r++) look_up(r);
        }
    }
    user_time_scale_ticks(ages, clock_offsets, rows, now, result);
}

void draw_time_scale()
{
    if (waterfall_width <= 0) return;
    user_time_scale_compute(waterfall_height, &ticks);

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
