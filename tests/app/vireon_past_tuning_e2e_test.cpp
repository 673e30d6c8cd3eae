// The past keeps the tuning it was received with: after the band has moved, a burst from before
// the move is drawn where its frequency now lies, a click on it plays it and tunes to its
// frequency, and listening in the past goes on through a move of the centre.
#include "tests/support/receiver_e2e.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace {

// 960,000 samples/s: ] moves the centre by 500 kHz at the widest view.
constexpr int RATE = 960000, FFT_WIDTH = 1024;
constexpr double CENTER = 132e6, MOVED_CENTER = 132.5e6;
constexpr double STATION = 132.2e6, TONE = 700;
// Where the demodulator would listen in the old band if the old samples were taken as received at
// the new centre: 132.2 MHz is 300 kHz below 132.5 MHz, and 300 kHz below 132.0 MHz lies 131.7 MHz.
constexpr double DECOY = 131.7e6, DECOY_TONE = 1100;
constexpr int BRIGHT = 140;

class past_tuning_e2e : public receiver_e2e {
protected:
    // A station's line lights the row at x; the line across the whole waterfall that marks a
    // retune (a light yellow, here also at the window's right edge) is no station.
    static bool station_at(const rgb_image& image, int x, int row)
    {
        const int edge = WINDOW_WIDTH - 3;
        const bool retune_line =
            image.at(edge, row, 0) >= 200 && image.at(edge, row, 1) >= 200 && image.at(edge, row, 2) < 160;
        return !retune_line && line_brightness(image, x, row) >= BRIGHT;
    }
    // The rows from the top where a station's line is lit in column x: the first lit row at or
    // below `from`, and the last of the lit run that starts there; {0, 0} when none.
    static std::pair<int, int> lit_rows(const rgb_image& image, int x, int from)
    {
        int row = from;
        while (row < WINDOW_HEIGHT && !station_at(image, x, row)) row++;
        const int top = row;
        while (row < WINDOW_HEIGHT && station_at(image, x, row)) row++;
        if (top >= WINDOW_HEIGHT) return {0, 0};
        return {top, row - 1};
    }
};

TEST_F(past_tuning_e2e, a_burst_from_before_the_band_moved_is_drawn_heard_and_named_at_its_frequency)
{
    const std::string scene = "noise -45\n"
                              "am 132.2M -20 tones=700 depth=0.8 on=0.5 off=4.5\n"
                              "am 131.7M -20 tones=1100 depth=0.8\n";
    ASSERT_NO_FATAL_FAILURE(start(scene, {"--rate", std::to_string(RATE), "--center", "132000000", "--minutes", "0.25",
                                          "--fft-size", "1024x512", "--less"}));
    const int old_column = waterfall_column(STATION, CENTER, RATE, FFT_WIDTH);
    const int new_column = waterfall_column(STATION, MOVED_CENTER, RATE, FFT_WIDTH);
    const int decoy_column = waterfall_column(DECOY, CENTER, RATE, FFT_WIDTH);

    // The burst has ended and lies in the history, with the other station beside it.
    int burst_rows = 0;
    bool ended = screenshot_until("burst", [&](const rgb_image& image) {
        const auto [top, bottom] = lit_rows(image, old_column, WATERFALL_TOP + 1);
        burst_rows = bottom - top;
        return top - WATERFALL_TOP >= 30 && burst_rows >= 60 && line_brightness(image, decoy_column, top) >= BRIGHT;
    });
    ASSERT_TRUE(ended) << "the burst never came into view\n" << log_text();

    keys({"bracketright"});
    ASSERT_TRUE(wait_for_center(static_cast<long>(MOVED_CENTER))) << log_text();

    // The old rows moved 500 kHz to the left with the view: the burst, as long as before, is drawn
    // in the column of 132.2 MHz of the new view, and its old column (132.7 MHz now, beyond the old
    // band) shows nothing there. Drawn unshifted, that column would show the other station all
    // along the old rows instead.
    int top = 0, bottom = 0;
    bool moved = screenshot_until("moved", [&](const rgb_image& image) {
        std::tie(top, bottom) = lit_rows(image, new_column, WATERFALL_TOP + 1);
        return top > 0 && std::abs((bottom - top) - burst_rows) <= burst_rows / 5 + 4 &&
               line_brightness(image, old_column, (top + bottom) / 2) < BRIGHT;
    });
    ASSERT_TRUE(moved) << "the burst is not drawn at its frequency after the move; rows " << top << " to " << bottom
                       << "\n"
                       << log_text();

    // A click well inside the burst plays it (and not the station the old centre would put there).
    const long before_click = played_frames();
    click(new_column, top + (bottom - top) * 6 / 10);
    const long onset = first_sound_after(before_click);
    ASSERT_GE(onset, 0) << "no sound after the click\n" << log_text();
    sound_measure past = heard("after_click", onset, 0.3, 1.2);
    EXPECT_TRUE(carries_tone(past, TONE)) << "tone " << past["tone_hz"] << " Hz, " << past["rest_db"] << " dB";
    EXPECT_FALSE(carries_tone(past, DECOY_TONE)) << "the station at the old rule's frequency was played";

    // The demodulator is on the burst's frequency: a recording started now is named by it.
    keys({"r"});
    ASSERT_TRUE(wait_for_text("Created ")) << log_text();
    const strings files = created_files();
    ASSERT_FALSE(files.empty());
    const std::string name = files.back();
    const size_t mhz = name.rfind(" MHz");
    ASSERT_NE(mhz, std::string::npos) << name;
    const size_t space = name.rfind(' ', mhz - 1);
    const double named = std::stod(name.substr(space + 1, mhz - space - 1)) * 1e6;
    EXPECT_NEAR(named, STATION, 1000) << name;
    keys({"r"});
    close_with_escape();
}

TEST_F(past_tuning_e2e, listening_in_the_past_goes_on_through_a_move_of_the_center)
{
    const std::string scene = "noise -45\n"
                              "am 132.2M -20 tones=700 depth=0.8\n";
    ASSERT_NO_FATAL_FAILURE(start(scene, {"--rate", std::to_string(RATE), "--center", "132000000", "--tune",
                                          "132200000", "--minutes", "0.5", "--fft-size", "1024x512", "--less"}));
    // Twelve seconds of history, then ten seconds back from now.
    ASSERT_TRUE(wait_until([&] { return played_frames() > 12L * SOUND_RATE; }, 40)) << log_text();
    keys({"shift+Down"});
    const long before_move = played_frames();
    sound_measure before = heard("before_move", before_move, 0.3, 1.0);
    ASSERT_TRUE(carries_tone(before, TONE)) << "tone " << before["tone_hz"] << " Hz\n" << log_text();

    keys({"bracketright"});
    const long moved = played_frames();
    ASSERT_TRUE(wait_for_center(static_cast<long>(MOVED_CENTER))) << log_text();
    // The next ten seconds are from before the move: the station goes on at once.
    sound_measure after = heard("after_move", moved, 0.3, 3.0);
    EXPECT_TRUE(carries_tone(after, TONE)) << "tone " << after["tone_hz"] << " Hz, " << after["rest_db"] << " dB";
    EXPECT_EQ(after["gaps"], 0) << "silence in the old stretch";
    // Then playback passes the moment of the move: the same station in the new band, with no
    // more silence than the tuner's settling.
    sound_measure across = heard("across_retune", moved, 7.0, 6.0);
    EXPECT_TRUE(carries_tone(across, TONE)) << "tone " << across["tone_hz"] << " Hz, " << across["rest_db"] << " dB";
    EXPECT_GE(across["gaps"], 1) << "the settling stretch was not silent";
    EXPECT_LE(across["gaps"], 20) << "more than 0.2 s of silence across the retune, first at "
                                  << across["first_gap_seconds"];
    close_with_escape();
}

} // namespace
