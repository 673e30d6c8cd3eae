// The README's demo command, run unattended: scripts/demo.sh with the binaries of this build tree,
// no display (so it starts a private one and says so), a fixed run time after which it closes the
// receiver's window. Afterwards the receiver has ended cleanly and nothing the demo started is
// left running: neither the simulated server nor the virtual display.
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <regex>

#include "tests/support/receiver_e2e.h"

namespace {

// The number in the first match of pattern's group in text; -1 when there is none.
long number_after(const std::string& text, const std::string& pattern)
{
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? std::stol(match[1]) : -1;
}

// Whether the process has ended: it no longer exists, or only as a zombie waiting for its parent.
bool process_gone(long pid)
{
    if (pid <= 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.compare(name_end + 2, 1, "Z") == 0;
}

TEST(demo_e2e, runs_unattended_headless_and_stops_the_server_when_the_window_closes)
{
    const std::string output = e2e_output_folder();
    const int port = free_tcp_port();
    process_options options;
    options.environment = {"DISPLAY=", "VIREON_DEMO_BUILD=" + std::string(BUILD_DIRECTORY), "VIREON_DEMO_SECONDS=15",
                           "VIREON_DEMO_PORT=" + std::to_string(port), "VIREON_DEMO_OUTPUT=" + output,
                           // A first start, as on a fresh machine: nothing remembered.
                           "XDG_CONFIG_HOME=" + output + "/config"};
    options.timeout_seconds = 120;
    process_result demo = run_process({"bash", DEMO_SCRIPT, "--minutes", "0.3"}, options);
    write_file(output + "/demo.out", demo.out);
    write_file(output + "/demo.err", demo.err);
    const std::string told = demo.out + demo.err;
    ASSERT_FALSE(demo.timed_out) << told;
    EXPECT_EQ(demo.exit_status, 0) << told;
    EXPECT_EQ(demo.err.find("Possible memory leaks"), std::string::npos) << told;

    // It said where the receiver runs, and it stopped everything it started.
    const long simulator = number_after(demo.out, R"(simulated rtl_tcp server \(PID (\d+)\))");
    const long xvfb = number_after(demo.out, R"(private virtual display :\d+ \(Xvfb PID (\d+)\))");
    EXPECT_TRUE(process_gone(simulator)) << "simulator PID " << simulator << "\n" << told;
    EXPECT_TRUE(process_gone(xvfb)) << "Xvfb PID " << xvfb << "\n" << told;
    EXPECT_NE(demo.out.find("15 s are up: closing the receiver's window"), std::string::npos) << told;
    EXPECT_NE(demo.err.find("Connection to rtl_tcp successfully established."), std::string::npos) << told;

    // The screenshot of the window shows its whole size: a first start, at 80 % of the private
    // display's 1280 x 800. The demo leaves the help out, so the middle of the window, where the
    // help box's orange frame would run (3 pixels inside the 536-pixel box), shows the waterfall.
    rgb_image shot = read_rgb_image(output + "/screenshot.png");
    EXPECT_EQ(shot.width, 1024) << told;
    EXPECT_EQ(shot.height, 640) << told;
    const int frame_x = 1024 / 2 - 268 + 3, middle = 640 / 2;
    const bool orange =
        shot.at(frame_x, middle, 0) == 255 && shot.at(frame_x, middle, 1) == 153 && shot.at(frame_x, middle, 2) == 51;
    EXPECT_FALSE(orange) << "the help box in the demo's screenshot";

    // Whether the demo had to use the headless sound server follows what PortAudio finds here;
    // when it did, the sound it kept is the airband station it tunes to (800 and 1200 Hz tones).
    process_result devices = run_process({VIREON_PATH, "--device"});
    const long count = number_after(devices.err, R"(PortAudio: (\d+) device\(s\) available)");
    ASSERT_GE(count, 0) << devices.err;
    const bool said_none = demo.out.find("no sound device: PortAudio finds none") != std::string::npos;
    EXPECT_EQ(said_none, count == 0) << told;
    if (count == 0) {
        sound_measure sound = measure_sound(output + "/sound.raw", 1.0);
        const double tone = sound["tone_hz"];
        EXPECT_TRUE(std::abs(tone - 800) < 3 || std::abs(tone - 1200) < 3) << "tone " << tone;
        EXPECT_GT(sound["analysed_seconds"], 5) << "the station was played for most of the run";
    }
}

} // namespace
