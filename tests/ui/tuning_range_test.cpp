// The settings the user interface publishes stay within what the tuner can be sent: a frame whose
// commands left a centre plus converter offset outside 0 .. 2147483647 Hz gets the published
// tuning back, and the message box says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "app/option.h"
#include "radio/radio.h"
#include "tests/support/easy_test.h"
#include "tests/ui/command_events.h"
#include "tests/ui/message_box_lines.h"
#include "ui/commands.h"
#include "ui/main_window.h"
#include "ui/user.h"

namespace {

void send(const event_data& event)
{
    user_command(&event);
}

// Types a centre frequency in MHz and Enter.
void type(const std::string& text)
{
    for (char c : text) send(character_event(static_cast<unsigned char>(c)));
    send(key_event(GLFW_KEY_ENTER));
}

class tuning_range : public easy_test {
protected:
    void SetUp() override
    {
        easy_test::SetUp();
        option_sample_rate = 2880000;
        zoom_base = 1;
        zoom_factor = 1;
        zoom_center = 0;
        zoom_index = 0;
        show_help = 0;
        output = {};
        output.bytes_received_so_far = 1000000; // no low-data notice in the box
        saved_history_ = iq_buffer;
        iq_buffer.size = 1200000;
        iq_buffer.write_offset = 600000;
        iq_buffer.playback_offset = 600000;
    }
    void TearDown() override
    {
        iq_buffer = saved_history_;
        easy_test::TearDown();
    }

    struct iq_buffer saved_history_;
};

// Each case: the published settings, what the user does in one frame, and whether that tuning is
// kept. The notice names the sum that was refused.
TEST_F(tuning_range, a_frame_that_leaves_the_tuner_range_gets_the_published_tuning_back)
{
    const struct {
        const char* what;
        int32_t center;
        int32_t converter_on;
        double converter;
        std::function<void()> action;
        int32_t center_after; // the centre published afterwards
        const char* notice;   // null: none
    } cases[] = {
        {"a typed centre that fits", 100000000, 1, 2000000000, [] { type("145"); }, 145000000, nullptr},
        {"a typed centre beyond 2147483647 Hz", 100000000, 1, 2000000000, [] { type("200"); }, 100000000,
         "Centre plus converter offset is 2200.000000 MHz, outside the tuner's range: not tuned."},
        {"a step below 0 Hz through a down-converter", 151000000, 1, -150000000,
         [] { send(key_event(GLFW_KEY_LEFT_BRACKET)); }, 151000000,
         "Centre plus converter offset is -1.000000 MHz, outside the tuner's range: not tuned."},
        {"a step that stays above 0 Hz", 153000000, 1, -150000000, [] { send(key_event(GLFW_KEY_LEFT_BRACKET)); },
         151000000, nullptr},
        // What the converter's On button and the PPMs Reset button do to the settings.
        {"the converter switched on", 200000000, 0, 2000000000, [] { input.upconverter_enable = 1; }, 200000000,
         "Centre plus converter offset is 2200.000000 MHz, outside the tuner's range: not tuned."},
        {"the converter reset to the command line's", 200000000, 1, -150000000,
         [] { input.upconverter_frequency = option_upconverter_frequency; }, 200000000,
         "Centre plus converter offset is 2200.000000 MHz, outside the tuner's range: not tuned."},
    };
    option_upconverter_frequency = 2000000000;
    for (const auto& c : cases) {
        user_notice_text[0] = 0; // no notice left from before
        input = {};
        input.waterfall_frequency = c.center;
        input.demodulator_frequency = c.center + 10000;
        input.upconverter_enable = c.converter_on;
        input.upconverter_frequency = c.converter;
        const struct radio_input published = input;

        testing::internal::CaptureStderr();
        c.action();
        user_keep_tuning_in_range(published);
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(input.waterfall_frequency, c.center_after) << c.what;
        EXPECT_TRUE(user_tuning_fits(input)) << c.what;
        if (c.notice) {
            EXPECT_EQ(input.demodulator_frequency, published.demodulator_frequency) << c.what;
            EXPECT_EQ(input.upconverter_enable, published.upconverter_enable) << c.what;
            EXPECT_EQ(input.upconverter_frequency, published.upconverter_frequency) << c.what;
            EXPECT_EQ(message_box_first_line(), c.notice) << c.what;
            EXPECT_EQ(err, std::string(c.notice) + "\n") << c.what;
        } else {
            EXPECT_EQ(message_box_first_line(), "") << c.what;
            EXPECT_EQ(err, "") << c.what;
        }
    }
    option_upconverter_frequency = 125000000;
}

} // namespace
