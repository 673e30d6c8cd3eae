// Frequency label files: what each kind of line becomes, how bad lines and junk files are
// reported, the order of the loaded labels, which directory entries are read, and what a click on
// a channel's bar does. Every test works in a fresh directory as the working directory and ends
// with an empty leak report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "app/option.h"
#include "foundation/easy.h"
#include "radio/radio.h"
#include "tests/support/process.h"
#include "tests/ui/message_box_lines.h"
#include "ui/frequency_labels.h"
#include "ui/main_window.h"
#include "ui/user.h"
#include "window/gui.h"

namespace {

class frequency_labels : public testing::Test {
protected:
    void SetUp() override
    {
        easy_initialize();
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previous_directory_ = here;
        ASSERT_EQ(chdir(directory_.path.c_str()), 0);
        ASSERT_EQ(mkdir("frequencies", 0755), 0);
        info_gap_size = 0;
    }
    void TearDown() override
    {
        free_frequency_info();
        EXPECT_EQ(info, nullptr);
        EXPECT_EQ(info_count, 0);
        EXPECT_EQ(chdir(previous_directory_.c_str()), 0);
        testing::internal::CaptureStderr();
        easy_terminate();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "leak report";
    }

    // Reloads the labels and returns what the loading wrote to standard error.
    static std::string reload()
    {
        testing::internal::CaptureStderr();
        reload_frequency_info();
        return testing::internal::GetCapturedStderr();
    }

    // The codes of the loaded labels in their order.
    static std::vector<std::string> codes()
    {
        std::vector<std::string> result;
        for (int32_t i = 0; i < info_count; i++) result.emplace_back(info[i].label_code);
        return result;
    }

    temporary_directory directory_;
    std::string previous_directory_;
};

// Each kind of line, with the mode and filter rules of channels at their boundaries.
TEST_F(frequency_labels, each_line_becomes_its_label)
{
    const struct {
        const char* line;
        int type, mode;
        double lower, tune, upper, size;
        int audio_filter;
        const char* code;
        const char* text;
    } cases[] = {
        // The comment goes; the space before it stays part of the text.
        {"channel 7.200 lsb 3 40M Forty metres net # evening", 2, 1, 7197000, 7200000, 7200000, 3000, 0, "40M",
         "Forty metres net "},
        {"CHANNEL 100.1 FM 200 R1 Radio One", 2, 5, 100.0e6, 100.1e6, 100.2e6, 200000, 2, "R1", "Radio One"},
        // A band keeps the whole rest, "#" included, as code and text.
        {"band 7.0 7.3 40m # the whole band", 0, 0, 7.0e6, 7.15e6, 7.3e6, 300000, 0, "40m # the whole band",
         "40m # the whole band"},
        {"Part 144 144.1 CW", 1, 0, 144.0e6, 144.05e6, 144.1e6, 100000, 0, "CW", "CW"},
        {"frequency 10", 3, 0, 10e6, 10e6, 10e6, 0, 0, "", ""},
        {" \t frequency 1e2 CAL\t\tbeacon, tabs inside\r\n", 3, 0, 100e6, 100e6, 100e6, 0, 0, "CAL",
         "beacon, tabs inside"},
        {"frequency 5 CODE#comment", 3, 0, 5e6, 5e6, 5e6, 0, 0, "CODE", ""},
        {"frequency 5    # only a comment", 3, 0, 5e6, 5e6, 5e6, 0, 0, "", ""},
        {"channel 14.2 usb 2.7 20M", 2, 0, 14.2e6, 14.2e6, 14.2027e6, 2700, 0, "20M", ""},
        {"channel 14.2 USB 3.5 A", 2, 0, 14.2e6, 14.2e6, 14.2035e6, 3500, 0, "A", ""},
        {"channel 14.2 usb 5.5 A", 2, 0, 14.2e6, 14.2e6, 14.2055e6, 5500, 1, "A", ""},
        {"channel 14.2 lsb 5.6 A", 2, 1, 14.1944e6, 14.2e6, 14.2e6, 5600, 2, "A", ""},
        {"channel 14.2 lsb 15.5 A", 2, 1, 14.1845e6, 14.2e6, 14.2e6, 15500, 2, "A", ""},
        {"channel 14.2 lsb 16 A", 2, 1, 14.184e6, 14.2e6, 14.2e6, 16000, 3, "A", ""},
        {"channel 120 am 7 A", 2, 2, 119.9965e6, 120e6, 120.0035e6, 7000, 0, "A", ""},
        {"channel 120 Am 8.33 A", 2, 2, 119.995835e6, 120e6, 120.004165e6, 8330, 1, "A", ""},
        {"channel 120 am 11 A", 2, 2, 119.9945e6, 120e6, 120.0055e6, 11000, 1, "A", ""},
        {"channel 120 am 31 A", 2, 2, 119.9845e6, 120e6, 120.0155e6, 31000, 2, "A", ""},
        {"channel 120 am 32 A", 2, 2, 119.984e6, 120e6, 120.016e6, 32000, 3, "A", ""},
        {"channel 145 fm 12.5 A", 2, 3, 144.99375e6, 145e6, 145.00625e6, 12500, 1, "A", ""},
        {"channel 145 fm 13 A", 2, 3, 144.9935e6, 145e6, 145.0065e6, 13000, 1, "A", ""},
        {"channel 145 fm 13.5 A", 2, 4, 144.99325e6, 145e6, 145.00675e6, 13500, 1, "A", ""},
        {"channel 145 fm 50 A", 2, 4, 144.975e6, 145e6, 145.025e6, 50000, 1, "A", ""},
        {"channel 145 fm 50.5 A", 2, 5, 144.97475e6, 145e6, 145.02525e6, 50500, 2, "A", ""},
    };
    for (const auto& c : cases) {
        write_file("frequencies/labels", std::string(c.line) + "\n");
        EXPECT_EQ(reload(), "") << c.line;
        ASSERT_EQ(info_count, 1) << c.line;
        const struct info& got = info[0];
        EXPECT_EQ(got.type, c.type) << c.line;
        EXPECT_EQ(got.mode, c.mode) << c.line;
        EXPECT_NEAR(got.lower, c.lower, 1e-6) << c.line;
        EXPECT_NEAR(got.tune, c.tune, 1e-6) << c.line;
        EXPECT_NEAR(got.upper, c.upper, 1e-6) << c.line;
        EXPECT_NEAR(got.size, c.size, 1e-6) << c.line;
        EXPECT_EQ(got.audio_filter, c.audio_filter) << c.line;
        EXPECT_STREQ(got.label_code, c.code) << c.line;
        EXPECT_STREQ(got.label_text, c.text) << c.line;
    }
}

// A bad line is reported with its file and line number and skipped; the lines around it load.
TEST_F(frequency_labels, a_bad_line_is_reported_with_file_and_line_and_skipped)
{
    const struct {
        const char* line;
        const char* message; // after "Failed to parse frequencies/notes:3: "
    } cases[] = {
        {"channel 7.2 xsb 3 X", "Unrecognozed modulation mode 'xsb'"},
        {"channel 7.2 FMN 12.5 X", "Unrecognozed modulation mode 'FMN'"},
        {"station 7.2 X", "Unrecognozed keyword 'station'"},
        {"abcdefghijklmnopqrstuvwxyz 1 2", "Unrecognozed keyword 'abcdefghijklmno'"},
        {"band 7.0 forty", "7.0 forty"},
        {"part", ""},
        {"frequency", ""},
        {"frequency abc", "abc"},
        {"channel 7.2 lsb", "7.2 lsb"},
        {"channel 7.2", "7.2"},
        {"channel 7.2 lsb wide X", "7.2 lsb wide X"},
        {"band nan 7 X", "nan 7 X"},
        {"frequency inf X", "inf X"},
        {"band 1e305 1e305 X", "1e305 1e305 X"},
    };
    for (const auto& c : cases) {
        write_file("frequencies/notes",
                   "frequency 1 ONE\n# a comment\n" + std::string(c.line) + "\n\nfrequency 2 TWO\n");
        EXPECT_EQ(reload(), "Failed to parse frequencies/notes:3: " + std::string(c.message) + "\n") << c.line;
        EXPECT_EQ(codes(), (std::vector<std::string>{"ONE", "TWO"})) << c.line;
    }
}

// Size descending, then type, then tuning frequency; entries with three equal keys keep their
// loading order: the files in the byte order of their names, each file line by line.
TEST_F(frequency_labels, labels_are_ordered_by_size_then_type_then_frequency)
{
    write_file("frequencies/b", "frequency 145.5 F2\n"
                                "channel 145.6 fm 12.5 C3\n"
                                "part 144 146 P1\n"
                                "channel 145.5 fm 12.5 C2\n"
                                "band 144 146 B1\n"
                                "channel 145.7 am 12.5 C4\n"
                                "frequency 145.4 F1\n"
                                "band 50 54 B0\n"
                                "channel 145.6 fm 12.5 C3b\n");
    write_file("frequencies/a", "channel 145.6 fm 12.5 C3a\nchannel 145.3 fm 25 W\n");
    EXPECT_EQ(reload(), "");
    EXPECT_EQ(codes(), (std::vector<std::string>{"B0", "B1", "P1", "W", "C2", "C3a", "C3", "C3b", "C4", "F1", "F2"}));
}

// Binary junk, very long lines and lines without their numbers: the good lines load, each bad
// one is reported with its file and line, and the fixed line buffer is never overrun.
TEST_F(frequency_labels, junk_files_load_their_good_lines)
{
    std::string binary;
    std::mt19937 generator(7);
    for (int i = 0; i < 20000; i++) binary += static_cast<char>(generator() % 256);
    // A NUL ends what the parser sees of a line; the rest up to the line feed is ignored.
    binary += "\nband 1 2 AB" + std::string(1, '\0') + "CD\n";
    write_file("frequencies/binary", binary);
    write_file("frequencies/long", "frequency 3 BEFORE\n" + std::string(100000, 'x') + "\nfrequency 4 AFTER\n" +
                                       std::string(5000, ' ') + "frequency 5 INDENTED\n");
    write_file("frequencies/numbers", "band\nband 1\nchannel 1 am\nchannel\nfrequency\nfrequency 6 GOOD\n");

    std::string err = reload();
    EXPECT_EQ(codes(), (std::vector<std::string>{"AB", "BEFORE", "AFTER", "INDENTED", "GOOD"}));
    // The long line is read in 4095-byte pieces, each parsed as a line of its own with the next
    // number: 25 pieces make lines 2 to 26.
    EXPECT_NE(err.find("Failed to parse frequencies/long:2: Unrecognozed keyword 'xxxxxxxxxxxxxxx'\n"),
              std::string::npos);
    EXPECT_NE(err.find("Failed to parse frequencies/long:26: Unrecognozed keyword 'xxxxxxxxxxxxxxx'\n"),
              std::string::npos);
    EXPECT_EQ(err.find("frequencies/long:27:"), std::string::npos);
    EXPECT_EQ(err.find("frequencies/long:28:"), std::string::npos);
    for (int line = 1; line <= 5; line++)
        EXPECT_NE(err.find("Failed to parse frequencies/numbers:" + std::to_string(line) + ":"), std::string::npos)
            << line;
    // Every message names a file and a line.
    size_t start = 0, messages = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string message = err.substr(start, end - start);
        EXPECT_EQ(message.rfind("Failed to parse frequencies/", 0), 0u) << message;
        messages += 1;
        start = end + 1;
    }
    EXPECT_GE(messages, 30u);
}

// Only regular files of the directory itself are read: no hidden files, subdirectories, links
// or pipes (a pipe with no writer would stall the program).
TEST_F(frequency_labels, only_the_regular_files_of_the_directory_are_read)
{
    write_file("frequencies/plain", "frequency 1 PLAIN\n");
    write_file("frequencies/.hidden", "frequency 2 HIDDEN\n");
    ASSERT_EQ(mkdir("frequencies/sub", 0755), 0);
    write_file("frequencies/sub/inner", "frequency 3 INNER\n");
    write_file("outside", "frequency 4 OUTSIDE\n");
    ASSERT_EQ(symlink("../outside", "frequencies/link"), 0);
    ASSERT_EQ(mkfifo("frequencies/pipe", 0644), 0);

    EXPECT_EQ(reload(), "");
    EXPECT_EQ(codes(), (std::vector<std::string>{"PLAIN"}));
}

// Without the directory: one message, no labels. The strip appears with the first label loaded
// and keeps its height even when a later reload finds none; a reload replaces the labels.
TEST_F(frequency_labels, the_strip_appears_with_the_first_label_and_stays)
{
    EXPECT_EQ(reload(), "");
    EXPECT_EQ(info_count, 0);
    EXPECT_EQ(info_gap_size, 0) << "an empty directory";

    ASSERT_EQ(rmdir("frequencies"), 0);
    EXPECT_EQ(reload(),
              std::string("Non-Fatal Error: opendir(\"frequencies\") returned ") + easy_error_string(ENOENT) + "\n");
    EXPECT_EQ(info_count, 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(info_gap_size, 0);

    ASSERT_EQ(mkdir("frequencies", 0755), 0);
    write_file("frequencies/edit", "frequency 1 OLD\n");
    EXPECT_EQ(reload(), "");
    EXPECT_EQ(codes(), (std::vector<std::string>{"OLD"}));
    EXPECT_EQ(info_gap_size, 64);

    write_file("frequencies/edit", "frequency 1 NEW\nfrequency 2 MORE\n");
    EXPECT_EQ(reload(), "");
    EXPECT_EQ(codes(), (std::vector<std::string>{"NEW", "MORE"}));

    ASSERT_EQ(unlink("frequencies/edit"), 0);
    EXPECT_EQ(reload(), "");
    EXPECT_EQ(info_count, 0);
    EXPECT_EQ(info_gap_size, 64);
}

// The strip's hit-testing, without a window: a view of 2.88 MHz around 132 MHz, 512 pixels wide.
class frequency_label_clicks : public frequency_labels {
protected:
    void SetUp() override
    {
        frequency_labels::SetUp();
        option_sample_rate = 2880000;
        option_main_fft_width = 4096;
        output = {};
        output.actual_frequency = 132e6;
        zoom_factor = 1;
        zoom_center = 0;
        waterfall_width = 512;
        waterfall_height = 304; // 464 - 80 - 64 - 16: the label strip lies above the frequency scale
        input = {};
        input.demodulator_frequency = 131000000;
        input.demodulator_mode = 2;
        input.filter_index = 3;
        input.scan_enable = 1;
        // An IQ history of a few bytes, so that the playback position can be moved and read.
        iq_buffer.size = 1000;
        iq_buffer.write_offset = 500;
        radio_set_time_offset(0.001);
    }
    void TearDown() override
    {
        iq_buffer = {};
        frequency_labels::TearDown();
    }

    static event_data mouse(int action, int button, double frequency, float height)
    {
        event_data event = {};
        event.type = EVENT_MOUSE_BUTTON;
        event.button = button;
        event.action = action;
        event.x = static_cast<float>(USER_PANEL_WIDTH + std::floor(frequency_to_x(frequency) * waterfall_width) + 0.5);
        event.y = static_cast<float>(waterfall_height + USER_SCALE_HEIGHT) + height;
        return event;
    }

    // Passes the events through the strip as the frame loop does (a fresh widget index each
    // call); returns how many of them tuned.
    static int pass(const std::vector<event_data>& events, int32_t first_index = 0)
    {
        int tuned = 0;
        for (const event_data& event : events) {
            int32_t index = first_index;
            tuned += draw_frequency_labels(&event, &index);
        }
        return tuned;
    }
};

TEST_F(frequency_label_clicks, a_click_on_a_channel_tunes_to_it_in_its_mode_and_filter_and_jumps_to_now)
{
    write_file("frequencies/scene", "band 130 134 AIR\nchannel 132.3 fm 200 WIDE Wide channel\n"
                                    "channel 132.6 usb 3 SSB\nchannel 100 fm 200 AWAY out of view\n");
    reload();
    testing::internal::CaptureStderr();
    int tuned = pass({mouse(GLFW_PRESS, 0, 132.3e6, 10), mouse(GLFW_RELEASE, 0, 132.31e6, 20)});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Clicked on WIDE\n");
    EXPECT_EQ(tuned, 1);
    EXPECT_EQ(input.demodulator_frequency, 132300000);
    EXPECT_EQ(input.demodulator_mode, 5);
    EXPECT_EQ(input.filter_index, 2);
    EXPECT_EQ(input.scan_enable, 0);
    EXPECT_EQ(input.demodulator_enable, 1);
    EXPECT_EQ(radio_get_time_offset(), 1.0);

    // Two channels in view, each with a widget index; the band and the distant channel take none.
    int32_t index = 5;
    const event_data motion = mouse(GLFW_RELEASE, 0, 131e6, 10);
    draw_frequency_labels(&motion, &index);
    EXPECT_EQ(index, 7);
}

// Broadcast FM needs a sample rate the chain can bring down to its working rate. At a rate without
// it, a broadcast channel's click tunes its frequency in the present mode and filter, which play,
// and the message box says why the mode did not change; every other mode is taken as it is.
TEST_F(frequency_label_clicks, a_mode_the_sample_rate_cannot_play_is_not_taken_and_the_box_says_why)
{
    write_file("frequencies/scene", "channel 132.05 fm 200 WIDE\nchannel 131.9 fm 12 NARROW\n");
    reload();
    const std::string no_broadcast_fm = "Broadcast FM is not available at this sample rate.";
    const struct {
        int32_t rate;
        double channel;
        int32_t mode, filter; // afterwards, from AM with the widest filter
        bool notice;
    } cases[] = {
        {2880000, 132.05e6, 5, 2, false}, {960000, 132.05e6, 5, 2, false}, {240000, 132.05e6, 2, 3, true},
        {288000, 132.05e6, 2, 3, true},   {240000, 131.9e6, 3, 1, false},
    };
    for (const auto& c : cases) {
        user_notice_text[0] = 0; // no notice left from before
        option_sample_rate = c.rate;
        input.demodulator_mode = 2;
        input.filter_index = 3;
        input.demodulator_frequency = 131000000;
        testing::internal::CaptureStderr();
        const int tuned = pass({mouse(GLFW_PRESS, 0, c.channel, 10), mouse(GLFW_RELEASE, 0, c.channel, 10)});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(tuned, 1) << c.rate << " " << c.channel;
        EXPECT_EQ(input.demodulator_frequency, static_cast<int32_t>(c.channel)) << c.rate << " " << c.channel;
        EXPECT_EQ(input.demodulator_mode, c.mode) << c.rate << " " << c.channel;
        EXPECT_EQ(input.filter_index, c.filter) << c.rate << " " << c.channel;

        EXPECT_EQ(message_box_first_line() == no_broadcast_fm, c.notice) << c.rate << " " << c.channel;
        EXPECT_EQ(err.find(no_broadcast_fm) != std::string::npos, c.notice) << err;
    }
}

TEST_F(frequency_label_clicks, only_a_completed_left_click_inside_a_channel_bar_tunes)
{
    write_file("frequencies/scene", "band 130 134 AIR\nchannel 132.3 fm 200 WIDE\nchannel 2500 fm 200 HIGH\n");
    reload();
    const struct {
        const char* what;
        std::vector<event_data> events;
        int32_t first_index;
    } cases[] = {
        {"above the channel's 32 pixels", {mouse(GLFW_PRESS, 0, 132.3e6, 40), mouse(GLFW_RELEASE, 0, 132.3e6, 40)}, 0},
        {"on the band only", {mouse(GLFW_PRESS, 0, 131e6, 10), mouse(GLFW_RELEASE, 0, 131e6, 10)}, 0},
        {"released outside", {mouse(GLFW_PRESS, 0, 132.3e6, 10), mouse(GLFW_RELEASE, 0, 131e6, 10)}, 0},
        {"released below, in the waterfall",
         {mouse(GLFW_PRESS, 0, 132.3e6, 10), mouse(GLFW_RELEASE, 0, 132.3e6, -5)},
         0},
        {"right button", {mouse(GLFW_PRESS, 1, 132.3e6, 10), mouse(GLFW_RELEASE, 1, 132.3e6, 10)}, 0},
        {"press only", {mouse(GLFW_PRESS, 0, 132.3e6, 10)}, 0},
        // Every widget slot taken: the channel is drawn but cannot be clicked (and nothing stops).
        {"past the last widget index",
         {mouse(GLFW_PRESS, 0, 132.3e6, 10), mouse(GLFW_RELEASE, 0, 132.3e6, 10)},
         MAX_WIDGETS},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(pass(c.events, c.first_index), 0) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        EXPECT_EQ(input.demodulator_frequency, 131000000) << c.what;
        EXPECT_EQ(input.scan_enable, 1) << c.what;
        EXPECT_LT(radio_get_time_offset(), 0.5) << c.what;
        pass({mouse(GLFW_RELEASE, 0, 0, -100)}); // no press left pending for the next case
    }

    // A channel above 2147.483647 MHz does not fit the demodulator's frequency: not clickable.
    output.actual_frequency = 2500e6;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass({mouse(GLFW_PRESS, 0, 2500e6, 10), mouse(GLFW_RELEASE, 0, 2500e6, 10)}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(input.demodulator_frequency, 131000000);
}

} // namespace

namespace {

// [SECTION] Layout of the codes

// Codes that would run into each other: no two written on a row come closer than the gap, the
// label nearest the tuned frequency keeps its code (then the narrower), and every other code that
// fits stays.
TEST(label_layout, leaves_out_codes_that_would_overlap_by_priority)
{
    const struct {
        const char* what;
        double width;
        std::vector<label_place> places;
        std::vector<bool> written;
    } cases[] = {
        {"apart", 512, {{2, 10, 30, 3, 0, 1}, {2, 100, 120, 4, 5, 1}}, {true, true}},
        {"touching: the tuned one wins", 512, {{2, 10, 30, 3, 9, 1}, {2, 28, 48, 4, 0, 1}}, {false, true}},
        {"same distance: the narrower wins", 512, {{2, 10, 30, 3, 0, 2}, {2, 28, 48, 4, 0, 1}}, {false, true}},
        {"same everything: the earlier wins", 512, {{2, 10, 30, 5, 0, 1}, {2, 12, 32, 5, 0, 1}}, {true, false}},
        {"other rows never collide", 512, {{1, 10, 30, 5, 0, 1}, {2, 10, 30, 5, 0, 1}}, {true, true}},
        {"a chain: the middle one wins, both neighbours go",
         512,
         {{2, 0, 40, 5, 3, 1}, {2, 30, 70, 5, 0, 1}, {2, 60, 100, 5, 3, 1}},
         {false, true, false}},
        {"a chain: the ends win, the middle goes",
         512,
         {{2, 0, 40, 5, 0, 1}, {2, 30, 70, 5, 3, 1}, {2, 60, 100, 5, 0, 1}},
         {true, false, true}},
        {"pushed inside at the edge", 100, {{3, 90, 300, 6, 0, 1}, {3, 40, 60, 3, 1, 1}}, {true, true}},
    };
    for (const auto& c : cases) {
        std::vector<double> x(c.places.size());
        user_label_layout(c.places.data(), static_cast<int32_t>(c.places.size()), c.width, x.data());
        for (size_t i = 0; i < c.places.size(); i++) {
            EXPECT_EQ(!std::isnan(x[i]), c.written[i]) << c.what << ": code " << i;
            for (size_t j = 0; j < i; j++) {
                if (std::isnan(x[i]) || std::isnan(x[j]) || c.places[i].row != c.places[j].row) continue;
                const double right_i = x[i] + 8 * c.places[i].length + 1, right_j = x[j] + 8 * c.places[j].length + 1;
                EXPECT_TRUE(x[i] >= right_j + LABEL_TEXT_GAP || x[j] >= right_i + LABEL_TEXT_GAP)
                    << c.what << ": codes " << j << " and " << i << " at " << x[j] << " and " << x[i];
            }
            if (!std::isnan(x[i])) {
                EXPECT_GE(x[i], std::min(0.0, c.places[i].x1)) << c.what;
                EXPECT_LE(x[i] + 8 * c.places[i].length, std::max(c.width, c.places[i].x2) + 1) << c.what;
            }
        }
    }
}

} // namespace
