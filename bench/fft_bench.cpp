// fft_faster against FFTW on the lengths the program uses: 256 (signal waterfall), 512 (audio
// waterfall), 8192 (the default main waterfall) and 65536 (the largest).
//
// FFTW runs single precision with an FFTW_MEASURE plan, and follows every transform with its own
// 1/N scaling pass, because a forward fft_faster returns scaled results: both sides do the same
// work. Items are complex samples transformed.

#include <fftw3.h>

#include <cstring>
#include <map>

#include "bench/bench_support.h"
#include "dsp/fft.h"

namespace {

using complex_float = std::complex<float>;

const int LENGTHS[] = {256, 512, 8192, 65536};

// One FFTW plan per length for the whole run: with interleaved repetitions the benchmark body runs
// many times, and measuring a plan takes far longer than the transforms timed.
struct fftw_transform {
    fftwf_complex* input;
    fftwf_complex* output;
    fftwf_plan plan;
};

fftw_transform* fftw_for(int samples)
{
    static std::map<int, fftw_transform> plans;
    auto found = plans.find(samples);
    if (found != plans.end()) return &found->second;
    fftw_transform transform;
    transform.input = fftwf_alloc_complex(samples);
    transform.output = fftwf_alloc_complex(samples);
    // FFTW_MEASURE runs trial transforms over both arrays, so they are filled only afterwards.
    transform.plan = fftwf_plan_dft_1d(samples, transform.input, transform.output, FFTW_FORWARD, FFTW_MEASURE);
    return &plans.emplace(samples, transform).first->second;
}

void fftw_scaled(fftw_transform* transform, int samples)
{
    fftwf_execute(transform->plan);
    const float scale = 1.0f / samples;
    float* parts = reinterpret_cast<float*>(transform->output);
    for (int i = 0; i < 2 * samples; i++) parts[i] *= scale;
}

void set_items(benchmark::State& state, int samples)
{
    state.SetItemsProcessed(state.iterations() * samples);
    state.counters["transforms/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void bm_fft_faster(benchmark::State& state)
{
    const int samples = static_cast<int>(state.range(0));
    const std::vector<complex_float> input = bench_noise(samples, 1);
    std::vector<complex_float> output(samples);
    fft_data plan = {};
    fft_init(&plan, samples, 0);
    for (auto _ : state) {
        fft_faster(&plan, output.data(), input.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    fft_free(&plan);
    set_items(state, samples);
}

void bm_fftw(benchmark::State& state)
{
    const int samples = static_cast<int>(state.range(0));
    const std::vector<complex_float> input = bench_noise(samples, 1);
    fftw_transform* transform = fftw_for(samples);
    memcpy(transform->input, input.data(), sizeof(complex_float) * samples);

    // Same input, same answer: our transform as the reference for FFTW's scaled output.
    std::vector<complex_float> ours(samples);
    fft_data plan = {};
    fft_init(&plan, samples, 0);
    fft_faster(&plan, ours.data(), input.data());
    fft_free(&plan);
    fftw_scaled(transform, samples);
    const complex_float* peer = reinterpret_cast<complex_float*>(transform->output);
    if (!bench_agree(state, bench_relative_error(ours.data(), peer, samples), 1e-5)) return;

    for (auto _ : state) {
        fftw_scaled(transform, samples);
        benchmark::DoNotOptimize(transform->output);
        benchmark::ClobberMemory();
    }
    set_items(state, samples);
}

void register_lengths(benchmark::internal::Benchmark* benchmark)
{
    for (int samples : LENGTHS) benchmark->Arg(samples);
}

} // namespace

BENCHMARK(bm_fft_faster)->Name("fft/fft_faster")->Apply(register_lengths);
BENCHMARK(bm_fftw)->Name("fft/fftw")->Apply(register_lengths);
