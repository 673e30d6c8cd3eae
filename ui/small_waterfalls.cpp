// The signal and audio waterfalls below the control panel, with their kHz scales.
//
// The signal waterfall (48 kHz around the tuned frequency) stands upright with its scale above it;
// the audio waterfall lies on its side at the window's bottom, audio frequency upward, its scale
// on its right. When the window is too low for both, the signal waterfall wins and slides under
// the window's bottom edge, keeping its scale in view.

#include <cmath>

#include "app/option.h"
#include "ui/main_window.h"
#include "ui/user.h"
#include "ui/waterfall_texture.h"
#include "window/gui.h"

namespace {

constexpr int32_t SMALL_SIZE = 256;   // both small waterfalls are 256 x 256 pixels
constexpr int32_t SIGNAL_SCALE = 28;  // height of the signal waterfall's scale
constexpr int32_t MINIMUM_SPACE = 64; // below this nothing is drawn

// The signal waterfall's bottom edge when it must share too little room: low enough that its
// scale ends at the panel.
int32_t signal_sliding_y(int32_t space)
{
    return space - SMALL_SIZE - SIGNAL_SCALE;
}

// Line widths only where line drawing is not kept plain.
void line_width(float width)
{
    if (!option_lamegpu) glLineWidth(width);
}

// Tick marks in two widths: long ones (every fifth) 1.5 pixels wide, short ones 0.5. tick(k, major)
// gives the tick's two end points.
template <typename F>
void draw_ticks(int first, int last, F tick)
{
    for (int major = 1; major >= 0; major--) {
        line_width(major ? 1.5f : 0.5f);
        glBegin(GL_LINES);
        for (int k = first; k <= last; k++) {
            if ((k % 5 == 0) == (major == 1)) tick(k, major == 1);
        }
        glEnd();
    }
    line_width(1);
}

// -24 to +24 kHz across the waterfall, every kHz, labelled every 10 kHz.
void draw_signal_scale(int32_t signal_y)
{
    const float base = static_cast<float>(signal_y + SMALL_SIZE);
    auto column = [](int k) { return 128 + k * SMALL_SIZE / 48.0f; };
    glColor3f(1, 1, 1);
    smooth(1);
    draw_ticks(-24, 24, [&](int k, bool major) {
        glVertex2f(column(k), base);
        glVertex2f(column(k), base + (major ? 8 : 4));
    });
    for (int k = -20; k <= 20; k += 10) gui_printf(nullptr, column(k) - (k == 0 ? 12 : 16), base + 12, "%+d", k);
    smooth(0);
}

// 0 to 24 kHz up the waterfall's right side, every kHz, labelled every 5 kHz.
void draw_audio_scale()
{
    auto row = [](int k) { return k * SMALL_SIZE / 24.0f; };
    glColor3f(1, 1, 1);
    smooth(1);
    draw_ticks(0, 24, [&](int k, bool major) {
        glVertex2f(192, row(k));
        glVertex2f(major ? 200 : 196, row(k));
    });
    for (int k = 0; k <= 20; k += 5) gui_printf(nullptr, 204, std::fmax(0.0f, std::round(row(k) - 8)), "%d kHz", k);
    smooth(0);
}

} // namespace

small_waterfall_layout user_small_waterfall_layout(int32_t space, int32_t signal, int32_t audio)
{
    small_waterfall_layout layout = {};
    if (space < MINIMUM_SPACE) return layout;
    if (signal) {
        layout.signal = 1;
        // Both fit from the height of the signal waterfall, its scale and 64 rows of audio on; from
        // 540 on the signal waterfall stands right on top of the audio waterfall.
        if (audio && space >= SMALL_SIZE + SIGNAL_SCALE + MINIMUM_SPACE) {
            layout.audio = 1;
            layout.signal_y = space >= 2 * SMALL_SIZE + SIGNAL_SCALE ? SMALL_SIZE : signal_sliding_y(space);
        } else {
            layout.signal_y = space >= SMALL_SIZE + SIGNAL_SCALE ? 0 : signal_sliding_y(space);
        }
    } else if (audio) {
        layout.audio = 1;
        layout.audio_clip = space < SMALL_SIZE;
    }
    return layout;
}

void draw_small_waterfalls()
{
    const bool broadcast = input.demodulator_mode == MODE_FM200;
    const int32_t space = window->height - USER_PANEL_HEIGHT - (broadcast ? USER_BROADCAST_HEIGHT : 0);
    const small_waterfall_layout layout =
        user_small_waterfall_layout(space, option_signal_fft && !broadcast, option_audio_fft);
    if (layout.audio) {
        if (layout.audio_clip) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(0, 0, USER_PANEL_WIDTH, space);
        }
        draw_audio_waterfall(0);
        draw_audio_scale();
        if (layout.audio_clip) glDisable(GL_SCISSOR_TEST);
    }
    if (layout.signal) {
        draw_signal_waterfall(layout.signal_y);
        draw_signal_scale(layout.signal_y);
    }
}
