// radio_demodulate, the whole chain of one sound callback: 2048 frames from the IQ history to
// stereo audio, in every mode, at 2,880,000 and 3,072,000 samples/s. The real-time factor is
// seconds of signal demodulated per second of CPU; the callback must finish well within the
// 43 ms a 2048-frame buffer lasts, on a core it shares with the sound system.
//
// The history ring holds eight calls' worth of a realistic signal, generated once per rate and
// mode: the wanted station 300 kHz above the centre (a 1 kHz tone in its mode, as SSB an offset
// carrier) and a second, unwanted carrier, in noise. Each iteration moves the write position on by
// one call, as the radio thread would, so every call finds new data, and drains the small
// waterfalls' feeds, as the radio thread does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/option.h"
#include "bench/bench_support.h"
#include "dsp/demodulator.h"
#include "foundation/easy.h"
#include "radio/radio.h"

namespace {

constexpr int FRAMES = 2048;        // what the sound callback asks for
constexpr int CALLS_IN_RING = 8;    // calls' worth of signal the ring holds
constexpr double STATION = 300000;  // the wanted signal, Hz above the centre of the band
constexpr double OTHER = -450000;   // an unwanted carrier the cascade must reject

const char* const MODE_NAMES[6] = {"USB", "LSB", "AM", "FM12", "FM25", "FM200"};

// Peak frequency deviation of the FM modes, Hz.
double deviation(int32_t mode)
{
    return mode == 3 ? 2500 : mode == 4 ? 5000 : mode == 5 ? 75000 : 0;
}

// samples IQ byte pairs of the scene for mode at rate (cached: every repetition reuses them).
const std::vector<uint8_t>& scene(int32_t rate, int32_t mode, int64_t samples)
{
    static std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> scenes;
    std::vector<uint8_t>& bytes = scenes[{rate, mode}];
    if (!bytes.empty()) return bytes;
    bytes.resize(2 * samples);
    std::mt19937 random(static_cast<uint32_t>(rate + mode));
    std::normal_distribution<double> noise(0, 0.05);
    const double two_pi = 2 * M_PI;
    const double tone = 1000;
    for (int64_t k = 0; k < samples; k++) {
        const double t = static_cast<double>(k) / rate;
        const double tone_phase = two_pi * tone * t;
        double phase = two_pi * STATION * t;
        double envelope = 0.3;
        if (mode <= 1) phase += two_pi * (mode == 0 ? tone : -tone) * t; // a carrier in the sideband
        if (mode == 2) envelope *= 1 + 0.5 * std::cos(tone_phase);
        if (mode >= 3) phase += deviation(mode) / tone * std::sin(tone_phase);
        const double other = two_pi * OTHER * t;
        const double parts[2] = {envelope * std::cos(phase) + 0.2 * std::cos(other) + noise(random),
                                 envelope * std::sin(phase) + 0.2 * std::sin(other) + noise(random)};
        for (int p = 0; p < 2; p++)
            bytes[2 * k + p] = static_cast<uint8_t>(std::clamp(std::lround(127.5 + 127.5 * parts[p]), 0L, 255L));
    }
    return bytes;
}

// Discards from a feed what the radio thread's drain would: whole 1024-byte steps while 2048
// bytes or more are queued, so 1024 to 2047 bytes stay behind and the queued bytes creep through
// the feed's kept block, sliding back to its start now and then, as in the program.
void drain_feed(easy_buffer* feed, pthread_mutex_t* mutex)
{
    easy_mutex_scope(mutex);
    if (feed->size >= 2048) easy_buffer_free(feed, (feed->size - 1024) / 1024 * 1024);
}

void drain_waterfall_feeds()
{
    drain_feed(&signal_fft_buffer, &signal_fft_buffer_mutex);
    drain_feed(&audio_fft_buffer, &audio_fft_buffer_mutex);
}

void empty_waterfall_feeds()
{
    {
        easy_mutex_scope(&signal_fft_buffer_mutex);
        easy_buffer_release(&signal_fft_buffer);
    }
    easy_mutex_scope(&audio_fft_buffer_mutex);
    easy_buffer_release(&audio_fft_buffer);
}

void radio_demodulate_bench(benchmark::State& state, int32_t rate, int32_t mode)
{
    const int64_t samples_per_call = int64_t{FRAMES} * (rate / 48000);
    const uint64_t call_bytes = 2 * static_cast<uint64_t>(samples_per_call);
    const std::vector<uint8_t>& bytes = scene(rate, mode, CALLS_IN_RING * samples_per_call);

    rd_terminate();
    option_sample_rate = rate;
    option_signal_fft = 1;
    option_audio_fft = 1;
    {
        easy_mutex_scope(&iq_buffer_mutex);
        iq_buffer = {};
        easy_memory_allocate(&iq_buffer.pointer, static_cast<int64_t>(bytes.size()));
        memcpy(iq_buffer.pointer, bytes.data(), bytes.size());
        iq_buffer.size = bytes.size();
    }
    {
        easy_mutex_scope(&radio_input_mutex);
        radio_input = {};
        radio_input.demodulator_enable = 1;
        radio_input.demodulator_mode = mode;
        radio_input.filter_index = 1;
        radio_input.volume_db = -6;
        radio_input.volume_v = std::pow(10.0f, -6.0f / 20);
        radio_input.squelch_db = -80;
        radio_input.squelch_v = std::pow(10.0f, -80.0f / 20);
        radio_input.static_db = -36;
        radio_input.static_v = std::pow(10.0f, -36.0f / 20);
    }
    {
        easy_mutex_scope(&radio_state_mutex);
        radio_state.offset_frequency = STATION;
    }
    std::vector<float> audio(2 * FRAMES);
    for (auto _ : state) {
        {
            easy_mutex_scope(&iq_buffer_mutex);
            iq_buffer.write_offset = (iq_buffer.write_offset + call_bytes) % iq_buffer.size;
        }
        radio_demodulate(audio.data(), FRAMES);
        benchmark::DoNotOptimize(audio.data());
        drain_waterfall_feeds();
    }
    // Every call must have found its data: a silent call would flatter the figure.
    uint64_t playback_offset;
    {
        easy_mutex_scope(&iq_buffer_mutex);
        playback_offset = iq_buffer.playback_offset;
    }
    if (playback_offset != static_cast<uint64_t>(state.iterations()) * call_bytes % bytes.size())
        state.SkipWithError("a call found no data in the history");
    const double seconds_of_signal = static_cast<double>(state.iterations()) * FRAMES / 48000;
    state.SetItemsProcessed(state.iterations() * samples_per_call);
    state.counters["real_time_factor"] = benchmark::Counter(seconds_of_signal, benchmark::Counter::kIsRate);

    empty_waterfall_feeds();
    rd_terminate();
    easy_mutex_scope(&iq_buffer_mutex);
    easy_memory_allocate(&iq_buffer.pointer, 0);
    iq_buffer = {};
}

// Names demod/radio_demodulate/<mode>/<rate>.
const bool registered = [] {
    for (int32_t rate : {2880000, 3072000})
        for (int32_t mode = 0; mode < 6; mode++) {
            const std::string name =
                std::string("demod/radio_demodulate/") + MODE_NAMES[mode] + "/" + std::to_string(rate);
            benchmark::RegisterBenchmark(name.c_str(), radio_demodulate_bench, rate, mode)
                ->Unit(benchmark::kMillisecond);
        }
    return true;
}();

} // namespace
