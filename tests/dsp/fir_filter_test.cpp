// The FIR engine, for real and complex samples alike: outputs against a direct convolution, the
// order of the taps, block splitting, the decimation phase, rebuilding and freeing the delay line.

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "dsp/fir_filter.h"
#include "tests/support/easy_test.h"

namespace {

void run(float* output, const float* input, int input_size, int decimation, const fir_filter* filter,
         fir_filter_state* state)
{
    fir_filter_real(output, input, input_size, decimation, filter, state);
}

void run(std::complex<float>* output, const std::complex<float>* input, int input_size, int decimation,
         const fir_filter* filter, fir_filter_state* state)
{
    fir_filter_complex(output, input, input_size, decimation, filter, state);
}

// Samples in [−1, 1) from a fixed linear congruential sequence: reproducible, no pattern the filter
// could hide a fault behind.
template <typename T>
std::vector<T> noise(int count, uint32_t seed)
{
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    };
    std::vector<T> samples(count);
    for (T& sample : samples) {
        if constexpr (std::is_same_v<T, float>)
            sample = next();
        else
            sample = T(next(), next());
    }
    return samples;
}

// A value that stands out in an output buffer: anything written over it is a fault.
template <typename T>
T untouched()
{
    return T(-12345.0f);
}

template <typename T>
class fir_filter_engine : public easy_test {
protected:
    void TearDown() override
    {
        fir_filter_state_free(&state);
        easy_test::TearDown();
    }

    // Runs one call on `state` and returns what it wrote: the output buffer is larger than the call
    // may fill and is cut where the untouched part begins. A write beyond a gap fails here; the
    // tests check the number of outputs.
    std::vector<T> call(const std::vector<T>& input, int decimation, const fir_filter* filter, int input_size)
    {
        std::vector<T> output(input.size() + 8, untouched<T>());
        run(output.data(), input.data(), input_size, decimation, filter, &state);
        size_t written = 0;
        while (written < output.size() && output[written] != untouched<T>()) written++;
        for (size_t i = written; i < output.size(); i++) EXPECT_EQ(output[i], untouched<T>()) << "output " << i;
        output.resize(written);
        return output;
    }
    std::vector<T> call(const std::vector<T>& input, int decimation, const fir_filter* filter)
    {
        return call(input, decimation, filter, static_cast<int>(input.size()));
    }

    fir_filter_state state = {};
};

struct sample_type_names {
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, float> ? "real" : "complex";
    }
};

using sample_types = testing::Types<float, std::complex<float>>;
TYPED_TEST_SUITE(fir_filter_engine, sample_types, sample_type_names);

const float ONE = 1.0f;
const fir_filter single_tap = {1, &ONE};

} // namespace

// Every output is the sum over the last size inputs (zeros before the first), coefficient size−1
// on the newest; computed here directly in double precision. The tap counts cross the engine's
// groups of partial sums and their remainders.
TYPED_TEST(fir_filter_engine, outputs_equal_the_direct_convolution)
{
    struct convolution_case {
        int taps;
        int decimation;
        int outputs;
        float scale; // of the coefficients: the long tables' are small, as a low-pass's are
    };
    // Besides short and odd tables: a long one over more outputs than the engine works through at
    // a time, and a table or decimation too large for that way of working at all.
    const convolution_case cases[] = {
        {1, 1, 120, 1},  {3, 2, 120, 1},  {8, 1, 120, 1},        {13, 3, 120, 1},  {16, 5, 120, 1},
        {37, 1, 120, 1}, {37, 4, 120, 1}, {639, 5, 2000, 0.01f}, {37, 150, 40, 1}, {4095, 1, 200, 0.001f},
    };
    for (const convolution_case& c : cases) {
        std::vector<float> coefficients = noise<float>(c.taps, 7);
        for (float& coefficient : coefficients) coefficient *= c.scale;
        const fir_filter filter = {c.taps, coefficients.data()};
        const std::vector<TypeParam> input = noise<TypeParam>(c.outputs * c.decimation, 11);
        fir_filter_state_free(&this->state);
        const std::vector<TypeParam> output = this->call(input, c.decimation, &filter);
        ASSERT_EQ(output.size(), input.size() / c.decimation) << c.taps << " taps";
        for (size_t m = 0; m < output.size(); m++) {
            const int newest = static_cast<int>(m) * c.decimation;
            std::complex<double> sum = 0;
            for (int j = 0; j < c.taps; j++) {
                const int n = newest - (c.taps - 1) + j;
                if (n >= 0) sum += static_cast<double>(coefficients[j]) * std::complex<double>(input[n]);
            }
            ASSERT_LT(std::abs(std::complex<double>(output[m]) - sum), 1e-5)
                << c.taps << " taps, decimation " << c.decimation << ", output " << m;
        }
    }
}

TYPED_TEST(fir_filter_engine, single_tap_of_one_passes_the_input_unchanged)
{
    const std::vector<TypeParam> input = noise<TypeParam>(100, 3);
    EXPECT_EQ(this->call(input, 1, &single_tap), input);
}

// An impulse into a fresh state returns the coefficients from the last to the first; a complex
// impulse shows that the real coefficient scales both parts alike.
TYPED_TEST(fir_filter_engine, impulse_returns_the_coefficients_newest_tap_last)
{
    const float ramp[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    const fir_filter ramp_filter = {21, ramp};
    const fir_filter* filters[] = {&ramp_filter, &fir_filter_2a, &fir_filter_fm_25};
    TypeParam value = TypeParam(2.0f);
    if constexpr (!std::is_same_v<TypeParam, float>) value = TypeParam(2.0f, -0.5f);
    for (const fir_filter* filter : filters) {
        std::vector<TypeParam> input(filter->size + 5, TypeParam(0));
        input[0] = value;
        fir_filter_state_free(&this->state);
        const std::vector<TypeParam> output = this->call(input, 1, filter);
        ASSERT_EQ(output.size(), input.size());
        for (int k = 0; k < filter->size; k++)
            EXPECT_EQ(output[k], filter->array[filter->size - 1 - k] * value) << filter->size << " taps, output " << k;
        for (size_t k = filter->size; k < output.size(); k++) EXPECT_EQ(output[k], TypeParam(0)) << "output " << k;
    }
}

TYPED_TEST(fir_filter_engine, split_blocks_equal_one_call)
{
    struct split_case {
        const fir_filter* filter;
        int decimation;
        std::vector<int> blocks;
    };
    const split_case
        cases[] =
            {
                {&fir_filter_5a, 5, {5, 295}},  {&fir_filter_5a, 5, {150, 100, 50}},
                {&fir_filter_2c, 2, {2, 298}},  {&fir_filter_fm_12, 1, {1, 137, 162}},
                {&fir_filter_5c, 5, {5, 3995}}, // more outputs than the engine works through at a time
            };
    const std::vector<TypeParam> input = noise<TypeParam>(4000, 5);
    for (const split_case& c : cases) {
        int total = 0;
        for (int block : c.blocks) total += block;
        fir_filter_state_free(&this->state);
        const std::vector<TypeParam> whole =
            this->call(std::vector<TypeParam>(input.begin(), input.begin() + total), c.decimation, c.filter);
        fir_filter_state_free(&this->state);
        std::vector<TypeParam> pieces;
        size_t start = 0;
        for (int block : c.blocks) {
            const std::vector<TypeParam> part(input.begin() + start, input.begin() + start + block);
            const std::vector<TypeParam> output = this->call(part, c.decimation, c.filter);
            pieces.insert(pieces.end(), output.begin(), output.end());
            start += block;
        }
        EXPECT_EQ(pieces, whole) << c.filter->size << " taps, decimation " << c.decimation;
    }
}

// The first sample of every call gives an output, then every decimation-th one; a call whose length
// is not a multiple still ends with ⌈length / decimation⌉ outputs.
TYPED_TEST(fir_filter_engine, decimation_phase_starts_at_the_first_sample_of_each_call)
{
    struct phase_case {
        std::vector<int> calls;     // input length of each call, decimation 3
        std::vector<int> positions; // input samples that become outputs, counted over all calls
    };
    const phase_case cases[] = {
        {{9}, {0, 3, 6}},
        {{10}, {0, 3, 6, 9}},
        {{4, 9}, {0, 3, 4, 7, 10}},
    };
    for (const phase_case& c : cases) {
        const std::vector<TypeParam> input = noise<TypeParam>(13, 9);
        std::vector<TypeParam> outputs;
        size_t start = 0;
        for (int length : c.calls) {
            const std::vector<TypeParam> part(input.begin() + start, input.begin() + start + length);
            const std::vector<TypeParam> output = this->call(part, 3, &single_tap);
            outputs.insert(outputs.end(), output.begin(), output.end());
            start += length;
        }
        std::vector<TypeParam> expected;
        for (int position : c.positions) expected.push_back(input[position]);
        EXPECT_EQ(outputs, expected) << c.calls.size() << " calls";
    }
}

// Five ones fill a five-tap history; the next call's output shows what is left of it.
TYPED_TEST(fir_filter_engine, a_new_table_length_zeroes_the_history_and_the_same_length_keeps_it)
{
    const float ones[] = {1, 1, 1, 1, 1};
    const float halves[] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const fir_filter five_ones = {5, ones};
    const fir_filter five_halves = {5, halves};
    const fir_filter three_ones = {3, ones};
    struct switch_case {
        const fir_filter* next;
        float expected; // output for one more sample of 1
        int index;      // the state's index afterwards
    };
    const switch_case cases[] = {
        {&five_halves, 2.5f, 1}, // same length: the four older ones remain
        {&three_ones, 1.0f, 1},  // new length: only the new sample
    };
    const std::vector<TypeParam> fill(5, TypeParam(1));
    const std::vector<TypeParam> one(1, TypeParam(1));
    for (const switch_case& c : cases) {
        fir_filter_state_free(&this->state);
        EXPECT_EQ(this->call(fill, 1, &five_ones).back(), TypeParam(5));
        EXPECT_EQ(this->call(one, 1, c.next), std::vector<TypeParam>{TypeParam(c.expected)}) << c.next->size;
        EXPECT_EQ(this->state.size, c.next->size);
        EXPECT_EQ(this->state.index, c.index);
    }
}

TYPED_TEST(fir_filter_engine, empty_input_writes_nothing_and_only_builds_the_state)
{
    const std::vector<TypeParam> input = noise<TypeParam>(7, 13);
    const std::vector<TypeParam> none;
    EXPECT_TRUE(this->call(none, 1, &fir_filter_2a, 0).empty());
    EXPECT_NE(this->state.buffer, nullptr);
    EXPECT_EQ(this->state.size, fir_filter_2a.size);
    EXPECT_EQ(this->state.index, 0);

    // With a history, empty calls (length 0 or negative) change nothing that later output shows.
    const std::vector<TypeParam> head(input.begin(), input.begin() + 3);
    const std::vector<TypeParam> tail(input.begin() + 3, input.end());
    this->call(head, 1, &fir_filter_2a);
    EXPECT_TRUE(this->call(input, 1, &fir_filter_2a, 0).empty());
    EXPECT_TRUE(this->call(input, 1, &fir_filter_2a, -4).empty());
    EXPECT_EQ(this->state.index, 3);
    const std::vector<TypeParam> after_empty_calls = this->call(tail, 1, &fir_filter_2a);
    fir_filter_state_free(&this->state);
    this->call(head, 1, &fir_filter_2a);
    EXPECT_EQ(after_empty_calls, this->call(tail, 1, &fir_filter_2a));
}

TYPED_TEST(fir_filter_engine, freeing_returns_the_state_to_unbuilt)
{
    fir_filter_state_free(&this->state); // an unbuilt state stays as it is
    EXPECT_EQ(this->state.buffer, nullptr);
    const std::vector<TypeParam> ones(3, TypeParam(1));
    this->call(ones, 1, &fir_filter_3a);
    fir_filter_state_free(&this->state);
    EXPECT_EQ(this->state.buffer, nullptr);
    EXPECT_EQ(this->state.size, 0);
    EXPECT_EQ(this->state.index, 0);
    // Built again from nothing: the first output sees no trace of the freed history.
    EXPECT_EQ(this->call(ones, 1, &fir_filter_3a).front(), TypeParam(fir_filter_3a.array[16]));
}

using fir_filter_arguments = easy_test;

TEST_F(fir_filter_arguments, a_decimation_below_one_or_an_empty_table_stops_the_program)
{
    float sample = 1;
    fir_filter_state state = {};
    const fir_filter no_taps = {0, nullptr};
    EXPECT_EXIT(fir_filter_real(&sample, &sample, 1, 0, &single_tap, &state), testing::ExitedWithCode(1),
                "dsp/fir_filter.cpp:[0-9]+ -- assert\\(decimation >= 1\\) failed");
    EXPECT_EXIT(fir_filter_real(&sample, &sample, 1, 1, &no_taps, &state), testing::ExitedWithCode(1),
                "dsp/fir_filter.cpp:[0-9]+ -- assert\\(filter->size >= 1\\) failed");
}
