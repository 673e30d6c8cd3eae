// The whole program on a private X display against the simulated rtl_tcp server: what the main
// waterfall shows, how the frame loop paces itself, and how closing the window ends the program.
//
// Sound goes through the headless sound harness (scripts/sound-harness.sh): a PulseAudio null sink
// that keeps real time. An ALSA null device would also satisfy PortAudio, but it runs the sound
// callback about a thousand times too fast, which keeps a core busy and skews the frame loop.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/option.h"
#include "tests/support/receiver_e2e.h"
#include "ui/user.h"

namespace {

constexpr int WATERFALL_HEIGHT = WINDOW_HEIGHT - USER_CONTROL_HEIGHT - USER_SCALE_HEIGHT;

// Three steady carriers and one that is on the air for 2 s of every 4, around the default centre
// of 132 MHz (2,880,000 samples/s: 130.56 to 133.44 MHz).
const double STEADY[] = {131.4e6, 132.3e6, 133.1e6};
const double BLINKING = 132.75e6;
const double QUIET[] = {130.9e6, 131.85e6, 132.55e6, 132.95e6}; // between the stations
const char* const SCENE = "noise -45\n"
                          "carrier 131.4M -20\n"
                          "carrier 132.3M -20\n"
                          "carrier 133.1M -20\n"
                          "carrier 132.75M -20 every=4 on=0 off=2\n";

// The program with the help its first start shows, printing its frame statistics at the end.
class vireon_e2e : public receiver_e2e {
protected:
    vireon_e2e()
    {
        launch_.help = true;
        launch_.environment = {"VIREON_FRAME_STATS=1"};
    }
};

// The column of the screenshot where the main waterfall shows frequency f.
int column_of(double f)
{
    return PANEL_WIDTH + static_cast<int>(std::floor(frequency_to_x(f) * WATERFALL_WIDTH));
}

constexpr int BRIGHT = 140, DARK_MEAN = 70;

// The rows of the main waterfall that hold the last 3 seconds (about 31 pixels a second: 512 rows of
// 12 s squeezed into 368 pixels), below the newest one, which may still be filling.
struct recent_rows {
    int first = WINDOW_HEIGHT - WATERFALL_HEIGHT + 3;
    int last = WINDOW_HEIGHT - WATERFALL_HEIGHT + 100;
};

int bright_rows(const rgb_image& image, int x)
{
    recent_rows rows;
    int count = 0;
    for (int row = rows.first; row <= rows.last; row++) count += brightness(image, x, row) >= BRIGHT;
    return count;
}

// Stations show as bright vertical lines where frequency_to_x puts their frequencies, over a dark
// floor; a station that goes off the air leaves a line that stops.
TEST_F(vireon_e2e, the_main_waterfall_shows_the_stations_at_their_frequencies)
{
    ASSERT_NO_FATAL_FAILURE(start(SCENE, {"--minutes", "0.2", "--fft-size", "4096x512", "--undersample"}));
    // The pointer over the panel: over the waterfall its readout would cover the rows looked at.
    x_move_pointer(session_.display, session_.window, 100, 400);
    x_key(session_.display, "F1"); // the help screen shown at start-up would cover the middle

    // The positions the program computes: tuned to the default 132 MHz, no converter, zoom 1.
    option_sample_rate = 2880000;
    option_main_fft_width = 4096;
    output.actual_frequency = 132000000;
    output.upconverter_frequency = 0;

    const int rows_in_view = recent_rows{}.last - recent_rows{}.first + 1;
    rgb_image image;
    // Wait until three seconds of samples have scrolled into view.
    bool filled = wait_until(
        [&] {
            image = screenshot("stations");
            if (image.height != WINDOW_HEIGHT) return false;
            for (double f : STEADY) {
                if (bright_rows(image, column_of(f)) < rows_in_view) return false;
            }
            return true;
        },
        60);
    ASSERT_TRUE(filled) << "the steady stations never filled three seconds of the waterfall\n"
                        << session_.process.err();

    recent_rows rows;
    for (double f : STEADY) {
        // In every row the brightest column near the expected one is within 2 pixels of it.
        int expected = column_of(f), off = 0;
        for (int row = rows.first; row <= rows.last; row++) {
            int best = expected - 8;
            for (int x = expected - 8; x <= expected + 8; x++) {
                if (brightness(image, x, row) > brightness(image, best, row)) best = x;
            }
            off += std::abs(best - expected) > 2;
        }
        EXPECT_EQ(off, 0) << f << " Hz at column " << expected;
    }
    // Between the stations lies the noise floor: dark on the whole, never a line. With one transform
    // per row (--undersample) the floor is speckled: about one pixel in two hundred peaks above 100,
    // more when the colour range starts a decibel lower, so single pixels are not held to a bound.
    for (double f : QUIET) {
        const int x = column_of(f);
        int sum = 0;
        for (int row = rows.first; row <= rows.last; row++) sum += brightness(image, x, row);
        EXPECT_LE(sum / rows_in_view, DARK_MEAN) << "noise floor at " << f << " Hz";
        EXPECT_LE(bright_rows(image, x), 2) << "noise floor at " << f << " Hz";
    }
    // Any three seconds of a station on for 2 s of every 4 hold at least a second on and one off.
    int on = bright_rows(image, column_of(BLINKING));
    EXPECT_GE(on, 25) << "blinking station";
    EXPECT_LE(on, rows_in_view - 25) << "blinking station";

    close_with_escape();
}

// Under Xvfb the buffer swap does not wait for a display, so the frame loop paces itself: over the
// run it makes no more frames than the display's refresh rate allows.
TEST_F(vireon_e2e, the_idle_frame_loop_keeps_to_the_refresh_rate)
{
    std::string iq = session_.directory.path + "/scene.iq";
    process_result written = run_process({RTL_TCP_SIM, "--write-iq", iq, "--seconds", "1", "--rate", "240000"});
    ASSERT_EQ(written.exit_status, 0) << written.err;
    ASSERT_NO_FATAL_FAILURE(start_vireon({"--input", iq, "--rate", "240000", "--minutes", "0.2"}));
    x_move_pointer(session_.display, session_.window, 400, 200);
    x_key(session_.display, "F1"); // hide the help screen shown at start-up, so that Escape closes
    std::this_thread::sleep_for(std::chrono::seconds(3)); // frames without any input event

    close_with_escape();
    const std::string err = session_.process.err();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(err, match,
                                  std::regex("frame loop: ([0-9]+) frames in ([0-9.]+) seconds, refresh rate ([0-9]+) "
                                             "Hz")))
        << err;
    long frames = std::stol(match[1]);
    double seconds = std::stod(match[2]);
    int rate = std::stoi(match[3]);
    EXPECT_GT(rate, 0);
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, seconds * rate + 1) << frames << " frames in " << seconds << " s at " << rate << " Hz";
}

// The size xdotool reports for the window, "WIDTHxHEIGHT"; empty when it cannot say.
std::string window_size(const x_display& display, const std::string& id)
{
    process_result geometry = xdotool(display, {"getwindowgeometry", id});
    std::smatch match;
    return std::regex_search(geometry.out, match, std::regex("Geometry: ([0-9]+x[0-9]+)")) ? match[1].str() : "";
}

// The first start opens at 80 % of the screen (the test display is 1280 x 800) with the help over
// the waterfall; the next start in the same application-data directory opens as it was left,
// without the help, so that one Escape ends it. --window and --no-help override both.
TEST_F(vireon_e2e, the_first_start_greets_with_the_help_at_most_of_the_screen)
{
    std::string iq = session_.directory.path + "/scene.iq";
    process_result written = run_process({RTL_TCP_SIM, "--write-iq", iq, "--seconds", "1", "--rate", "240000"});
    ASSERT_EQ(written.exit_status, 0) << written.err;
    const strings replay = {"--input", iq, "--rate", "240000", "--minutes", "0.2"};
    // The help box's orange frame, 3 pixels inside its left edge (the box is 536 pixels wide, centred).
    auto help_frame_at = [&](int width, int height) {
        rgb_image image = screenshot("help");
        if (image.width != width || image.height != height) return false;
        const int x = width / 2 - 268 + 3, row = height / 2;
        return image.at(x, row, 0) == 255 && image.at(x, row, 1) == 153 && image.at(x, row, 2) == 51;
    };

    // Every start here as a user makes it: no window size asked for.
    launch_.smallest_window = false;
    ASSERT_NO_FATAL_FAILURE(start_vireon(replay));
    EXPECT_EQ(window_size(session_.display, session_.window), "1024x640");
    EXPECT_TRUE(wait_until([&] { return help_frame_at(1024, 640); }, 20)) << "the help at the first start";
    x_move_pointer(session_.display, session_.window, 400, 200);
    x_key(session_.display, "Escape"); // hides the help; the next one closes
    EXPECT_TRUE(wait_until([&] { return !help_frame_at(1024, 640); }, 20)) << "the help stays";
    close_with_escape();
    EXPECT_EQ(read_file(session_.directory.path + "/vireon/help_shown"), "");

    // The second start: as large as it was left, no help, so that one Escape ends it.
    ASSERT_NO_FATAL_FAILURE(start_vireon(replay));
    EXPECT_EQ(window_size(session_.display, session_.window), "1024x640");
    std::this_thread::sleep_for(std::chrono::seconds(1)); // frames drawn
    EXPECT_FALSE(help_frame_at(1024, 640)) << "the help at the second start";
    close_with_escape();

    // A first start again (the mark gone) with --window and --no-help: that size, no help, and
    // the help is still due at the next start.
    std::remove((session_.directory.path + "/vireon/help_shown").c_str());
    strings asked = replay;
    asked.insert(asked.end(), {"--window", "900x600", "--no-help"});
    ASSERT_NO_FATAL_FAILURE(start_vireon(asked));
    EXPECT_EQ(window_size(session_.display, session_.window), "900x600");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(help_frame_at(900, 600)) << "the help despite --no-help";
    close_with_escape();
    EXPECT_FALSE(std::filesystem::exists(session_.directory.path + "/vireon/help_shown"));
}

} // namespace
