// The RDS decoder's cost per second of 192 kHz multiplex, fed in the blocks the broadcast FM
// demodulator would hand it (its 192 kHz share of one 2048-frame sound call).
//
// The multiplex is a 1 kHz tone, a 19 kHz pilot and a 57 kHz subcarrier carrying random biphase
// bits at 1187.5 bit/s with noise from bench_noise: the decoder's work per sample is the same
// whatever the bits say, and the loops run locked as on a real station.

#include <cmath>
#include <vector>

#include "bench/bench_support.h"
#include "dsp/rds.h"

namespace {

constexpr int RATE = 192000;
constexpr int BLOCK = 2048 * 4; // 2048 audio frames at 48 kHz
constexpr int SECONDS = 4;

std::vector<float> multiplex()
{
    const std::vector<std::complex<float>> noise = bench_noise(RATE * SECONDS, 5);
    std::vector<float> mpx(noise.size());
    uint32_t bits = 0x2545F491;
    int half = 0;
    for (size_t n = 0; n < mpx.size(); n++) {
        const double t = static_cast<double>(n) / RATE;
        const int half_bit = static_cast<int>(t * 2375);
        if (half_bit != half) {
            half = half_bit;
            if (half % 2 == 0) bits = bits * 1664525u + 1013904223u; // next bit on every bit start
        }
        const float symbol = ((bits >> 16) & 1) ^ (half & 1) ? 1.0f : -1.0f;
        mpx[n] = static_cast<float>(0.5 * std::cos(2 * M_PI * 1000 * t) + 0.09 * std::cos(2 * M_PI * 19000 * t) +
                                    0.04 * symbol * std::cos(2 * M_PI * 57000 * t)) +
                 0.02f * noise[n].real();
    }
    return mpx;
}

void rds_process_bench(benchmark::State& state)
{
    static const std::vector<float> mpx = multiplex();
    rds_reset();
    size_t at = 0;
    for (auto _ : state) {
        rds_process(mpx.data() + at, BLOCK);
        at = (at + BLOCK) % (mpx.size() - BLOCK);
    }
    state.SetItemsProcessed(state.iterations() * BLOCK);
    state.counters["real_time_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * BLOCK / RATE, benchmark::Counter::kIsRate);
    rds_reset();
}

BENCHMARK(rds_process_bench)->Name("rds/rds_process")->Unit(benchmark::kMicrosecond);

} // namespace
