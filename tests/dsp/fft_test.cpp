/*
 * Checks the FFT against references worked out separately: direct DFT sums in double precision,
 * tones whose spectrum is known in closed form, energy conservation, a round trip and a butterfly
 * trace checked by hand. Most numeric tests go through transformed(), which builds a plan, runs it
 * out of place and frees it; the tests of plan state, aliasing and tracing drive fft_init and
 * fft_free themselves. The forward transform divides by N and the inverse does not, and the error
 * bounds rely on that split. Noise comes from fixed seeds, so a failing size fails again on the
 * next run.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/fft.h"
#include "tests/support/easy_test.h"

using fft_transform = easy_test;

namespace {

using complex_float = std::complex<float>;
using block = std::vector<complex_float>;
using transform_function = void (*)(fft_data*, complex_float*, const complex_float*);

// The implementations that must compute a real spectrum. fft_null only copies, so it stays out of
// this table and is named explicitly where it applies. The power-of-two test indexes the table
// with a literal 2 and compares entry 0 with entry 1, so a third entry needs changes there too.
const struct {
    const char* name;
    transform_function run;
} transforms[] = {{"fft_faster", fft_faster}, {"fft_fast", fft_fast}};

// Real and imaginary parts are uniform in [-1, 1), which gives an rms magnitude of about sqrt(2/3)
// = 0.82. The null transform test relies on that range for its filler value.
block noise(int samples, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1, 1);
    block x(samples);
    for (complex_float& value : x) value = {uniform(generator), uniform(generator)};
    return x;
}

// Root mean square of the complex magnitude, summed in double so that 65536 terms add no visible
// error of their own. The block must not be empty, or the division is 0/0.
double rms(const block& x)
{
    double sum = 0;
    for (complex_float value : x) sum += std::norm(std::complex<double>(value));
    return std::sqrt(sum / x.size());
}

// The plan must start zeroed: fft_init leaves a plan alone if it is already marked as prepared, so
// stray values there could skip the setup.
block transformed(transform_function run, const block& input, int inverse)
{
    fft_data plan = {};
    fft_init(&plan, (int)input.size(), inverse);
    block output(input.size());
    run(&plan, output.data(), input.data());
    fft_free(&plan);
    return output;
}

// Direct forward DFT in double precision at selected bins, scaled by 1/N. The angle index k·n is
// reduced modulo N before the table lookup, so large sizes keep full accuracy.
class direct_dft {
public:
    explicit direct_dft(const block& x) : x_(x), root_(x.size())
    {
        const size_t samples = x.size();
        // The product is a double from its first factor on, so k is never negated as an unsigned
        // number.
        for (size_t k = 0; k < samples; k++) root_[k] = std::polar(1.0, -2 * std::numbers::pi * k / samples);
    }
    std::complex<double> bin(size_t k) const
    {
        std::complex<double> sum = 0;
        // The root repeats every N steps, so only the remainder matters: for N = 8, k = 3, n = 5
        // the index is 15 % 8 = 7. At 65536 points k * n stays below 2^32.
        for (size_t n = 0; n < x_.size(); n++) sum += std::complex<double>(x_[n]) * root_[k * n % x_.size()];
        return sum / (double)x_.size();
    }

private:
    // Held by reference, not copied: the block must outlive this object, so don't construct one
    // from a temporary.
    const block& x_;
    std::vector<std::complex<double>> root_;
};

// Bins worth checking: all of them for small sizes, otherwise the edges, Nyquist and a few
// hundred random ones, which keeps the direct sums cheap up to 65536 points.
std::vector<size_t> bins_to_check(size_t samples, std::mt19937& generator)
{
    std::vector<size_t> bins;
    if (samples <= 1024) {
        for (size_t k = 0; k < samples; k++) bins.push_back(k);
        return bins;
    }
    // At 65536 points, 300 bins cost about 20 million terms where all bins would cost over 4
    // billion. The random picks may repeat a bin, which only repeats a check.
    bins = {0, 1, samples / 2, samples - 1};
    std::uniform_int_distribution<size_t> any(0, samples - 1);
    while (bins.size() < 300) bins.push_back(any(generator));
    return bins;
}

// Rounding error of a power-of-two transform in single precision grows with log2 N; per bin it is a
// float epsilon or two per level times the bin's typical size, rms · sqrt(N) / N after the scaling.
double bin_tolerance(size_t samples, double signal_rms)
{
    // The extra level keeps the tolerance above zero for N = 1, where log2 is 0. For N = 1024 and
    // an rms of 0.82 there are 11 levels and the bound is about 7e-8.
    const double levels = std::log2((double)samples) + 1;
    return 2 * FLT_EPSILON * levels * signal_rms / std::sqrt((double)samples);
}

// Returns what fft_fast prints to stdout while it runs; the text is empty unless the plan's
// verbose flag is set.
std::string captured_trace(fft_data* plan, complex_float* output, const complex_float* input)
{
    testing::internal::CaptureStdout();
    fft_fast(plan, output, input);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST_F(fft_transform, forward_matches_direct_dft_for_every_power_of_two)
{
    std::mt19937 generator(7);
    for (int bits = 0; bits <= 16; bits++) {
        const size_t samples = (size_t)1 << bits;
        const block x = noise((int)samples, 100 + bits);
        const direct_dft reference(x);
        const double tolerance = bin_tolerance(samples, rms(x));
        const std::vector<size_t> bins = bins_to_check(samples, generator);
        std::vector<std::complex<double>> expected;
        // The direct sums are the slow part, so they are computed once per size and shared by both
        // transforms.
        for (size_t k : bins) expected.push_back(reference.bin(k));
        block spectra[2];
        for (int t = 0; t < 2; t++) {
            spectra[t] = transformed(transforms[t].run, x, 0);
            double worst = 0;
            for (size_t b = 0; b < bins.size(); b++)
                worst = std::max(worst, std::abs(std::complex<double>(spectra[t][bins[b]]) - expected[b]));
            EXPECT_LE(worst, tolerance) << transforms[t].name << " N=" << samples;
            // Parseval with the forward scaling, over every bin: sum |X|^2 = sum |x|^2 / N.
            const double energy = rms(spectra[t]) * rms(spectra[t]) * samples;
            // rms squared is already sum |x|^2 / N, the right-hand side of the identity; the
            // spectrum's side needs the factor N to turn its mean back into a sum.
            const double expected_energy = rms(x) * rms(x);
            EXPECT_NEAR(energy, expected_energy, FLT_EPSILON * (bits + 1) * expected_energy)
                << transforms[t].name << " N=" << samples;
        }
        double worst_between = 0;
        for (size_t k = 0; k < samples; k++)
            worst_between = std::max(worst_between, (double)std::abs(spectra[0][k] - spectra[1][k]));
        // Each result may lie one tolerance from the exact value, so the two may differ by twice
        // that. This covers every bin, including those the direct sums skipped.
        EXPECT_LE(worst_between, 2 * tolerance) << "N=" << samples;
    }
}

TEST_F(fft_transform, constants_and_tones_land_in_their_bins)
{
    // A constant c goes to bin 0; exp(2πi·m·n/N) to bin m, a negative frequency -m to bin N - m.
    const struct {
        int samples;
        int frequency;
        complex_float amplitude;
    } cases[] = {{1, 0, {0.5f, -2}}, {2, 0, {3, 1}},   {16, 0, {-1.5f, 0.25f}}, {16, 3, {1, 0}},
                 {16, -3, {1, 0}},   {256, 1, {0, 1}}, {256, 128, {2, 0}},      {8192, -1000, {1, 0}}};
    for (const auto& transform : transforms) {
        for (const auto& c : cases) {
            block x(c.samples);
            for (int n = 0; n < c.samples; n++)
                x[n] = c.amplitude * complex_float(std::polar(1.0, 2 * std::numbers::pi * c.frequency * n / c.samples));
            // The % operator keeps the sign of its left operand, so N is added before the second
            // reduction: -1000 at N = 8192 gives 7192, and -3 at N = 16 gives 13.
            const int bin = (c.frequency % c.samples + c.samples) % c.samples;
            const block spectrum = transformed(transform.run, x, 0);
            // bin_tolerance assumes the energy is spread over N bins. A tone puts it all in one,
            // sqrt(N) times larger than that typical bin, so the factor cancels the division
            // inside.
            const double tolerance = bin_tolerance(c.samples, std::abs(c.amplitude)) * std::sqrt(c.samples);
            for (int k = 0; k < c.samples; k++) {
                const complex_float expected = k == bin ? c.amplitude : complex_float(0);
                ASSERT_LE(std::abs(spectrum[k] - expected), tolerance)
                    << transform.name << " N=" << c.samples << " frequency " << c.frequency << " bin " << k;
            }
        }
    }
}

TEST_F(fft_transform, inverse_of_forward_returns_the_input)
{
    for (const auto& transform : transforms) {
        for (int samples : {1, 2, 4, 32, 1024, 65536}) {
            const block x = noise(samples, samples);
            // The 1/N of the forward pass is the only scaling in the round trip; without it the
            // input would come back N times too large.
            const block back = transformed(transform.run, transformed(transform.run, x, 0), 1);
            double worst = 0;
            for (int n = 0; n < samples; n++) worst = std::max(worst, (double)std::abs(back[n] - x[n]));
            // Two transforms, and the inverse is unscaled: the error is relative to the input.
            EXPECT_LE(worst, 2 * bin_tolerance(samples, rms(x)) * std::sqrt(samples))
                << transform.name << " N=" << samples;
        }
    }
}

// Aliased and separate runs must agree exactly, not within a tolerance, because the same plan does
// the same arithmetic on the same values. Both directions are tried, and fft_null as well.
TEST_F(fft_transform, output_may_be_the_input_array)
{
    const transform_function all[] = {fft_faster, fft_fast, fft_null};
    for (transform_function run : all) {
        for (int samples : {1, 2, 4, 8, 64, 512}) {
            for (int inverse : {0, 1}) {
                fft_data plan = {};
                fft_init(&plan, samples, inverse);
                const block x = noise(samples, 3);
                block separate(samples);
                run(&plan, separate.data(), x.data());
                // A fresh copy of x, because the in-place run overwrites its input.
                block in_place = x;
                run(&plan, in_place.data(), in_place.data());
                EXPECT_EQ(in_place, separate) << "N=" << samples << " inverse " << inverse;
                fft_free(&plan);
            }
        }
    }
}

TEST_F(fft_transform, null_transform_copies_the_input_unchanged)
{
    fft_data plan = {};
    fft_init(&plan, 64, 0);
    const block x = noise(64, 11);
    block input = x;
    // Filled with 9+9i, which noise() cannot produce, so an element left unwritten would show. The
    // input is a separate copy of x, so a change to it would show too.
    block output(64, complex_float(9, 9));
    fft_null(&plan, output.data(), input.data());
    EXPECT_EQ(output, x);
    EXPECT_EQ(input, x);
    fft_free(&plan);
}

TEST_F(fft_transform, plan_lifecycle)
{
    fft_data plan = {};
    fft_free(&plan); // unprepared: nothing happens
    EXPECT_EQ(plan.initialized, 0);
    EXPECT_EQ(plan.table, nullptr);

    // Set before fft_init to show that preparing a plan clears it; tracing has to be switched on
    // afterwards.
    plan.verbose = 1;
    fft_init(&plan, 8, 0);
    EXPECT_NE(plan.initialized, 0);
    EXPECT_EQ(plan.samples, 8);
    EXPECT_EQ(plan.inverse, 0);
    EXPECT_EQ(plan.verbose, 0);
    ASSERT_NE(plan.table, nullptr);
    ASSERT_NE(plan.data, nullptr);
    ASSERT_NE(plan.temp, nullptr);
    EXPECT_EQ(plan.table[0], complex_float(1, 0));
    for (int k = 0; k < 8; k++) {
        EXPECT_NEAR(plan.table[k].real(), std::cos(-2 * std::numbers::pi * k / 8), 1e-7) << k;
        EXPECT_NEAR(plan.table[k].imag(), std::sin(-2 * std::numbers::pi * k / 8), 1e-7) << k;
    }

    // A prepared plan keeps its length, direction and arrays whatever fft_init is asked for.
    complex_float* table = plan.table;
    // Asks for another size and direction without freeing first; only fft_free makes the plan
    // ready for new ones.
    fft_init(&plan, 16, 1);
    EXPECT_EQ(plan.samples, 8);
    EXPECT_EQ(plan.inverse, 0);
    EXPECT_EQ(plan.table, table);

    // The transform result stays behind in data.
    const block x = noise(8, 5);
    block output(8);
    fft_faster(&plan, output.data(), x.data());
    EXPECT_EQ(block(plan.data, plan.data + 8), output);

    fft_free(&plan);
    EXPECT_EQ(plan.initialized, 0);
    EXPECT_EQ(plan.samples, 0);
    EXPECT_EQ(plan.inverse, 0);
    EXPECT_EQ(plan.table, nullptr);
    EXPECT_EQ(plan.data, nullptr);
    EXPECT_EQ(plan.temp, nullptr);

    // An inverse plan turns the other way.
    fft_init(&plan, 8, 1);
    // A quarter turn: exp(+2πi·2/8) = i, where the forward table holds -i.
    EXPECT_NEAR(plan.table[2].imag(), 1, 1e-7);
    fft_free(&plan);
}

TEST_F(fft_transform, four_point_trace_lists_every_butterfly)
{
    // Small whole numbers keep each sum exact in float, so the output can be compared with ==. The
    // trace pairs inputs 0 and 2, then 1 and 3, and the last pass combines the two halves.
    const block x = {{1, 0}, {2, -1}, {0, 3}, {-1, 1}};
    fft_data plan = {};
    fft_init(&plan, 4, 0);
    block output(4);
    // The untraced run goes first, while verbose is still 0 from fft_init.
    EXPECT_EQ(captured_trace(&plan, output.data(), x.data()), "");

    plan.verbose = 1;
    EXPECT_EQ(captured_trace(&plan, output.data(), x.data()),
              "offset=0 count=2 step=2:\n"
              "a  o[0] = i[0] + i[2] * a(0)\n"
              "a    (+1.00, +3.00) = (+1.00, +0.00) + (+0.00, +3.00) * (+1.00, +0.00)\n"
              "b  o[2] = i[0] + i[2] * a(2)\n"
              "b    (+1.00, -3.00) = (+1.00, +0.00) + (+0.00, +3.00) * (-1.00, -0.00)\n"
              "offset=1 count=2 step=2:\n"
              "a  o[1] = i[1] + i[3] * a(0)\n"
              "a    (+1.00, +0.00) = (+2.00, -1.00) + (-1.00, +1.00) * (+1.00, +0.00)\n"
              "b  o[3] = i[1] + i[3] * a(2)\n"
              "b    (+3.00, -2.00) = (+2.00, -1.00) + (-1.00, +1.00) * (-1.00, -0.00)\n"
              "offset=0 count=4 step=1:\n"
              "a  o[0] = i[0] + i[1] * a(0)\n"
              "a    (+2.00, +3.00) = (+1.00, +3.00) + (+1.00, +0.00) * (+1.00, +0.00)\n"
              "a  o[1] = i[2] + i[3] * a(1)\n"
              "a    (-1.00, -6.00) = (+1.00, -3.00) + (+3.00, -2.00) * (+0.00, -1.00)\n"
              "b  o[2] = i[0] + i[1] * a(2)\n"
              "b    (+0.00, +3.00) = (+1.00, +3.00) + (+1.00, +0.00) * (-1.00, -0.00)\n"
              "b  o[3] = i[2] + i[3] * a(3)\n"
              "b    (+3.00, +0.00) = (+1.00, -3.00) + (+3.00, -2.00) * (-0.00, +1.00)\n");
    // The traced sums are the unscaled spectrum; the forward result is divided by N = 4.
    EXPECT_EQ(output, block({{0.5f, 0.75f}, {-0.25f, -1.5f}, {0, 0.75f}, {0.75f, 0}}));
    fft_free(&plan);
}

TEST_F(fft_transform, bad_length_is_fatal)
{
    // Zero and INT_MIN have no more than one bit set, so a check that only counts bits would
    // accept them; the others are negative or have several bits set.
    for (int samples : {0, -4, INT_MIN, 3, 6, 12, 1000, 65535}) {
        fft_data plan = {};
        // The statement runs in a child process, so the exit doesn't end the test run and this
        // process's plan stays unprepared, with nothing to free.
        EXPECT_EXIT(fft_init(&plan, samples, 0), testing::ExitedWithCode(1),
                    "^FFT: Sample size must be a power of two\\.\n$")
            << samples;
    }
}

TEST_F(fft_transform, transform_without_plan_is_fatal)
{
    block x(8), y(8);
    for (const auto& transform : transforms) {
        fft_data never_prepared = {};
        EXPECT_EXIT(transform.run(&never_prepared, y.data(), x.data()), testing::ExitedWithCode(1),
                    "^FFT: fft_init\\(\\) has not been called\\.\n$")
            << transform.name;
        // A freed plan must be refused just like one that was never prepared. Preparing and
        // freeing happen in the parent; only the transform call runs in the child.
        fft_data freed = {};
        fft_init(&freed, 8, 0);
        fft_free(&freed);
        EXPECT_EXIT(transform.run(&freed, y.data(), x.data()), testing::ExitedWithCode(1),
                    "^FFT: fft_init\\(\\) has not been called\\.\n$")
            << transform.name;
    }
}
