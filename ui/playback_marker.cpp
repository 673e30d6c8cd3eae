// The playback marker: a small white triangle over the main waterfall whose tip sits at the
// frequency being demodulated (across) and at the moment of the history being played (up, the top
// being "now"), so the user sees what is heard.

#include "ui/main_window.h"
#include "ui/user.h"

namespace {

constexpr float HALF_BASE = 6; // the triangle is 12 pixels wide at its base
constexpr float LENGTH = 24;   // and 24 pixels from base to tip

void marker_corners(float x, float y)
{
    glVertex2f(x, y);
    glVertex2f(x - HALF_BASE, y - LENGTH);
    glVertex2f(x + HALF_BASE, y - LENGTH);
}

} // namespace

void draw_playback_marker()
{
    const double px = frequency_to_x(input.demodulator_frequency) * waterfall_width;
    if (!(px >= 0 && px < waterfall_width)) return;
    const float x = static_cast<float>(waterfall_x + px);
    const float y = static_cast<float>(radio_get_time_offset() * waterfall_height);
    smooth(1);
    glColor3f(1, 1, 1);
    glBegin(GL_TRIANGLES);
    marker_corners(x, y);
    glEnd();
    glColor4f(0, 0, 0, 1);
    glBegin(GL_LINE_LOOP);
    marker_corners(x, y);
    glEnd();
    smooth(0);
}
