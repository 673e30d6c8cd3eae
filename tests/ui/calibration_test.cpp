// The calibrations without a window: the solve for the crystal error and the converter's
// oscillator from twelve synthetic measurements, the crystal error from a known carrier, and the
// procedures and their buttons stepped frame by frame against a model of the radio side (a tuner
// whose crystal is off by a known amount, hearing a converter's leakage at a known frequency). The
// playback position goes through the real IQ history operations on a history of known size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/option.h"
#include "radio/radio.h"
#include "tests/support/easy_test.h"
#include "tests/ui/message_box_lines.h"
#include "ui/calibration.h"
#include "ui/commands.h"
#include "ui/main_window.h"
#include "ui/user.h"

namespace {

constexpr int32_t RATE = 2880000;

std::string format(const char* pattern, double value)
{
    char text[64];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

size_t count(const std::string& text, const std::string& part)
{
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) found++;
    return found;
}

// A tuner whose crystal runs crystal_ppm fast (everything appears shifted down by centre x ppm),
// listening to a converter's oscillator leaking at leak Hz.
struct model_radio {
    double leak;
    double crystal_ppm;
};

// What the radio side reports for the present `input`: the tuner frequency and demodulator offset
// as the tuning step works them out, and the leakage's offset from the demodulator as the
// carrier-offset meter would measure it.
void measure(const model_radio& radio)
{
    const double upconverter = input.upconverter_enable ? input.upconverter_frequency : 0;
    const double center = std::trunc(input.waterfall_frequency + upconverter);
    output.actual_frequency = center * (1 + input.hardware_radio_ppm * 1e-6);
    output.upconverter_frequency = upconverter;
    output.offset_frequency = input.demodulator_frequency - output.actual_frequency + upconverter;
    const double baseband = radio.leak - center * (1 + radio.crystal_ppm * 1e-6);
    output.carrier_offset = static_cast<float>(baseband - output.offset_frequency);
}

// The twelve measurements the full calibration makes of that radio around nominal Hz.
void synthetic_table(const model_radio& radio, double nominal, calibration_measurement data[CALIBRATION_POINTS])
{
    for (int32_t point = 0; point < CALIBRATION_POINTS; point++) {
        const double center = nominal - calibration_test_offset(point, RATE);
        const double offset = nominal - center;
        const double carrier = radio.leak - center * (1 + radio.crystal_ppm * 1e-6) - offset;
        // A little measurement noise, the same on both sides of the band so that it does not
        // look like a crystal error.
        const double noise = (point / 2) % 2 ? 0.05 : -0.05;
        data[point] = {center, offset, carrier + noise};
    }
}

event_data button_event(int32_t action, float x, float y)
{
    event_data event = {};
    event.type = EVENT_MOUSE_BUTTON;
    event.button = GLFW_MOUSE_BUTTON_LEFT;
    event.action = action;
    event.x = x;
    event.y = y;
    return event;
}

// [SECTION] Arithmetic

TEST(calibration_solve, recovers_the_crystal_error_and_the_oscillator)
{
    const struct {
        model_radio radio;
        double nominal;
    } cases[] = {
        {{125000250, 12.5}, 125000000},     {{125000250, -37.25}, 125000000}, {{100000000, 0}, 100000000},
        {{116001234.5, 83.125}, 116000000}, {{9000000, -99.5}, 9000000}, // near the end of the search, at a low frequency
    };
    for (const auto& c : cases) {
        calibration_measurement data[CALIBRATION_POINTS];
        synthetic_table(c.radio, c.nominal, data);
        const calibration_result result = calibration_solve(data);
        EXPECT_NEAR(result.ppm, c.radio.crystal_ppm, 0.0015) << c.radio.leak << " " << c.radio.crystal_ppm;
        EXPECT_NEAR(result.upconverter_frequency, c.radio.leak, 0.5) << c.radio.leak << " " << c.radio.crystal_ppm;
    }
}

TEST(calibration_solve, gives_no_answer_without_a_full_table)
{
    calibration_measurement data[CALIBRATION_POINTS];
    synthetic_table({125000250, 12.5}, 125000000, data);
    for (double missing : {double(NAN), double(INFINITY)}) {
        data[7].carrier_offset = missing;
        const calibration_result result = calibration_solve(data);
        EXPECT_TRUE(std::isnan(result.ppm));
        EXPECT_TRUE(std::isnan(result.upconverter_frequency));
    }
}

TEST(calibration_solve, measures_on_both_sides_inside_the_band)
{
    for (int32_t rate : {240000, 2880000, 3072000}) {
        for (int32_t point = 0; point < CALIBRATION_POINTS; point++) {
            const int32_t offset = calibration_test_offset(point, rate);
            EXPECT_EQ(offset < 0, point % 2 == 1) << "alternating sides, point " << point;
            EXPECT_GE(std::abs(offset), rate / 4) << point;
            EXPECT_LT(std::abs(offset), rate / 2) << "inside the band, point " << point;
            if (point % 2) {
                EXPECT_EQ(offset, -calibration_test_offset(point - 1, rate)) << "pairs, point " << point;
            }
            if (point >= 2) {
                EXPECT_GT(std::abs(offset), std::abs(calibration_test_offset(point - 2, rate))) << point;
            }
        }
    }
    EXPECT_NEAR(calibration_settle_time(2880000), 1.0833, 0.0001);
    EXPECT_NEAR(calibration_settle_time(240000), 2.0, 1e-12);
}

TEST(calibration_crystal_error, from_a_carrier_of_known_frequency)
{
    // The receiver's crystal is off by `crystal` ppm; `in_use` is the correction already applied.
    const struct {
        double carrier;
        double center;
        double crystal;
        double in_use;
    } cases[] = {
        {133000000, 132000000, 12.5, 0}, {133000000, 132000000, 12.5, 12.5}, // a second time: the same answer, not an increment
        {133000000, 132000000, -30, 0},  {145800000, 146000000, 5, -20},     {7000000, 7100000, 0, 3},
    };
    for (const auto& c : cases) {
        const double actual_frequency = c.center * (1 + c.in_use * 1e-6);
        const double offset = c.carrier - actual_frequency;
        const double carrier_offset = c.carrier - c.center * (1 + c.crystal * 1e-6) - offset;
        const crystal_error e =
            calibration_crystal_error(c.carrier, actual_frequency, c.in_use, offset, carrier_offset);
        EXPECT_NEAR(e.actual, c.center, 1e-6) << c.crystal << " " << c.in_use;
        EXPECT_NEAR(e.apparent, c.carrier - c.center * c.crystal * 1e-6, 1e-6) << c.crystal << " " << c.in_use;
        EXPECT_NEAR(e.ppm, c.crystal, 1e-9) << c.crystal << " " << c.in_use;
    }
    // Before the tuner reported a frequency, or without a measured carrier, there is no answer.
    EXPECT_FALSE(std::isfinite(calibration_crystal_error(133000000, 0, 0, 133000000, 0).ppm));
    EXPECT_FALSE(std::isfinite(calibration_crystal_error(133000000, 132000000, 0, 1000000, NAN).ppm));
}

// [SECTION] The procedures, frame by frame

class calibration_steps : public easy_test {
protected:
    void SetUp() override
    {
        easy_test::SetUp();
        saved_history_ = iq_buffer;
        reset();
    }
    void TearDown() override
    {
        iq_buffer = saved_history_;
        easy_test::TearDown();
    }

    // Idle calibrations, the user's settings, and a history of known size.
    void reset()
    {
        option_sample_rate = RATE;
        iq_buffer.size = 1200000;
        iq_buffer.write_offset = 600000;
        iq_buffer.playback_offset = 300000; // listening a quarter of the history back
        now = 1000;
        upconverter_ppm_start = 0;
        advanced_ppm_start = 0;
        did_a_quickie = 0;
        ppm_disable = 0;
        user_notice_text[0] = 0;
        // The user's settings: listening in USB with some gain, the converter on.
        input = {};
        input.waterfall_frequency = 132000000;
        input.demodulator_frequency = 132100000;
        input.demodulator_enable = 1;
        input.demodulator_mode = 0;
        input.filter_index = 1;
        input.gain_db = 37;
        input.upconverter_enable = 1;
        output = {};
    }

    // Frames of a tenth of a second until the running calibration ends (at most a minute).
    void run(const model_radio& radio)
    {
        for (int frame = 0; frame < 600 && (upconverter_ppm_start != 0 || advanced_ppm_start != 0); frame++) {
            user_calibration_check();
            user_calibration_step();
            measure(radio);
            now += 0.1;
        }
        EXPECT_EQ(upconverter_ppm_start, 0) << "still running";
        EXPECT_EQ(advanced_ppm_start, 0) << "still running";
    }

    // The user's settings are back, apart from the two calibration values.
    void expect_settings_back(const struct radio_input& before)
    {
        struct radio_input compared = input;
        compared.upconverter_frequency = before.upconverter_frequency;
        compared.hardware_radio_ppm = before.hardware_radio_ppm;
        EXPECT_EQ(memcmp(&compared, &before, sizeof before), 0) << "settings restored";
        EXPECT_NEAR(radio_get_time_offset(), 0.75, 1e-6) << "playback position restored";
    }

    struct iq_buffer saved_history_;
};

TEST_F(calibration_steps, quick_measures_the_oscillator_and_keeps_the_converter_sign)
{
    const char* const out_of_range = "The measured converter frequency puts the tuner out of range; nothing changed.";
    const struct {
        int32_t configured;
        int32_t center;
        double leak;
        const char* printed; // empty: nothing measured
        double kept;
        const char* notice; // null: none
    } cases[] = {
        {125000000, 132000000, 125000250, "Upconverter frequency is 125.000250 MHz\n", 125000250, nullptr},
        {-125000000, 132000000, 125000250, "Upconverter frequency is -125.000250 MHz\n", -125000250,
         nullptr}, // a down-converter
        {125000000, 132000000, NAN, "", 125000000, nullptr},
        // A down-converter 100 Hz below the centre: the measured oscillator would put the tuner
        // at -150 Hz, so the configured one stays.
        {-125000000, 125000100, 125000250, "Upconverter frequency is -125.000250 MHz\n", -125000000, out_of_range},
    };
    for (const auto& c : cases) {
        reset();
        option_upconverter_frequency = c.configured;
        input.upconverter_frequency = c.configured;
        input.waterfall_frequency = c.center;
        const struct radio_input before = input;
        user_calibration_quick_start();
        EXPECT_EQ(did_a_quickie, 1);

        // The first step listens at the nominal oscillator frequency, the converter off.
        user_calibration_check();
        user_calibration_step();
        EXPECT_EQ(input.demodulator_frequency, 125000000);
        EXPECT_EQ(input.waterfall_frequency, 125048000);
        EXPECT_EQ(input.upconverter_enable, 0);
        EXPECT_EQ(input.demodulator_mode, 2);
        EXPECT_EQ(input.mute, 1);
        EXPECT_EQ(radio_get_time_offset(), 1.0) << "listening to now";

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run({c.leak, 0});
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.printed);
        if (c.notice) {
            EXPECT_EQ(err, std::string(c.notice) + "\n");
        } else {
            EXPECT_EQ(err.empty(), *c.printed != 0) << err;
        }
        EXPECT_NEAR(input.upconverter_frequency, c.kept, 0.01) << c.configured;
        expect_settings_back(before);
        if (c.notice) {
            EXPECT_EQ(message_box_first_line(), c.notice);
        }
    }
}

TEST_F(calibration_steps, full_calibration_solves_from_twelve_measurements)
{
    const struct {
        double configured;
        model_radio radio;
    } cases[] = {
        {125000000, {125000250, 12.5}},
        {-125000000, {125000250, -20}}, // a down-converter: its oscillator still sits at +125 MHz
        {116000000, {115998700, 0}},
    };
    for (const auto& c : cases) {
        reset();
        input.upconverter_frequency = c.configured;
        const struct radio_input before = input;
        advanced_ppm_start = now;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run(c.radio);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();

        const double kept = c.configured < 0 ? -c.radio.leak : c.radio.leak;
        EXPECT_NEAR(input.hardware_radio_ppm, c.radio.crystal_ppm, 0.0015);
        EXPECT_NEAR(input.upconverter_frequency, kept, 0.5);
        EXPECT_NE(out.find(format("Calculated SDR radio PPM: %0.3f\n", c.radio.crystal_ppm)), std::string::npos) << out;
        EXPECT_NE(out.find(format("Calculated upconverter frequency: %0.3f\n", input.upconverter_frequency)),
                  std::string::npos)
            << out;
        EXPECT_EQ(err.rfind("Table: center frequency, offset frequency, measured carrier\n", 0), 0u) << err;
        EXPECT_EQ(count(err, "],\n"), 12u) << err;
        expect_settings_back(before);
    }
}

TEST_F(calibration_steps, full_calibration_without_a_carrier_changes_nothing)
{
    input.upconverter_frequency = 125000000;
    input.hardware_radio_ppm = 3;
    const struct radio_input before = input;
    advanced_ppm_start = now;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run({NAN, 0});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unchanged"), std::string::npos);
    EXPECT_EQ(input.upconverter_frequency, 125000000);
    EXPECT_EQ(input.hardware_radio_ppm, 3);
    expect_settings_back(before);
}

// [SECTION] Buttons and the q key

TEST_F(calibration_steps, buttons_start_only_what_may_run)
{
    constexpr float ROW = 170; // H - 294 at the smallest window
    constexpr float QUICK_X = 120, MYSTERIOUS_X = 190, CARRIER_X = 150;
    enum { NOTHING, QUICK, FULL, CRYSTAL };
    const struct {
        const char* name;
        int32_t converter;
        int32_t demodulator;
        int32_t running; // a calibration is already running
        float x;         // where the click goes, or 0 for the q key
        int started;
    } cases[] = {
        {"Quick", 1, 1, 0, QUICK_X, QUICK},
        {"Quick while running", 1, 1, 1, QUICK_X, NOTHING},
        {"Mysterious", 1, 1, 0, MYSTERIOUS_X, FULL},
        {"Mysterious while running", 1, 1, 1, MYSTERIOUS_X, NOTHING},
        {"q", 1, 1, 0, 0, QUICK},
        {"q without the converter", 0, 1, 0, 0, NOTHING},
        {"q while running", 1, 1, 1, 0, NOTHING},
        {"Carrier Offset", 0, 1, 0, CARRIER_X, CRYSTAL},
        {"Carrier Offset, demodulator off", 0, 0, 0, CARRIER_X, NOTHING},
        {"Carrier Offset while running", 0, 1, 1, CARRIER_X, NOTHING},
    };
    for (const auto& c : cases) {
        reset();
        input.upconverter_enable = c.converter;
        input.demodulator_enable = c.demodulator;
        input.demodulator_frequency = 133000000;
        output.actual_frequency = 132000000;
        output.offset_frequency = 1000000;
        output.carrier_offset = -1650;
        const double earlier = now - 5;
        if (c.running) advanced_ppm_start = earlier;
        user_calibration_check();
        const struct radio_input before = input;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        if (c.x == 0) {
            event_data q = {};
            q.type = EVENT_CHARACTER;
            q.character = 'q';
            user_command(&q);
        } else {
            for (int32_t action : {GLFW_PRESS, GLFW_RELEASE}) {
                const event_data click = button_event(action, c.x, ROW + 8);
                int32_t index = 0;
                user_calibration_buttons(&click, &index, ROW);
            }
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(upconverter_ppm_start, c.started == QUICK ? now : 0) << c.name;
        if (c.started == NOTHING) {
            EXPECT_EQ(memcmp(&input, &before, sizeof before), 0) << c.name << ": settings changed";
        }
        // Without a converter there is nothing to calibrate, and the message box says so.
        if (c.x == 0 && !c.converter && !c.running) {
            const std::string notice = "Switch the up/down converter on before its quick calibration.";
            EXPECT_EQ(err, notice + "\n") << c.name;
            EXPECT_EQ(message_box_first_line(), notice) << c.name;
        } else {
            EXPECT_EQ(err, "") << c.name;
        }
        EXPECT_EQ(did_a_quickie, c.started == QUICK ? 1 : 0) << c.name;
        EXPECT_EQ(advanced_ppm_start, c.started == FULL ? now : c.running ? earlier : 0) << c.name;
        EXPECT_NEAR(input.hardware_radio_ppm, c.started == CRYSTAL ? 12.5 : 0, 1e-9) << c.name;
        EXPECT_EQ(out.find("Calculated PPM value is 12.500\n") != std::string::npos, c.started == CRYSTAL)
            << c.name << ": " << out;
    }
}

} // namespace
