// The main window's content: what one input event does, and what one frame draws.
//
// process_events_and_render runs the same sequence of screen elements for every queued event and
// once more per frame without one. With an event the elements only hit-test it (widgets) or act
// on it (commands); without one they draw, so the expensive drawing happens once per frame. Every
// widget gets its index from one counter in drawing order, so an event is tested against exactly
// the widgets drawn.
//
// Layout in window pixels (origin bottom-left, W x H the window):
//   control panel     x 0 .. 256, the top 298 rows          (ui/control_panel.cpp)
//   small waterfalls  x 0 .. 256, below the panel            (ui/small_waterfalls.cpp)
//   meter strip       x 256 .. W, the top 80 rows           (ui/meters.cpp)
//   label strip       x 256 .. W, above the frequency scale  (ui/frequency_labels.cpp)
//   frequency scale   x 256 .. W, the 16 rows above the main waterfall (ui/frequency_scale.cpp)
//   main waterfall    x 256 .. W, y 0 .. waterfall_height, the time scale over its left edge
//                     (ui/time_scale.cpp), the playback marker with the listening readout
//                     (ui/playback_marker.cpp) and the pointer readout (ui/pointer_readout.cpp)
//   recording badge   x 0 .. 256, along the bottom, one line a running recording (ui/recording_badge.cpp)
//   message box       centred over everything                (ui/message_box.cpp)

#include "ui/main_window.h"
#include "app/option.h"
#include "ui/calibration.h"
#include "ui/commands.h"
#include "ui/frequency_labels.h"
#include "ui/meters.h"
#include "ui/user.h"
#include "ui/waterfall_texture.h"

int32_t show_help = 1;
int32_t waterfall_x;
double zoom_base = 1;

void smooth(int32_t state)
{
    if (state && !option_lamegpu) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
        glEnable(GL_LINE_SMOOTH);
    } else {
        glDisable(GL_BLEND);
        glDisable(GL_LINE_SMOOTH);
    }
}

void process_events_and_render(const event_data* event)
{
    user_calibration_check();
    waterfall_x = window->width - waterfall_width;
    zoom_base = static_cast<double>(option_sample_rate) / option_waterfall_bandwidth;
    if (zoom_factor < zoom_base) zoom_factor = zoom_base;

    if (event) {
        user_command(event);
    } else {
        draw_main_waterfall(waterfall_x, 0, waterfall_width, waterfall_height);
        draw_time_scale();
        draw_frequency_scale();
    }

    int32_t index = 0;
    user_control_panel(event, &index);
    user_calibration_step();
    if (!event) {
        draw_small_waterfalls();
        if (input.demodulator_enable) draw_playback_marker();
        draw_pointer_readout();
        draw_recording_badge();
    }
    draw_panel_meters(event, &index);
    draw_frequency_labels(event, &index);
    if (!event) draw_message_box();
}
