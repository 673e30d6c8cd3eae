// The colour map of the waterfalls: its ends, its ramp, and where it is most colourful.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/waterfall.h"

namespace {

struct rgb_bytes {
    int r, g, b;
};

rgb_bytes bytes_of(float db)
{
    uint8_t rgb[3];
    db_to_rgb_bytes(rgb, db);
    return {rgb[0], rgb[1], rgb[2]};
}

// The CIELAB chroma of an sRGB colour given as bytes (D65), the inverse of the map's conversion.
double chroma_of(const rgb_bytes& c)
{
    auto linear = [](int byte) {
        double v = byte / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    double r = linear(c.r), g = linear(c.g), b = linear(c.b);
    double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
    double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
    const double delta = 6.0 / 29;
    auto f = [delta](double t) {
        return t > delta * delta * delta ? std::cbrt(t) : t / (3 * delta * delta) + 4.0 / 29;
    };
    double a = 500 * (f(x / 0.95046) - f(y)), bb = 200 * (f(y) - f(z / 1.08906));
    return std::hypot(a, bb);
}

TEST(db_to_rgb, is_black_at_minus_96_db_and_below_and_white_at_0_db_and_above)
{
    const float infinity = std::numeric_limits<float>::infinity();
    for (float db : {-96.0f, -96.5f, -200.0f, -infinity, std::nanf("")}) {
        rgb_bytes c = bytes_of(db);
        EXPECT_EQ(c.r + c.g + c.b, 0) << db << " dB";
        float r, g, b;
        db_to_rgb(&r, &g, &b, db);
        EXPECT_EQ(r + g + b, 0.0f) << db << " dB";
    }
    for (float db : {0.0f, 0.5f, 30.0f, infinity}) {
        rgb_bytes c = bytes_of(db);
        EXPECT_EQ(c.r, 255) << db << " dB";
        EXPECT_EQ(c.g, 255) << db << " dB";
        EXPECT_EQ(c.b, 255) << db << " dB";
    }
}

// Reference colours from a double-precision transcription of the map (CIELAB ramp, D65, sRGB),
// as bytes; single precision may differ by one step.
TEST(db_to_rgb, follows_the_ramp_from_violet_through_blue_green_and_orange)
{
    const struct {
        float db;
        rgb_bytes expected;
    } cases[] = {
        {-90, {29, 16, 21}},  {-80, {44, 36, 65}},   {-72, {1, 61, 105}},   {-60, {0, 103, 140}},
        {-48, {0, 142, 123}}, {-40, {0, 165, 87}},   {-32, {92, 183, 32}},  {-24, {186, 193, 0}},
        {-16, {255, 191, 0}}, {-12, {255, 195, 85}}, {-8, {255, 209, 155}}, {-4, {255, 230, 212}},
    };
    for (const auto& c : cases) {
        rgb_bytes got = bytes_of(c.db);
        EXPECT_NEAR(got.r, c.expected.r, 1) << c.db << " dB";
        EXPECT_NEAR(got.g, c.expected.g, 1) << c.db << " dB";
        EXPECT_NEAR(got.b, c.expected.b, 1) << c.db << " dB";
    }
}

// Lightness rises with the level, so a stronger signal is never drawn darker.
TEST(db_to_rgb, never_gets_darker_as_the_level_rises)
{
    double previous = -1;
    for (float db = -100; db <= 4; db += 0.25f) {
        rgb_bytes c = bytes_of(db);
        double luminance = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
        EXPECT_GE(luminance, previous - 1) << db << " dB";
        previous = luminance;
    }
}

// The chroma peaks at -16 dB. The sRGB gamut clips the most saturated colours, so what is drawn
// has a flat top a few dB wide around the peak, and falls steeply on the white side of it.
TEST(db_to_rgb, is_most_colorful_at_minus_16_db)
{
    double best = 0;
    for (float db = -96; db <= 0; db += 0.25f) best = std::max(best, chroma_of(bytes_of(db)));
    double at_peak = chroma_of(bytes_of(-16));
    EXPECT_GT(at_peak, 80);
    EXPECT_NEAR(at_peak, best, 0.5);
    EXPECT_LT(chroma_of(bytes_of(-12)), at_peak - 15);
    EXPECT_LT(chroma_of(bytes_of(-8)), at_peak - 40);
    EXPECT_LT(chroma_of(bytes_of(-56)), at_peak - 40);
}

} // namespace
