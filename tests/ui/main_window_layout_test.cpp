// The main window's layout rules without a window: where the small waterfalls go for the room left
// below the control panel, which message the box shows and how large it is, and what the panel's
// buttons and sliders do to the settings when clicked (the widgets hit-test events without
// drawing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/option.h"
#include "foundation/easy.h"
#include "ui/commands.h"
#include "ui/main_window.h"
#include "ui/user.h"

namespace {

using strings = std::vector<std::string>;

// [SECTION] Small waterfalls

struct layout_case {
    // Rows between the panel and the window's bottom edge. At 464 rows the window leaves 166, one
    // of the edges below.
    int32_t space;
    int32_t signal; // wanted
    int32_t audio;  // wanted
    // Where the signal waterfall is shown, the table's signal_y is space - 284, capped at 0 when
    // it stands alone and at 256 above the audio waterfall. 166 gives -118, so the lower 118 rows
    // hang below the window; with both shown, 348 gives 64 and 540 reaches the cap.
    small_waterfall_layout expected;
};

// Every row of the placement rules at its edges; {audio, clipped, signal, signal_y}.
const layout_case LAYOUT_CASES[] = {
    {63, 1, 0, {0, 0, 0, 0}},    {64, 1, 0, {0, 0, 1, -220}}, {283, 1, 0, {0, 0, 1, -1}},  {284, 1, 0, {0, 0, 1, 0}},
    {600, 1, 0, {0, 0, 1, 0}},   {63, 1, 1, {0, 0, 0, 0}},    {64, 1, 1, {0, 0, 1, -220}}, {166, 1, 1, {0, 0, 1, -118}},
    {283, 1, 1, {0, 0, 1, -1}},  {284, 1, 1, {0, 0, 1, 0}},   {347, 1, 1, {0, 0, 1, 0}},   {348, 1, 1, {1, 0, 1, 64}},
    {539, 1, 1, {1, 0, 1, 255}}, {540, 1, 1, {1, 0, 1, 256}}, {900, 1, 1, {1, 0, 1, 256}}, {63, 0, 1, {0, 0, 0, 0}},
    {64, 0, 1, {1, 1, 0, 0}},    {255, 0, 1, {1, 1, 0, 0}},   {256, 0, 1, {1, 0, 0, 0}},   {500, 0, 0, {0, 0, 0, 0}},
};

// With both wanted the signal waterfall has precedence: the audio waterfall joins it from 348 rows
// on. Below 64 rows neither is placed, and an audio waterfall on its own is clipped until it has
// its full 256 rows.
TEST(small_waterfall_layout, follows_the_room_below_the_panel)
{
    for (const layout_case& c : LAYOUT_CASES) {
        small_waterfall_layout got = user_small_waterfall_layout(c.space, c.signal, c.audio);
        // Names the inputs in a failure message, since the checks below print just the field that
        // differs.
        SCOPED_TRACE("space " + std::to_string(c.space) + " signal " + std::to_string(c.signal) + " audio " +
                     std::to_string(c.audio));
        EXPECT_EQ(got.audio, c.expected.audio);
        EXPECT_EQ(got.audio_clip, c.expected.audio_clip);
        EXPECT_EQ(got.signal, c.expected.signal);
        // Without a signal waterfall its y has no meaning, so the 0 in such rows of the table is a
        // filler and not a demand on the function.
        if (c.expected.signal) {
            EXPECT_EQ(got.signal_y, c.expected.signal_y);
        }
    }
}

// [SECTION] Message box

class message_box : public testing::Test {
protected:
    // easy_initialize comes before the first string array is filled, because TearDown expects
    // easy_terminate to find nothing left allocated. The three help lines stand in for the
    // program's own text, and the help case expects them back unchanged, indentation included.
    void SetUp() override
    {
        easy_initialize();
        easy_string_array_push_format(&help, "Press F1 to toggle this help screen on and off.");
        easy_string_array_push_format(&help, "%s", "");
        easy_string_array_push_format(&help, "    indented");
        reset();
    }
    // Help hidden, lots of data from rtl_tcp, no recording, nothing typed, no notice.
    static void reset()
    {
        // The box's state lives in globals, so this runs before each test and again before each
        // row of the message table; otherwise a row would inherit what the previous one set.
        show_help = 0;
        option_iq_file = nullptr;
        option_rtl_tcp_address = "192.0.2.7";
        option_rtl_tcp_port = "1235";
        output = {};
        // Well above the 100000 bytes from which the box stops reporting little data, so that
        // message appears just in the cases that lower the count.
        output.bytes_received_so_far = 1000000;
        new_frequency_index = 0;
        new_frequency_buffer[0] = 0;
        now = 100;
        // Needed because now jumps back to 100. The case with a notice 5 seconds old leaves an end
        // time of 105, and that notice would be current again in the next case and hide the typing
        // message.
        user_notice(nullptr);
    }
    void TearDown() override
    {
        // Must come before easy_terminate, or the help lines would turn up in the leak report that
        // is expected to be empty.
        easy_string_array_free(&help);
        option_iq_file = nullptr;
        // Capturing starts just before easy_terminate, so notices the test itself wrote to
        // standard error don't count as a leak report.
        testing::internal::CaptureStderr();
        easy_terminate();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "leak report";
    }

    // The lines and the alignment the box shows.
    static strings lines_of(int32_t connection_active, int32_t* alignment)
    {
        // Starts as an empty array that the call fills. The lines are copied into std::string by
        // length, so the result stays valid once the array is freed.
        easy_string_array lines = {};
        *alignment = user_message_box_lines(&lines, connection_active);
        strings result;
        for (int32_t i = 0; i < lines.count; i++) result.emplace_back(lines.string[i].buffer, lines.string[i].length);
        easy_string_array_free(&lines);
        return result;
    }

    // Sets the three names together; the output = {} in reset clears them again.
    static void record(const char* audio, const char* signal, const char* iq)
    {
        std::strcpy(output.audio_filename, audio);
        std::strcpy(output.signal_filename, signal);
        std::strcpy(output.iq_filename, iq);
    }
    // A notice as user_notice leaves it, lasting until the frame time `until`.
    static void notice(const char* text, double until)
    {
        std::strcpy(user_notice_text, text);
        user_notice_until = until;
    }
    // Keeps the index equal to the text's length, as after typing it: "145.5" gives 5. The buffer
    // and the index have to change together.
    static void type(const char* text)
    {
        std::strcpy(new_frequency_buffer, text);
        new_frequency_index = static_cast<int32_t>(std::strlen(text));
    }
};

// One situation and the box it must give. state runs right after reset, so it sets only what
// differs from the quiet defaults there.
struct message_case {
    const char* what;
    std::function<void()> state;
    int32_t connection_active;
    int32_t alignment;
    strings lines;
};

// The address and port are those reset puts into the options; change them together.
const strings CONNECTING = {"Connecting to rtl_tcp at address 192.0.2.7 port 1235...", " ",
                            "Use the command line options --server and --port if your rtl_tcp is elsewhere,",
                            "or visit docs/manual.md to read the manual."};
// The third line is the typed buffer followed by the unit, so this fits cases that call
// type("145.5") and no other text.
const strings TYPING = {"Type a MHz to choose new center frequency.", " ", "145.5 MHz", " ",
                        "Press enter to confirm or escape to cancel."};

// The first case that applies wins: help, no connection, little data from rtl_tcp, a frequency
// being typed. Open recordings never take the box: typing shows while they run.
TEST_F(message_box, shows_the_first_message_that_applies)
{
    // option_iq_file stores this pointer and not a copy, so the name has to outlive the case that
    // sets it; a literal does.
    const char* const replay = "scene.iq";
    // Recordings plus a half-typed frequency, the two states with the lowest claim on the box. A
    // case that adds one more state on top shows that the added one takes precedence.
    auto everything = [] {
        record("recordings/audio.wav", "recordings/signal.wav", "recordings/iq.wav");
        type("145.5");
    };
    // The order these cases demand is a current notice first, then a lacking connection or too
    // little data, then the help, then a frequency being typed.
    const message_case cases[] = {
        {"help over recordings and typing",
         [&] {
             everything();
             show_help = 1;
             // Exactly the first count that is enough: at 99999 the little-data message would take
             // the help's place.
             output.bytes_received_so_far = 100000;
         },
         1,
         MESSAGE_BOX_LEFT,
         {"Press F1 to toggle this help screen on and off.", "", "    indented"}},
        // Why nothing arrives is never hidden: the help waits for the connection.
        {"no connection over help",
         [&] {
             everything();
             show_help = 1;
         },
         0, MESSAGE_BOX_CENTERED, CONNECTING},
        {"little data over help",
         [&] {
             everything();
             show_help = 1;
             output.bytes_received_so_far = 12;
         },
         1,
         MESSAGE_BOX_CENTERED,
         {"Connected to rtl_tcp, but so far it has sent only 12 bytes.", " ",
          "It may be sending data to another program which you need to close."}},
        {"no connection over recordings", everything, 0, MESSAGE_BOX_CENTERED, CONNECTING},
        {"little data over recordings",
         [&] {
             everything();
             // One byte short of enough, the other side of the edge tested with 100000.
             output.bytes_received_so_far = 99999;
         },
         1,
         MESSAGE_BOX_CENTERED,
         {"Connected to rtl_tcp, but so far it has sent only 99999 bytes.", " ",
          "It may be sending data to another program which you need to close."}},
        {"a notice over recordings and typing",
         [&] {
             everything();
             user_notice("A notice.");
         },
         1,
         MESSAGE_BOX_CENTERED,
         {"A notice."}},
        {"a notice 5 seconds old is gone",
         [&] {
             everything();
             user_notice("A notice.");
             // The notice was given at 100 and ends at 105. Frame time 105 already counts as over,
             // so the end is exclusive.
             now += 5;
         },
         1, MESSAGE_BOX_CENTERED, TYPING},
        {"typing over recordings once 100000 bytes came",
         [&] {
             everything();
             output.bytes_received_so_far = 100000;
         },
         1, MESSAGE_BOX_CENTERED, TYPING},
        {"a replay never shows the low-data notice",
         [&] {
             option_iq_file = replay;
             // Zero bytes would bring up the little-data message on a live connection; with a
             // replay file set the count is ignored.
             output.bytes_received_so_far = 0;
             type("145.5");
         },
         1, MESSAGE_BOX_CENTERED, TYPING},
        {"recordings alone show no box",
         [&] {
             output.bytes_received_so_far = 100000;
             record("recordings/audio.wav", "recordings/signal.wav", "recordings/iq.wav");
         },
         1,
         MESSAGE_BOX_NONE,
         {}},
        {"a typed frequency", [] { type("145.5"); }, 1, MESSAGE_BOX_CENTERED, TYPING},
        {"nothing to say", [] {}, 1, MESSAGE_BOX_NONE, {}},
        // A notice is the answer to what the user just did: over everything while it lasts.
        {"a notice over help, connection and the rest",
         [&] {
             everything();
             show_help = 1;
             notice("Not now.", now + 0.1);
         },
         0,
         MESSAGE_BOX_CENTERED,
         {"Not now."}},
        {"a notice gone after its time", [&] { notice("Not now.", now); }, 1, MESSAGE_BOX_NONE, {}},
    };
    for (const message_case& c : cases) {
        // Goes before state(), which builds on the defaults.
        reset();
        c.state();
        int32_t alignment = -1;
        strings got = lines_of(c.connection_active, &alignment);
        EXPECT_EQ(alignment, c.alignment) << c.what;
        EXPECT_EQ(got, c.lines) << c.what;
    }
}

// A notice goes to standard error at once and stays in the box for five seconds of frame time.
TEST_F(message_box, a_notice_is_written_out_and_shown_for_five_seconds)
{
    const double saved_now = now;
    // With this frame time the notice ends at 1005, which the three times below approach and
    // reach.
    now = 1000;
    testing::internal::CaptureStderr();
    user_notice("The tuner cannot go there.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The tuner cannot go there.\n");
    // Just given, just before the end, and at the end itself, where the box must already be empty.
    // Frame time is set by hand, so the test never waits.
    for (double time : {1000.0, 1004.9, 1005.0}) {
        now = time;
        int32_t alignment = -1;
        const strings got = lines_of(1, &alignment);
        const bool shown = time < 1005;
        EXPECT_EQ(got, shown ? strings{"The tuner cannot go there."} : strings{}) << time;
        EXPECT_EQ(alignment, shown ? MESSAGE_BOX_CENTERED : MESSAGE_BOX_NONE) << time;
    }
    now = saved_now;
}

// Eight pixels per character of the longest line but never fewer than 36 characters, plus 16 on
// each side; 16 pixels per line plus one line's height above and below; centred in whole pixels.
TEST_F(message_box, is_sized_by_its_lines_and_centered)
{
    struct geometry_case {
        strings lines;
        int32_t window_width, window_height;
        message_box_geometry expected;
    };
    // First case: the longest line has 5 characters, so 36 count, giving 36 x 8 + 32 = 320 wide
    // and (768 - 320) / 2 = 224 for x0; four lines give 4 x 16 + 32 = 96 rows. The last case has
    // an odd remainder: (1279 - 328) / 2 = 475.5 becomes 475.
    const geometry_case cases[] = {
        {{"short", " ", "lines", "only"}, 768, 464, {224, 184, 320, 96}},
        {{std::string(63, 'x'), ""}, 768, 464, {116, 200, 536, 64}},
        {{std::string(37, 'x')}, 1279, 801, {475, 376, 328, 48}},
    };
    for (const geometry_case& c : cases) {
        easy_string_array lines = {};
        // Passed through %s so that a percent sign in a line would not be read as a format.
        for (const std::string& line : c.lines) easy_string_array_push_format(&lines, "%s", line.c_str());
        message_box_geometry got = user_message_box_geometry(&lines, c.window_width, c.window_height);
        easy_string_array_free(&lines);
        EXPECT_EQ(got.x0, c.expected.x0) << c.lines.size() << " lines";
        EXPECT_EQ(got.y0, c.expected.y0) << c.lines.size() << " lines";
        EXPECT_EQ(got.width, c.expected.width) << c.lines.size() << " lines";
        EXPECT_EQ(got.height, c.expected.height) << c.lines.size() << " lines";
    }
}

// [SECTION] Control panel

constexpr int32_t HEIGHT = 464;

// Runs the panel without opening a window: the global window points at a plain record that has
// just a size, and clicks are hand-made events.
class control_panel : public testing::Test {
protected:
    void SetUp() override
    {
        easy_initialize();
        window_record_ = {};
        window_record_.width = 768;
        window_record_.height = HEIGHT;
        // Points into the fixture object, which is destroyed after the test, so TearDown has to
        // set it back to null.
        window = &window_record_;
        reset();
    }
    // Settings that every control can change.
    static void reset()
    {
        // High enough for the FM 200 kHz button to exist; one case lowers it to 240000 to make
        // that button go away.
        option_sample_rate = 2880000;
        // This and the PPM option differ from the input values set below, so PPMs Reset has
        // something visible to restore.
        option_upconverter_frequency = 125000000;
        option_hardware_radio_ppm = 1.5;
        input = {};
        // The start values are picked against the checks: gain_auto 2 differs from both the 1 and
        // the 0 that clicks must produce, direct_sampling 1 from Off and Q, and filter 3 from the
        // filters the mode buttons choose.
        input.demodulator_mode = 2;
        input.filter_index = 3;
        input.gain_db = 7;
        input.gain_auto = 2;
        input.direct_sampling = 1;
        input.upconverter_frequency = 106000000;
        input.hardware_radio_ppm = -20;
        output = {};
        color_offset = 0;
        color_span = 0;
        // Playback 5000 bytes behind the writer in a history of 10000.
        iq_buffer.size = 10000;
        iq_buffer.write_offset = 6000;
        iq_buffer.playback_offset = 1000;
    }
    void TearDown() override
    {
        window = nullptr;
        iq_buffer = {};
        testing::internal::CaptureStderr();
        easy_terminate();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "leak report";
    }

    // A left click (press and release) at x and `from_top` pixels below the window's top, each
    // event passed through the whole panel as the frame loop does.
    static void click(float x, float from_top)
    {
        // Press, then release: a click takes both events, in this order.
        for (int32_t action : {1, 0}) {
            event_data event = {};
            event.type = EVENT_MOUSE_BUTTON;
            event.button = 0;
            event.action = action;
            event.x = x;
            // Events count y from the window's bottom, the table from its top: 46 becomes 464 - 46
            // = 418.
            event.y = static_cast<float>(HEIGHT) - from_top;
            // The panel advances this by one per widget, so it starts at 0 again for each event to
            // give the widgets the same numbers on press and release.
            int32_t index = 0;
            user_control_panel(&event, &index);
        }
    }

    glfw_window window_record_;
};

struct click_case {
    const char* what;
    float x;
    float from_top; // a point inside the control, pixels below the window's top
    std::function<void()> state;
    std::function<void()> check;
};

// Pointer x of a horizontal slider at (left, width) that gives value over min .. max.
float slider_x(float left, float width, float min, float max, float value)
{
    // The usable track is 2 pixels narrower than the slider. For the gain slider, 30.3 of 0 .. 50
    // gives 52 + 0.5 + 0.606 x 198 = 172.488. Fractional values are used on purpose where the
    // setting must come out as a whole dB.
    return left + 0.5f + (value - min) / (max - min) * (width - 2);
}

TEST_F(control_panel, buttons_and_sliders_change_the_settings)
{
    const click_case cases[] = {
        {"Direct Sampling Off", 150, 46, [] {}, [] { EXPECT_EQ(input.direct_sampling, 0); }},
        {"Direct Sampling Q", 213, 46, [] {}, [] { EXPECT_EQ(input.direct_sampling, 2); }},
        {"Converter On", 170, 66, [] {}, [] { EXPECT_EQ(input.upconverter_enable, 1); }},
        {"Auto Gain HW", 185, 86, [] {}, [] { EXPECT_EQ(input.gain_auto, 1); }},
        {"Gain to a whole dB, manual gain", slider_x(52, 200, 0, 50, 30.3f), 106, [] {},
         [] {
             // 30.3 is rounded to 30, and moving the slider also switches the gain to manual, from
             // the 2 set by reset.
             EXPECT_EQ(input.gain_db, 30);
             EXPECT_EQ(input.gain_auto, 0);
         }},
        {"Gain from the tuner's automatic gain", slider_x(52, 200, 0, 50, 20.4f), 106, [] { input.gain_auto = 1; },
         [] {
             EXPECT_EQ(input.gain_db, 20);
             EXPECT_EQ(input.gain_auto, 0);
         }},
        {"Color to a whole dB", slider_x(52, 98, -48, 48, 10.4f), 126, [] {},
         [] {
             EXPECT_EQ(color_offset, 10);
             // The Range slider sits right beside this one in the same row; its value must stay
             // untouched.
             EXPECT_EQ(color_span, 0);
         }},
        {"Range to a whole dB", slider_x(154, 98, -30, 30, -12.3f), 126, [] {},
         [] {
             EXPECT_EQ(color_span, -12);
             EXPECT_EQ(color_offset, 0);
         }},
        {"Volume", slider_x(68, 184, 0, 48, 36), 146, [] {},
         [] {
             // The slider runs 0 .. 48 and the setting is 48 lower: 36 becomes -12 dB, and
             // 10^(-12/20) = 0.251189 is the linear twin.
             EXPECT_FLOAT_EQ(input.volume_db, -12);
             EXPECT_NEAR(input.volume_v, 0.251189, 1e-6);
         }},
        {"Static", slider_x(68, 184, 0, 72, 36), 166, [] {},
         [] {
             // Same scheme with a range of 72: 36 - 72 = -36 dB, or 10^(-36/20) = 0.0158489.
             EXPECT_FLOAT_EQ(input.static_db, -36);
             EXPECT_NEAR(input.static_v, 0.0158489, 1e-7);
         }},
        {"Squelch", slider_x(76, 176, 0, 80, 40), 186, [] {},
         [] {
             EXPECT_FLOAT_EQ(input.squelch_db, -40);
             EXPECT_NEAR(input.squelch_v, 0.01, 1e-7);
         }},
        {"LSB", 30, 206, [] {},
         [] {
             EXPECT_EQ(input.demodulator_mode, 1);
             EXPECT_EQ(input.filter_index, 0);
         }},
        {"AM", 110, 206, [] { input.demodulator_mode = 0; },
         [] {
             // The case starts in mode 0, so this is a real change of mode and the filter goes to
             // AM's default, 1.
             EXPECT_EQ(input.demodulator_mode, 2);
             EXPECT_EQ(input.filter_index, 1);
         }},
        {"USB", 180, 206, [] {},
         [] {
             EXPECT_EQ(input.demodulator_mode, 0);
             EXPECT_EQ(input.filter_index, 0);
         }},
        {"AM again keeps the filter", 110, 206, [] {},
         [] {
             // AM is already selected after reset, so the click must not put the filter back to 1.
             EXPECT_EQ(input.demodulator_mode, 2);
             EXPECT_EQ(input.filter_index, 3);
         }},
        {"FM 12 kHz", 50, 226, [] {},
         [] {
             EXPECT_EQ(input.demodulator_mode, 3);
             EXPECT_EQ(input.filter_index, 0);
         }},
        {"FM 25 kHz", 112, 226, [] {},
         [] {
             EXPECT_EQ(input.demodulator_mode, 4);
             EXPECT_EQ(input.filter_index, 0);
         }},
        {"FM 200 kHz", 180, 226, [] {},
         [] {
             EXPECT_EQ(input.demodulator_mode, 5);
             EXPECT_EQ(input.filter_index, 2);
         }},
        {"no FM 200 kHz at 240000 Hz", 180, 226, [] { option_sample_rate = 240000; },
         [] {
             // With no button at that place the click changes nothing, so mode and filter are
             // still those of reset.
             EXPECT_EQ(input.demodulator_mode, 2);
             EXPECT_EQ(input.filter_index, 3);
         }},
        {"Audio Filter 15", 168, 246, [] {}, [] { EXPECT_EQ(input.filter_index, 2); }},
        {"Lame Scan Mode Enable", 150, 266, [] {},
         [] {
             EXPECT_EQ(input.scan_enable, 1);
             // Scanning also turns the demodulator on and moves playback from the middle of the
             // history to its newest end.
             EXPECT_EQ(input.demodulator_enable, 1);
             EXPECT_EQ(radio_get_time_offset(), 1.0) << "playback at now";
         }},
        {"PPMs Reset", 60, 286, [] {},
         [] {
             EXPECT_EQ(input.upconverter_frequency, 125000000);
             EXPECT_EQ(input.hardware_radio_ppm, 1.5);
         }},
        {"beside the buttons", 240, 246, [] {}, [] { EXPECT_EQ(input.filter_index, 3); }},
    };
    for (const click_case& c : cases) {
        // The settings are globals, so without this a case would start from the previous click's
        // result.
        reset();
        c.state();
        click(c.x, c.from_top);
        SCOPED_TRACE(c.what);
        c.check();
    }
}

// Whatever the event, each call brings the linear twins in line with the dB values.
TEST_F(control_panel, keeps_the_linear_levels_in_line)
{
    // Written straight into the settings, with the linear values still 0 from reset, so the two
    // disagree until the panel runs.
    input.volume_db = -6;
    input.static_db = -20;
    input.squelch_db = -60;
    event_data event = {};
    // No click and no slider involved, so the conversion has to happen on every pass: -6 dB gives
    // 10^(-6/20) = 0.501187.
    event.type = EVENT_CURSOR_ENTER;
    int32_t index = 0;
    user_control_panel(&event, &index);
    EXPECT_NEAR(input.volume_v, 0.501187, 1e-6);
    EXPECT_NEAR(input.static_v, 0.1, 1e-7);
    EXPECT_NEAR(input.squelch_v, 0.001, 1e-8);
    // The count depends on the settings in reset, among them the sample rate that brings in the
    // 200 kHz button. Adding or removing a widget changes it.
    EXPECT_EQ(index, 27) << "one index per widget, the 200 kHz and Carrier Offset buttons included";
}

} // namespace
