// Test signals, the agreement check and main for the benchmark programs.

#include "bench/bench_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/easy.h"

std::vector<std::complex<float>> bench_noise(int count, uint32_t seed)
{
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    };
    std::vector<std::complex<float>> samples(count);
    for (std::complex<float>& sample : samples) {
        const float real = next();
        sample = {real, next()};
    }
    return samples;
}

double bench_relative_error(const std::complex<float>* ours, const std::complex<float>* peer, int count)
{
    double largest = 0;
    double power = 0;
    for (int i = 0; i < count; i++) {
        largest = std::max(largest, static_cast<double>(std::abs(ours[i] - peer[i])));
        power += std::norm(std::complex<double>(peer[i]));
    }
    return count > 0 && power > 0 ? largest / std::sqrt(power / count) : largest;
}

bool bench_agree(benchmark::State& state, double relative_error, double limit)
{
    if (relative_error <= limit) return true;
    char message[128];
    snprintf(message, sizeof message, "results differ from the peer library: relative error %.3g > %.3g",
             relative_error, limit);
    state.SkipWithError(message);
    return false;
}

// The code under test allocates through the foundation library, which must be set up first; its
// leak report at the end also shows a benchmark that forgot to free what it built.
int main(int argc, char** argv)
{
    easy_initialize();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    easy_terminate();
    return 0;
}
