// The input stage and mixer against the rule it implements, worked out sample by sample: the DC
// estimates stepped one sample at a time in double precision, the oscillator as an exact phasor
// in double precision. Over many seconds of signal, in calls of a whole buffer and of odd sizes,
// the output must stay within a few single-precision roundings of that reference, with no drift.
// (An oscillator multiplied by the increment and renormalised in float every sample drifts from
// it by 1e-4 to 1e-2 within seconds; the failure message shows how far, for comparison.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "dsp/demodulator_state.h"
#include "foundation/easy.h"
#include "tests/dsp/demod_harness.h"

namespace {

struct mixer_case {
    const char* name;
    int32_t rate;
    double offset_frequency;
    double seconds; // of signal run through the mixer
};

void PrintTo(const mixer_case& c, std::ostream* out)
{
    *out << c.name;
}

class demodulator_mixer : public demod_test, public testing::WithParamInterface<mixer_case> {};

// The largest squared distance of each oscillator's output from the reference.
struct mixer_errors {
    double block_oscillator; // the chain's mixer
    double float_oscillator; // a float phasor multiplied by the increment and renormalised each sample
};

TEST_P(demodulator_mixer, stays_within_single_precision_of_the_exact_mix)
{
    const mixer_case& c = GetParam();
    // A whole 2048-frame buffer, then sizes that leave partial blocks and groups behind.
    const int call_sizes[] = {2048 * (c.rate / 48000), 4099, 61, 1};
    const int largest = call_sizes[0];
    easy_memory_allocate(&rd.raw_data, 2 * int64_t{largest});
    easy_memory_allocate(&rd.iq_flip, 8 * int64_t{largest});

    const float angle = static_cast<float>(c.offset_frequency * -6.2831854820251465 / c.rate);
    const std::complex<float> increment(std::cos(angle), std::sin(angle));
    const std::complex<double> step = std::polar(1.0, std::arg(std::complex<double>(increment)));
    double dc_i = 127.5, dc_q = 127.5;
    std::complex<double> exact(1, 0);
    std::complex<float> float_phase(1, 0);
    mixer_errors errors = {0, 0};
    uint32_t seed = 99;
    const int64_t total = static_cast<int64_t>(c.seconds * c.rate);
    for (int64_t done = 0, call = 0; done < total; call++) {
        const int count = call_sizes[call % 4];
        // Noise around a DC offset of a few steps, which the estimates must follow.
        for (int m = 0; m < 2 * count; m++) {
            seed = seed * 1664525u + 1013904223u;
            rd.raw_data[m] = static_cast<uint8_t>(100 + (seed >> 24) % 64);
        }
        rd_mix_to_baseband(count, c.offset_frequency, c.rate);
        for (int n = 0; n < count; n++) {
            const double i = rd.raw_data[2 * n], q = rd.raw_data[2 * n + 1];
            dc_i = dc_i * 0.999999 + i * 0.000001;
            dc_q = dc_q * 0.999999 + q * 0.000001;
            const std::complex<float> x((static_cast<float>(i) - static_cast<float>(dc_i)) * 0.00784313772f,
                                        (static_cast<float>(q) - static_cast<float>(dc_q)) * 0.00784313772f);
            const std::complex<double> reference = std::complex<double>(x) * exact;
            errors.block_oscillator =
                std::max(errors.block_oscillator, std::norm(std::complex<double>(rd.iq_flip[n]) - reference));
            errors.float_oscillator =
                std::max(errors.float_oscillator, std::norm(std::complex<double>(x * float_phase) - reference));
            exact *= step;
            exact /= std::sqrt(std::norm(exact));
            float_phase *= increment;
            float_phase /= std::abs(float_phase);
        }
        done += count;
    }
    // The DC estimate, rounded to float, may land one float step (2^-16 near 131) from where the
    // step-by-step rule puts it: 1.2e-7 per part after scaling. The phasors and products add a few
    // roundings of |x| ≤ 0.35, about 5e-8.
    EXPECT_LT(std::sqrt(errors.block_oscillator), 2.5e-7)
        << "float oscillator renormalised every sample: " << std::sqrt(errors.float_oscillator);
}

const mixer_case mixer_cases[] = {
    {"station_above_centre_3072k", 3072000, 300000.25, 10},
    {"station_below_centre_2880k", 2880000, -1234567.8, 5},
    {"on_the_centre", 3072000, 0, 2},
    {"half_the_rate", 3072000, 1536000, 2},
};

INSTANTIATE_TEST_SUITE_P(cases, demodulator_mixer, testing::ValuesIn(mixer_cases),
                         [](const testing::TestParamInfo<mixer_case>& info) { return info.param.name; });

} // namespace
