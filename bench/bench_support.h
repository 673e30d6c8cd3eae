// Shared by the benchmark programs: reproducible test signals, the check that our result agrees
// with the peer library's, and the programs' main (the foundation library around Google Benchmark).
#pragma once

#include <benchmark/benchmark.h>

#include <complex>
#include <cstdint>
#include <vector>

// count complex samples, both parts in [−1, 1), from a fixed linear congruential sequence.
std::vector<std::complex<float>> bench_noise(int count, uint32_t seed);
// Largest |ours − peer| over count samples, relative to the root mean square of peer.
double bench_relative_error(const std::complex<float>* ours, const std::complex<float>* peer, int count);
// Ends the benchmark with an error when the relative error exceeds limit: a figure for work that
// gives another result is no comparison. Returns whether the two agree.
bool bench_agree(benchmark::State& state, double relative_error, double limit);
