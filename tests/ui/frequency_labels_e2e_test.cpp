// Frequency labels in the whole program: the label files shipped in frequencies/ against the
// simulated server's built-in scene, and the real vireon on a private X display, where a click on
// a channel's bar tunes to it and F5 shows an edited file at once.
//
// Sound goes through the headless sound harness (scripts/sound-harness.sh), which copies every
// frame played into a file; the tone of the station tuned to is measured there with numpy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/option.h"
#include "foundation/easy.h"
#include "tests/support/receiver_e2e.h"
#include "ui/frequency_labels.h"
#include "ui/user.h"
#include "window/gui.h"

namespace {

// Copies the label files shipped with the program into directory/frequencies.
void copy_shipped_labels(const std::string& directory)
{
    std::filesystem::copy(LABEL_DIRECTORY, directory + "/frequencies", std::filesystem::copy_options::recursive);
}

// [SECTION] The shipped label files

// Every shipped file loads without a complaint, and each entry of the demo file names a station
// of the simulator's built-in scene at its frequency, in a mode that receives that kind of station.
TEST(shipped_labels, load_cleanly_and_the_demo_file_matches_the_built_in_scene)
{
    process_result scene = run_process({RTL_TCP_SIM, "--print-scene"});
    ASSERT_EQ(scene.exit_status, 0) << scene.err;
    std::map<long, std::string> kinds; // station kind by frequency in Hz
    std::istringstream lines(scene.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, frequency;
        words >> kind >> frequency;
        if (kind == "am" || kind == "nfm" || kind == "wfm" || kind == "usb" || kind == "lsb" || kind == "carrier")
            kinds[std::stol(frequency)] = kind;
    }
    ASSERT_GT(kinds.size(), 10u) << scene.out;

    temporary_directory directory;
    copy_shipped_labels(directory.path);
    // Only the demo file for the match, then all of them for a clean load.
    temporary_directory demo;
    ASSERT_EQ(mkdir((demo.path + "/frequencies").c_str(), 0755), 0);
    std::filesystem::copy(std::string(LABEL_DIRECTORY) + "/rtl_tcp_sim_demo", demo.path + "/frequencies/demo");

    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    easy_initialize();
    ASSERT_EQ(chdir(demo.path.c_str()), 0);
    testing::internal::CaptureStderr();
    reload_frequency_info();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(info_count, 10);
    const std::map<int, std::string> receives = {{0, "usb"}, {1, "lsb"}, {2, "am"}, {3, "nfm"}, {4, "nfm"}, {5, "wfm"}};
    for (int32_t i = 0; i < info_count; i++) {
        auto station = kinds.find(std::lround(info[i].tune));
        ASSERT_NE(station, kinds.end()) << info[i].label_code << " at " << info[i].tune;
        std::string expected = info[i].type == 3 ? "carrier" : receives.at(info[i].mode);
        EXPECT_EQ(station->second, expected) << info[i].label_code;
    }

    ASSERT_EQ(chdir(directory.path.c_str()), 0);
    testing::internal::CaptureStderr();
    reload_frequency_info();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(info_count, 30);
    free_frequency_info();
    EXPECT_EQ(chdir(here), 0);
    testing::internal::CaptureStderr();
    easy_terminate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "leak report";
}

// [SECTION] The label strip in the running program

constexpr int WATERFALL_HEIGHT = 304; // under the label strip
constexpr double CENTER = 100e6;      // the simulator's broadcast FM stations at 99.6, 100.0 and 100.4 MHz

// The program with the help its first start shows, which start hides.
class label_strip_e2e : public receiver_e2e {
protected:
    label_strip_e2e() { launch_.help = true; }

    // Starts the simulator with its built-in scene and vireon against it at 100 MHz in USB, with
    // the shipped label files. Returns the X window id of the main window, the help screen hidden.
    std::string start()
    {
        copy_shipped_labels(session_.directory.path);
        start_simulator(simulator_, RTL_TCP_SIM, session_.directory.path, {});
        start_vireon({"--server", "127.0.0.1", "--port", std::to_string(simulator_.port), "--center", "100", "--usb",
                      "--minutes", "0.2", "--fft-size", "4096x512"});
        if (HasFatalFailure()) return "";
        x_move_pointer(session_.display, session_.window, 400, 300);
        x_key(session_.display, "F1");
        // The positions the program computes at this centre, zoom 1, no converter.
        option_sample_rate = 2880000;
        option_main_fft_width = 4096;
        output.actual_frequency = CENTER;
        output.upconverter_frequency = 0;
        zoom_factor = 1;
        zoom_center = 0;
        return session_.window;
    }

    std::string err() const { return session_.process.err(); }

    void key(const std::string& name)
    {
        x_move_pointer(session_.display, session_.window, 400, 300);
        x_key(session_.display, name);
    }
};

// The window column where frequency f is shown, and the row (from the top) of height y above the
// bottom of the label strip.
int column_of(double f)
{
    return PANEL_WIDTH + static_cast<int>(std::floor(frequency_to_x(f) * WATERFALL_WIDTH));
}
int strip_row(int y)
{
    return WINDOW_HEIGHT - 1 - (WATERFALL_HEIGHT + USER_SCALE_HEIGHT + y);
}
// Screen row of main-waterfall row y (0 its bottom).
int waterfall_row(int y)
{
    return WINDOW_HEIGHT - 1 - y;
}

// Whether a pixel has the colour of shade 4 of one of the colour schemes.
bool has_scheme_color(const rgb_image& image, int x, int row, std::initializer_list<int> schemes)
{
    for (int number : schemes) {
        const color_rgb& c = color_table[number][4];
        bool same = true;
        for (int k = 0; k < 3; k++) same = same && std::abs(image.at(x, row, k) - std::lround(c[k] * 255)) <= 2;
        if (same) return true;
    }
    return false;
}

// A radio button of the control panel is selected (green) rather than not (brown); x is its text's
// left edge, height its row's distance from the window's top.
bool selected(const rgb_image& image, int x, int height)
{
    int row = height - 8, column = x - 2;
    int r = image.at(column, row, 0), g = image.at(column, row, 1), b = image.at(column, row, 2);
    return g > r && g > b;
}

// White pixels of the playback marker just below the top of the main waterfall ("now") near x.
int marker_pixels_at_now(const rgb_image& image, int x)
{
    int count = 0;
    for (int row = waterfall_row(WATERFALL_HEIGHT - 4); row <= waterfall_row(WATERFALL_HEIGHT - 16); row++)
        for (int column = x - 2; column <= x + 2; column++)
            count += image.at(column, row, 0) > 240 && image.at(column, row, 1) > 240 && image.at(column, row, 2) > 240;
    return count;
}

// The tone in Hz of what the program played from byte offset `from` of the sound file on.
double tone_played_since(const std::string& sound_file, size_t from)
{
    std::string played = read_file(sound_file);
    if (played.size() <= from) return 0;
    const std::string tail = sound_file + ".tail";
    write_file(tail, played.substr(from & ~size_t{3}));
    process_result r = run_process({SOUND_ANALYSIS, tail});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    size_t at = r.out.find("tone_hz=");
    return at == std::string::npos ? 0 : std::atof(r.out.c_str() + at + 8);
}

// The label strip above the main waterfall shows the broadcast band and the demo's stations; a
// click on a station's bar prints its code, tunes to it in broadcast FM with its filter (the
// panel's "200 kHz" and "15" buttons), jumps to "now" (the playback marker at the top) and plays
// the station's 400 Hz tone.
TEST_F(label_strip_e2e, clicking_a_channel_bar_tunes_to_it_and_jumps_to_now)
{
    ASSERT_FALSE(start().empty());
    const int fm2 = column_of(100.4e6), fm1 = column_of(100.0e6);
    rgb_image image;
    ASSERT_TRUE(wait_until(
        [&] {
            image = screenshot("labels");
            return image.height == WINDOW_HEIGHT && has_scheme_color(image, fm2, strip_row(16), {6, 7});
        },
        30))
        << "no channel bar at 100.4 MHz\n"
        << err();
    EXPECT_TRUE(has_scheme_color(image, fm1, strip_row(16), {6, 7})) << "channel bar at 100.0 MHz";
    EXPECT_TRUE(has_scheme_color(image, column_of(101e6), strip_row(60), {2, 3})) << "the broadcast band";
    EXPECT_TRUE(has_scheme_color(image, column_of(101e6), strip_row(16), {2, 3})) << "the band only, no channel";
    EXPECT_FALSE(selected(image, 172, 234)) << "200 kHz before the click";
    EXPECT_FALSE(selected(image, 164, 254)) << "filter 15 before the click";
    EXPECT_EQ(marker_pixels_at_now(image, fm2), 0) << "no playback marker before the click";

    key("End"); // playback to the oldest end of the history
    size_t played_before = read_file(session_.played_sound()).size();
    click(fm2, strip_row(16));
    ASSERT_TRUE(wait_until([&] { return err().find("Clicked on FM2\n") != std::string::npos; }, 10)) << err();
    ASSERT_TRUE(wait_until(
        [&] {
            image = screenshot("labels");
            return image.height == WINDOW_HEIGHT && selected(image, 172, 234);
        },
        10));
    EXPECT_TRUE(selected(image, 164, 254)) << "filter 15";
    EXPECT_FALSE(selected(image, 172, 214)) << "USB no longer";
    EXPECT_GT(marker_pixels_at_now(image, fm2), 3) << "the playback marker at the top, over the station";

    // Three seconds of sound after the click hold the station's tone.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_NEAR(tone_played_since(session_.played_sound(), played_before), 400, 5);
    close_with_escape();
}

// F5 reloads the label files: a channel added to a file while the program runs appears and can be
// clicked; a file removed takes its labels with it.
TEST_F(label_strip_e2e, f5_shows_an_edited_file_at_once)
{
    ASSERT_FALSE(start().empty());
    const int added = column_of(100.2e6), fm2 = column_of(100.4e6);
    rgb_image image;
    ASSERT_TRUE(wait_until(
        [&] {
            image = screenshot("labels");
            return image.height == WINDOW_HEIGHT && has_scheme_color(image, fm2, strip_row(16), {6, 7});
        },
        30))
        << err();
    EXPECT_TRUE(has_scheme_color(image, added, strip_row(16), {2, 3})) << "only the band at 100.2 MHz before";

    const std::string labels = session_.directory.path + "/frequencies/";
    write_file(labels + "broadcast_fm", read_file(labels + "broadcast_fm") + "channel 100.2 fm 100 EDIT Added\n");
    ASSERT_EQ(unlink((labels + "rtl_tcp_sim_demo").c_str()), 0);
    key("F5");
    ASSERT_TRUE(wait_until(
        [&] {
            image = screenshot("labels");
            return image.height == WINDOW_HEIGHT && has_scheme_color(image, added, strip_row(16), {6, 7});
        },
        10))
        << "the added channel never appeared\n"
        << err();
    EXPECT_TRUE(has_scheme_color(image, fm2, strip_row(16), {2, 3})) << "the removed file's channel is gone";

    click(added, strip_row(16));
    EXPECT_TRUE(wait_until([&] { return err().find("Clicked on EDIT\n") != std::string::npos; }, 10)) << err();
    close_with_escape();
}

} // namespace
