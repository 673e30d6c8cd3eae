// The real vireon binary on the command line: what it prints on standard error and how it ends.
//
// Every run gets a sound configuration of its own (ALSA_CONFIG_PATH): one null output device
// called "default", plus a dozen devices of a plugin type that does not exist. ALSA complains
// about each of those while PortAudio starts, so every run has several kilobytes of start-up
// output that the program must capture, keep out of sight and free again; a block of that size
// left behind would show up in the leak report at the end of a clean run.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

const char* const use_help = "Use --help if you need more help.\n\n";

std::string sound_configuration()
{
    std::string text = "pcm.!default { type null }\n";
    for (int i = 0; i < 16; i++)
        text += "pcm.broken" + std::to_string(i) + " { type nosuchplugin" + std::to_string(i) + " }\n";
    return text;
}

struct vireon_run {
    int exit_status;
    std::string rest;   // standard error without the two PortAudio version lines
    bool sound_started; // the version lines were there: PortAudio was started
};

std::string joined(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments) text += " '" + argument + "'";
    return text;
}

// Runs vireon with the arguments and the sound configuration, without a display: an accepted
// command line runs on into the window layer, which stops there.
process_result run_with_sound(const std::vector<std::string>& arguments, const std::string& sound)
{
    temporary_directory directory;
    std::string configuration = directory.path + "/asound.conf";
    write_file(configuration, sound);
    std::vector<std::string> argv = {VIREON_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_options options;
    options.working_directory = directory.path;
    options.environment = {"ALSA_CONFIG_PATH=" + configuration, "DISPLAY="};
    process_result result = run_process(argv, options);
    EXPECT_EQ(result.signal, 0);
    return result;
}

// Runs vireon with the arguments; checks that standard output stays empty and returns standard
// error without PortAudio's version text and number, which come at most once, as whole lines.
vireon_run run_vireon(const std::vector<std::string>& arguments, const std::string& sound = sound_configuration())
{
    process_result result = run_with_sound(arguments, sound);
    EXPECT_EQ(result.out, "");
    static const std::regex version_lines("(^|\n)PortAudio version: [^\n]+\nPortAudio version number: [0-9]+\n");
    std::smatch match;
    if (!std::regex_search(result.err, match, version_lines)) return {result.exit_status, result.err, false};
    std::string rest = result.err.substr(0, match.position() + match.length(1)) + match.suffix().str();
    EXPECT_FALSE(std::regex_search(rest, version_lines)) << "PortAudio started twice:\n" << result.err;
    return {result.exit_status, rest, true};
}

struct refused_case {
    std::vector<std::string> arguments;
    std::string err; // standard error after the version lines
};

void PrintTo(const refused_case& c, std::ostream* out)
{
    *out << "vireon" << joined(c.arguments);
}

std::string option_message(const std::string& option, const std::string& requirement)
{
    return "\nOption " + option + ": " + requirement + "\n" + use_help;
}

std::string unrecognized(const std::string& argument)
{
    return "\nUnrecognized option '" + argument + "'\n" + use_help;
}

std::string rate_report(int higher, int lower)
{
    std::string text = "\nThe sample rate you requested is not available.\n";
    if (higher != 0) text += "The nearest higher rate is " + std::to_string(higher) + ".\n";
    if (lower != 0) text += "The nearest lower rate is " + std::to_string(lower) + ".\n";
    return text + "\n";
}

// The rates a replayed file can be played at, as the manual states them: 48000 Hz times
// 2^a x 3^b x 5^c with a, b and c from 0 to 6, as far as the 32-bit setting holds; ascending.
std::vector<int64_t> playable_replay_rates()
{
    std::vector<int64_t> rates;
    for (int64_t two = 1; two <= 64; two *= 2) {
        for (int64_t three = 1; three <= 729; three *= 3) {
            for (int64_t five = 1; five <= 15625; five *= 5) {
                const int64_t rate = 48000 * two * three * five;
                if (rate <= INT32_MAX) rates.push_back(rate);
            }
        }
    }
    std::sort(rates.begin(), rates.end());
    return rates;
}

// The nearest playable replay rate above (direction +1) or below (-1) rate; 0 when there is none.
int nearest_playable(int64_t rate, int direction)
{
    const std::vector<int64_t> rates = playable_replay_rates();
    if (direction > 0) {
        auto above = std::upper_bound(rates.begin(), rates.end(), rate);
        return above == rates.end() ? 0 : static_cast<int>(*above);
    }
    auto below = std::lower_bound(rates.begin(), rates.end(), rate);
    return below == rates.begin() ? 0 : static_cast<int>(*(below - 1));
}

// The report for a refused replay rate: the nearest playable rates on either side.
std::string replay_rate_report(int64_t rate)
{
    return rate_report(nearest_playable(rate, 1), nearest_playable(rate, -1));
}

std::vector<refused_case> refused_cases()
{
    const std::string hz_or_mhz = "requires a frequency value in Hz or MHz.";
    const std::string rate_value = std::string("\nOption --rate requires a frequency value in Hz or kHz.\n") + use_help;
    const std::string fft_form = option_message("--fft-size", "requires a size like 4096x2048.");
    const std::string fft_width = "The FFT width must be a power of two between 16 and 65536.\n";
    const std::string fft_height = "The FFT height must be between 16 and 65536.\n";
    const std::string replay_rate = option_message(
        "--rate", "requires a replay rate of 48000 Hz times 2^a x 3^b x 5^c with a, b and c from 0 to 6.");
    const std::string fm200_rate = option_message("--fm200", "requires a sample rate that is a multiple of 192000.");
    const std::string tuner_range =
        option_message("--offset", "requires a centre frequency plus converter offset from 0 to 2147483647 Hz.");
    const std::string device_index = option_message(
        "--device",
        "requires a PortAudio device index.\nUse --device with nothing after it to list the available devices.");

    std::vector<refused_case> cases = {
        // Anything that is not exactly an option: no short forms, no "=", no bare words.
        {{"--bogus"}, unrecognized("--bogus")},
        {{"capture.iq"}, unrecognized("capture.iq")},
        {{"--Help"}, unrecognized("--Help")},
        {{"-v"}, unrecognized("-v")},
        {{"--rate=2880000"}, unrecognized("--rate=2880000")},
        {{"--am", "--tune", "100", "fm"}, unrecognized("fm")},
        {{""}, unrecognized("")},
        // The device index; --am after --device is taken as its value.
        {{"--device", "--am"}, device_index},
        {{"--device", "-1"}, device_index},
        {{"--device", "1.5"}, device_index},
        {{"--device", "2x"}, device_index},
        {{"--device", "4294967296"}, device_index},
        {{"--offset", "abc"}, option_message("--offset", hz_or_mhz)},
        {{"--offset", "5x"}, option_message("--offset", hz_or_mhz)},
        {{"--offset", "2400000001"}, option_message("--offset", hz_or_mhz)},
        {{"--offset", "-2400000001"}, option_message("--offset", hz_or_mhz)},
        // Inside the +/-2.4 GHz range, but beyond what the 32-bit setting holds.
        {{"--offset", "2147483648"}, option_message("--offset", hz_or_mhz)},
        {{"--offset", "-2399"}, option_message("--offset", hz_or_mhz)},
        {{"--offset", "nan"}, option_message("--offset", hz_or_mhz)},
        {{"--offset", "inf"}, option_message("--offset", hz_or_mhz)},
        {{"--rate", "abc"}, rate_value},
        {{"--rate", "2880000Hz"}, rate_value},
        {{"--rate", "2.3"}, rate_value},
        {{"--rate", "0"}, rate_value},
        {{"--rate", "-48000"}, rate_value},
        {{"--rate", "2400000001"}, rate_value},
        {{"--rate", "nan"}, rate_value},
        {{"--rate", "-inf"}, rate_value},
        {{"--rate", "1e999"}, rate_value},
        // Rates that convert but are not offered: the nearest offered ones are named.
        {{"--rate", "2400000"}, rate_report(2880000, 2304000)},
        {{"--rate", "3200000"}, rate_report(0, 3072000)},
        {{"--rate", "100000"}, rate_report(240000, 0)},
        {{"--rate", "24000"}, rate_report(240000, 0)},
        {{"--rate", "2.4"}, rate_report(240000, 0)}, // kHz: 2400 Hz
        {{"--rate", "1000"}, rate_report(1152000, 960000)},
        {{"--rate", "2200000000"}, rate_report(0, 3072000)},
        {{"--rate", "2400000000"}, rate_report(0, 3072000)},
        {{"--input", "f.iq", "--rate", "100000"}, rate_report(144000, 96000)},
        {{"--input", "f.iq", "--rate", "24000"}, rate_report(48000, 0)},
        {{"--input", "f.iq", "--rate", "2.4"}, rate_report(48000, 0)},
        {{"--input", "f.iq", "--rate", "2147500000"}, replay_rate_report(2147500000)},
        {{"--input", "f.iq", "--rate", "2400000000"}, replay_rate_report(2400000000)},
        // A replay file counts only when it comes first.
        {{"--rate", "48000", "--input", "f.iq"}, rate_report(240000, 0)},
        // A replay rate must come down to 48 kHz through the demodulator's cascade.
        {{"--input", "f.iq", "--rate", "336000"}, replay_rate},     // 48000 x 7
        {{"--input", "f.iq", "--rate", "6144000"}, replay_rate},    // 48000 x 2^7
        {{"--input", "f.iq", "--rate", "2147472000"}, replay_rate}, // the largest multiple the setting holds
        // Broadcast FM is demodulated at 192 kHz, whichever of the two options comes first.
        {{"--rate", "240000", "--fm200"}, fm200_rate},
        {{"--fm200", "--rate", "288000"}, fm200_rate},
        {{"--input", "f.iq", "--rate", "96000", "--fm200"}, fm200_rate},
        {{"--method", "3"}, option_message("--method", "requires an integer from 0 to 2.")},
        {{"--method", "-1"}, option_message("--method", "requires an integer from 0 to 2.")},
        {{"--method", "1.0"}, option_message("--method", "requires an integer from 0 to 2.")},
        {{"--method", "two"}, option_message("--method", "requires an integer from 0 to 2.")},
        {{"--gain", "50.1"}, option_message("--gain", "requires a number from 0 to 50.")},
        {{"--gain", "-0.5"}, option_message("--gain", "requires a number from 0 to 50.")},
        {{"--deemphasis", "25"}, option_message("--deemphasis", "requires 50, 75 or 0 (microseconds).")},
        {{"--deemphasis", "50us"}, option_message("--deemphasis", "requires 50, 75 or 0 (microseconds).")},
        {{"--deemphasis", "-75"}, option_message("--deemphasis", "requires 50, 75 or 0 (microseconds).")},
        {{"--save-seconds", "0"}, option_message("--save-seconds", "requires a number of seconds from 0.1 to 86400.")},
        {{"--save-seconds", "86401"},
         option_message("--save-seconds", "requires a number of seconds from 0.1 to 86400.")},
        {{"--save-seconds", "1m"}, option_message("--save-seconds", "requires a number of seconds from 0.1 to 86400.")},
        {{"--gain", "nan"}, option_message("--gain", "requires a number from 0 to 50.")},
        {{"--gain", "20dB"}, option_message("--gain", "requires a number from 0 to 50.")},
        {{"--tune", "-1"}, option_message("--tune", hz_or_mhz)},
        {{"--tune", "1770000001"}, option_message("--tune", hz_or_mhz)},
        {{"--tune", "100MHz"}, option_message("--tune", hz_or_mhz)},
        {{"--tune", "inf"}, option_message("--tune", hz_or_mhz)},
        {{"--tune", "nan"}, option_message("--tune", hz_or_mhz)},
        {{"--center", "2000000000"}, option_message("--center", hz_or_mhz)},
        {{"--center", "-0.5"}, option_message("--center", hz_or_mhz)},
        {{"--bandwidth", "4000001"}, option_message("--bandwidth", hz_or_mhz)},
        {{"--bandwidth", "4.1"}, option_message("--bandwidth", hz_or_mhz)},
        {{"--bandwidth", "0.047"}, option_message("--bandwidth", hz_or_mhz)},
        {{"--bandwidth", "nan"}, option_message("--bandwidth", hz_or_mhz)},
        {{"--ppm", "1000.5"}, option_message("--ppm", "requires a number in parts per million.")},
        {{"--ppm", "-1001"}, option_message("--ppm", "requires a number in parts per million.")},
        {{"--ppm", "nan"}, option_message("--ppm", "requires a number in parts per million.")},
        {{"--minutes", "0.0089"}, option_message("--minutes", "requires an number in the range from 0.01 to 1440.")},
        {{"--minutes", "0"}, option_message("--minutes", "requires an number in the range from 0.01 to 1440.")},
        {{"--minutes", "1440.5"}, option_message("--minutes", "requires an number in the range from 0.01 to 1440.")},
        {{"--minutes", "inf"}, option_message("--minutes", "requires an number in the range from 0.01 to 1440.")},
        {{"--minutes", "nan"}, option_message("--minutes", "requires an number in the range from 0.01 to 1440.")},
        {{"--fft-size", "4096"}, fft_form},
        {{"--fft-size", "4096x"}, fft_form},
        {{"--fft-size", "x2048"}, fft_form},
        {{"--fft-size", "4096*2048"}, fft_form},
        {{"--fft-size", "4096x2048x"}, fft_form},
        {{"--fft-size", "4096x2048 "}, fft_form},
        {{"--fft-size", "4096x0"}, fft_form},
        {{"--fft-size", "-16x16"}, fft_form},
        {{"--fft-size", "4000x1000"}, fft_width},
        {{"--fft-size", "8x1024"}, fft_width},
        {{"--fft-size", "131072x1024"}, fft_width},
        {{"--fft-size", "4096x8"}, fft_height},
        {{"--fft-size", "4096x65537"}, fft_height},
        // The window: at least its smallest size, written like the FFT size.
        {{"--window", "767x464"}, option_message("--window", "the window is at least 768x464 pixels.")},
        {{"--window", "768x463"}, option_message("--window", "the window is at least 768x464 pixels.")},
        {{"--window", "1024"}, option_message("--window", "requires a size in pixels like 1280x800.")},
        {{"--window", "1024x768x"}, option_message("--window", "requires a size in pixels like 1280x800.")},
        {{"--window", "big"}, option_message("--window", "requires a size in pixels like 1280x800.")},
        {{"--window", "-1024x768"}, option_message("--window", "requires a size in pixels like 1280x800.")},
        {{"--window", "32768x800"}, option_message("--window", "requires a size in pixels like 1280x800.")},
        // The first bad argument ends parsing; nothing after it is looked at.
        {{"--gain", "99", "--bogus"}, option_message("--gain", "requires a number from 0 to 50.")},
        // The centre plus the converter offset is what the tuner is sent: 0 to 2147483647 Hz.
        {{"--offset", "2000", "--center", "200"}, tuner_range},                  // 2200 MHz
        {{"--center", "147.483648", "--offset", "2000"}, tuner_range},           // one Hz beyond
        {{"--offset", "-200", "--center", "100"}, tuner_range},                  // -100 MHz
        {{"--center", "200", "--offset", "-150", "--tune", "100"}, tuner_range}, // the centre moves to 100 MHz
    };
    // Every option that takes a value, with the value missing and with it empty.
    for (const char* option : {"--server", "--port", "--offset", "--rate", "--method", "--gain", "--tune", "--center",
                               "--bandwidth", "--ppm", "--minutes", "--fft-size", "--input", "--deemphasis",
                               "--history-file", "--save-seconds", "--window"}) {
        std::string message = "\nOption " + std::string(option) + " requires an argument.\n" + use_help;
        cases.push_back({{option}, message});
        cases.push_back({{option, ""}, message});
    }
    cases.push_back({{"--device", ""}, "\nOption --device requires an argument.\n" + std::string(use_help)});
    cases.push_back({{"--am", "--server"}, "\nOption --server requires an argument.\n" + std::string(use_help)});
    return cases;
}

class refused_command_line : public testing::TestWithParam<refused_case> {};

TEST_P(refused_command_line, prints_its_message_and_exits_with_1)
{
    vireon_run run = run_vireon(GetParam().arguments);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.rest, GetParam().err);
    EXPECT_FALSE(run.sound_started) << "a refused command line ends before the sound system starts";
}

INSTANTIATE_TEST_SUITE_P(vireon, refused_command_line, testing::ValuesIn(refused_cases()));

// What the program prints once the command line is accepted and no display is there: the window
// layer's refusal to start. Accepted command lines get this far and no further.
const std::regex no_display_tail(
    "GLFW Error [0-9]+: [^\n]*\nwindow/glfw_layer\\.cpp:[0-9]+ -- glfwInit\\(\\) returned a non-zero value!\n$");

// Accepted command lines pass the parser with nothing printed, unless an option announces
// something, and go on to start the window. (The whole run to a clean stop with no leak report is
// the end-to-end tests' business: it needs a display.)
TEST(vireon_command_line, accepted_command_lines_go_on_to_the_window)
{
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{}, ""},
        {{"--server", "radio.example", "--port", "1235", "--method", "2", "--gain", "20", "--ppm", "-3.5"}, ""},
        {{"--rate", "2880000"}, ""},
        {{"--rate", "240"}, ""},
        {{"--input", "f.iq", "--rate", "96000"}, ""},
        {{"--tune", "100.1", "--center", "1770", "--offset", "-5"}, ""},
        {{"--center", "147.483647", "--offset", "2000"}, ""}, // the tuner at 2147483647 Hz
        {{"--offset", "-100", "--center", "100"}, ""},        // and at 0 Hz
        {{"--minutes", "0.009"}, ""},
        {{"--fft-size", "4096X1024", "--lamecpu", "--lamegpu", "--undersample", "--less"}, ""},
        {{"--am", "--lsb", "--usb", "--fm12", "--fm25", "--fm200"}, ""},
        {{"--rate", "240000", "--fm200", "--am"}, ""},
        {{"--device", "0"}, ""},
        {{"--bandwidth", "1.5"}, "Will show only 1500000 Hz of the 2880000 Hz bandwidth.\n"},
        {{"--window", "768x464", "--no-help"}, ""},
        {{"--window", "32767X32767"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("arguments:" + joined(c.arguments));
        vireon_run run = run_vireon(c.arguments);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(run.sound_started);
        ASSERT_GE(run.rest.size(), c.err.size());
        EXPECT_EQ(run.rest.substr(0, c.err.size()), c.err);
        EXPECT_TRUE(std::regex_match(run.rest.substr(c.err.size()), no_display_tail)) << run.rest;
    }
}

// With --input, the rates suggested for a refused one are the nearest a replay can be played at,
// and each of them is accepted when given back.
TEST(vireon_command_line, rates_suggested_for_a_replay_are_accepted_when_given_back)
{
    static const std::regex suggestion("The nearest (higher|lower) rate is ([0-9]+)\\.");
    for (int64_t rate : {1600000L, 100000L, 1000001L, 2147500000L, 30000L}) {
        SCOPED_TRACE("--rate " + std::to_string(rate));
        vireon_run run = run_vireon({"--input", "f.iq", "--rate", std::to_string(rate)});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.rest, replay_rate_report(rate));
        int suggested = 0;
        for (std::sregex_iterator it(run.rest.begin(), run.rest.end(), suggestion), end; it != end; ++it) {
            const std::string given_back = (*it)[2];
            vireon_run back = run_vireon({"--input", "f.iq", "--rate", given_back});
            EXPECT_TRUE(std::regex_match(back.rest, no_display_tail)) << "--rate " << given_back << ":\n" << back.rest;
            suggested += 1;
        }
        EXPECT_GE(suggested, 1) << run.rest;
    }
}

// --pa-init-stderr shows what the sound back ends printed while PortAudio started, after the
// option parser's messages (PortAudio starts once the command line is accepted); without it that
// output is not seen at all.
TEST(vireon_command_line, portaudio_start_up_output_is_shown_only_on_request)
{
    const std::string announcement = "Will show only 1500000 Hz of the 2880000 Hz bandwidth.\n";
    vireon_run hidden = run_vireon({"--bandwidth", "1.5"});
    ASSERT_EQ(hidden.rest.substr(0, announcement.size()), announcement);
    EXPECT_TRUE(std::regex_match(hidden.rest.substr(announcement.size()), no_display_tail)) << hidden.rest;

    vireon_run shown = run_vireon({"--bandwidth", "1.5", "--pa-init-stderr"});
    ASSERT_EQ(shown.rest.substr(0, announcement.size()), announcement) << shown.rest;
    const size_t tail = shown.rest.find("GLFW Error");
    ASSERT_NE(tail, std::string::npos) << shown.rest;
    std::string captured = shown.rest.substr(announcement.size(), tail - announcement.size());
    EXPECT_TRUE(std::regex_match(shown.rest.substr(tail), no_display_tail)) << shown.rest;
    for (int i = 0; i < 16; i++)
        EXPECT_NE(captured.find("libasound_module_pcm_nosuchplugin" + std::to_string(i) + ".so"), std::string::npos)
            << captured;
    EXPECT_GE(captured.size(), 4096u);
}

// PortAudio 19.6 asserts while starting when the ALSA configuration file is missing. That happens
// while its output is being captured; the captured text must still reach standard error.
TEST(vireon_command_line, portaudio_abort_during_start_up_keeps_its_message)
{
    temporary_directory directory;
    process_options options;
    options.working_directory = directory.path;
    options.environment = {"ALSA_CONFIG_PATH=" + directory.path + "/missing.conf"};
    process_result result = run_process({VIREON_PATH}, options);
    ASSERT_EQ(result.signal, SIGABRT) << result.err;
    EXPECT_NE(result.err.find("Cannot access file " + directory.path + "/missing.conf"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Assertion"), std::string::npos) << result.err;
}

// --device as the last argument lists the devices and ends with 0, whatever else came before.
TEST(vireon_command_line, device_without_index_lists_the_devices)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--device"}, {"--am", "--gain", "10", "--device"}, {"--device", "1", "--device"}}) {
        SCOPED_TRACE("arguments:" + joined(arguments));
        vireon_run run = run_vireon(arguments);
        EXPECT_EQ(run.exit_status, 0);
        std::smatch header;
        ASSERT_TRUE(std::regex_search(run.rest, header, std::regex("^PortAudio: ([0-9]+) device\\(s\\) available:\n")))
            << run.rest;
        int count = std::stoi(header[1]);
        std::string entries = run.rest.substr(header.length());
        const std::regex entry("^  \\[([0-9]+)\\] \"([^\n]*)\" via ([^\n]+)\n"
                               "       max output channels: [0-9]+, default sample rate: [0-9]+ Hz\n"
                               "       default low output latency:  [0-9]+\\.[0-9] ms\n"
                               "       default high output latency: [0-9]+\\.[0-9] ms\n");
        bool default_seen = false;
        for (int i = 0; i < count; i++) {
            std::smatch lines;
            ASSERT_TRUE(std::regex_search(entries, lines, entry)) << "entry " << i << ":\n" << entries;
            EXPECT_EQ(std::stoi(lines[1]), i);
            if (lines[2] == "default" && lines[3] == "ALSA") default_seen = true;
            entries = entries.substr(lines.length());
        }
        EXPECT_EQ(entries, "");
        EXPECT_TRUE(default_seen) << run.rest;
    }
}

// The options the parser knows, read from its source: every name it compares an argument with
// (is(cursor, "--name")) and every start-up mode of its table ({"--am", ...}).
std::vector<std::string> parser_options()
{
    const std::string source = read_file(OPTION_SOURCE);
    static const std::regex compared(
        "is\\(cursor, \"(-[-a-z0-9]+)\"\\)|\\{\"(--[a-z0-9]+)\", (?:[0-9]+|MODE_[A-Z0-9]+), [0-9]+\\}");
    std::vector<std::string> names;
    for (std::sregex_iterator it(source.begin(), source.end(), compared), end; it != end; ++it)
        names.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs vireon with the arguments; its standard output, standard error and status.
process_result run_asking(const std::vector<std::string>& arguments)
{
    return run_with_sound(arguments, sound_configuration());
}

TEST(vireon_command_line, help_prints_the_manual_on_standard_output_and_exits_with_0)
{
    // Read left to right: the help ends the run before the bad option after it is looked at.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--am", "--help", "--bogus"}}) {
        SCOPED_TRACE("arguments:" + joined(arguments));
        process_result run = run_asking(arguments);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.err, "") << "nothing else, and no sound system start-up";
        EXPECT_EQ(run.out.rfind("Usage: vireon [options]\n", 0), 0u) << run.out;
    }
    const std::string help = run_asking({"--help"}).out;
    ASSERT_GE(help.size(), 2u);
    EXPECT_NE(help.substr(help.size() - 2), "\n\n") << "one line feed ends the text";

    // Entries: an option name (with its short form) at the start of a line, padded to one column,
    // then a dash.
    const std::regex entry_line("^( *)(--[a-z0-9-]+)(, (-[a-z]))?( +)- ");
    std::vector<std::string> entries;
    size_t dash_column = 0;
    size_t start = 0;
    for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = help.substr(start, end - start);
        std::smatch match;
        if (!std::regex_search(line, match, entry_line)) continue;
        entries.push_back(match[2]);
        if (match[4].matched) entries.push_back(match[4]);
        size_t column = match.length() - 2;
        if (dash_column == 0) dash_column = column;
        EXPECT_EQ(column, dash_column) << line;
    }
    // Every option the parser takes has its entry, and every entry is an option the parser takes.
    std::sort(entries.begin(), entries.end());
    const std::vector<std::string> parsed = parser_options();
    EXPECT_GE(parsed.size(), 30u) << "the parser's options were not found in " << OPTION_SOURCE;
    EXPECT_EQ(entries, parsed);

    for (const char* phrase :
         {"specify server address of rtl_tcp, default is 127.0.0.1", "specify port address of rtl_tcp, default is 1234",
          "Select the sampling rate.", "Also 3,072,000 although it is too fast for USB 2.0.", "192000",
          "Center the waterfall on this frequency, in Hz or MHz\n"
          "                     (values below 1770 are MHz)",
          "(values below 48000 are MHz)", "--method 0 -- don't correct frequencies at all",
          "--method 1 -- use the older method", "--method 2 -- use the newer method", "R820T and R820T2", "+/- 100 Hz",
          "345.6 MB per minute", "20.7 GB per hour", "8192x2048", "1024x768", "at least 768x464",
          "10 frames per second", "'I' key"})
        EXPECT_NE(help.find(phrase), std::string::npos) << phrase;
    for (const char* rate :
         {"240,000", "288,000", "960,000", "1,152,000", "1,536,000", "1,728,000", "1,920,000", "2,304,000"})
        EXPECT_NE(help.find(rate), std::string::npos) << rate;
    EXPECT_TRUE(std::regex_search(help, std::regex("2,880,000 +<- the default\n")));
}

// --version names the program and the project's version, with what git says of the checkout when
// the program was built from one; without a checkout (a tarball) the plain version.
TEST(vireon_command_line, version_prints_the_version_on_standard_output_and_exits_with_0)
{
    process_result run = run_asking({"--version", "--bogus"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    const bool checkout = std::filesystem::exists(std::string(SOURCE_DIRECTORY) + "/.git");
    const std::regex version(checkout ? "vireon [0-9]+\\.[0-9]+\\.[0-9]+ \\([0-9a-z.-]+\\)\n"
                                      : "vireon [0-9]+\\.[0-9]+\\.[0-9]+\n");
    EXPECT_TRUE(std::regex_match(run.out, version)) << run.out;

    // The text generator on a folder that is no git checkout, as in an unpacked tarball.
    temporary_directory tarball;
    const std::string generated = tarball.path + "/version_text.cpp";
    process_result made = run_process(
        {"cmake", "-DVERSION=2.3.4", "-DSOURCE_DIR=" + tarball.path, "-DOUTPUT=" + generated, "-P", VERSION_SCRIPT});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    EXPECT_NE(read_file(generated).find("option_version_text[] = \"vireon 2.3.4\";"), std::string::npos)
        << read_file(generated);
}

// --device N is checked as soon as the sound system has started, before any window opens: a
// machine without any sound device says so, one with fewer devices names the range.
TEST(vireon_command_line, a_device_that_is_not_there_is_refused_before_the_window)
{
    const struct {
        const char* what;
        std::string sound;
        const char* listed; // what --device alone says of this configuration
        std::string err;
    } cases[] = {
        {"no device at all", "pcm.!default { type nosuchplugin }\n", "PortAudio: 0 device(s) available:\n",
         option_message("--device", "no sound device was found.")},
        {"one device", "pcm.!default { type null }\n", "PortAudio: 1 device(s) available:\n",
         "PortAudio: device index 7 is out of range (0..0)\n"
         "PortAudio: Use --device with nothing after it to list the available outputs.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(run_vireon({"--device"}, c.sound).rest.rfind(c.listed, 0), 0u);
        vireon_run run = run_vireon({"--device", "7"}, c.sound);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.rest, c.err);
    }
}

// Options are read left to right: --help only wins when nothing bad comes before it.
TEST(vireon_command_line, help_after_a_bad_option_is_not_reached)
{
    vireon_run run = run_vireon({"--rate", "100000", "--help"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.rest, rate_report(240000, 0));
}

} // namespace
