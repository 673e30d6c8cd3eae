// The coefficient tables measured as a radio engineer would: shape, passband gain range and
// stopband attenuation on a dense frequency grid in double precision, the gains the design script
// measured, and tones run through the decimating engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/fir_filter.h"
#include "tests/support/easy_test.h"

namespace {

using fir_filter_tables = easy_test;

struct table_case {
    const char* name;
    const fir_filter* filter;
    int taps;
    double rate;      // input rate in Hz; 1 for the a tables, whose figures scale with the rate
    double pass_edge; // the passband runs from 0 to here
    double low;       // passband gain range
    double high;
    double stop_edge;   // the stopband runs from here to rate / 2; 0 for no stopband
    double attenuation; // least stopband attenuation, dB
};

double from_db(double level)
{
    return std::pow(10.0, level / 20.0);
}

// The a tables hold +0.4 … −1.3 dB up to 0.29 × and 80 dB from 0.75 × the stage's output rate.
// 2b and 3b are given data; the 0.966–1.034 and 82 dB written for them are their measured
// 0.9656–1.0345 and 81.9 / 81.7 dB rounded. Six designed tables cannot reach 80 (109) dB at their
// tap count with the ripple held; they get the best their length allows.
const table_case TABLES[] = {
    {"2a", &fir_filter_2a, 11, 1, 0.29 / 2, from_db(-1.3), from_db(0.4), 0.75 / 2, 80},
    {"3a", &fir_filter_3a, 17, 1, 0.29 / 3, from_db(-1.3), from_db(0.4), 0.75 / 3, 80},
    {"5a", &fir_filter_5a, 29, 1, 0.29 / 5, from_db(-1.3), from_db(0.4), 0.75 / 5, 80},
    {"2b", &fir_filter_2b, 31, 96000, 15000, 0.9655, 1.0345, 24000, 81.9},
    {"3b", &fir_filter_3b, 47, 144000, 15000, 0.9655, 1.0345, 24000, 81.6},
    {"5b", &fir_filter_5b, 129, 240000, 15000, 0.9985, 1.0015, 24000, 108.4},
    {"2c", &fir_filter_2c, 257, 96000, 23000, 0.957, 1.043, 24000, 80},
    {"3c", &fir_filter_3c, 383, 144000, 23000, 0.957, 1.043, 24000, 80},
    {"5c", &fir_filter_5c, 639, 240000, 23000, 0.957, 1.043, 24000, 80},
    {"ssb 0", &fir_filter_ssb[0], 441, 48000, 1200, 0.957, 1.043, 1500, 80},
    {"ssb 1", &fir_filter_ssb[1], 429, 48000, 2200, 0.957, 1.043, 2500, 80},
    {"ssb 2", &fir_filter_ssb[2], 425, 48000, 7200, 0.957, 1.043, 7500, 79.7},
    {"ssb 3", &fir_filter_ssb[3], 423, 48000, 11700, 0.957, 1.043, 12000, 79.7},
    {"audio 0", &fir_filter_audio[0], 433, 48000, 2700, 0.957, 1.043, 3000, 80},
    {"audio 1", &fir_filter_audio[1], 427, 48000, 4700, 0.957, 1.043, 5000, 79.7},
    {"audio 2", &fir_filter_audio[2], 423, 48000, 14700, 0.957, 1.043, 15000, 80},
    {"audio 3", &fir_filter_audio[3], 1, 48000, 24000, 1, 1, 0, 0},
    {"fm 12", &fir_filter_fm_12, 509, 48000, 6000, 0.957, 1.043, 6250, 79.7},
    {"fm 25", &fir_filter_fm_25, 253, 48000, 12000, 0.957, 1.043, 12500, 79.7},
    {"fm 200a", &fir_filter_fm_200a, 13, 192000, 15000, 0.998, 1.002, 77000, 80},
    {"fm 200b", &fir_filter_fm_200b, 91, 96000, 15000, 0.998, 1.002, 19000, 78.9},
    {"fm 200 last 2", &fir_filter_fm_200_last[0], 39, 768000, 130000, 0.999, 1.001, 214000, 80},
    {"fm 200 last 3", &fir_filter_fm_200_last[1], 59, 1152000, 130000, 0.999, 1.001, 214000, 80},
    {"fm 200 last 5", &fir_filter_fm_200_last[2], 95, 1920000, 130000, 0.999, 1.001, 214000, 80},
    {"fm 200 channel 2", &fir_filter_fm_200_channel[0], 33, 384000, 120000, 0.999, 1.001, 170000, 80},
    {"fm 200 channel 3", &fir_filter_fm_200_channel[1], 51, 576000, 120000, 0.999, 1.001, 170000, 80},
    {"fm 200 channel 5", &fir_filter_fm_200_channel[2], 83, 960000, 120000, 0.999, 1.001, 170000, 80},
    {"fm 200 down 2", &fir_filter_fm_200_down[0], 23, 384000, 60000, 0.999, 1.001, 132000, 80},
    {"fm 200 down 3", &fir_filter_fm_200_down[1], 35, 576000, 60000, 0.999, 1.001, 132000, 80},
    {"fm 200 down 5", &fir_filter_fm_200_down[2], 55, 960000, 60000, 0.999, 1.001, 132000, 80},
};

const char* name_of(const fir_filter* filter)
{
    for (const table_case& c : TABLES)
        if (c.filter == filter) return c.name;
    return "unlisted table";
}

// Zero-phase gain of a symmetric table at a frequency given as a fraction of its rate: the centre
// tap plus each mirrored pair times twice the cosine of its distance from the centre.
double amplitude(const fir_filter& filter, double frequency)
{
    const int center = (filter.size - 1) / 2;
    const std::complex<double> step = std::polar(1.0, 2 * std::numbers::pi * frequency);
    std::complex<double> turn = 1.0;
    double sum = filter.array[center];
    for (int k = 1; k <= center; k++) {
        turn *= step;
        sum += 2.0 * filter.array[center - k] * turn.real();
    }
    return sum;
}

struct band_measure {
    double low;  // least gain
    double high; // greatest gain
    double peak; // greatest magnitude
};

// 16384 points from `from` to `to` (fractions of the rate), both ends included.
band_measure measure_band(const fir_filter& filter, double from, double to)
{
    constexpr int POINTS = 16384;
    band_measure band = {INFINITY, -INFINITY, 0};
    for (int i = 0; i < POINTS; i++) {
        const double gain = amplitude(filter, from + (to - from) * i / (POINTS - 1));
        band.low = std::min(band.low, gain);
        band.high = std::max(band.high, gain);
        band.peak = std::max(band.peak, std::fabs(gain));
    }
    return band;
}

} // namespace

TEST_F(fir_filter_tables, are_odd_symmetric_and_of_the_given_length)
{
    for (const table_case& c : TABLES) {
        const fir_filter& filter = *c.filter;
        ASSERT_NE(filter.array, nullptr) << c.name;
        EXPECT_EQ(filter.size, c.taps) << c.name;
        EXPECT_EQ(filter.size % 2, 1) << c.name;
        for (int j = 0; j < filter.size / 2; j++)
            EXPECT_EQ(filter.array[j], filter.array[filter.size - 1 - j]) << c.name << " tap " << j;
    }
}

TEST_F(fir_filter_tables, meet_their_passband_and_stopband_figures)
{
    for (const table_case& c : TABLES) {
        const band_measure pass = measure_band(*c.filter, 0, c.pass_edge / c.rate);
        EXPECT_GE(pass.low, c.low) << c.name;
        EXPECT_LE(pass.high, c.high) << c.name;
        if (c.stop_edge == 0) continue;
        const band_measure stop = measure_band(*c.filter, c.stop_edge / c.rate, 0.5);
        EXPECT_GE(-20 * std::log10(stop.peak), c.attenuation) << c.name;
    }
}

// The design script measured every table at 0 Hz, at both band edges and at the stopband's highest
// peak: equal values confirm that the built tables are the ones it measured and that the gain
// computed here is right.
TEST_F(fir_filter_tables, gains_equal_the_design_script_reference)
{
    struct reference_gain {
        const fir_filter* filter;
        double frequency; // fraction of the table's input rate
        double gain;
    };
    const reference_gain references[] = {
#include "tools/filter_design/fir_filter_reference.inc"
    };
    for (const reference_gain& r : references)
        EXPECT_NEAR(amplitude(*r.filter, r.frequency), r.gain, 1e-12) << name_of(r.filter) << " at " << r.frequency;
    EXPECT_EQ(std::size(references), 4 * (std::size(TABLES) - 1)); // every table with a stopband
}

// A complex tone through a filter comes out with the magnitude of the table's gain at its
// frequency, whatever the decimation; measured once the delay line is full.
TEST_F(fir_filter_tables, tones_through_the_engine_follow_the_response)
{
    struct tone_case {
        const fir_filter* filter;
        int decimation;
        double frequency; // fraction of the input rate; negative frequencies are the other side
    };
    const tone_case cases[] = {
        {&fir_filter_5c, 5, 10000.0 / 240000},   // passband
        {&fir_filter_5c, 5, -22000.0 / 240000},  // passband, negative side
        {&fir_filter_5c, 5, 30000.0 / 240000},   // would alias to −18 kHz
        {&fir_filter_2b, 2, 33000.0 / 96000},    // would alias to −15 kHz
        {&fir_filter_3a, 3, 0.3},                // first stage, would alias
        {&fir_filter_fm_12, 1, 3000.0 / 48000},  // channel passband
        {&fir_filter_fm_12, 1, -7000.0 / 48000}, // adjacent channel
    };
    for (const tone_case& c : cases) {
        const int size = c.filter->size;
        const int input_size = 4 * size * c.decimation;
        std::vector<std::complex<float>> input(input_size);
        for (int n = 0; n < input_size; n++) input[n] = std::polar(1.0, 2 * std::numbers::pi * c.frequency * n);
        std::vector<std::complex<float>> output(input_size / c.decimation);
        fir_filter_state state = {};
        fir_filter_complex(output.data(), input.data(), input_size, c.decimation, c.filter, &state);
        const double expected = std::fabs(amplitude(*c.filter, c.frequency));
        for (size_t m = (size + c.decimation - 1) / c.decimation; m < output.size(); m++)
            ASSERT_NEAR(std::abs(output[m]), expected, 2e-6) << name_of(c.filter) << " at " << c.frequency;
        fir_filter_state_free(&state);
    }
}
