// The whole program on a private X display against the simulated rtl_tcp server: what the main
// waterfall shows, how the frame loop paces itself, and how closing the window ends the program.
//
// Sound goes through the headless sound harness (scripts/sound-harness.sh): a PulseAudio null sink
// that keeps real time. An ALSA null device would also satisfy PortAudio, but it runs the sound
// callback about a thousand times too fast, which keeps a core busy and skews the frame loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/option.h"
#include "tests/support/process.h"
#include "tests/support/simulator.h"
#include "tests/support/xdisplay.h"
#include "ui/user.h"

namespace {

using strings = std::vector<std::string>;

constexpr int WINDOW_HEIGHT = 464;
constexpr int PANEL = 256, WATERFALL_WIDTH = 512; // at the smallest window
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

class vireon_e2e : public testing::Test {
protected:
    static void SetUpTestSuite() { display_ = std::make_unique<x_display>(); }
    static void TearDownTestSuite() { display_.reset(); }

    // Starts vireon with the arguments under the sound harness, in the test's directory, which is
    // also its application-data directory; returns the X window id of its main window. The window
    // opens at its smallest size unless smallest is false (a start as a user makes it).
    std::string start_vireon(const strings& arguments, bool smallest = true)
    {
        strings argv = {SOUND_HARNESS, "--dir", directory_.path + "/sound", VIREON_PATH};
        if (smallest) argv.insert(argv.end(), {"--window", "768x464"});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        process_options options;
        options.working_directory = directory_.path;
        options.environment = {"XDG_CONFIG_HOME=" + directory_.path, "VIREON_FRAME_STATS=1"};
        start_background(vireon_, argv, directory_.path, options);
        std::string id = x_find_window(*display_, "^Vireon SDR$");
        EXPECT_FALSE(id.empty()) << vireon_.err();
        return id;
    }

    // Escape over the window ends the program; it must exit with 0 and report no leak.
    std::string close_with_escape(const std::string& id)
    {
        x_move_pointer(*display_, id, 400, 200);
        x_key(*display_, "Escape");
        int status = vireon_.wait(30);
        std::string err = vireon_.err();
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(err.find("Possible memory leaks"), std::string::npos) << err;
        return err;
    }

    static std::unique_ptr<x_display> display_;
    temporary_directory directory_;
    simulator simulator_;
    background_process vireon_;
};

std::unique_ptr<x_display> vireon_e2e::display_;

// The column of the screenshot where the main waterfall shows frequency f.
int column_of(double f)
{
    return PANEL + static_cast<int>(std::floor(frequency_to_x(f) * WATERFALL_WIDTH));
}

// Brightness of a pixel: its largest component.
int brightness(const rgb_image& image, int x, int row)
{
    return std::max({image.at(x, row, 0), image.at(x, row, 1), image.at(x, row, 2)});
}

constexpr int BRIGHT = 140, DARK = 100;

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
    write_file(directory_.path + "/stations.scene", SCENE);
    ASSERT_NO_FATAL_FAILURE(
        start_simulator(simulator_, RTL_TCP_SIM, directory_.path, {"--scene", directory_.path + "/stations.scene"}));
    std::string id = start_vireon({"--server", "127.0.0.1", "--port", std::to_string(simulator_.port), "--minutes",
                                   "0.2", "--fft-size", "4096x512", "--undersample"});
    ASSERT_FALSE(id.empty());
    // The pointer over the panel: over the waterfall its readout would cover the rows looked at.
    x_move_pointer(*display_, id, 100, 400);
    x_key(*display_, "F1"); // the help screen shown at start-up would cover the middle

    // The positions the program computes: tuned to the default 132 MHz, no converter, zoom 1.
    option_sample_rate = 2880000;
    option_main_fft_width = 4096;
    output.actual_frequency = 132000000;
    output.upconverter_frequency = 0;

    const std::string shot = directory_.path + "/shot.png";
    const int rows_in_view = recent_rows{}.last - recent_rows{}.first + 1;
    rgb_image image;
    // Wait until three seconds of samples have scrolled into view.
    bool filled = wait_until(
        [&] {
            if (!x_screenshot(*display_, id, shot)) return false;
            image = read_rgb_image(shot);
            if (image.height != WINDOW_HEIGHT) return false;
            for (double f : STEADY) {
                if (bright_rows(image, column_of(f)) < rows_in_view) return false;
            }
            return true;
        },
        60);
    ASSERT_TRUE(filled) << "the steady stations never filled three seconds of the waterfall\n" << vireon_.err();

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
    for (double f : QUIET) {
        int dark = 0;
        for (int row = rows.first; row <= rows.last; row++) dark += brightness(image, column_of(f), row) <= DARK;
        EXPECT_EQ(dark, rows_in_view) << "noise floor at " << f << " Hz";
    }
    // Any three seconds of a station on for 2 s of every 4 hold at least a second on and one off.
    int on = bright_rows(image, column_of(BLINKING));
    EXPECT_GE(on, 25) << "blinking station";
    EXPECT_LE(on, rows_in_view - 25) << "blinking station";

    close_with_escape(id);
}

// Under Xvfb the buffer swap does not wait for a display, so the frame loop paces itself: over the
// run it makes no more frames than the display's refresh rate allows.
TEST_F(vireon_e2e, the_idle_frame_loop_keeps_to_the_refresh_rate)
{
    std::string iq = directory_.path + "/scene.iq";
    process_result written = run_process({RTL_TCP_SIM, "--write-iq", iq, "--seconds", "1", "--rate", "240000"});
    ASSERT_EQ(written.exit_status, 0) << written.err;
    std::string id = start_vireon({"--input", iq, "--rate", "240000", "--minutes", "0.2"});
    ASSERT_FALSE(id.empty());
    x_move_pointer(*display_, id, 400, 200);
    x_key(*display_, "F1"); // hide the help screen shown at start-up, so that Escape closes
    std::this_thread::sleep_for(std::chrono::seconds(3)); // frames without any input event

    std::string err = close_with_escape(id);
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
    std::string iq = directory_.path + "/scene.iq";
    process_result written = run_process({RTL_TCP_SIM, "--write-iq", iq, "--seconds", "1", "--rate", "240000"});
    ASSERT_EQ(written.exit_status, 0) << written.err;
    const strings replay = {"--input", iq, "--rate", "240000", "--minutes", "0.2"};
    const std::string shot = directory_.path + "/shot.png";
    // The help box's orange frame, 3 pixels inside its left edge (the box is 536 pixels wide, centred).
    auto help_frame_at = [&](const std::string& id, int width, int height) {
        if (!x_screenshot(*display_, id, shot)) return false;
        rgb_image image = read_rgb_image(shot);
        if (image.width != width || image.height != height) return false;
        const int x = width / 2 - 268 + 3, row = height / 2;
        return image.at(x, row, 0) == 255 && image.at(x, row, 1) == 153 && image.at(x, row, 2) == 51;
    };

    std::string id = start_vireon(replay, false);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(window_size(*display_, id), "1024x640");
    EXPECT_TRUE(wait_until([&] { return help_frame_at(id, 1024, 640); }, 20)) << "the help at the first start";
    x_move_pointer(*display_, id, 400, 200);
    x_key(*display_, "Escape"); // hides the help; the next one closes
    EXPECT_TRUE(wait_until([&] { return !help_frame_at(id, 1024, 640); }, 20)) << "the help stays";
    close_with_escape(id);
    EXPECT_EQ(read_file(directory_.path + "/vireon/help_shown"), "");

    // The second start: as large as it was left, no help, so that one Escape ends it.
    id = start_vireon(replay, false);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(window_size(*display_, id), "1024x640");
    std::this_thread::sleep_for(std::chrono::seconds(1)); // frames drawn
    EXPECT_FALSE(help_frame_at(id, 1024, 640)) << "the help at the second start";
    close_with_escape(id);

    // A first start again (the mark gone) with --window and --no-help: that size, no help, and
    // the help is still due at the next start.
    std::remove((directory_.path + "/vireon/help_shown").c_str());
    strings asked = replay;
    asked.insert(asked.end(), {"--window", "900x600", "--no-help"});
    id = start_vireon(asked, false);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(window_size(*display_, id), "900x600");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(help_frame_at(id, 900, 600)) << "the help despite --no-help";
    close_with_escape(id);
    EXPECT_FALSE(std::filesystem::exists(directory_.path + "/vireon/help_shown"));
}

} // namespace
