// The keyboard and mouse commands, driven with synthetic input events: the frequency entry, the
// keys, the typed characters, and the pointer over the main waterfall. The playback position goes
// through the real IQ history operations on a history of known size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "app/option.h"
#include "radio/radio.h"
#include "tests/support/easy_test.h"
#include "tests/support/process.h"
#include "tests/ui/command_events.h"
#include "tests/ui/message_box_lines.h"
#include "ui/commands.h"
#include "ui/frequency_labels.h"
#include "ui/main_window.h"
#include "ui/meters.h"
#include "ui/user.h"

namespace {

// At the smallest window: the panel is 256 pixels wide, the main waterfall 512 x 368 beside it,
// below the meters and the frequency scale; its top row is screen row 96.
constexpr float WATERFALL_LEFT = 256;
constexpr int WATERFALL_HEIGHT = 464 - USER_CONTROL_HEIGHT - USER_SCALE_HEIGHT;
constexpr int WATERFALL_TOP = 464 - WATERFALL_HEIGHT;

// The pointer's x at a relative position of the main waterfall, 0 its left and 1 its right edge.
float column(double position)
{
    return static_cast<float>(WATERFALL_LEFT + position * 512);
}
// The pointer's y at a playback position: 0 the waterfall's bottom edge, 1 its top edge ("now").
float row(double time_offset)
{
    return static_cast<float>(time_offset * WATERFALL_HEIGHT);
}

event_data button_event(int32_t button, int32_t action, float x, float y, int32_t mods = 0)
{
    event_data event = {};
    event.type = EVENT_MOUSE_BUTTON;
    event.button = button;
    event.action = action;
    event.x = x;
    event.y = y;
    event.mods = mods;
    return event;
}

event_data move_event(float x, float y)
{
    event_data event = {};
    event.type = EVENT_MOUSE_POSITION;
    event.x = x;
    event.y = y;
    return event;
}

event_data scroll_event(float dy, float x, float y)
{
    event_data event = {};
    event.type = EVENT_MOUSE_SCROLL;
    event.dy = dy;
    event.x = x;
    event.y = y;
    return event;
}

void send(const event_data& event)
{
    user_command(&event);
}

// Types text: digits and points as characters, '\b' as the Backspace key.
void type(const std::string& text)
{
    for (char c : text) {
        if (c == '\b')
            send(key_event(GLFW_KEY_BACKSPACE));
        else
            send(character_event(static_cast<unsigned char>(c)));
    }
}

// The message box's lines, one per line feed, with the connection delivering.
std::string message_box_text()
{
    easy_string_array lines = {};
    user_message_box_lines(&lines, 1);
    std::string text;
    for (int32_t i = 0; i < lines.count; i++) {
        if (i > 0) text += "\n";
        text += std::string(lines.string[i].buffer, static_cast<size_t>(lines.string[i].length));
    }
    easy_string_array_free(&lines);
    return text;
}

std::string typed_text()
{
    return std::string(new_frequency_buffer, static_cast<size_t>(new_frequency_index));
}

void drop_entry()
{
    new_frequency_index = 0;
    new_frequency_buffer[0] = 0;
}

class commands : public easy_test {
protected:
    void SetUp() override
    {
        easy_test::SetUp();
        option_sample_rate = 2880000;
        option_waterfall_bandwidth = 2880000;
        option_main_fft_width = 8192;
        option_waterfall_minutes = 3;
        test_window_ = {};
        test_window_.width = 768;
        test_window_.height = 464;
        window = &test_window_;
        waterfall_width = 512;
        waterfall_height = WATERFALL_HEIGHT;
        waterfall_x = 256;
        zoom_base = 1;
        zoom_factor = 1;
        zoom_center = 0;
        zoom_index = 0;
        show_help = 0;
        noise_level = 0;
        now = 1000;
        input = {};
        input.waterfall_frequency = 132000000;
        input.demodulator_frequency = 132000000;
        input.demodulator_mode = 2;
        input.filter_index = 3;
        output = {};
        output.actual_frequency = 132000000;
        saved_history_ = iq_buffer;
        iq_buffer.size = 1200000;
        iq_buffer.write_offset = 600000;
        iq_buffer.playback_offset = 600000;
        // No entry and no drag left over from another test.
        drop_entry();
        send(button_event(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, PANEL_X, PANEL_Y));
    }
    void TearDown() override
    {
        iq_buffer = saved_history_;
        window = nullptr;
        zoom_factor = 1;
        zoom_center = 0;
        zoom_index = 0;
        easy_test::TearDown();
    }

    glfw_window test_window_;
    struct iq_buffer saved_history_;
};

// How finely the history places playback: whole pairs of bytes, rounded down.
constexpr double ONE_BYTE_PAIR = 2.0 / 1200000;

// [SECTION] Frequency entry

TEST_F(commands, typed_text_keeps_to_the_digit_limits)
{
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"145.5", "145.5"},
        {"0145.5", "145.5"},       // a leading zero is ignored
        {"000", ""},               // so are any number of them
        {".5", ".5"},              // a point first starts a fraction
        {"0.5", ".5"},             //
        {"105", "105"},            // zeros after the first digit count
        {"12345", "1234"},         // four digits before the point
        {"12345.6", "1234.6"},     //
        {"1.2345678", "1.234567"}, // six after it
        {"1234.5678901", "1234.567890"},
        {"1..2.3", "1.23"},    // one point only
        {"1.\b.5", "1.5"},     // deleting the point allows another
        {"12.3\b\b\b4", "14"}, //
        {"7\b", ""},           // deleting the last character ends the entry
        {"7\b\b\b.25", ".25"}, // Backspace with nothing typed does nothing
        {"1.\b\b0.5", ".5"},   // after the entry ended a zero leads again
        {"123.\b4", "1234"},   // the point deleted, the integer part may grow again
    };
    for (const auto& c : cases) {
        drop_entry();
        type(c.typed);
        EXPECT_EQ(typed_text(), c.kept) << "typed \"" << c.typed << "\"";
        EXPECT_EQ(new_frequency_buffer[new_frequency_index], 0) << "the text stays terminated";
    }
}

TEST_F(commands, enter_tunes_center_and_demodulator_to_the_typed_megahertz)
{
    const struct {
        const char* typed;
        int32_t hertz;
    } cases[] = {
        {"145.5", 145500000},
        {"0145.5000009", 145500000}, // the seventh decimal never arrives
        {".5", 500000},
        {"1.234567", 1234567},
        {"1.001", 1001000}, // rounded, not truncated: 1.001 x 10^6 is 1000999.9999999999
        {"145.500001", 145500001},
        {"1770", 1770000000},        // the highest centre the program tunes to
        {"9999.999999", 1770000000}, // beyond it (and beyond 32 bits) stops there
        {".", 0},
    };
    for (const auto& c : cases) {
        drop_entry();
        input.pause_flag = 1;
        zoom_index = 8;
        zoom_factor = 4;
        zoom_center = 0.2;
        radio_set_time_offset(0.25);
        type(c.typed);
        send(key_event(GLFW_KEY_ENTER));
        EXPECT_EQ(input.waterfall_frequency, c.hertz) << c.typed;
        EXPECT_EQ(input.demodulator_frequency, c.hertz) << c.typed;
        EXPECT_EQ(new_frequency_index, 0) << c.typed;
        EXPECT_EQ(input.pause_flag, 0) << c.typed;
        EXPECT_EQ(radio_get_time_offset(), 1.0) << c.typed << ": playback jumps to now";
        EXPECT_EQ(zoom_index, 0) << c.typed;
        EXPECT_EQ(zoom_factor, zoom_base) << c.typed;
        EXPECT_EQ(zoom_center, 0) << c.typed;
    }
}

TEST_F(commands, enter_acts_only_on_a_press_of_either_enter_key_with_text_typed)
{
    type("98");
    send(key_event(GLFW_KEY_ENTER, GLFW_RELEASE));
    send(key_event(GLFW_KEY_ENTER, GLFW_REPEAT));
    EXPECT_EQ(input.waterfall_frequency, 132000000);
    EXPECT_EQ(typed_text(), "98");
    send(key_event(GLFW_KEY_KP_ENTER));
    EXPECT_EQ(input.waterfall_frequency, 98000000);

    zoom_index = 4;
    zoom_factor = 2;
    send(key_event(GLFW_KEY_ENTER)); // nothing typed: nothing happens
    EXPECT_EQ(input.waterfall_frequency, 98000000);
    EXPECT_EQ(zoom_index, 4);
}

// [SECTION] Escape and the other press-only keys

TEST_F(commands, escape_hides_the_help_then_drops_the_text_then_stops_recordings_then_closes)
{
    show_help = 1;
    snprintf(output.iq_filename, sizeof output.iq_filename, "recordings/iq/x.wav");
    input.iq_record_flag = 1;
    input.signal_record_flag = 1;
    input.audio_record_flag = 1;
    type("1");

    send(key_event(GLFW_KEY_ESCAPE));
    EXPECT_EQ(show_help, 0);
    EXPECT_EQ(input.iq_record_flag, 1);
    EXPECT_EQ(typed_text(), "1");

    send(key_event(GLFW_KEY_ESCAPE));
    EXPECT_EQ(new_frequency_index, 0);
    EXPECT_EQ(input.iq_record_flag + input.signal_record_flag + input.audio_record_flag, 3);

    send(key_event(GLFW_KEY_ESCAPE));
    EXPECT_EQ(input.iq_record_flag + input.signal_record_flag + input.audio_record_flag, 0);
    EXPECT_EQ(window->close, 0);
    output.iq_filename[0] = 0; // the recorder closed the file

    send(key_event(GLFW_KEY_ESCAPE, GLFW_REPEAT)); // a held Escape closes nothing
    EXPECT_EQ(window->close, 0);
    send(key_event(GLFW_KEY_ESCAPE));
    EXPECT_EQ(window->close, 1);
}

TEST_F(commands, escape_stops_the_recording_flags_while_any_recording_is_open)
{
    for (char* name : {output.iq_filename, output.signal_filename, output.audio_filename}) {
        output = {};
        snprintf(name, 8, "a.wav");
        input.audio_record_flag = 1;
        send(key_event(GLFW_KEY_ESCAPE));
        EXPECT_EQ(input.audio_record_flag, 0);
        EXPECT_EQ(window->close, 0);
    }
}

TEST_F(commands, escape_closes_while_a_recording_switched_off_is_still_closing)
{
    // r stopped the recording a moment ago: its file name shows until the recorder has closed it.
    snprintf(output.audio_filename, sizeof output.audio_filename, "recordings/audio/a.wav");
    input.audio_record_flag = 0;
    send(key_event(GLFW_KEY_ESCAPE));
    EXPECT_EQ(window->close, 1);
}

TEST_F(commands, f1_toggles_the_help_on_each_press)
{
    send(key_event(GLFW_KEY_F1));
    EXPECT_EQ(show_help, 1);
    send(key_event(GLFW_KEY_F1, GLFW_REPEAT));
    send(key_event(GLFW_KEY_F1, GLFW_RELEASE));
    EXPECT_EQ(show_help, 1);
    send(key_event(GLFW_KEY_F1));
    EXPECT_EQ(show_help, 0);
}

TEST_F(commands, f5_reloads_the_label_files)
{
    temporary_directory directory;
    ASSERT_EQ(mkdir((directory.path + "/frequencies").c_str(), 0755), 0);
    write_file(directory.path + "/frequencies/air", "channel 132.3 am 8 TWR Tower\n");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(directory.path.c_str()), 0);
    send(key_event(GLFW_KEY_F5));
    ASSERT_EQ(info_count, 1);
    EXPECT_STREQ(info[0].label_code, "TWR");
    write_file(directory.path + "/frequencies/air", "channel 132.3 am 8 TWR Tower\nfrequency 133 BCN\n");
    send(key_event(GLFW_KEY_F5));
    EXPECT_EQ(info_count, 2);
    free_frequency_info();
    ASSERT_EQ(chdir(previous), 0);
}

// [SECTION] Keys that step

TEST_F(commands, arrow_and_step_keys_move_by_their_steps)
{
    int32_t radio_input::*const tuned = &radio_input::demodulator_frequency;
    int32_t radio_input::*const center = &radio_input::waterfall_frequency;
    const int32_t SHIFT = GLFW_MOD_SHIFT, CONTROL = GLFW_MOD_CONTROL, ALT = GLFW_MOD_ALT;
    const struct {
        int32_t key, action, mods;
        int32_t sample_rate;
        double zoom_base;
        int32_t zoom_index;
        int32_t radio_input::*field;
        int32_t change;
    } cases[] = {
        // Fine tuning: 100 Hz, Shift 1000, Control 10, both 1; Alt changes nothing; repeats act.
        {GLFW_KEY_LEFT, GLFW_PRESS, 0, 2880000, 1, 0, tuned, -100},
        {GLFW_KEY_RIGHT, GLFW_PRESS, SHIFT, 2880000, 1, 0, tuned, 1000},
        {GLFW_KEY_RIGHT, GLFW_REPEAT, CONTROL, 2880000, 1, 0, tuned, 10},
        {GLFW_KEY_LEFT, GLFW_REPEAT, SHIFT | CONTROL, 2880000, 1, 0, tuned, -1},
        {GLFW_KEY_RIGHT, GLFW_PRESS, ALT, 2880000, 1, 0, tuned, 100},
        {GLFW_KEY_RIGHT, GLFW_PRESS, SHIFT | ALT, 2880000, 1, 0, tuned, 1000},
        {GLFW_KEY_RIGHT, GLFW_RELEASE, 0, 2880000, 1, 0, tuned, 0},
        // The whole band in view: large steps of 2 MHz, small of 20 kHz.
        {GLFW_KEY_LEFT_BRACKET, GLFW_PRESS, 0, 2880000, 1, 0, center, -2000000},
        {GLFW_KEY_RIGHT_BRACKET, GLFW_PRESS, 0, 2880000, 1, 0, center, 2000000},
        {GLFW_KEY_MINUS, GLFW_PRESS, 0, 2880000, 1, 0, center, -20000},
        {GLFW_KEY_EQUAL, GLFW_PRESS, 0, 2880000, 1, 0, center, 20000},
        // Zoomed in all the way (2^(31/4), a span of 13,378 Hz): 10 kHz and 100 Hz.
        {GLFW_KEY_LEFT_BRACKET, GLFW_PRESS, 0, 2880000, 1, 31, center, -10000},
        {GLFW_KEY_RIGHT_BRACKET, GLFW_PRESS, 0, 2880000, 1, 31, center, 10000},
        {GLFW_KEY_MINUS, GLFW_PRESS, 0, 2880000, 1, 31, center, -100},
        {GLFW_KEY_EQUAL, GLFW_PRESS, 0, 2880000, 1, 31, center, 100},
        // A held bracket moves once; held minus and equal repeat.
        {GLFW_KEY_LEFT_BRACKET, GLFW_REPEAT, 0, 2880000, 1, 0, center, 0},
        {GLFW_KEY_RIGHT_BRACKET, GLFW_REPEAT, 0, 2880000, 1, 31, center, 0},
        {GLFW_KEY_MINUS, GLFW_REPEAT, 0, 2880000, 1, 0, center, -20000},
        {GLFW_KEY_EQUAL, GLFW_REPEAT, 0, 2880000, 1, 31, center, 100},
        {GLFW_KEY_EQUAL, GLFW_RELEASE, 0, 2880000, 1, 0, center, 0},
        // Other spans: 240 kHz gives 200 kHz; a span of exactly 1 MHz (--bandwidth 1M) 1 MHz.
        {GLFW_KEY_RIGHT_BRACKET, GLFW_PRESS, 0, 240000, 1, 0, center, 200000},
        {GLFW_KEY_MINUS, GLFW_PRESS, 0, 240000, 1, 8, center, -500},
        {GLFW_KEY_RIGHT_BRACKET, GLFW_PRESS, 0, 2880000, 2.88, 0, center, 1000000},
        {GLFW_KEY_EQUAL, GLFW_PRESS, 0, 2880000, 2.88, 0, center, 10000},
    };
    for (const auto& c : cases) {
        option_sample_rate = c.sample_rate;
        zoom_base = c.zoom_base;
        zoom_index = c.zoom_index;
        zoom_factor = c.zoom_base * std::pow(2.0, c.zoom_index / 4.0);
        input.waterfall_frequency = 132000000;
        input.demodulator_frequency = 132000000;
        send(key_event(c.key, c.action, c.mods));
        EXPECT_EQ(input.*c.field - 132000000, c.change)
            << "key " << c.key << " action " << c.action << " mods " << c.mods << " at " << c.sample_rate
            << " Hz, zoom step " << c.zoom_index;
        EXPECT_EQ(input.*(c.field == tuned ? center : tuned), 132000000) << "the other frequency stays";
    }
}

// The centre never leaves 0 .. 1770 MHz, however long a step key is held: below 0 Hz the tuner
// would be sent a wrapped-around 4 GHz.
TEST_F(commands, step_keys_keep_the_center_within_the_tuner_range)
{
    const struct {
        int32_t key;
        int32_t start;
        int32_t expected;
    } cases[] = {
        {GLFW_KEY_LEFT_BRACKET, 1500000, 0},
        {GLFW_KEY_MINUS, 10000, 0},
        {GLFW_KEY_RIGHT_BRACKET, 1769000000, 1770000000},
        {GLFW_KEY_EQUAL, 1769990000, 1770000000},
        {GLFW_KEY_LEFT_BRACKET, 2000000, 0},
    };
    for (const auto& c : cases) {
        option_sample_rate = 2880000;
        zoom_base = 1;
        zoom_index = 0;
        zoom_factor = 1;
        input.waterfall_frequency = c.start;
        send(key_event(c.key, GLFW_PRESS, 0));
        EXPECT_EQ(input.waterfall_frequency, c.expected) << "key " << c.key << " from " << c.start;
    }
}

TEST_F(commands, time_keys_move_playback_by_seconds_of_history)
{
    const double second = 1.0 / 180; // of a three-minute history
    const struct {
        int32_t key, action, mods;
        double from, to;
    } cases[] = {
        {GLFW_KEY_UP, GLFW_PRESS, 0, 0.5, 0.5 + second},
        {GLFW_KEY_UP, GLFW_REPEAT, 0, 0.5, 0.5 + second},
        {GLFW_KEY_DOWN, GLFW_PRESS, 0, 0.5, 0.5 - second},
        {GLFW_KEY_UP, GLFW_PRESS, GLFW_MOD_SHIFT, 0.5, 0.5 + 10 * second},
        {GLFW_KEY_DOWN, GLFW_REPEAT, GLFW_MOD_SHIFT, 0.5, 0.5 - 10 * second},
        {GLFW_KEY_DOWN, GLFW_PRESS, GLFW_MOD_CONTROL, 0.5, 0.5 - second},
        {GLFW_KEY_UP, GLFW_PRESS, 0, 1.0 - second / 2, 1.0}, // not past "now"
        {GLFW_KEY_HOME, GLFW_PRESS, 0, 0.3, 1.0},
        {GLFW_KEY_HOME, GLFW_REPEAT, 0, 0.3, 1.0},
        {GLFW_KEY_END, GLFW_PRESS, 0, 0.7, 0.001},
        {GLFW_KEY_UP, GLFW_RELEASE, 0, 0.5, 0.5},
    };
    for (const auto& c : cases) {
        radio_set_time_offset(c.from);
        send(key_event(c.key, c.action, c.mods));
        EXPECT_NEAR(radio_get_time_offset(), c.to, 2 * ONE_BYTE_PAIR)
            << "key " << c.key << " action " << c.action << " mods " << c.mods << " from " << c.from;
    }
    option_waterfall_minutes = 0.5; // a second is then 1/30 of the history
    radio_set_time_offset(0.5);
    send(key_event(GLFW_KEY_DOWN));
    EXPECT_NEAR(radio_get_time_offset(), 0.5 - 1.0 / 30, 2 * ONE_BYTE_PAIR);
}

// [SECTION] Characters

TEST_F(commands, mode_characters_change_the_mode_and_keep_the_filter)
{
    const struct {
        char character;
        int32_t sample_rate;
        int32_t mode;
    } cases[] = {
        {'u', 2880000, 0}, {'l', 2880000, 1}, {'a', 2880000, 2}, {'f', 2880000, 3}, {'w', 2880000, 4},
        {'b', 2880000, 5}, {'b', 960000, 5},  {'b', 240000, 2},  {'b', 288000, 2},  {'U', 2880000, 2},
    };
    for (const auto& c : cases) {
        option_sample_rate = c.sample_rate;
        input.demodulator_mode = 2;
        input.filter_index = 3;
        send(character_event(c.character));
        EXPECT_EQ(input.demodulator_mode, c.mode) << "'" << c.character << "' at " << c.sample_rate << " Hz";
        EXPECT_EQ(input.filter_index, 3) << c.character;
    }
}

// 'b' at a rate the chain cannot bring down to broadcast FM's working rate changes nothing, and
// the message box says why.
TEST_F(commands, b_at_a_rate_without_broadcast_fm_says_why_in_the_message_box)
{
    const std::string no_broadcast_fm = "Broadcast FM is not available at this sample rate.";
    const struct {
        int32_t sample_rate;
        bool notice;
    } cases[] = {{2880000, false}, {240000, true}, {960000, false}, {288000, true}};
    for (const auto& c : cases) {
        user_notice_text[0] = 0; // no notice left from before
        option_sample_rate = c.sample_rate;
        testing::internal::CaptureStderr();
        send(character_event('b'));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(message_box_first_line() == no_broadcast_fm, c.notice) << c.sample_rate;
        EXPECT_EQ(err, c.notice ? no_broadcast_fm + "\n" : "") << c.sample_rate;
    }
}

TEST_F(commands, toggle_characters_flip_their_flags)
{
    const struct {
        char character;
        int32_t radio_input::*flag;
    } cases[] = {
        {' ', &radio_input::pause_flag},
        {'i', &radio_input::signal_record_flag},
        {'r', &radio_input::audio_record_flag},
        {'I', &radio_input::iq_record_flag},
    };
    for (const auto& c : cases) {
        send(character_event(c.character));
        for (const auto& other : cases)
            EXPECT_EQ(input.*other.flag, other.flag == c.flag) << "after '" << c.character << "'";
        send(character_event(c.character));
        EXPECT_EQ(input.*c.flag, 0) << c.character;
    }
}

TEST_F(commands, s_sets_the_squelch_just_above_the_signal_and_z_takes_it_as_the_noise_floor)
{
    output.signal_slow_db = -50;
    send(character_event('s'));
    EXPECT_FLOAT_EQ(input.squelch_db, -47);
    EXPECT_NEAR(input.squelch_v, std::pow(10.0, -47.0 / 20), 1e-7);
    EXPECT_EQ(noise_level, 0);
    send(character_event('z'));
    EXPECT_FLOAT_EQ(noise_level, -50);
}

// While nothing is demodulated the slow level is minus infinity (or, after a fault, not a
// number): s, z and the signal-to-noise dial's click then change nothing and say so in the
// message box, for five seconds.
TEST_F(commands, s_z_and_click_to_zero_without_a_signal_level_change_nothing_and_say_so)
{
    const struct {
        const char* what;
        std::function<void()> act;
        const char* notice;
    } commands[] = {
        {"s", [] { send(character_event('s')); },
         "No signal level to set the squelch from: nothing is being demodulated."},
        {"z", [] { send(character_event('z')); },
         "No signal level to take as the noise floor: nothing is being demodulated."},
        {"Click to Zero",
         [] {
             for (int32_t action : {GLFW_PRESS, GLFW_RELEASE}) {
                 event_data event = button_event(GLFW_MOUSE_BUTTON_LEFT, action, 700, 430);
                 int32_t index = 0;
                 draw_panel_meters(&event, &index);
             }
         },
         "No signal level to take as the noise floor: nothing is being demodulated."},
    };
    output.bytes_received_so_far = 1000000;
    for (const auto& command : commands) {
        for (float level : {-INFINITY, INFINITY, NAN}) {
            SCOPED_TRACE(std::string(command.what) + " at " + std::to_string(level));
            user_notice(nullptr);
            now = 1000;
            noise_level = -50;
            input.squelch_db = -60;
            input.squelch_v = 0.001f;
            output.signal_slow_db = level;
            const struct radio_input before = input;
            command.act();
            EXPECT_EQ(noise_level, -50);
            EXPECT_EQ(std::memcmp(&input, &before, sizeof input), 0) << "the settings changed";
            EXPECT_EQ(message_box_text(), command.notice);
            now = 1004.9;
            EXPECT_EQ(message_box_text(), command.notice);
            now = 1005;
            EXPECT_EQ(message_box_text(), "");
        }
    }
    user_notice(nullptr);
}

TEST_F(commands, c_follows_the_carrier_at_most_once_per_settling_interval)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double time;
        int32_t enable, mode;
        double offset;
        int32_t tuned;
    } steps[] = {
        {1000.0, 0, 2, 250.7, 145000005},    // demodulator off
        {1000.0, 1, 5, 250.7, 145000005},    // broadcast FM
        {1000.0, 1, 2, nan, 145000005},      // nothing measured yet
        {1000.0, 1, 2, 0.0, 145000005},      // already on the carrier: no 5 Hz jump
        {1000.1, 1, 2, 250.7, 145000005},    // too soon after the last move
        {1000.5, 1, 2, 250.7, 145000005},    //
        {1000.61, 1, 2, 250.7, 145000256},   // 145000255.7 to the nearest Hz
        {1001.0, 1, 2, -30.9, 145000256},    // too soon again
        {1001.3, 1, 0, -30.9, 145000225},    // 145000225.1 to the nearest Hz
        {1001.91, 1, 2, -225.01, 145000000}, // a carrier at 145 MHz measured a hair short, 144999999.99
    };
    input.demodulator_frequency = 145000005;
    for (const auto& s : steps) {
        now = s.time;
        input.demodulator_enable = s.enable;
        input.demodulator_mode = s.mode;
        output.carrier_offset = static_cast<float>(s.offset);
        send(character_event('c'));
        EXPECT_EQ(input.demodulator_frequency, s.tuned) << "at " << s.time << " s, offset " << s.offset;
    }
}

// [SECTION] Pointer over the main waterfall
//
// At 132 MHz, 2,880,000 samples/s and 8192 bins, position p of the whole band shows
// 132 MHz + (p - 0.5) x 2.88 MHz - 175.78 Hz (half a bin): p = 0.75 is 132.719824 MHz.

TEST_F(commands, a_left_click_tunes_in_whole_khz_and_plays_from_the_clicked_row)
{
    input.demodulator_enable = 0;
    input.scan_enable = 1;
    input.pause_flag = 1;
    send(button_event(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, column(0.75), row(0.5)));
    EXPECT_EQ(input.demodulator_frequency, 132720000);
    EXPECT_EQ(input.demodulator_enable, 1);
    EXPECT_EQ(input.scan_enable, 0);
    EXPECT_EQ(input.pause_flag, 0);
    EXPECT_NEAR(radio_get_time_offset(), 0.5, ONE_BYTE_PAIR);

    // Dragging follows the pointer, in time only at the press.
    send(move_event(column(0.25), row(0.9)));
    EXPECT_EQ(input.demodulator_frequency, 131280000);
    EXPECT_NEAR(radio_get_time_offset(), 0.5, ONE_BYTE_PAIR);
    // A key pressed during the drag tunes to where the pointer is, too.
    send(key_event(GLFW_KEY_A, GLFW_PRESS, 0, column(0.5), row(0.5)));
    EXPECT_EQ(input.demodulator_frequency, 132000000);

    // Released over the panel, the drag is over: the next movement over the waterfall tunes nothing.
    send(button_event(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, PANEL_X, PANEL_Y));
    send(move_event(column(0.75), row(0.5)));
    EXPECT_EQ(input.demodulator_frequency, 132000000);
}

// A click on a screen pixel, reported as the window layer reports it, tunes to the frequency shown
// at that pixel's centre and plays from the moment at its centre. Pixel column c (0 the main
// waterfall's left) has its centre (c + 0.5) / 512 of the view from the left, which shows
// centre + (((c + 0.5) / 512 - 0.5) / zoom + pan) x rate - half a bin; pixel row r (0 the
// waterfall's bottom, 367 its top) is (r + 0.5) / 368 of the history from the oldest sample.
TEST_F(commands, a_click_acts_at_the_center_of_the_clicked_pixel)
{
    const struct {
        int screen_x, screen_row; // from the window's top-left corner, in whole pixels
        int32_t zoom_index;
        double zoom_center;
    } cases[] = {
        {256, WATERFALL_TOP, 0, 0}, // the waterfall's top-left pixel
        {767, 463, 0, 0},           // its bottom-right pixel
        {640, 272, 0, 0},           //
        {300, 200, 8, 0.2},         // zoomed in four times and panned
        {511, 463, 31, -0.49},      // the narrowest view, panned to the left
    };
    for (const auto& c : cases) {
        zoom_index = c.zoom_index;
        zoom_factor = std::pow(2.0, c.zoom_index / 4.0);
        zoom_center = c.zoom_center;
        float x, y;
        glfw_pointer_position(c.screen_x, c.screen_row, 464, &x, &y);
        send(button_event(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, x, y));
        send(button_event(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, x, y));

        const double column_center = (c.screen_x - WATERFALL_LEFT + 0.5) / 512;
        const double shown =
            132e6 + ((column_center - 0.5) / zoom_factor + zoom_center) * 2880000 - 2880000 * 0.5 / 8192;
        const double row_center = (463 - c.screen_row + 0.5) / WATERFALL_HEIGHT;
        EXPECT_EQ(input.demodulator_frequency, std::round(shown / 1000) * 1000)
            << "pixel " << c.screen_x << ", " << c.screen_row << " shows " << shown << " Hz";
        EXPECT_NEAR(radio_get_time_offset(), row_center, ONE_BYTE_PAIR) << "row " << c.screen_row;
    }
}

TEST_F(commands, buttons_act_only_over_the_main_waterfall)
{
    const struct {
        int32_t button;
        float x, y;
        int32_t enabled; // demodulator_enable afterwards, from 1 (right) or 0 (left)
    } cases[] = {
        {GLFW_MOUSE_BUTTON_RIGHT, column(0.3), row(0.3), 0},                // stops the demodulator
        {GLFW_MOUSE_BUTTON_RIGHT, PANEL_X, row(0.3), 1},                    // over the panel
        {GLFW_MOUSE_BUTTON_RIGHT, column(0.3), 400, 1},                     // over the label strip
        {GLFW_MOUSE_BUTTON_RIGHT, column(0.3), WATERFALL_HEIGHT + 8.5f, 1}, // over the frequency scale
        {GLFW_MOUSE_BUTTON_LEFT, PANEL_X, row(0.3), 0},
        {GLFW_MOUSE_BUTTON_LEFT, column(0.3), WATERFALL_HEIGHT + 0.5f, 0},
        {GLFW_MOUSE_BUTTON_LEFT, column(0.3), row(0.3), 1},
    };
    for (const auto& c : cases) {
        input.demodulator_enable = c.button == GLFW_MOUSE_BUTTON_RIGHT;
        input.demodulator_frequency = 132000000;
        send(button_event(c.button, GLFW_PRESS, c.x, c.y));
        send(button_event(c.button, GLFW_RELEASE, c.x, c.y));
        EXPECT_EQ(input.demodulator_enable, c.enabled) << "button " << c.button << " at " << c.x << ", " << c.y;
        if (c.button == GLFW_MOUSE_BUTTON_LEFT && !c.enabled) {
            EXPECT_EQ(input.demodulator_frequency, 132000000) << "at " << c.x << ", " << c.y;
        }
    }
}

TEST_F(commands, the_middle_button_pans_the_view_or_with_a_modifier_recenters_the_band)
{
    const struct {
        int32_t zoom_index;
        double zoom_center;
        double position;
        int32_t mods;
        double zoom_center_after;
        int32_t center_after;
    } cases[] = {
        {4, 0, 0.75, 0, 0.125, 132000000},    // zoom 2: a quarter of the view is an eighth of the band
        {4, 0.2, 0.75, 0, 0.25, 132000000},   // the view stops at the band's edge
        {4, -0.2, 0.25, 0, -0.25, 132000000}, //
        {0, 0, 0.75, 0, 0, 132000000},        // the widest view cannot pan
        {0, 0, 0.75, GLFW_MOD_SHIFT, 0, 132720000},
        {0, 0, 0.1, GLFW_MOD_CONTROL, 0, 130848000},
        {4, 0.125, 0.5, GLFW_MOD_ALT, 0.125, 132360000}, // the clicked point of a panned view
        {4, 0.125, 0.75, GLFW_MOD_SHIFT, 0.125, 132720000},
    };
    for (const auto& c : cases) {
        zoom_index = c.zoom_index;
        zoom_factor = std::pow(2.0, c.zoom_index / 4.0);
        zoom_center = c.zoom_center;
        input.waterfall_frequency = 132000000;
        send(button_event(GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, column(c.position), row(0.5), c.mods));
        EXPECT_NEAR(zoom_center, c.zoom_center_after, 1e-6) << c.zoom_index << " " << c.position << " " << c.mods;
        EXPECT_EQ(input.waterfall_frequency, c.center_after) << c.zoom_index << " " << c.position << " " << c.mods;
    }
}

TEST_F(commands, the_wheel_zooms_by_the_fourth_root_of_two_about_the_pointer)
{
    const struct {
        double zoom_base;
        int32_t from;
        float dy;
        double position;
        int32_t to;
    } cases[] = {
        {1, 0, 1, 0.75, 1}, {1, 1, 1, 0.75, 2},   {1, 8, 1, 0.1, 9},     {1, 8, -1, 0.9, 7}, {1, 30, 3, 0.3, 31},
        {1, 0, -1, 0.5, 0}, {1, 4, 0.5f, 0.6, 4}, {1, 2, -1.5f, 0.5, 0}, {2, 0, 4, 0.7, 4},  {2, 4, -2, 0.2, 2},
    };
    for (const auto& c : cases) {
        zoom_base = c.zoom_base;
        zoom_index = c.from;
        zoom_factor = c.zoom_base * std::pow(2.0, c.from / 4.0);
        zoom_center = 0;
        const double under_pointer = x_to_frequency(c.position);
        send(scroll_event(c.dy, column(c.position), row(0.5)));
        EXPECT_EQ(zoom_index, c.to) << c.from << " + " << c.dy;
        EXPECT_DOUBLE_EQ(zoom_factor, c.zoom_base * std::pow(2.0, c.to / 4.0)) << c.from << " + " << c.dy;
        // Within a fraction of a Hz: the pointer's position arrives in single precision.
        EXPECT_NEAR(x_to_frequency(c.position), under_pointer, 0.5) << c.from << " + " << c.dy;
    }
    zoom_base = 1;
    zoom_index = 0;
    zoom_factor = 1;
    send(scroll_event(100, column(0.5), row(0.5)));
    EXPECT_EQ(zoom_index, 31);
    EXPECT_NEAR(zoom_factor, 215.2694823049509, 1e-12);
}

TEST_F(commands, zooming_out_at_the_band_edge_keeps_the_view_inside_the_band)
{
    zoom_index = 8;
    zoom_factor = 4;
    zoom_center = 0.375; // the right edge of the view at the band's edge
    send(scroll_event(-4, column(0.01), row(0.5)));
    EXPECT_EQ(zoom_index, 4);
    EXPECT_DOUBLE_EQ(zoom_center, 0.25);
    EXPECT_LE(x_to_frequency(1.0), 132000000 + 1440000);
}

} // namespace
