// The playback marker: a small white triangle over the main waterfall whose tip sits at the
// frequency being demodulated (across) and at the moment of the history being played (up, the top
// being "now"), so the user sees what is heard, with the listening readout beside it.

#include <cstring>

#include "ui/main_window.h"
#include "ui/time_zoom.h"
#include "ui/user.h"
#include "window/font.h"

namespace {

constexpr float HALF_BASE = 6; // the triangle is 12 pixels wide at its base
constexpr float LENGTH = 24;   // and 24 pixels from base to tip
constexpr float TEXT_GAP = 8;  // between the triangle's side and the listening readout

// The triangle with its tip at (x, y) and its base `direction` times LENGTH below it.
void marker_corners(float x, float y, float direction)
{
    glVertex2f(x, y);
    glVertex2f(x - HALF_BASE, y - direction * LENGTH);
    glVertex2f(x + HALF_BASE, y - direction * LENGTH);
}

} // namespace

void draw_playback_marker()
{
    const double px = frequency_to_x(input.demodulator_frequency) * waterfall_width;
    if (!(px >= 0 && px < waterfall_width)) return;
    const float x = static_cast<float>(waterfall_x + px);
    // Zoomed in time, the moment played may lie outside the stretch shown: no marker then.
    const double fraction = user_time_playback_fraction();
    if (!(fraction >= 0 && fraction <= 1)) return;
    const float y = static_cast<float>(fraction * waterfall_height);
    // The triangle points up from below its tip; near the waterfall's bottom (the oldest moments,
    // where End goes) it points down from above instead, so it never leaves the waterfall.
    const float direction = y >= LENGTH ? 1.0f : -1.0f;
    smooth(1);
    glColor3f(1, 1, 1);
    glBegin(GL_TRIANGLES);
    marker_corners(x, y, direction);
    glEnd();
    glColor4f(0, 0, 0, 1);
    glBegin(GL_LINE_LOOP);
    marker_corners(x, y, direction);
    glEnd();
    smooth(0);

    // The readout level with the triangle's middle, on its right, or on its left where the
    // waterfall's right edge would cut it.
    char text[32];
    float rgb[3];
    user_listening_text(text, sizeof text, rgb);
    const float width = FONT_CELL_WIDTH * static_cast<float>(std::strlen(text));
    float text_x = x + HALF_BASE + TEXT_GAP;
    if (text_x + width > static_cast<float>(waterfall_x + waterfall_width)) text_x = x - HALF_BASE - TEXT_GAP - width;
    const float text_y = y - direction * LENGTH / 2 - FONT_CELL_HEIGHT / 2.0f;
    user_outlined_text(text_x, text_y, text, rgb);
}
