// radio_demodulate, the whole chain of one sound callback: 2048 frames from the IQ history to
// stereo audio, in every mode, at 2,880,000 and 3,072,000 samples/s. The real-time factor is
// seconds of signal demodulated per second of CPU; the callback must finish well within the
// 43 ms a 2048-frame buffer lasts, on a core it shares with the sound system.
//
// The history ring holds eight calls' worth of a realistic signal, generated once per rate and
// mode: the wanted station 300 kHz above the centre (a 1 kHz tone in its mode, as SSB an offset
// carrier; broadcast FM in stereo, the tone on the left channel only, with its pilot) and a
// second, unwanted carrier, in noise. Broadcast FM plays with stereo and 50 µs de-emphasis on, as
// the program starts. The stereo decoder with its de-emphasis and blend is also measured alone, on
// a 192 kHz multiplex, in stereo and with stereo off. Each iteration moves the write position on by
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
#include "dsp/fm_stereo.h"
#include "foundation/easy.h"
#include "radio/radio.h"

namespace {

constexpr int FRAMES = 2048;       // what the sound callback asks for
constexpr int CALLS_IN_RING = 8;   // calls' worth of signal the ring holds
constexpr double STATION = 300000; // the wanted signal, Hz above the centre of the band
constexpr double OTHER = -450000;  // an unwanted carrier the cascade must reject

const char* const MODE_NAMES[6] = {"USB", "LSB", "AM", "FM12", "FM25", "FM200"};

// Peak frequency deviation of the FM modes, Hz.
double deviation(int32_t mode)
{
    return mode == 3 ? 2500 : mode == 4 ? 5000 : mode == 5 ? 75000 : 0;
}

// A stereo multiplex with a 1 kHz tone on the left channel only, full deviation ±1:
// 0.9·[(L+R)/2 + (L−R)/2·sin(2φ)] + 0.09·sin(φ), φ the 19 kHz pilot's phase.
double stereo_multiplex(double t)
{
    const double left = std::sin(2 * M_PI * 1000 * t);
    const double pilot = 2 * M_PI * std::fmod(19000 * t, 1.0);
    return 0.9 * (left / 2 + left / 2 * std::sin(2 * pilot)) + 0.09 * std::sin(pilot);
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
    double multiplex_phase = 0; // broadcast FM: the integral of the deviation
    for (int64_t k = 0; k < samples; k++) {
        const double t = static_cast<double>(k) / rate;
        const double tone_phase = two_pi * tone * t;
        double phase = two_pi * STATION * t;
        double envelope = 0.3;
        if (mode <= 1) phase += two_pi * (mode == 0 ? tone : -tone) * t; // a carrier in the sideband
        if (mode == 2) envelope *= 1 + 0.5 * std::cos(tone_phase);
        if (mode == 3 || mode == 4) phase += deviation(mode) / tone * std::sin(tone_phase);
        if (mode == 5) {
            phase += multiplex_phase;
            multiplex_phase += two_pi * deviation(mode) * stereo_multiplex(t) / rate;
        }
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
        radio_input.deemphasis_us = 50;
        radio_input.stereo_enable = 1;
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

// The stereo decoder alone: 192 kHz multiplex in, left and right at 48 kHz out, 8192 multiplex
// samples a call (what one 2048-frame sound callback gives it). Nine calls make a whole number of
// periods of both the pilot and the tone (192 samples each), so the loop sees no phase jump when
// the multiplex starts over.
void fm_stereo_bench(benchmark::State& state, int stereo_enable)
{
    constexpr int COUNT = 4 * FRAMES;
    constexpr int RING_CALLS = 9;
    std::vector<float> multiplex(COUNT * RING_CALLS), gain(COUNT, 1.0f), left(FRAMES), right(FRAMES);
    for (size_t k = 0; k < multiplex.size(); k++)
        multiplex[k] = static_cast<float>(stereo_multiplex(static_cast<double>(k) / FM_STEREO_RATE));
    fm_stereo_reset();
    const fm_stereo_settings settings = {50e-6f, stereo_enable};
    int call = 0;
    auto decode_one = [&] {
        fm_stereo_decode(multiplex.data() + COUNT * call, gain.data(), COUNT, left.data(), right.data(), &settings);
        call = (call + 1) % RING_CALLS;
    };
    // Two seconds of signal first, so the loop has locked and the blend is at full stereo.
    for (int warm_up = 0; warm_up < 2 * 48000 / FRAMES; warm_up++) decode_one();
    for (auto _ : state) {
        decode_one();
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    if (stereo_enable && fm_stereo_blend() < 0.9f) state.SkipWithError("the decoder did not reach stereo");
    state.SetItemsProcessed(state.iterations() * COUNT);
    state.counters["real_time_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * FRAMES / 48000, benchmark::Counter::kIsRate);
    fm_stereo_reset();
}

// Names demod/radio_demodulate/<mode>/<rate> and demod/fm_stereo_decode/<stereo|mono>.
const bool registered = [] {
    benchmark::RegisterBenchmark("demod/fm_stereo_decode/stereo", fm_stereo_bench, 1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("demod/fm_stereo_decode/mono", fm_stereo_bench, 0)->Unit(benchmark::kMillisecond);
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
