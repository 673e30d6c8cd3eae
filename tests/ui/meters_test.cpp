// The dial meters without a window: where the needles point for a value, and what a click on a
// dial does to the settings and the noise floor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/support/easy_test.h"
#include "ui/commands.h"
#include "ui/meters.h"
#include "ui/user.h"

namespace {

// [SECTION] Needle angles

TEST(meter_needles, rest_at_the_ends_of_their_scales)
{
    const struct {
        const char* dial;
        float (*angle)(float);
        float value;
        float degrees;
    } cases[] = {
        {"peak", meter_peak_angle, 0, 30},
        {"peak", meter_peak_angle, -20, 80},
        {"peak", meter_peak_angle, -48, 150},
        {"peak", meter_peak_angle, -60, 150},
        {"peak", meter_peak_angle, -INFINITY, 150},
        {"peak", meter_peak_angle, NAN, 150},
        {"peak", meter_peak_angle, 4, 30}, // above full scale the needle stays at the scale's end
        {"peak", meter_peak_angle, INFINITY, 30},
        {"strength", meter_strength_angle, 0, 30},
        {"strength", meter_strength_angle, -40, 90},
        {"strength", meter_strength_angle, -80, 150},
        {"strength", meter_strength_angle, -100, 150},
        {"strength", meter_strength_angle, -INFINITY, 150},
        {"strength", meter_strength_angle, 10, 30}, // never over the dial's own text
        {"strength", meter_strength_angle, NAN, 150},
        {"noise", meter_noise_angle, -10, 150},
        {"noise", meter_noise_angle, -30, 150},
        {"noise", meter_noise_angle, 35, 90},
        {"noise", meter_noise_angle, 80, 30},
        {"noise", meter_noise_angle, 95, 30},
        {"noise", meter_noise_angle, NAN, 150},
        {"carrier", meter_carrier_angle, 0, 0},
        {"carrier", meter_carrier_angle, 1000, 12},
        {"carrier", meter_carrier_angle, -2500, -30},
        {"carrier", meter_carrier_angle, 5000, 60},
        {"carrier", meter_carrier_angle, 9000, 60},
        {"carrier", meter_carrier_angle, -7000, -60},
        {"carrier", meter_carrier_angle, NAN, 0}, // nothing measured
    };
    for (const auto& c : cases) EXPECT_NEAR(c.angle(c.value), c.degrees, 1e-4) << c.dial << " at " << c.value;
}

// [SECTION] Readings

// Nothing to measure, nothing shown: no peak without a connection, no signal while the demodulator
// is off or tuned outside the band (half the sample rate either side of its centre).
TEST(meter_values, stand_for_a_measurement_only_when_there_is_one)
{
    EXPECT_EQ(meter_input_peak_db(1, -12.5f), -12.5f);
    EXPECT_TRUE(std::isnan(meter_input_peak_db(0, 0.0f))) << "not connected: the peak of nothing";
    const struct {
        int32_t enable;
        double frequency;
        bool measured;
    } cases[] = {
        {1, 132.2e6, true},   {0, 132.2e6, false},  {1, 133.439e6, true}, {1, 133.44e6, false},
        {1, 130.561e6, true}, {1, 130.56e6, false}, {1, 100e6, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meter_signal_measured(c.enable, c.frequency, 132e6, 2880000), c.measured)
            << c.enable << " " << c.frequency;
}

// Under the dials a level that is not a number reads "-" where the number would stand: the
// bitmap font has no symbol for infinity, and "nan" or "-inf" mean nothing to a listener.
TEST(meter_readings, show_a_dash_for_what_is_not_a_number)
{
    const struct {
        const char* format;
        int width;
        double value;
        const char* unit;
        const char* text;
    } cases[] = {
        {"%5.1f", 5, -43.5, " dB", "-43.5 dB"},
        {"%5.1f", 5, 3, " dB", "  3.0 dB"},
        {"%5.1f", 5, -INFINITY, " dB", "    - dB"},
        {"%5.1f", 5, INFINITY, " dB", "    - dB"},
        {"%5.1f", 5, NAN, " dB", "    - dB"},
        {"%+5.1f", 5, 4, " dB", " +4.0 dB"},
        {"%+5.1f", 5, -INFINITY, " dB", "    - dB"},
        {"%0.6f", 0, 145.5, "", "145.500000"},
        {"%0.6f", 0, NAN, "", "-"},
    };
    for (const auto& c : cases) {
        char text[32];
        const int length = meter_reading_text(text, sizeof text, c.format, c.width, c.value, c.unit);
        EXPECT_STREQ(text, c.text) << c.format << " of " << c.value;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.text))) << c.format << " of " << c.value;
    }
}

// [SECTION] Dial clicks

class dial_clicks : public easy_test {
protected:
    void SetUp() override
    {
        easy_test::SetUp();
        test_window_ = {};
        test_window_.width = 768;
        test_window_.height = 464;
        window = &test_window_;
    }
    void TearDown() override
    {
        window = nullptr;
        easy_test::TearDown();
    }

    // A left click at (x, y), pressed and released there.
    void click(float x, float y)
    {
        for (int32_t action : {GLFW_PRESS, GLFW_RELEASE}) {
            event_data event = {};
            event.type = EVENT_MOUSE_BUTTON;
            event.button = GLFW_MOUSE_BUTTON_LEFT;
            event.action = action;
            event.x = x;
            event.y = y;
            int32_t index = 0;
            draw_panel_meters(&event, &index);
            EXPECT_EQ(index, 2) << "one index per dial click";
        }
    }

    glfw_window test_window_;
};

TEST_F(dial_clicks, zero_the_noise_floor_or_move_onto_the_carrier)
{
    const struct {
        const char* what;
        float x, y;
        int32_t mode;
        float carrier_offset;
        float noise_level;      // afterwards
        int32_t demodulator_hz; // afterwards
    } cases[] = {
        {"signal-to-noise dial", 700, 430, 2, 250, -43.5f, 133000000},
        {"its lower left corner", 640, 392, 2, 250, -43.5f, 133000000},
        {"carrier-offset dial, to the nearest Hz", 450, 430, 2, 1234.75f, 0, 133001235},
        {"below zero, to the nearest Hz", 450, 430, 2, -999.7f, 0, 132999000},
        {"a carrier at 133 MHz measured a hair short", 450, 430, 2, -0.01f, 0, 133000000},
        {"also in broadcast FM", 450, 430, 5, 500, 0, 133000500},
        {"nothing measured", 450, 430, 2, NAN, 0, 133000000},
        {"between the two", 600, 430, 2, 250, 0, 133000000},
        {"below the strip", 700, 380, 2, 250, 0, 133000000},
    };
    for (const auto& c : cases) {
        noise_level = 0;
        input = {};
        input.demodulator_enable = 1;
        input.demodulator_frequency = 133000000;
        input.demodulator_mode = c.mode;
        output = {};
        output.signal_slow_db = -43.5f;
        output.carrier_offset = c.carrier_offset;
        click(c.x, c.y);
        EXPECT_EQ(noise_level, c.noise_level) << c.what;
        EXPECT_EQ(input.demodulator_frequency, c.demodulator_hz) << c.what;
    }
}

} // namespace
