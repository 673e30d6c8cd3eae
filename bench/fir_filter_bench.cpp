// fir_filter_complex against liquid-dsp on the two loads that matter for the radio:
// - the decimation cascade from 2 880 000 to 48 000 samples per second (÷2 fir_filter_2a, ÷2
//   fir_filter_2a, ÷3 fir_filter_3a, ÷5 fir_filter_5b), against the same stages built from
//   liquid-dsp's firdecim_crcf;
// - the 441-tap sideband filter (fir_filter_ssb[0]) at 48 000 samples per second, against
//   liquid-dsp's firfilt_crcf.
// Both sides get identical coefficients and the same input in blocks of one sound callback (2048
// frames at 48 kHz); before timing, the peer's output is checked against ours. Items are input
// samples; "real_time_factor" is seconds of signal filtered per second of CPU.
//
// liquid-dsp convolves, y[n] = Σ h[k]·x[n−k], while our coefficient size−1 meets the newest
// sample: the peer is given the table reversed (all tables are symmetric, but the comparison
// should not rest on that).

// <complex> first: liquid.h then takes std::complex<float> as its complex type.
#include <complex>

#include <liquid/liquid.h>

#include <algorithm>
#include <vector>

#include "bench/bench_support.h"
#include "dsp/fir_filter.h"

namespace {

using complex_float = std::complex<float>;

const int AUDIO_FRAMES = 2048; // one sound callback
const double AUDIO_RATE = 48000;
const double CASCADE_RATE = 2880000;
const int CASCADE_BLOCK = AUDIO_FRAMES * static_cast<int>(CASCADE_RATE / AUDIO_RATE);
const int CASCADE_OUTPUT = AUDIO_FRAMES; // back at 48 000 samples per second
const double AGREEMENT = 1e-5;

struct stage {
    const fir_filter* filter;
    int decimation;
};

const stage CASCADE[] = {{&fir_filter_2a, 2}, {&fir_filter_2a, 2}, {&fir_filter_3a, 3}, {&fir_filter_5b, 5}};
const int STAGES = sizeof CASCADE / sizeof CASCADE[0];

std::vector<float> reversed(const fir_filter* filter)
{
    std::vector<float> coefficients(filter->array, filter->array + filter->size);
    std::reverse(coefficients.begin(), coefficients.end());
    return coefficients;
}

void set_counters(benchmark::State& state, int block, double rate)
{
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["real_time_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block / rate, benchmark::Counter::kIsRate);
}

// [SECTION] Decimation cascade

// Runs the stages one after the other, each from one buffer into the other, as the demodulator
// does; run_stage(stage, output, input, input count). Returns the output, CASCADE_OUTPUT samples.
template <typename stage_function>
const complex_float* run_stages(const complex_float* input, std::vector<complex_float>& flip,
                                std::vector<complex_float>& flop, stage_function run_stage)
{
    int count = CASCADE_BLOCK;
    const complex_float* from = input;
    for (int i = 0; i < STAGES; i++) {
        complex_float* to = from == flip.data() ? flop.data() : flip.data();
        run_stage(i, to, from, count);
        count /= CASCADE[i].decimation;
        from = to;
    }
    return from;
}

struct our_cascade {
    fir_filter_state states[STAGES] = {};
    std::vector<complex_float> flip = std::vector<complex_float>(CASCADE_BLOCK);
    std::vector<complex_float> flop = std::vector<complex_float>(CASCADE_BLOCK);

    ~our_cascade()
    {
        for (fir_filter_state& state : states) fir_filter_state_free(&state);
    }
    const complex_float* run(const complex_float* input)
    {
        return run_stages(input, flip, flop, [this](int i, complex_float* to, const complex_float* from, int count) {
            fir_filter_complex(to, from, count, CASCADE[i].decimation, CASCADE[i].filter, &states[i]);
        });
    }
};

struct liquid_cascade {
    firdecim_crcf stages[STAGES];
    std::vector<complex_float> flip = std::vector<complex_float>(CASCADE_BLOCK);
    std::vector<complex_float> flop = std::vector<complex_float>(CASCADE_BLOCK);

    liquid_cascade()
    {
        for (int i = 0; i < STAGES; i++) {
            std::vector<float> coefficients = reversed(CASCADE[i].filter);
            stages[i] = firdecim_crcf_create(CASCADE[i].decimation, coefficients.data(), CASCADE[i].filter->size);
        }
    }
    ~liquid_cascade()
    {
        for (firdecim_crcf stage : stages) firdecim_crcf_destroy(stage);
    }
    // firdecim_crcf_execute_block counts its outputs.
    const complex_float* run(const complex_float* input)
    {
        return run_stages(input, flip, flop, [this](int i, complex_float* to, const complex_float* from, int count) {
            firdecim_crcf_execute_block(stages[i], const_cast<complex_float*>(from), count / CASCADE[i].decimation, to);
        });
    }
};

// Two blocks from fresh states, so the second also checks that the history carries over.
template <typename cascade>
std::vector<complex_float> cascade_reference(const std::vector<complex_float>& input)
{
    cascade filters;
    filters.run(input.data());
    const complex_float* output = filters.run(input.data() + CASCADE_BLOCK);
    return std::vector<complex_float>(output, output + CASCADE_OUTPUT);
}

template <typename cascade>
void bm_cascade(benchmark::State& state)
{
    const std::vector<complex_float> input = bench_noise(2 * CASCADE_BLOCK, 2);
    const std::vector<complex_float> ours = cascade_reference<our_cascade>(input);
    const std::vector<complex_float> peer = cascade_reference<liquid_cascade>(input);
    if (!bench_agree(state, bench_relative_error(ours.data(), peer.data(), CASCADE_OUTPUT), AGREEMENT)) return;

    cascade filters;
    int block = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filters.run(input.data() + CASCADE_BLOCK * block));
        block ^= 1;
    }
    set_counters(state, CASCADE_BLOCK, CASCADE_RATE);
}

// [SECTION] 441-tap filter at 48 kHz

const fir_filter& SIDEBAND = fir_filter_ssb[0];

struct our_filter {
    fir_filter_state state = {};
    ~our_filter() { fir_filter_state_free(&state); }
    void run(complex_float* output, const complex_float* input)
    {
        fir_filter_complex(output, input, AUDIO_FRAMES, 1, &SIDEBAND, &state);
    }
};

struct liquid_filter {
    firfilt_crcf filter;
    liquid_filter()
    {
        std::vector<float> coefficients = reversed(&SIDEBAND);
        filter = firfilt_crcf_create(coefficients.data(), SIDEBAND.size);
    }
    ~liquid_filter() { firfilt_crcf_destroy(filter); }
    void run(complex_float* output, const complex_float* input)
    {
        firfilt_crcf_execute_block(filter, const_cast<complex_float*>(input), AUDIO_FRAMES, output);
    }
};

template <typename filter>
std::vector<complex_float> filter_reference(const std::vector<complex_float>& input)
{
    filter fir;
    std::vector<complex_float> output(2 * AUDIO_FRAMES);
    fir.run(output.data(), input.data());
    fir.run(output.data() + AUDIO_FRAMES, input.data() + AUDIO_FRAMES);
    return output;
}

template <typename filter>
void bm_filter(benchmark::State& state)
{
    const std::vector<complex_float> input = bench_noise(2 * AUDIO_FRAMES, 3);
    const std::vector<complex_float> ours = filter_reference<our_filter>(input);
    const std::vector<complex_float> peer = filter_reference<liquid_filter>(input);
    if (!bench_agree(state, bench_relative_error(ours.data(), peer.data(), 2 * AUDIO_FRAMES), AGREEMENT)) return;

    filter fir;
    std::vector<complex_float> output(AUDIO_FRAMES);
    int block = 0;
    for (auto _ : state) {
        fir.run(output.data(), input.data() + AUDIO_FRAMES * block);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
        block ^= 1;
    }
    set_counters(state, AUDIO_FRAMES, AUDIO_RATE);
}

} // namespace

BENCHMARK(bm_cascade<our_cascade>)->Name("fir/cascade_2880k/fir_filter_complex");
BENCHMARK(bm_cascade<liquid_cascade>)->Name("fir/cascade_2880k/liquid_firdecim_crcf");
BENCHMARK(bm_filter<our_filter>)->Name("fir/fir441_48k/fir_filter_complex");
BENCHMARK(bm_filter<liquid_filter>)->Name("fir/fir441_48k/liquid_firfilt_crcf");
