// The listening readout: where in time the demodulator listens, shown beside the playback marker
// and in the control panel.

#include "app/option.h"
#include "radio/history_timeline.h"
#include "ui/scale_ticks.h"
#include "ui/user.h"

namespace {

constexpr float LIVE_RGB[3] = {0.35f, 1.0f, 0.35f};
constexpr float PAST_RGB[3] = {1.0f, 0.85f, 0.25f};
constexpr float PAUSED_RGB[3] = {1.0f, 0.4f, 0.4f};
constexpr float NO_DATA_RGB[3] = {0.7f, 0.7f, 0.7f};

} // namespace

void user_listening_text(char* text, size_t size, float rgb[3])
{
    const int64_t playback = radio_playback_position();
    double mono = 0, wall;
    const bool has_time = history_time_at(playback, &mono, &wall);
    // Two bytes a sample.
    const double bytes_per_second = 2.0 * option_sample_rate;
    const listening_state state =
        user_listening_readout(text, size, input.pause_flag != 0, radio_history_position(1.0) - playback,
                               bytes_per_second, has_time, now - mono);
    const float* color = state == LISTENING_LIVE     ? LIVE_RGB
                         : state == LISTENING_PAST   ? PAST_RGB
                         : state == LISTENING_PAUSED ? PAUSED_RGB
                                                     : NO_DATA_RGB;
    for (int c = 0; c < 3; c++) rgb[c] = color[c];
}
