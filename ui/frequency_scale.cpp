// The frequency scale: a strip of USER_SCALE_HEIGHT rows between the label strip and the main
// waterfall, with ticks at round frequencies of the view and the band the demodulator passes.
//
// The ticks follow the view mapping (x_to_frequency, frequency_to_x), so they move with every zoom
// and pan. A labelled tick crosses the whole strip with its MHz text just right of it; minor ticks
// rise a quarter of the strip from the waterfall's top edge.

#include <algorithm>
#include <cmath>

#include "ui/scale_ticks.h"
#include "ui/user.h"
#include "window/gui.h"

namespace {

constexpr float MINOR_LENGTH = 4;
constexpr float LABEL_OFFSET = 3;                       // the text starts this far right of its tick
constexpr float PASSBAND_RGB[3] = {0.16f, 0.3f, 0.55f}; // the shaded passband, under ticks and labels

scale_ticks ticks; // this frame's ticks; kept here so that no frame allocates them

// The passband as a filled band across the strip, cut at the strip's edges.
void draw_passband(float x0, float y0)
{
    double low, high;
    if (!input.demodulator_enable ||
        !user_passband(input.demodulator_mode, input.filter_index, input.demodulator_frequency, &low, &high))
        return;
    const double width = waterfall_width;
    const double left = std::max(0.0, frequency_to_x(low) * width),
                 right = std::min(width, frequency_to_x(high) * width);
    if (!(right > left)) return;
    glColor3fv(PASSBAND_RGB);
    glBegin(GL_QUADS);
    glVertex2d(x0 + left, y0);
    glVertex2d(x0 + right, y0);
    glVertex2d(x0 + right, y0 + USER_SCALE_HEIGHT);
    glVertex2d(x0 + left, y0 + USER_SCALE_HEIGHT);
    glEnd();
}

} // namespace

void draw_frequency_scale()
{
    if (waterfall_width <= 0) return;
    const float x0 = static_cast<float>(waterfall_x), y0 = static_cast<float>(waterfall_height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(waterfall_x, waterfall_height, waterfall_width, USER_SCALE_HEIGHT);
    draw_passband(x0, y0);
    user_frequency_scale_ticks(x_to_frequency(0), x_to_frequency(1), waterfall_width, &ticks);
    // Each tick fills the pixel column its frequency falls in: a quad covers exactly the pixels
    // whose centres it contains, where a line's end pixels depend on the rasteriser.
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    for (int32_t i = 0; i < ticks.count; i++) {
        const float x = x0 + std::floor(ticks.tick[i].position);
        const float y1 = y0 + (ticks.tick[i].major ? USER_SCALE_HEIGHT : MINOR_LENGTH);
        glVertex2f(x, y0);
        glVertex2f(x + 1, y0);
        glVertex2f(x + 1, y1);
        glVertex2f(x, y1);
    }
    glEnd();
    for (int32_t i = 0; i < ticks.count; i++) {
        if (ticks.tick[i].major)
            gui_text(nullptr, x0 + std::floor(ticks.tick[i].position) + LABEL_OFFSET, y0, ticks.tick[i].label);
    }
    glDisable(GL_SCISSOR_TEST);
}
