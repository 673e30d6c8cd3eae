// The demodulator hears the history with the tuning each stretch was received with: after the
// centre has moved, old samples are mixed by the tuned frequency's offset from the old centre,
// and the stretch received while the tuner settled plays as silence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "radio/history_timeline.h"
#include "tests/dsp/demod_harness.h"

namespace {

enum { USB, LSB, AM, FM12, FM25, FM200 };

constexpr int32_t RATE = 240000;
constexpr uint64_t RING = 4u << 20;
constexpr double OLD_CENTER = 100.0e6, NEW_CENTER = 100.1e6, STATION = 100.05e6, TONE = 1000;

history_tuning at_center(double center)
{
    history_tuning tuning = {};
    tuning.center_sent = static_cast<int32_t>(center);
    tuning.actual_frequency = center;
    return tuning;
}

class demod_timeline : public demod_test {
protected:
    // AM tuned to STATION, with today's centre (radio_state) at NEW_CENTRE, so that a chain that
    // took every sample as received today would listen 50 kHz below the station in the old band.
    void start_at_new_center()
    {
        start(RATE, AM, 1, STATION - NEW_CENTER, RING);
        change_input([](struct radio_input& input) { input.demodulator_frequency = static_cast<int32_t>(STATION); });
        history_timeline_initialize(static_cast<int64_t>(RING), static_cast<int64_t>(RING / 64), RATE);
        history_timeline_tune(0, at_center(OLD_CENTER), false);
    }
    static int64_t written()
    {
        easy_mutex_scope(&iq_buffer_mutex);
        return iq_buffer.written;
    }
};

TEST_F(demod_timeline, old_samples_are_heard_at_their_own_center_and_the_settling_is_silent)
{
    start_at_new_center();
    // The station as the old band held it, 50 kHz above its centre; a quieter one where the
    // new centre's rule would listen (50 kHz below the old centre: 100.05 - 100.1 MHz).
    iq_generator old_band({STATION - OLD_CENTER, 0.3, 0.8, 0, TONE}, RATE);
    std::vector<float> old_audio = listen(old_band, 24);
    const tone_measurement heard = measure_tone(old_audio, 8 * FRAMES, 16 * FRAMES);
    EXPECT_NEAR(heard.frequency, TONE, 5) << "the old stretch is heard at its own centre";
    EXPECT_GT(heard.sinad_db, 20);

    // The move: the next bytes settle for HISTORY_SETTLE_SECONDS, then carry the station 50 kHz
    // below the new centre.
    history_timeline_tune(written(), at_center(NEW_CENTER), true);
    iq_generator new_band({STATION - NEW_CENTER, 0.3, 0.8, 0, TONE}, RATE);
    const int settle_calls = static_cast<int>(std::ceil(HISTORY_SETTLE_SECONDS * RATE / samples_per_call()));
    std::vector<float> settling = listen(new_band, settle_calls);
    // What the fade still lets out of the old stretch comes first; the rest is silence.
    const int held = 240; // 5 ms of audio held back for the fade
    const float loudest = *std::max_element(settling.begin() + 2 * held, settling.end(),
                                            [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(loudest, 0.0f) << "the settling stretch is not silent";

    std::vector<float> new_audio = listen(new_band, 24);
    const tone_measurement after = measure_tone(new_audio, 8 * FRAMES, 16 * FRAMES);
    EXPECT_NEAR(after.frequency, TONE, 5) << "the same station after the move";
    EXPECT_GT(after.sinad_db, 20);
}

} // namespace
