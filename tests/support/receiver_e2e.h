// What a user does with the real vireon binary, as a test fixture, and the one way end-to-end
// tests start the program: the simulated rtl_tcp server with a scene written by the test, vireon
// connected to it on a private X display and playing into the headless sound harness
// (scripts/sound-harness.sh), keys and clicks through xdotool, and what was played measured with
// tests/audio/sound_analysis.py.
//
// Every test keeps its evidence in a folder of its own under the build tree (E2E_OUTPUT/<suite>.
// <test>): the screenshots it took, the sound the program played (played.raw, raw 16-bit stereo at
// 48000 Hz), the slices of it that were measured, the program's standard error and the simulator's
// command log. The folder is emptied when the test starts and kept after it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/simulator.h"
#include "tests/support/xdisplay.h"

using strings = std::vector<std::string>;

constexpr int SOUND_RATE = 48000; // frames per second of the played sound

// The smallest window, 768 x 464: the control panel in the 256 columns on the left, the main
// waterfall 512 x 368 at the bottom right, its top row 96 pixels below the window's top (under the
// meters' 80 rows and the frequency scale's 16).
constexpr int PANEL_WIDTH = 256, WATERFALL_WIDTH = 512, WATERFALL_TOP = 96, WINDOW_WIDTH = 768, WINDOW_HEIGHT = 464;

// The program as a test runs it: on a private X display of its own, playing into the sound harness,
// in a fresh directory that is both its working directory and its application-data directory. A
// run that is still going when the record goes (a failed test) is ended with its whole process
// group: the harness, vireon and the sound server.
struct vireon_session {
    x_display display;             // the Xvfb server the program draws on
    temporary_directory directory; // working directory; the sound harness keeps its files in sound/
    background_process process;    // the sound harness, which runs vireon and ends with its status
    std::string window;            // X window id of the main window; empty when it never appeared
    // Every frame the program played, raw 16-bit stereo at 48000 Hz.
    std::string played_sound() const { return directory.path + "/sound/out.raw"; }
    vireon_session() = default;
    ~vireon_session();
};

// How start_vireon starts the program. A fixture sets it for its tests in its constructor; a test
// may change it between two starts.
struct vireon_launch {
    bool help = false;           // the help over the waterfall that a first start shows (else --no-help)
    bool smallest_window = true; // --window 768x464 before the arguments (else the size a user gets)
    strings environment;         // NAME=value entries for the program beside XDG_CONFIG_HOME
};

// What sound_analysis.py measured in a stretch of sound ("tone_hz", "rest_db", ...); empty when
// the stretch was never played.
using sound_measure = std::map<std::string, double>;

class receiver_e2e : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the scene, starts the simulator with it and its arguments (on port, 0: a free one) and
    // vireon with the arguments against it, as start_vireon does. Call inside
    // ASSERT_NO_FATAL_FAILURE.
    void start(const std::string& scene, const strings& arguments, int port = 0,
               const strings& simulator_arguments = {});
    // Starts vireon alone with the arguments, as launch_ says, under the sound harness in the
    // session's directory (a fatal failure when its main window does not appear within 20 s);
    // waits until the window is mapped and puts the pointer over the main waterfall (keys reach
    // the window under the pointer: there is no window manager). A later start in the same test
    // runs in the same directory, so it is not a first start. The program's standard error stream
    // is session_.process.err().
    void start_vireon(const strings& arguments);
    // Starts the simulator on port with the scene file start wrote and the arguments.
    void start_server(int port, const strings& arguments = {});

    // Presses and releases the keys (xdotool names) one after the other over the main waterfall.
    void keys(const strings& names);
    void click(int x, int row, int button = 1);
    // A screenshot saved as <output>/<name>.png; an empty image when it could not be taken.
    rgb_image screenshot(const std::string& name);
    // The latest screenshot once it is a whole window and condition holds for it, waiting up to
    // 30 s; false when that never happened (the last one taken is kept for a look).
    template <typename F>
    bool screenshot_until(const std::string& name, F condition);

    // Frames of sound played so far.
    long played_frames() const;
    // Measures the sound played from `seconds_after` after frame `from` on, for `seconds`, waiting
    // until it has been played; the stretch is kept as <output>/<name>.raw. The tone is the one of
    // channel ("left" or "right").
    sound_measure heard(const std::string& name, long from, double seconds_after = 0.6, double seconds = 1.0,
                        const std::string& channel = "left");
    // Keeps count frames of the sound played from frame `from` on as <output>/<name>.raw, waiting
    // until they have been played; returns the file's path, empty when they never were.
    std::string keep_sound(const std::string& name, long from, long count);
    // The first frame from `from` on that is not silent, waiting up to 20 s; -1 when none came.
    long first_sound_after(long from);

    // The centre frequencies the program sent to the server, in order.
    std::vector<long> centers() const;
    bool wait_for_center(long hertz);
    // The files the program reported with "Created NAME" on standard error, in order.
    strings created_files() const;
    // Waits up to 20 s for the text to appear on the program's standard error.
    bool wait_for_text(const std::string& text);

    // Ends the program with Escape pressed `presses` times (each one first hides what it can) or
    // by the window manager's close message, and checks how it ended: status 0 and no leak report.
    void close_with_escape(int presses = 1);
    void close_window();

    std::string log_text() const;

    std::string output_; // this test's evidence folder
    std::string scene_path_;
    vireon_launch launch_;
    vireon_session session_;
    simulator simulator_;

private:
    void expect_clean_end();
};

// The running test's evidence folder, E2E_OUTPUT/<suite>.<test>, made empty.
std::string e2e_output_folder();

// Runs a measuring script (its path first, then its arguments) and collects the "name=value"
// lines it prints.
sound_measure sound_script(const strings& command);
// What sound_analysis.py measures in a file of raw 16-bit stereo sound at 48000 Hz, from
// settle_seconds after its first sound on.
sound_measure measure_sound(const std::string& path, double settle_seconds, const std::string& channel = "left");

// The screen column where the main waterfall shows frequency f, with the view at the centre
// frequency and sample rate given, not zoomed, for an FFT of fft_width points.
int waterfall_column(double f, double center, int sample_rate, int fft_width);

// True when a stretch of sound carries the tone: a clear line at that frequency, well above the
// rest of the band.
bool carries_tone(const sound_measure& sound, double hertz);

// Brightness of a screenshot's pixel: its largest component.
int brightness(const rgb_image& image, int x, int row);
// The brightest of the columns x - 2 .. x + 2 in a row: a station's line is a pixel or two wide.
int line_brightness(const rgb_image& image, int x, int row);

template <typename F>
bool receiver_e2e::screenshot_until(const std::string& name, F condition)
{
    return wait_until(
        [&] {
            rgb_image image = screenshot(name);
            return image.width == WINDOW_WIDTH && image.height == WINDOW_HEIGHT && condition(image);
        },
        30);
}
