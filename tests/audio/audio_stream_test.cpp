// The sound stream as the program runs it: audio_probe starts the radio side against the
// simulated rtl_tcp server and plays through PortAudio into the headless sound harness
// (scripts/sound-harness.sh), which copies every frame played into a file. The captured sound is
// measured with numpy (sound_analysis.py); device choice is checked with ALSA configurations of
// the test's own.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/simulator.h"

namespace {

using strings = std::vector<std::string>;

// [SECTION] Helpers

// Three stations of one tone each, 1 kHz, well above the noise.
const char* const SCENE = "noise -45\n"
                          "am 132.1M -20 tones=1000 depth=0.5\n"
                          "nfm 132.3M -20 tones=1000 deviation=2500\n"
                          "usb 132.5M -20 tones=1000\n";

// rtl_tcp_sim on a free port, serving the scene; stopped by PID when the test ends.
void start_simulator(simulator& sim, const std::string& directory)
{
    write_file(directory + "/stations.scene", SCENE);
    start_simulator(sim, RTL_TCP_SIM, directory, {"--scene", directory + "/stations.scene"});
}

strings probe_argv(const strings& actions, const strings& options)
{
    strings argv = {AUDIO_PROBE};
    argv.insert(argv.end(), actions.begin(), actions.end());
    argv.push_back("--");
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// Runs argv under the sound harness, which keeps its files in directory/sound; the sound played
// is then in directory/sound/out.raw.
process_result run_with_sound(const std::string& directory, const strings& argv)
{
    strings command = {SOUND_HARNESS, "--dir", directory + "/sound"};
    command.insert(command.end(), argv.begin(), argv.end());
    process_options options;
    options.working_directory = directory;
    options.timeout_seconds = 50;
    return run_process(command, options);
}

// Runs argv with an ALSA configuration of the test's own instead of the harness.
process_result run_with_alsa_configuration(const std::string& directory, const std::string& configuration,
                                           const strings& argv)
{
    write_file(directory + "/asound.conf", configuration);
    process_options options;
    options.working_directory = directory;
    options.environment = {"ALSA_CONFIG_PATH=" + directory + "/asound.conf"};
    return run_process(argv, options);
}

// The values of "name=value" lines.
std::map<std::string, std::string> fields_of(const std::string& text)
{
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t equals = line.find('=');
        if (equals != std::string::npos && line.find(' ') == std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return fields;
}

double number(const std::map<std::string, std::string>& fields, const std::string& name)
{
    auto found = fields.find(name);
    if (found == fields.end()) {
        ADD_FAILURE() << "no " << name;
        return NAN;
    }
    return std::atof(found->second.c_str());
}

// What sound_analysis.py measures in the captured sound.
std::map<std::string, std::string> analyse(const std::string& raw_path)
{
    process_result r = run_process({SOUND_ANALYSIS, raw_path});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return fields_of(r.out);
}

// Every probe run must end normally and leave no tracked memory behind.
void expect_clean_run(const process_result& r)
{
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.find("timeout:"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Possible memory leaks"), std::string::npos) << r.err;
}

// Standard error after PortAudio's two version lines.
std::string after_version_lines(const std::string& err)
{
    static const std::regex version_lines("^PortAudio version: [^\n]+\nPortAudio version number: [0-9]+\n");
    std::smatch match;
    if (!std::regex_search(err, match, version_lines)) {
        ADD_FAILURE() << "standard error does not open with the PortAudio version lines:\n" << err;
        return err;
    }
    return err.substr(match.length());
}

// Whether a thread of this process may switch itself to real-time scheduling, as the sound
// callback asks to: tried on a scratch thread, which ends with it.
bool real_time_scheduling_allowed()
{
    bool allowed = false;
    std::thread scratch([&allowed] {
        sched_param wanted = {};
        wanted.sched_priority = sched_get_priority_min(SCHED_FIFO);
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &wanted) == 0;
    });
    scratch.join();
    return allowed;
}

// [SECTION] Playing a station

struct station_case {
    const char* name;
    const char* mode_option;
    const char* frequency;
};

void PrintTo(const station_case& c, std::ostream* out)
{
    *out << c.name;
}

class playing_station : public testing::TestWithParam<station_case> {};

// Radio and network first, and the sound a quarter of a second later: playing right at "now", a
// playback position that catches up with the writer plays a buffer of silence by design (the
// demodulator waits for the radio that way), which a busy test machine would make happen at
// random. Then four seconds of the station, and shut-down in the program's order.
const strings PLAY_STATION = {"radio-start", "network-start", "wait-history", "0.25",      "audio-start", "play",
                              "4",           "network-stop",  "audio-stop",   "radio-stop"};

TEST_P(playing_station, plays_its_tone_in_real_time_and_stops_cleanly)
{
    const station_case& station = GetParam();
    temporary_directory directory;
    simulator sim;
    ASSERT_NO_FATAL_FAILURE(start_simulator(sim, directory.path));
    process_result r = run_with_sound(
        directory.path, probe_argv(PLAY_STATION, {"--port", std::to_string(sim.port), "--tune", station.frequency,
                                                  station.mode_option, "--minutes", "0.2"}));
    expect_clean_run(r);

    // The default device of the harness, opened as asked and started, each step announced.
    const std::regex announcements("PortAudio: using default output device \\[0\\] \"default\"\n"
                                   "PortAudio: paInt16 stereo@ 48000 Hz is supported by this device\\.\n"
                                   "PortAudio: stream opened successfully\\.\n"
                                   "PortAudio: actual output latency: [0-9]+\\.[0-9] ms\n"
                                   "PortAudio: actual sample rate: 48000\\.00 Hz\n"
                                   "PortAudio: stream started\\.\n");
    EXPECT_TRUE(std::regex_search(r.err, announcements)) << r.err;
    // Stopped on the callback's acknowledgement, without complaint.
    EXPECT_EQ(r.err.find("did not acknowledge"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PortAudio Error"), std::string::npos) << r.err;

    // Playing "now": the playback position keeps pace with the writer. It starts behind by the
    // quarter second and what opening the stream took, and never falls a second behind.
    std::map<std::string, std::string> play = fields_of(r.out);
    double history_seconds = number(play, "history_seconds");
    EXPECT_LT((1 - number(play, "time_offset_min")) * history_seconds, 1.0) << r.out;
    double written = number(play, "written_bytes");
    double half_second = 0.5 * 2 * 2880000; // IQ bytes at the default sample rate
    EXPECT_GT(written, 2 * half_second) << r.out;
    EXPECT_NEAR(number(play, "played_bytes"), written, half_second) << r.out;
    // The audio and the radio thread run at real-time priority where the system allows it, so that
    // a busy machine neither makes the sound miss the device's deadlines nor lets the intake fall
    // behind the stream until playback runs dry; where it does not, they run at the ordinary one.
    const int policy = real_time_scheduling_allowed() ? SCHED_FIFO : SCHED_OTHER;
    EXPECT_EQ(number(play, "callback_policy"), policy) << r.out;
    EXPECT_EQ(number(play, "radio_policy"), policy) << r.out;

    std::map<std::string, std::string> sound = analyse(directory.path + "/sound/out.raw");
    EXPECT_EQ(sound["left_equals_right"], "1");
    EXPECT_GE(number(sound, "analysed_seconds"), 3.0);
    EXPECT_NEAR(number(sound, "tone_hz"), 1000, 5);
    EXPECT_GE(number(sound, "rest_db"), 30);
    EXPECT_GT(number(sound, "tone_dbfs"), -30); // clearly audible, not a trace
    EXPECT_EQ(sound["gaps"], "0") << "first gap at " << sound["first_gap_seconds"] << " s";
}

INSTANTIATE_TEST_SUITE_P(audio, playing_station,
                         testing::Values(station_case{"AM", "--am", "132.1"}, station_case{"FM12", "--fm12", "132.3"},
                                         station_case{"USB", "--usb", "132.5"}),
                         [](const testing::TestParamInfo<station_case>& info) { return info.param.name; });

// A device that dies under the running stream (here its sound server is killed) stops calling
// back; shut-down still ends, after a bounded wait for the callback's acknowledgement.
TEST(audio_stream, a_dead_sound_device_does_not_hang_the_shut_down)
{
    temporary_directory directory;
    simulator sim;
    ASSERT_NO_FATAL_FAILURE(start_simulator(sim, directory.path));
    process_result r =
        run_with_sound(directory.path,
                       probe_argv({"radio-start", "network-start", "wait-history", "0.25", "audio-start", "play", "1",
                                   "kill-sound-server", "play", "0.5", "network-stop", "audio-stop", "radio-stop"},
                                  {"--port", std::to_string(sim.port), "--tune", "132.1", "--am", "--minutes", "0.2"}));
    expect_clean_run(r);
    EXPECT_NE(r.err.find("PortAudio: stream started.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("PortAudio: the stream did not acknowledge the stop within 2 seconds; aborting it.\n"),
              std::string::npos)
        << r.err;
}

// [SECTION] Device choice

// ALSA's null device as the default, and a device that offers a single channel (a multi plugin
// with one binding). PortAudio lists them as "mono" [0] and "default" [1].
const char* const TWO_DEVICES = "pcm.!default { type null }\n"
                                "pcm.mono {\n"
                                "  type multi\n"
                                "  slaves.a { pcm { type null } channels 1 }\n"
                                "  bindings.0 { slave a channel 0 }\n"
                                "}\n";

TEST(audio_device, device_as_the_last_option_lists_the_devices)
{
    temporary_directory directory;
    process_result r = run_with_alsa_configuration(directory.path, TWO_DEVICES, probe_argv({}, {"--am", "--device"}));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::regex listing("^PortAudio: 2 device\\(s\\) available:\n"
                             "  \\[0\\] \"mono\" via ALSA\n"
                             "       max output channels: 1, default sample rate: [0-9]+ Hz\n"
                             "       default low output latency:  [0-9]+\\.[0-9] ms\n"
                             "       default high output latency: [0-9]+\\.[0-9] ms\n"
                             "  \\[1\\] \"default\" via ALSA\n"
                             "       max output channels: [0-9]+, default sample rate: [0-9]+ Hz\n"
                             "       default low output latency:  [0-9]+\\.[0-9] ms\n"
                             "       default high output latency: [0-9]+\\.[0-9] ms\n$");
    EXPECT_TRUE(std::regex_search(after_version_lines(r.err), listing)) << r.err;
}

// Refusals come before any stream is opened: the index equal to the device count ends the
// program with 1 after the two lines, a single-channel device through the fatal-error routine.
TEST(audio_device, refuses_an_index_out_of_range_and_a_device_without_two_channels)
{
    const struct {
        const char* index;
        const char* err; // pattern of standard error after the version lines
    } cases[] = {
        {"2", "PortAudio: device index 2 is out of range \\(0\\.\\.1\\)\n"
              "PortAudio: Use --device with nothing after it to list the available outputs\\.\n"},
        {"0",
         "PortAudio: using user-specified device \\[0\\] \"mono\"\n"
         "PortAudio: device \\[0\\] \"mono\" only has 1 output channel\\(s\\); need 2\\.\n"
         "audio/audio\\.cpp:[0-9]+ -- PortAudio Error: device selection: device does not support stereo output\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--device ") + c.index);
        temporary_directory directory;
        process_result r = run_with_alsa_configuration(
            directory.path, TWO_DEVICES, probe_argv({"audio-start", "audio-stop"}, {"--device", c.index}));
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_TRUE(std::regex_match(after_version_lines(r.err), std::regex(c.err))) << r.err;
    }
}

// Without a stream, shut-down only ends PortAudio, silently.
TEST(audio_device, terminating_without_a_stream_prints_nothing)
{
    temporary_directory directory;
    process_result r = run_with_alsa_configuration(directory.path, TWO_DEVICES, probe_argv({"audio-stop"}, {}));
    expect_clean_run(r);
    EXPECT_EQ(after_version_lines(r.err), "");
}

} // namespace
