// Zooming the main waterfall in time: a short burst that takes a row or two of the whole history
// becomes many rows tall under Ctrl + wheel, a click into the zoomed burst plays it, and Ctrl+Home
// shows the whole history again.
#include "tests/support/receiver_e2e.h"

namespace {

// 240,000 samples/s around 132 MHz and 5 minutes of history over 368 pixels: about 0.8 s a screen
// row. The station sends a 700 Hz tone for 1 s, from 2 s to 3 s of the stream: a row or two
// unzoomed (three with the transforms reaching into the rows beside), 10 at the finest zoom of
// 0.1 s a row.
constexpr int RATE = 240000, FFT_WIDTH = 1024;
constexpr double CENTER = 132e6, STATION = 132.05e6, TONE = 700;
const char* const SCENE = "noise -45\n"
                          "am 132.05M -20 tones=700 depth=0.8 on=2 off=3\n"
                          "carrier 131.95M -25\n";
constexpr int BRIGHT = 140;
// White text over the waterfall; noise, however textured, stays below it.
constexpr int TEXT = 200;

// The first run of bright rows in the station's column, from the waterfall's top down: its top
// and bottom rows (window rows from the top). False when there is none, or when the noise between
// the band's centre and the station is bright beside it too: the help, or the pointer readout's
// text, which a frame drawn before the program has seen the pointer move away still shows.
bool bright_run(const rgb_image& image, int column, int* top, int* bottom)
{
    int row = WATERFALL_TOP + 1;
    while (row < WINDOW_HEIGHT && line_brightness(image, column, row) < BRIGHT) row++;
    *top = row;
    while (row < WINDOW_HEIGHT && line_brightness(image, column, row) >= BRIGHT) row++;
    *bottom = row - 1;
    if (*top >= WINDOW_HEIGHT) return false;
    const int noise_from = waterfall_column(CENTER + 5e3, CENTER, RATE, FFT_WIDTH);
    const int noise_to = waterfall_column(STATION - 10e3, CENTER, RATE, FFT_WIDTH);
    for (int y = *top; y <= *bottom; y++) {
        for (int x = noise_from; x <= noise_to; x++) {
            if (line_brightness(image, x, y) >= TEXT) return false;
        }
    }
    return true;
}

class time_zoom_e2e : public receiver_e2e {
protected:
    // Control + notches of the wheel up with the pointer at (x, row).
    void control_wheel_up(int x, int row, int notches)
    {
        xdotool(session_.display,
                {"mousemove", "--window", session_.window, std::to_string(x), std::to_string(row), "keydown", "ctrl",
                 "click", "--repeat", std::to_string(notches), "--delay", "60", "4", "keyup", "ctrl"});
        away();
    }
    // The pointer over the control panel: no pointer readout over the waterfall's columns.
    void away() { x_move_pointer(session_.display, session_.window, 100, 420); }
};

TEST_F(time_zoom_e2e, a_short_burst_grows_many_rows_tall_and_a_click_in_it_plays_it)
{
    ASSERT_NO_FATAL_FAILURE(
        start(SCENE, {"--rate", std::to_string(RATE), "--minutes", "5", "--fft-size", "1024x512", "--less"}));
    const int station = waterfall_column(STATION, CENTER, RATE, FFT_WIDTH);
    away();

    // Unzoomed, the burst is a row or two, once it has moved a few rows down into the past.
    int top = 0, bottom = 0;
    bool in_view = screenshot_until("unzoomed", [&](const rgb_image& image) {
        // Clear of the bottom edge, where the newest rows show for a moment at start-up.
        return bright_run(image, station, &top, &bottom) && top - WATERFALL_TOP >= 6 && bottom < WINDOW_HEIGHT - 8;
    });
    ASSERT_TRUE(in_view) << "the burst never came into view\n" << log_text();
    EXPECT_LE(bottom - top + 1, 3) << "rows " << top << " to " << bottom;

    // Zoomed about the burst down to the finest rows (the fourth notch finds the floor): it is
    // pinned there, ten rows tall, once the rows have been computed.
    control_wheel_up(station, (top + bottom) / 2, 4);
    bool grown = screenshot_until("zoomed", [&](const rgb_image& image) {
        return bright_run(image, station, &top, &bottom) && bottom - top + 1 >= 8;
    });
    ASSERT_TRUE(grown) << "rows " << top << " to " << bottom << "\n" << log_text();
    EXPECT_LE(bottom - top + 1, 14) << "rows " << top << " to " << bottom;

    // A click a quarter of the way up from the burst's start (the oldest of its rows, at the
    // bottom) plays from a quarter of a second into it: the tone, for most of a second more.
    const long before_click = played_frames();
    click(station, bottom - (bottom - top) / 4);
    const long onset = first_sound_after(before_click);
    ASSERT_GE(onset, 0) << "no sound after the click\n" << log_text();
    sound_measure burst = heard("after_click", onset, 0.1, 0.5);
    EXPECT_TRUE(carries_tone(burst, TONE))
        << "tone " << burst["tone_hz"] << " Hz, " << burst["rest_db"] << " dB above the rest";

    // Control+Home: the whole history again, the burst a row or two.
    keys({"ctrl+Home"});
    away();
    bool whole = screenshot_until("unzoomed_again", [&](const rgb_image& image) {
        return bright_run(image, station, &top, &bottom) && bottom - top + 1 <= 3;
    });
    EXPECT_TRUE(whole) << "rows " << top << " to " << bottom;

    close_with_escape();
}

} // namespace
