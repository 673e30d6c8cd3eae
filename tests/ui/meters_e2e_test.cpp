// The meters and calibrations of the real program: vireon on a private X display, fed by the
// simulated rtl_tcp server (with a tuner crystal error and a converter's oscillator leakage where a
// case needs them), playing into the headless sound harness, driven with xdotool clicks and keys,
// and judged by what it prints and what it sends to the tuner, and by screenshots of the dials.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/receiver_e2e.h"

namespace {

// At the smallest window, 768 x 464. Screenshot rows count from the window's top.
// The "PPMs:" row's buttons: the row's top 294 - 16 pixels below the window's top.
constexpr int PPM_ROW = 286, PPM_ROW_TOP = 279;
constexpr int QUICK_X = 128, MYSTERIOUS_X = 200, CARRIER_OFFSET_X = 150;
constexpr int QUICK_LEFT = 105; // inside the "Quick" button, left of its label
// The dials' centres lie 72 pixels below the window's top.
constexpr int DIAL_ROW = 71;
constexpr int STRENGTH_X = WINDOW_WIDTH - 192, NOISE_X = WINDOW_WIDTH - 64;
// Above the signal-to-noise dial's centre: its value text, or "Click to Zero" starting 16 pixels
// further left.
constexpr int NOISE_TEXT_TOP = 40, NOISE_TEXT_BOTTOM = 55, CLICK_TO_ZERO_LEFT = WINDOW_WIDTH - 116;

// All numbers that follow prefix in text, in order.
std::vector<double> numbers_after(const std::string& text, const std::string& prefix)
{
    std::vector<double> found;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        found.push_back(std::strtod(text.c_str() + at + prefix.size(), nullptr));
    return found;
}

size_t count(const std::string& text, const std::string& part)
{
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) found++;
    return found;
}

// The mean column of the red needle pixels within radius 54 of a dial's centre, relative to the
// centre (the scale lines lie further out); NAN when there are none.
double needle_column(const rgb_image& image, int center_x)
{
    double sum = 0;
    int found = 0;
    for (int row = DIAL_ROW - 54; row <= DIAL_ROW; row++) {
        for (int x = center_x - 54; x <= center_x + 54; x++) {
            const int dx = x - center_x, dy = row - DIAL_ROW;
            if (dx * dx + dy * dy > 54 * 54) continue;
            const int r = image.at(x, row, 0), g = image.at(x, row, 1), b = image.at(x, row, 2);
            if (r > 120 && g * 2 < r && b * 2 < r) {
                sum += dx;
                found++;
            }
        }
    }
    return found ? sum / found : NAN;
}

// White text pixels where "Click to Zero" begins, left of where the ratio's value is written,
// away from the dial's long scale lines.
int click_to_zero_pixels(const rgb_image& image)
{
    int found = 0;
    for (int row = NOISE_TEXT_TOP; row <= NOISE_TEXT_BOTTOM; row++) {
        for (int x = CLICK_TO_ZERO_LEFT; x < CLICK_TO_ZERO_LEFT + 16; x++) {
            const int dx = x - NOISE_X, dy = row - DIAL_ROW;
            if (dx * dx + dy * dy >= 54 * 54) continue;
            if (image.at(x, row, 0) > 200 && image.at(x, row, 1) > 200 && image.at(x, row, 2) > 200) found++;
        }
    }
    return found;
}

// The share of the "Peak IQ" dial's scale ring (radius 61 to 63, from 0 to -30 dB) that is lit:
// the coloured lines every 0.2 dB fill it, every 2 dB they do not.
double scale_filled(const rgb_image& image)
{
    constexpr int PEAK_X = 320;
    int lit = 0, all = 0;
    for (int row = DIAL_ROW - 64; row <= DIAL_ROW; row++) {
        for (int x = PEAK_X - 64; x <= PEAK_X + 64; x++) {
            const double dx = x - PEAK_X, dy = DIAL_ROW - row;
            const double radius = std::hypot(dx, dy), degrees = std::atan2(dy, dx) * 180 / M_PI;
            if (radius < 61 || radius > 63 || degrees < 35 || degrees > 100) continue;
            all++;
            if (std::max({image.at(x, row, 0), image.at(x, row, 1), image.at(x, row, 2)}) > 40) lit++;
        }
    }
    return all ? double(lit) / all : 0;
}

enum button_look { LOOK_OTHER, LOOK_ORANGE, LOOK_YELLOW, LOOK_BLUE };

// The top of a push button in one of the colour schemes it takes (shade 9 of orange, yellow, blue).
button_look look(const rgb_image& image, int x, int row)
{
    const int r = image.at(x, row, 0), g = image.at(x, row, 1), b = image.at(x, row, 2);
    if (r > 150 && g > 70 && g < 140 && b < 40) return LOOK_ORANGE;
    if (r > 150 && std::abs(r - g) < 30 && b < 40) return LOOK_YELLOW;
    if (r < 40 && g > 80 && b > 180) return LOOK_BLUE;
    return LOOK_OTHER;
}

// The program against the simulator, with the help its first start shows, which start hides.
class meters_e2e : public receiver_e2e {
protected:
    meters_e2e() { launch_.help = true; }

    // The simulator with the scene, then vireon connected to it, the help screen hidden and the
    // pointer resting over the main waterfall (keys go to the window under the pointer).
    void start_meters(const std::string& scene, const strings& simulator_arguments, const strings& arguments)
    {
        strings argv = {"--minutes", "0.2", "--fft-size", "4096x512", "--undersample"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ASSERT_NO_FATAL_FAILURE(start(scene, argv, 0, simulator_arguments));
        rest_pointer();
        x_key(session_.display, "F1");
    }

    void rest_pointer() { x_move_pointer(session_.display, session_.window, 500, 300); }

    bool tuned_near(double hertz, double tolerance)
    {
        return wait_until(
            [&] {
                const std::vector<long> sent = centers();
                return !sent.empty() && std::fabs(sent.back() - hertz) <= tolerance;
            },
            30);
    }

    bool printed(const std::string& text, double seconds = 60)
    {
        return wait_until([&] { return session_.process.out().find(text) != std::string::npos; }, seconds);
    }
};

// A beacon at exactly 133 MHz received by a tuner whose crystal runs 12.5 ppm fast.
TEST_F(meters_e2e, carrier_offset_button_finds_the_crystal_error)
{
    constexpr double CRYSTAL = 12.5, CARRIER = 133000000, CENTER = 132000000;
    ASSERT_NO_FATAL_FAILURE(start_meters("noise -50\ncarrier 133M -20\n", {"--ppm", "12.5"}, {"--tune", "133000000"}));
    ASSERT_TRUE(tuned_near(CENTER, 0)) << read_file(simulator_.log);

    // Clicked again and again until the answer holds still: the meter needs half a second of
    // signal, and the first clicks may come before it has any.
    std::vector<double> ppm, apparent;
    const bool steady = wait_until(
        [&] {
            click(CARRIER_OFFSET_X, PPM_ROW);
            rest_pointer();
            const size_t before = ppm.size();
            auto answered = [&] {
                return numbers_after(session_.process.out(), "Calculated PPM value is ").size() > before;
            };
            wait_until(answered, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const std::string out = session_.process.out();
            ppm = numbers_after(out, "Calculated PPM value is ");
            apparent = numbers_after(out, "Apparent carrier frequency is ");
            const size_t n = ppm.size();
            return n >= 3 && std::fabs(ppm[n - 1] - ppm[n - 2]) < 0.05 && std::fabs(ppm[n - 2] - ppm[n - 3]) < 0.05;
        },
        90);
    ASSERT_TRUE(steady) << session_.process.out() << session_.process.err();
    EXPECT_NEAR(ppm.back(), CRYSTAL, 0.2) << session_.process.out();
    EXPECT_NE(session_.process.out().find("Expected carrier frequency is 133000000.000000\n"), std::string::npos);

    // With the correction in use the carrier sits on the demodulator: the carrier offset behind
    // the last answer, worked out from the apparent frequency and the correction then in use
    // (apparent = centre + demodulator - corrected centre + offset), is within 20 Hz of 0.
    ASSERT_EQ(apparent.size(), ppm.size());
    const size_t n = ppm.size();
    const double measured_offset = apparent[n - 1] - CARRIER + CENTER * ppm[n - 2] * 1e-6;
    EXPECT_NEAR(measured_offset, 0, 20) << session_.process.out();
    close_with_escape();
}

// "Quick" with an up- or a down-converter whose oscillator leaks at 125.000250 MHz: the measured
// frequency becomes the converter offset, with the sign given on the command line, and the tuner
// is sent the waterfall's centre plus that offset.
struct quick_case {
    const char* name;
    const char* offset; // --offset, Hz
    double converter;   // the converter's oscillator, Hz
};

void PrintTo(const quick_case& c, std::ostream* out)
{
    *out << c.name;
}

class meters_e2e_quick : public meters_e2e, public testing::WithParamInterface<quick_case> {};

TEST_P(meters_e2e_quick, quick_calibration_measures_the_converter)
{
    const char* const offset = GetParam().offset;
    const double converter = GetParam().converter;
    ASSERT_NO_FATAL_FAILURE(start_meters("reference_gain 0\nnoise -50\nconverter 125.000250M -20\n", {},
                                         {"--offset", offset, "--gain", "0"}));
    ASSERT_TRUE(tuned_near(132000000 + std::atof(offset), 0)) << read_file(simulator_.log);

    // Before its first use the button blinks: orange in even seconds, yellow in odd ones.
    bool orange = false, yellow = false;
    EXPECT_TRUE(screenshot_until("quick",
                                 [&](const rgb_image& i) {
                                     orange |= look(i, QUICK_LEFT, PPM_ROW_TOP) == LOOK_ORANGE;
                                     yellow |= look(i, QUICK_LEFT, PPM_ROW_TOP) == LOOK_YELLOW;
                                     return orange && yellow;
                                 }))
        << "orange " << orange << ", yellow " << yellow;

    click(QUICK_X, PPM_ROW);
    rest_pointer();
    ASSERT_TRUE(printed("Upconverter frequency is ")) << session_.process.out() << session_.process.err();
    const std::vector<double> mhz = numbers_after(session_.process.out(), "Upconverter frequency is ");
    ASSERT_EQ(mhz.size(), 1u);
    EXPECT_NEAR(mhz[0] * 1e6, converter, 50);
    EXPECT_TRUE(tuned_near(132000000 + mhz[0] * 1e6, 1)) << read_file(simulator_.log);
    // Used once, the button stops blinking.
    EXPECT_TRUE(
        screenshot_until("quick", [](const rgb_image& i) { return look(i, QUICK_LEFT, PPM_ROW_TOP) == LOOK_BLUE; }));
    close_with_escape();
}

INSTANTIATE_TEST_SUITE_P(converters, meters_e2e_quick,
                         testing::Values(quick_case{"up", "125000000", 125000250},
                                         quick_case{"down", "-125000000", -125000250}),
                         [](const testing::TestParamInfo<quick_case>& info) { return std::string(info.param.name); });

// "Mysterious" with a crystal 12.5 ppm fast and the leakage at 125.000250 MHz: twelve measurements
// on stderr, then both values. "Carrier Offset", which takes the converter's place in the row
// while the measurements run, does nothing meanwhile.
TEST_F(meters_e2e, full_calibration_recovers_crystal_and_converter)
{
    ASSERT_NO_FATAL_FAILURE(start_meters("reference_gain 0\nnoise -50\nconverter 125.000250M -20\n", {"--ppm", "12.5"},
                                         {"--offset", "125000000", "--gain", "0"}));
    ASSERT_TRUE(tuned_near(257000000, 0)) << read_file(simulator_.log);
    click(MYSTERIOUS_X, PPM_ROW);
    rest_pointer();
    ASSERT_TRUE(wait_until([&] { return session_.process.err().find("Table: ") != std::string::npos; }, 30))
        << session_.process.err();
    click(CARRIER_OFFSET_X, PPM_ROW);
    rest_pointer();

    ASSERT_TRUE(printed("Calculated upconverter frequency: ")) << session_.process.out() << session_.process.err();
    const std::string out = session_.process.out(), err = session_.process.err();
    EXPECT_EQ(count(err, "Table: center frequency, offset frequency, measured carrier\n"), 1u) << err;
    const std::regex row(R"(\n\[-?[0-9]+\.[0-9]{3}, -?[0-9]+\.[0-9]{3}, -?[0-9]+\.[0-9]{3}\],)");
    EXPECT_EQ(std::distance(std::sregex_iterator(err.begin(), err.end(), row), std::sregex_iterator()), 12) << err;
    const std::vector<double> ppm = numbers_after(out, "Calculated SDR radio PPM: ");
    const std::vector<double> converter = numbers_after(out, "Calculated upconverter frequency: ");
    ASSERT_EQ(ppm.size(), 1u) << out;
    ASSERT_EQ(converter.size(), 1u) << out;
    EXPECT_NEAR(ppm[0], 12.5, 0.5) << err;
    EXPECT_NEAR(converter[0], 125000250, 50) << err;
    EXPECT_EQ(out.find("Calculated PPM value"), std::string::npos) << "Carrier Offset acted during the calibration";
    // Back to the user's settings with the measured converter.
    EXPECT_TRUE(tuned_near(132000000 + converter[0], 1)) << read_file(simulator_.log);
    close_with_escape();
}

// The dials: the strength needle swings right on a strong carrier and back left on an empty
// channel; a click on the signal-to-noise dial replaces "Click to Zero" with the ratio. With
// --lamegpu the scales have a tenth of the lines.
struct dials_case {
    const char* name;
    strings arguments;
    bool dense; // the scales' lines every 0.2 dB
};

void PrintTo(const dials_case& c, std::ostream* out)
{
    *out << c.name;
}

class meters_e2e_dials : public meters_e2e, public testing::WithParamInterface<dials_case> {};

TEST_P(meters_e2e_dials, dials_follow_the_signal)
{
    const bool dense = GetParam().dense;
    strings argv = {"--tune", "133000000"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    ASSERT_NO_FATAL_FAILURE(start_meters("noise -60\ncarrier 133M -20\n", {}, argv));
    EXPECT_TRUE(screenshot_until("dials", [](const rgb_image& i) { return needle_column(i, STRENGTH_X) > 10; }))
        << "strength needle right of centre on the carrier";

    rgb_image image = screenshot("dials");
    const double filled = scale_filled(image);
    EXPECT_EQ(filled > 0.9, dense) << "the peak dial's scale is " << filled << " filled";
    EXPECT_EQ(filled < 0.6, !dense) << "the peak dial's scale is " << filled << " filled";
    EXPECT_GT(click_to_zero_pixels(image), 10) << "\"Click to Zero\" shown";
    click(NOISE_X, 30);
    rest_pointer();
    EXPECT_TRUE(screenshot_until("dials", [](const rgb_image& i) { return click_to_zero_pixels(i) == 0; }))
        << "the ratio replaces \"Click to Zero\"";

    // An empty channel half a MHz below.
    for (const char* key : {"1", "3", "2", "period", "5", "Return"}) x_key(session_.display, key);
    EXPECT_TRUE(screenshot_until("dials", [](const rgb_image& i) { return needle_column(i, STRENGTH_X) < -10; }))
        << "strength needle left of centre on an empty channel";
    close_with_escape();
}

INSTANTIATE_TEST_SUITE_P(scales, meters_e2e_dials,
                         testing::Values(dials_case{"dense", {}, true}, dials_case{"lamegpu", {"--lamegpu"}, false}),
                         [](const testing::TestParamInfo<dials_case>& info) { return std::string(info.param.name); });

} // namespace
