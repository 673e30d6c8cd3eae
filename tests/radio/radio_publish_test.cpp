// Publishing the user interface's settings copy into the shared record: only what the writer
// changed goes in, so the radio side's own writes made in the meantime survive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "foundation/easy.h"
#include "radio/radio.h"

namespace {

using change = std::function<void(struct radio_input&)>;

// A record as the program runs it: listening to AM at 132 MHz, the program's automatic gain on.
struct radio_input running_settings()
{
    struct radio_input settings = {};
    settings.waterfall_frequency = 132000000;
    settings.demodulator_enable = 1;
    settings.demodulator_frequency = 132100000;
    settings.demodulator_mode = 2;
    settings.volume_db = -6;
    settings.volume_v = 0.5f;
    settings.gain_auto = 2;
    settings.gain_db = 30;
    for (float& stage : settings.gain_array) stage = 6;
    settings.scan_enable = 1;
    settings.scan_range_a = 100;
    settings.scan_range_b = 8000;
    return settings;
}

void set_shared(const struct radio_input& settings)
{
    easy_mutex_scope(&radio_input_mutex);
    radio_input = settings;
}

struct radio_input shared()
{
    easy_mutex_scope(&radio_input_mutex);
    return radio_input;
}

// A frame: the copy at its start, the user's change to the copy, the radio side's write to the
// shared record before the frame ends, the publish. Afterwards the record must hold both.
TEST(radio_publish_settings, a_radio_side_write_during_a_frame_survives_the_publish)
{
    const struct {
        const char* what;
        change user, radio;
        bool published;
    } cases[] = {
        {"volume dragged while the scan retunes", [](auto& s) { s.volume_db = -20, s.volume_v = 0.1f; },
         [](auto& s) { s.demodulator_frequency = 132250000; }, true},
        {"squelch moved while the automatic gain steps", [](auto& s) { s.squelch_db = -40, s.squelch_v = 0.01f; },
         [](auto& s) { s.gain_db = 27.5f; }, true},
        {"one tuner stage changed while the automatic gain steps", [](auto& s) { s.gain_array[3] = 12; },
         [](auto& s) { s.gain_db = 32.5f; }, true},
        {"the scan range follows the view while the scan retunes",
         [](auto& s) { s.scan_range_a = 2000, s.scan_range_b = 6000; },
         [](auto& s) { s.demodulator_frequency = 131900000; }, true},
        {"nothing changed by the user", [](auto&) {},
         [](auto& s) { s.demodulator_frequency = 132250000, s.gain_db = 29; }, false},
        {"the user tunes over a scan retune: the user's choice stands",
         [](auto& s) { s.demodulator_frequency = 132500000, s.scan_enable = 0; },
         [](auto& s) { s.demodulator_frequency = 132250000; }, true},
    };
    for (const auto& c : cases) {
        const struct radio_input start = running_settings();
        set_shared(start);
        struct radio_input original = shared(); // the frame's copies
        struct radio_input copy = original;
        c.user(copy);
        {
            easy_mutex_scope(&radio_input_mutex);
            c.radio(radio_input);
        }
        EXPECT_EQ(radio_publish_settings(original, copy), c.published) << c.what;

        struct radio_input expected = start;
        c.radio(expected);
        c.user(expected);
        const struct radio_input result = shared();
        EXPECT_EQ(std::memcmp(&result, &expected, sizeof result), 0) << c.what;
    }
}

// Each byte a writer changes reaches the shared record whatever field holds it, so no field is
// left out of the publish; the bytes around it keep the radio side's values.
TEST(radio_publish_settings, every_field_the_user_changes_is_published)
{
    const struct radio_input start = running_settings();
    struct radio_input radio_side = start;
    std::memset(static_cast<void*>(&radio_side), 0x5a, sizeof radio_side); // the radio side's values
    for (size_t i = 0; i < sizeof(struct radio_input); i++) {
        struct radio_input copy = start;
        reinterpret_cast<unsigned char*>(&copy)[i] ^= 0x81;
        set_shared(radio_side);
        EXPECT_TRUE(radio_publish_settings(start, copy)) << "byte " << i;
        const struct radio_input result = shared();
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&result);
        EXPECT_EQ(bytes[i], reinterpret_cast<const unsigned char*>(&copy)[i]) << "byte " << i;
        // A field is taken whole: at most the 8 bytes of the widest field come from the copy.
        size_t from_copy = 0;
        for (size_t j = 0; j < sizeof result; j++) from_copy += bytes[j] != 0x5a;
        EXPECT_LE(from_copy, 8u) << "byte " << i;
    }
}

} // namespace
