// The road of one click: a station that was on the air for a few seconds and stopped is seen in
// the waterfall, clicked there after it ended, and heard from the history; Home goes back to "now",
// where it is silent.
#include "tests/support/receiver_e2e.h"

namespace {

// 240,000 samples/s around 132 MHz and 12 s of history: 512 waterfall rows squeezed into 368
// pixels, about 31 pixels a second. The station sends a 700 Hz tone from 0.5 s to 5.5 s of the
// stream (153 pixels); a steady carrier shows where the band is.
constexpr int RATE = 240000, FFT_WIDTH = 1024;
constexpr double CENTER = 132e6, STATION = 132.05e6, TONE = 700;
const char* const SCENE = "noise -45\n"
                          "am 132.05M -20 tones=700 depth=0.8 on=0.5 off=5.5\n"
                          "carrier 131.95M -25\n";
constexpr int BRIGHT = 140;

class click_in_time_e2e : public receiver_e2e {};

TEST_F(click_in_time_e2e, a_burst_clicked_after_it_ended_is_heard_and_home_returns_to_now)
{
    ASSERT_NO_FATAL_FAILURE(
        start(SCENE, {"--rate", std::to_string(RATE), "--minutes", "0.2", "--fft-size", "1024x512", "--less"}));
    const int station = waterfall_column(STATION, CENTER, RATE, FFT_WIDTH);

    // Wait until the burst is in view with at least 40 dark rows (over a second) above it: it is
    // off the air now, and only the history holds it.
    int top = 0, bottom = 0;
    bool in_view = screenshot_until("burst", [&](const rgb_image& image) {
        int row = WATERFALL_TOP + 1;
        while (row < WINDOW_HEIGHT && line_brightness(image, station, row) < BRIGHT) row++;
        top = row;
        while (row < WINDOW_HEIGHT && line_brightness(image, station, row) >= BRIGHT) row++;
        bottom = row - 1;
        return top - WATERFALL_TOP >= 40 && bottom - top >= 120;
    });
    ASSERT_TRUE(in_view) << "the burst never came into view; rows " << top << " to " << bottom << "\n" << log_text();

    // The row 70 % of the way down the burst: well inside it, about 3.5 s before its end, so that
    // playing on from there stays inside it for the stretch measured, even though the picture has
    // moved on a little since the screenshot.
    const long before_click = played_frames();
    click(station, top + (bottom - top) * 7 / 10);
    const long onset = first_sound_after(before_click);
    ASSERT_GE(onset, 0) << "no sound after the click\n" << log_text();
    sound_measure past = heard("after_click", onset, 0.3, 1.5);
    EXPECT_TRUE(carries_tone(past, TONE))
        << "tone " << past["tone_hz"] << " Hz, " << past["rest_db"] << " dB above the rest";
    screenshot("after_click");

    // Home: playback at "now", where the station is off the air: noise, no tone.
    const long before_home = played_frames();
    keys({"Home"});
    sound_measure now = heard("after_home", before_home, 0.6, 1.5);
    ASSERT_FALSE(now.empty()) << "nothing played after Home";
    EXPECT_FALSE(carries_tone(now, TONE))
        << "tone " << now["tone_hz"] << " Hz, " << now["rest_db"] << " dB above the rest";
    EXPECT_LT(now["rest_db"], -5) << "no line stands out of the noise";
    screenshot("after_home");

    close_with_escape();
}

} // namespace
