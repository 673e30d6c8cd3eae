// The float-to-16-bit conversion the sound callback applies to every demodulated sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "audio/audio.h"

namespace {

struct conversion_case {
    float input;
    int16_t expected;
};

// One step of the 16-bit scale is 1/32768.
constexpr float step = 1.0f / 32768;

TEST(audio_convert_to_int16, scales_rounds_halves_to_even_and_clamps)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const conversion_case cases[] = {
        {0.0f, 0},
        {1.0f, 32767}, // 32768 does not fit
        {-1.0f, -32768},
        {0.5f, 16384},
        {-0.5f, -16384},
        {0.25f * step, 0}, // below half a step
        {0.75f * step, 1},
        {0.5f * step, 0}, // halves go to the even neighbour
        {1.5f * step, 2},
        {2.5f * step, 2},
        {-1.5f * step, -2},
        {-2.5f * step, -2},
        {32766.5f * step, 32766},
        {32767.5f * step, 32767}, // rounds to 32768, clamped
        {-32767.5f * step, -32768},
        {-32768.5f * step, -32768}, // rounds to -32768 exactly
        {1.5f, 32767},
        {-7.0f, -32768},
        {infinity, 32767},
        {-infinity, -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const conversion_case& c : cases) {
        int16_t out = 12345;
        audio_convert_to_int16(&c.input, &out, 1);
        EXPECT_EQ(out, c.expected) << "input " << c.input << " = " << c.input * 32768 << " steps";
    }
}

// The callback converts a whole interleaved buffer at once: every element in order, nothing past
// the count.
TEST(audio_convert_to_int16, converts_exactly_count_samples_in_order)
{
    const std::vector<float> source = {0.5f, -0.5f, 1.0f, -1.0f, 3 * step, -3 * step, 0.1f};
    std::vector<int16_t> destination(source.size() + 1, 777);
    audio_convert_to_int16(source.data(), destination.data(), static_cast<int>(source.size()) - 1);
    const std::vector<int16_t> expected = {16384, -16384, 32767, -32768, 3, -3, 777, 777};
    EXPECT_EQ(destination, expected);
}

} // namespace
