// The demodulators fed through the real IQ history ring, measured as a radio engineer would:
// tone frequency and level by FFT of the audio, sideband rejection in dB, the carrier offset
// meter, the squelch gate, the gain floor and the FM DC tracker.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/option.h"
#include "dsp/demodulator.h"
#include "dsp/fir_filter.h"
#include "foundation/easy.h"
#include "tests/dsp/demod_harness.h"

namespace {

enum { USB, LSB, AM, FM12, FM25, FM200 };

constexpr int SETTLE = 14400; // audio samples (0.3 s) skipped while gains, gates and filters settle
constexpr int WINDOW = 32768; // audio samples analysed

// A tuned frequency somewhere inside the band, not on any round number.
double tuned_offset(int32_t rate)
{
    return 0.137 * rate + 0.3;
}

// [SECTION] Tone level and frequency

struct tone_case {
    const char* name;
    int32_t rate;
    int32_t mode;
    int32_t filter_index;
    test_signal signal; // carrier frequency relative to the tuned frequency
};

void PrintTo(const tone_case& c, std::ostream* out)
{
    *out << c.name;
}

class demodulated_tone : public demod_test, public testing::WithParamInterface<tone_case> {};

TEST_P(demodulated_tone, has_the_tone_at_its_level)
{
    const tone_case& c = GetParam();
    const double tuned = tuned_offset(c.rate);
    start(c.rate, c.mode, c.filter_index, tuned);
    test_signal signal = c.signal;
    signal.frequency += tuned;
    iq_generator generator(signal, c.rate);
    const std::vector<float> audio = listen(generator, 24);

    const tone_measurement tone = measure_tone(audio, SETTLE, WINDOW);
    const double expected = nominal_level(c.rate, c.mode, c.filter_index, c.signal);
    EXPECT_NEAR(tone.frequency, c.signal.tone, 1.5);
    EXPECT_NEAR(tone.amplitude, expected, 0.03 * expected);
    EXPECT_GT(tone.sinad_db, 30);
}

INSTANTIATE_TEST_SUITE_P(demodulator, demodulated_tone,
                         testing::Values(tone_case{"am_2880000", 2880000, AM, 1, {0, 0.5, 0.5}},
                                         tone_case{"am_240000", 240000, AM, 1, {0, 0.5, 0.5}},
                                         tone_case{"am_3072000", 3072000, AM, 1, {0, 0.5, 0.5}},
                                         tone_case{"am_wide_2880000", 2880000, AM, 3, {0, 0.5, 0.5}},
                                         tone_case{"usb_2880000", 2880000, USB, 0, {1000, 0.8}},
                                         tone_case{"usb_240000", 240000, USB, 0, {1000, 0.8}},
                                         tone_case{"usb_3072000", 3072000, USB, 0, {1000, 0.8}},
                                         tone_case{"lsb_2880000", 2880000, LSB, 0, {-1000, 0.8}},
                                         tone_case{"fm12_2880000", 2880000, FM12, 0, {0, 0.8, 0, 2500}},
                                         tone_case{"fm12_240000", 240000, FM12, 0, {0, 0.8, 0, 2500}},
                                         tone_case{"fm12_3072000", 3072000, FM12, 0, {0, 0.8, 0, 2500}},
                                         tone_case{"fm25_2880000", 2880000, FM25, 0, {0, 0.8, 0, 5000}},
                                         tone_case{"fm200_2880000", 2880000, FM200, 2, {0, 0.8, 0, 75000}},
                                         tone_case{"fm200_3072000", 3072000, FM200, 2, {0, 0.8, 0, 75000}},
                                         tone_case{"fm200_wide_2880000", 2880000, FM200, 3, {0, 0.8, 0, 75000}}),
                         [](const testing::TestParamInfo<tone_case>& info) { return std::string(info.param.name); });

// [SECTION] Sideband rejection

struct rejection_case {
    const char* name;
    int32_t mode;
    double wanted;     // tone relative to the tuned frequency that the sideband passes
    double unwanted;   // tone that it must reject
    double audio;      // where the unwanted tone would be heard, Hz
    double minimum_db; // rejection of the unwanted tone against the wanted one
};

void PrintTo(const rejection_case& c, std::ostream* out)
{
    *out << c.name;
}

class sideband_rejection : public demod_test, public testing::WithParamInterface<rejection_case> {
protected:
    // The amplitude heard at audio for a tone at tone Hz from the tuned frequency, with the gain
    // fixed (static_v 4 lies above twice the signal's peak, so the automatic gain stays out of the
    // measurement) and the squelch open whatever the level.
    double heard(double tone, double audio)
    {
        const int32_t rate = 2880000;
        const double tuned = tuned_offset(rate);
        start(rate, GetParam().mode, 0, tuned);
        change_input([](struct radio_input& input) {
            input.static_db = 12.0412f;
            input.static_v = 4;
            input.squelch_v = 0;
        });
        iq_generator generator({tuned + tone, 0.9}, rate);
        const std::vector<float> sound = listen(generator, 40);
        return amplitude_at(sound, SETTLE, 2 * WINDOW, audio);
    }
};

TEST_P(sideband_rejection, rejects_the_other_side)
{
    const rejection_case& c = GetParam();
    const double passed = heard(c.wanted, std::fabs(c.wanted));
    const double rejected = heard(c.unwanted, c.audio);
    EXPECT_GT(passed, 0.15); // 0.9 × the chain's gain / 4
    EXPECT_GT(20 * std::log10(passed / rejected), c.minimum_db) << "passed " << passed << ", rejected " << rejected;
}

INSTANTIATE_TEST_SUITE_P(demodulator, sideband_rejection,
                         testing::Values(rejection_case{"usb_lower_side", USB, 1000, -1000, 1000, 80},
                                         rejection_case{"lsb_upper_side", LSB, -1000, 1000, 1000, 80},
                                         rejection_case{"usb_above_passband", USB, 1000, 3200, 3200, 75},
                                         rejection_case{"lsb_above_passband", LSB, -1000, -3200, 3200, 75}),
                         [](const testing::TestParamInfo<rejection_case>& info) {
                             return std::string(info.param.name);
                         });

// [SECTION] Carrier offset meter

TEST_F(demod_test, carrier_offset_is_the_mean_frequency_over_half_a_second)
{
    for (double offset : {1000.0, 0.0, -1500.0}) {
        SCOPED_TRACE("carrier at " + std::to_string(offset) + " Hz from the tuned frequency");
        const int32_t rate = 2880000;
        const double tuned = tuned_offset(rate);
        start(rate, AM, 1, tuned);
        iq_generator generator({tuned + offset, 0.5}, rate);
        listen(generator, 6); // 0.26 s: the 0.5 s window is about half full
        const float early = output().carrier_offset;
        if (offset != 0) {
            EXPECT_GT(early / offset, 0.35);
            EXPECT_LT(early / offset, 0.6);
        }
        listen(generator, 10); // 0.68 s
        EXPECT_NEAR(output().carrier_offset, offset, 1.0);
    }
}

// [SECTION] Squelch gate

double rms(const std::vector<float>& audio, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; i++) sum += audio[i] * static_cast<double>(audio[i]);
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST_F(demod_test, squelch_gate_closes_and_opens_within_tens_of_milliseconds)
{
    const int32_t rate = 2880000;
    const double tuned = tuned_offset(rate);
    start(rate, AM, 1, tuned);
    iq_generator generator({tuned, 0.5, 0.5}, rate);
    const std::vector<float> open = listen(generator, 10);
    const double open_rms = rms(open, open.size() - FRAMES, open.size());
    ASSERT_GT(open_rms, 0.3); // ±0.5 tone

    change_input([](struct radio_input& input) { input.squelch_v = 10; }); // far above the signal
    const std::vector<float> closing = listen(generator, 1);
    const std::vector<float> closed = listen(generator, 1);
    EXPECT_GT(rms(closing, 0, 240), 0.5 * open_rms); // the first 5 ms still sound: a fade, not a click
    EXPECT_LT(rms(closed, 0, FRAMES), 0.02 * open_rms);

    change_input([](struct radio_input& input) { input.squelch_v = 0.001f; });
    listen(generator, 1);
    const std::vector<float> opened = listen(generator, 1);
    EXPECT_GT(rms(opened, 0, FRAMES), 0.95 * open_rms);
}

// [SECTION] Keyed AM

struct keyed_case {
    double amplitude; // the carrier while keyed
    double depth;     // its modulation
};

// A station keyed in bursts after silence: its level is followed fast enough that nothing clips,
// no moment of a burst (its first 50 ms included) is more than 2 dB above its settled peak, the
// key-down leaves no thump, and the gaps between bursts stay quiet.
TEST_F(demod_test, keyed_am_bursts_start_and_end_at_their_settled_level)
{
    const keyed_case cases[] = {{0.5, 0.5}, {0.05, 0.8}, {0.9, 0.3}};
    for (const keyed_case& c : cases) {
        SCOPED_TRACE("carrier " + std::to_string(c.amplitude) + " depth " + std::to_string(c.depth));
        const int32_t rate = 2880000;
        const double tuned = tuned_offset(rate);
        start(rate, AM, 1, tuned);
        iq_generator generator({tuned, c.amplitude, c.depth}, rate);
        constexpr int GAP_CALLS = 8;   // 0.34 s of silence
        constexpr int BURST_CALLS = 8; // 0.34 s on the air
        std::vector<float> audio;
        for (int burst = 0; burst < 3; burst++) {
            for (int i = 0; i < GAP_CALLS; i++) {
                write_silence(samples_per_call());
                const std::vector<float> quiet = call();
                audio.insert(audio.end(), quiet.begin(), quiet.end());
            }
            const std::vector<float> keyed = listen(generator, BURST_CALLS);
            audio.insert(audio.end(), keyed.begin(), keyed.end());
        }
        const size_t period = (GAP_CALLS + BURST_CALLS) * static_cast<size_t>(FRAMES);
        const size_t burst_length = BURST_CALLS * static_cast<size_t>(FRAMES);
        for (size_t onset = GAP_CALLS * static_cast<size_t>(FRAMES); onset < audio.size(); onset += period) {
            SCOPED_TRACE("burst from sample " + std::to_string(onset));
            const auto peak = [&](size_t from, size_t to) {
                float p = 0;
                for (size_t i = from; i < to; i++) p = std::max(p, std::fabs(audio[i]));
                return p;
            };
            const float settled = peak(onset + burst_length - 4800, onset + burst_length); // its last 0.1 s
            ASSERT_GT(settled, 0.5 * c.depth);
            const float limit = settled * std::pow(10.0f, 2.0f / 20);
            // The first 50 ms as heard: the chain's filters and its look-ahead delay them by a few ms.
            EXPECT_LE(peak(onset, onset + 2400 + 480), limit);
            // Key-down: the rest of the burst and the first 20 ms of the gap that follows.
            const size_t gap = onset + burst_length;
            EXPECT_LE(peak(onset, std::min(audio.size(), gap + 960)), limit);
            if (gap + 960 < audio.size()) {
                EXPECT_LT(rms(audio, gap + 960, gap + period - burst_length), 0.01 * settled);
            }
        }
    }
}

// [SECTION] Gain floor

struct floor_case {
    int32_t mode;
    test_signal signal;
    double gain_factor; // SSB divides by twice the peak, so below the floor it is twice as loud
};

// With static_v above the signal's envelope the audio follows the signal's level instead of being
// normalised: the nominal level times envelope / static_v.
TEST_F(demod_test, below_the_gain_floor_the_audio_follows_the_signal_level)
{
    const floor_case cases[] = {{AM, {0, 0.05, 0.5}, 1}, {USB, {1000, 0.05}, 2}, {FM12, {0, 0.05, 0, 2500}, 1}};
    for (const floor_case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        const int32_t rate = 2880000;
        const double tuned = tuned_offset(rate);
        start(rate, c.mode, 0, tuned);
        const float static_v = std::pow(10.0f, -10.0f / 20);
        change_input([&](struct radio_input& input) {
            input.static_db = -10;
            input.static_v = static_v;
        });
        test_signal signal = c.signal;
        signal.frequency += tuned;
        iq_generator generator(signal, rate);
        const std::vector<float> audio = listen(generator, 24);
        const double envelope = std::pow(10.0, output().signal_fast_db / 20);
        ASSERT_LT(envelope, 0.5 * static_v);
        const double expected = nominal_level(rate, c.mode, 0, c.signal) * c.gain_factor * envelope / static_v;
        EXPECT_NEAR(measure_tone(audio, SETTLE, WINDOW).amplitude, expected, 0.05 * expected);
    }
}

// [SECTION] FM DC tracker and silence

double mean(const std::vector<float>& audio, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; i++) sum += audio[i];
    return sum / static_cast<double>(to - from);
}

// A carrier 500 Hz above the tuned frequency reads 0.2 of FM12's full deviation; the DC tracker
// takes half of it away, so the audio settles at 0.1 (times the audio filter's gain at 0 Hz).
TEST_F(demod_test, fm12_dc_tracker_settles_at_half_of_a_steady_offset)
{
    const int32_t rate = 2880000;
    const double tuned = tuned_offset(rate);
    start(rate, FM12, 0, tuned);
    iq_generator generator({tuned + 500, 0.8}, rate);
    const std::vector<float> audio = listen(generator, 30);
    const double expected = 0.1 * table_gain(fir_filter_audio[0], 0, 48000);
    EXPECT_NEAR(mean(audio, audio.size() - FRAMES, audio.size()), expected, 0.01 * expected);
}

// Minutes of silent history (bytes of 128) bring the DC estimate to exactly 128, and the baseband
// to exactly 0. The discriminator must come out of that with finite audio, and demodulate again.
TEST_F(demod_test, fm_recovers_after_a_baseband_of_exact_zeros)
{
    const int32_t rate = 240000;
    const double tuned = tuned_offset(rate);
    start(rate, FM12, 0, tuned);
    for (int i = 0; i < 1500; i++) { // 64 s of history
        empty_waterfall_feeds();
        write_silence(samples_per_call());
        call();
    }
    {
        // The signal waterfall's feed holds the last call's baseband.
        easy_mutex_scope(&signal_fft_buffer_mutex);
        ASSERT_GE(signal_fft_buffer.size, FRAMES * 8);
        const float* last =
            reinterpret_cast<const float*>(signal_fft_buffer.pointer + signal_fft_buffer.size) - 2 * FRAMES;
        int nonzero = 0;
        for (int i = 0; i < 2 * FRAMES; i++) nonzero += last[i] != 0.0f;
        ASSERT_EQ(nonzero, 0) << "the baseband never became exactly zero";
    }

    iq_generator generator({tuned, 0.8, 0, 2500}, rate);
    const std::vector<float> audio = listen(generator, 24);
    int not_finite = 0;
    for (float sample : audio) not_finite += !std::isfinite(sample);
    EXPECT_EQ(not_finite, 0);
    EXPECT_TRUE(std::isfinite(output().carrier_offset));
    const tone_measurement tone = measure_tone(audio, SETTLE, WINDOW);
    EXPECT_NEAR(tone.amplitude, nominal_level(rate, FM12, 0, {0, 0.8, 0, 2500}), 0.05);
}

// The settings as radio_initialize seeds them, before the user interface has published anything:
// the sound may start then, and narrow FM must play at the start-up volume, not output NaN.
TEST_F(demod_test, fm12_plays_from_the_start_up_settings)
{
    const int32_t rate = 240000;
    const double tuned = tuned_offset(rate);
    start(rate, FM12, 0, tuned);
    const int32_t saved[] = {option_demodulator_mode, option_filter_index, option_demodulator_enable,
                             option_center_frequency, option_tuned_frequency};
    option_demodulator_mode = FM12;
    option_filter_index = 0;
    option_demodulator_enable = 1;
    option_center_frequency = 145000000;
    option_tuned_frequency = 145000000 + static_cast<int32_t>(tuned);
    radio_seed_input();
    option_demodulator_mode = saved[0];
    option_filter_index = saved[1];
    option_demodulator_enable = saved[2];
    option_center_frequency = saved[3];
    option_tuned_frequency = saved[4];

    iq_generator generator({tuned, 0.8, 0, 2500}, rate);
    const std::vector<float> audio = listen(generator, 24);
    int not_finite = 0;
    for (float sample : audio) not_finite += !std::isfinite(sample);
    ASSERT_EQ(not_finite, 0) << "of " << audio.size() << " samples";
    const tone_measurement tone = measure_tone(audio, SETTLE, WINDOW);
    const double expected = nominal_level(rate, FM12, 0, {0, 0.8, 0, 2500}) * std::pow(10.0, -6.0 / 20);
    EXPECT_NEAR(tone.frequency, 1000, 1.5);
    EXPECT_NEAR(tone.amplitude, expected, 0.03 * expected);
}

} // namespace
