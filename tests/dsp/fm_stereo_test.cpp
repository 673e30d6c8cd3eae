// The broadcast FM stereo decoder and de-emphasis on a multiplex built here from its formula:
//   m = (L+R)/2 + (L−R)/2·sin(2·2π·f_p·t) + p·sin(2π·f_p·t) + noise,
// measured by FFT of the 48 kHz left and right outputs: separation, level, pilot and subcarrier
// residue, mono identity, the blend toward mono, and the de-emphasis against 1 / (1 + jωτ).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/fm_stereo.h"
#include "tests/dsp/demod_harness.h"

namespace {

constexpr int CALL = 4096;    // multiplex samples per decoder call (1024 audio samples)
constexpr int SETTLE = 48000; // audio samples (1 s) skipped while the loop and the blend settle
constexpr int WINDOW = 32768; // audio samples analysed
constexpr double FULL = 1.0;  // full deviation in the decoder's units

struct multiplex_signal {
    double left_tone = 1000;   // Hz
    double left_amplitude = 0; // share of full deviation
    double right_tone = 1000;
    double right_amplitude = 0;
    double pilot = 0.09; // pilot amplitude, share of full deviation
    double pilot_hz = 19000;
    double noise = 0; // RMS of white noise added to the multiplex
};

// The multiplex from its formula, continuous from call to call.
class multiplex_generator {
public:
    explicit multiplex_generator(const multiplex_signal& s) : s_(s) {}
    void set_pilot(double pilot) { s_.pilot = pilot; }
    std::vector<float> next(int count)
    {
        std::vector<float> out(count);
        for (int k = 0; k < count; k++, n_++) {
            const double t = static_cast<double>(n_) / FM_STEREO_RATE;
            const double left = s_.left_amplitude * std::sin(2 * M_PI * s_.left_tone * t);
            const double right = s_.right_amplitude * std::sin(2 * M_PI * s_.right_tone * t);
            const double pilot_phase = 2 * M_PI * std::fmod(s_.pilot_hz * t, 1.0);
            out[k] = static_cast<float>((left + right) / 2 + (left - right) / 2 * std::sin(2 * pilot_phase) +
                                        s_.pilot * std::sin(pilot_phase) + s_.noise * gaussian());
        }
        return out;
    }

private:
    double gaussian()
    {
        auto uniform = [this] {
            seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
            return (static_cast<double>(seed_ >> 11) + 0.5) / 9007199254740992.0;
        };
        return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform());
    }
    multiplex_signal s_;
    int64_t n_ = 0;
    uint64_t seed_ = 99;
};

struct stereo_audio {
    std::vector<float> left;
    std::vector<float> right;
};

class fm_stereo_test : public easy_test {
protected:
    void TearDown() override
    {
        fm_stereo_reset();
        easy_test::TearDown();
    }

    // Decodes calls × CALL multiplex samples, appending to audio.
    void decode(multiplex_generator& generator, int calls, const fm_stereo_settings& settings, stereo_audio& audio)
    {
        std::vector<float> left(CALL / 4), right(CALL / 4);
        for (int c = 0; c < calls; c++) {
            const std::vector<float> multiplex = generator.next(CALL);
            fm_stereo_decode(multiplex.data(), nullptr, CALL, left.data(), right.data(), &settings);
            audio.left.insert(audio.left.end(), left.begin(), left.end());
            audio.right.insert(audio.right.end(), right.begin(), right.end());
        }
    }

    // Enough calls to cover the settling time and the analysis window.
    static constexpr int CALLS = (SETTLE + WINDOW) / (CALL / 4) + 1;
};

double db(double ratio)
{
    return 20 * std::log10(ratio);
}

// [SECTION] Separation, level and residue

struct separation_case {
    const char* name;
    multiplex_signal signal;
    float deemphasis_seconds;
};

void PrintTo(const separation_case& c, std::ostream* out)
{
    *out << c.name;
}

class separation : public fm_stereo_test, public testing::WithParamInterface<separation_case> {};

// The tone sent on one channel is heard there at its level and at least 40 dB down on the other;
// the pilot (19 kHz) and the 38 kHz subcarrier (folded to 10 kHz at 48 kHz) stay 60 dB below full
// deviation on both.
TEST_P(separation, keeps_each_tone_on_its_channel)
{
    const separation_case& c = GetParam();
    multiplex_generator generator(c.signal);
    stereo_audio audio;
    decode(generator, CALLS, {c.deemphasis_seconds, 1}, audio);

    const bool on_left = c.signal.left_amplitude > 0;
    const std::vector<float>& wanted = on_left ? audio.left : audio.right;
    const std::vector<float>& other = on_left ? audio.right : audio.left;
    const double tone = on_left ? c.signal.left_tone : c.signal.right_tone;
    const double sent = on_left ? c.signal.left_amplitude : c.signal.right_amplitude;
    const double tau = c.deemphasis_seconds;
    const double deemphasis = 1 / std::sqrt(1 + std::pow(2 * M_PI * tone * tau, 2));

    const tone_measurement heard = measure_tone(wanted, SETTLE, WINDOW);
    EXPECT_NEAR(heard.frequency, tone, 1.5);
    EXPECT_NEAR(heard.amplitude, sent * deemphasis, 0.02 * sent * deemphasis);
    EXPECT_GE(db(heard.amplitude / amplitude_at(other, SETTLE, WINDOW, tone)), 40);
    for (const std::vector<float>* channel : {&audio.left, &audio.right}) {
        EXPECT_LE(db(amplitude_at(*channel, SETTLE, WINDOW, 19000) / FULL), -60) << "pilot";
        EXPECT_LE(db(amplitude_at(*channel, SETTLE, WINDOW, 48000 - 38000) / FULL), -60) << "subcarrier";
    }
    EXPECT_GT(fm_stereo_blend(), 0.99f);
    EXPECT_NEAR(fm_stereo_pilot(), c.signal.pilot, 0.005);
}

multiplex_signal tone_on(bool left, double tone, double pilot_hz = 19000)
{
    multiplex_signal s;
    (left ? s.left_tone : s.right_tone) = tone;
    (left ? s.left_amplitude : s.right_amplitude) = 0.9;
    s.pilot_hz = pilot_hz;
    return s;
}

INSTANTIATE_TEST_SUITE_P(fm_stereo, separation,
                         testing::Values(separation_case{"left_1khz", tone_on(true, 1000), 0},
                                         separation_case{"right_1khz", tone_on(false, 1000), 0},
                                         separation_case{"left_1khz_50us", tone_on(true, 1000), 50e-6f},
                                         separation_case{"right_1khz_75us", tone_on(false, 1000), 75e-6f},
                                         separation_case{"left_5khz", tone_on(true, 5000), 0},
                                         separation_case{"right_1khz_pilot_2hz_high", tone_on(false, 1000, 19002), 0},
                                         separation_case{"left_1khz_pilot_2hz_low", tone_on(true, 1000, 18998), 0}),
                         [](const testing::TestParamInfo<separation_case>& info) {
                             return std::string(info.param.name);
                         });

// [SECTION] Mono

struct mono_case {
    const char* name;
    double pilot;
    double right_amplitude; // left is 0.5 at 1 kHz
    int stereo_enable;
};

// Without a pilot that calls for stereo, or with stereo switched off, left and right are the same
// samples, even when the multiplex carries a difference signal.
TEST_F(fm_stereo_test, mono_plays_identical_channels)
{
    const mono_case cases[] = {
        {"mono station", 0, 0.5, 1},
        {"stereo station, stereo off", 0.09, 0, 0},
        {"pilot at 1 %", 0.01, 0, 1},
    };
    for (const mono_case& c : cases) {
        multiplex_signal s;
        s.left_amplitude = 0.5;
        s.right_tone = 1000;
        s.right_amplitude = c.right_amplitude;
        s.pilot = c.pilot;
        multiplex_generator generator(s);
        stereo_audio audio;
        decode(generator, 60, {50e-6f, c.stereo_enable}, audio);
        int differing = 0;
        for (size_t i = 0; i < audio.left.size(); i++) differing += audio.left[i] != audio.right[i];
        EXPECT_EQ(differing, 0) << c.name;
        EXPECT_GT(measure_tone(audio.left, SETTLE / 4, WINDOW).amplitude, 0.1) << c.name << ": heard at all";
        fm_stereo_reset();
    }
}

// [SECTION] Blend

// The blend follows the pilot's level and the noise beside it: full stereo for a clean pilot of
// 9 %, part way for a weak pilot or some noise, mono in heavy noise.
TEST_F(fm_stereo_test, blends_toward_mono_as_the_pilot_weakens_or_noise_rises)
{
    struct blend_case {
        const char* name;
        double pilot;
        double noise; // RMS in the multiplex
        float lowest;
        float highest;
    };
    const blend_case cases[] = {
        {"clean", 0.09, 0, 0.99f, 1.0f},        {"slight noise", 0.09, 0.005, 0.95f, 1.0f},
        {"weak pilot", 0.03, 0, 0.2f, 0.5f},    {"noisy", 0.09, 0.06, 0.15f, 0.85f},
        {"very noisy", 0.09, 0.4, 0.0f, 0.05f},
    };
    for (const blend_case& c : cases) {
        multiplex_signal s;
        s.left_amplitude = 0.5;
        s.pilot = c.pilot;
        s.noise = c.noise;
        multiplex_generator generator(s);
        stereo_audio audio;
        decode(generator, 2 * CALLS, {0, 1}, audio);
        EXPECT_GE(fm_stereo_blend(), c.lowest) << c.name;
        EXPECT_LE(fm_stereo_blend(), c.highest) << c.name;
        fm_stereo_reset();
    }
}

// When the pilot goes, the blend fades to mono over a fifth of a second or more (no click; one
// call is 21 ms, in which a fade of 0.2 s moves by at most 0.1) and ends at exactly mono.
TEST_F(fm_stereo_test, fades_to_mono_when_the_pilot_goes)
{
    multiplex_generator generator(tone_on(true, 1000));
    stereo_audio audio;
    decode(generator, CALLS, {50e-6f, 1}, audio);
    ASSERT_GT(fm_stereo_blend(), 0.99f);
    generator.set_pilot(0);
    float previous = fm_stereo_blend();
    float largest_step = 0;
    for (int c = 0; c < 2 * 48000 / (CALL / 4); c++) {
        decode(generator, 1, {50e-6f, 1}, audio);
        largest_step = std::max(largest_step, std::abs(fm_stereo_blend() - previous));
        EXPECT_LE(fm_stereo_blend(), previous + 1e-6f);
        previous = fm_stereo_blend();
    }
    EXPECT_LE(largest_step, 0.11f) << "a step of the blend within one call";
    EXPECT_EQ(fm_stereo_blend(), 0.0f);
    const size_t last = audio.left.size() - CALL / 4;
    for (size_t i = last; i < audio.left.size(); i++) ASSERT_EQ(audio.left[i], audio.right[i]) << i;
}

// [SECTION] De-emphasis

// Two tones of equal deviation at 1 and 10 kHz come out differing by what the one-pole
// 1 / (1 + jωτ) predicts; without de-emphasis the two are equal.
TEST_F(fm_stereo_test, deemphasis_follows_the_one_pole_response)
{
    const double low = 1000;
    const double high = 10000;
    for (const float tau : {50e-6f, 75e-6f, 0.0f}) {
        multiplex_signal s;
        s.left_tone = s.right_tone = low;
        s.left_amplitude = s.right_amplitude = 0.4;
        s.pilot = 0;
        multiplex_signal t = s;
        t.left_tone = t.right_tone = high;
        multiplex_generator low_tone(s), high_tone(t);
        stereo_audio audio;
        std::vector<float> left(CALL / 4), right(CALL / 4);
        for (int c = 0; c < CALLS; c++) {
            std::vector<float> multiplex = low_tone.next(CALL);
            const std::vector<float> other = high_tone.next(CALL);
            for (int k = 0; k < CALL; k++) multiplex[k] += other[k];
            const fm_stereo_settings settings = {tau, 1};
            fm_stereo_decode(multiplex.data(), nullptr, CALL, left.data(), right.data(), &settings);
            audio.left.insert(audio.left.end(), left.begin(), left.end());
        }
        const double w = 2 * M_PI * tau;
        const double expected_db = 10 * std::log10((1 + std::pow(w * high, 2)) / (1 + std::pow(w * low, 2)));
        const double measured_db =
            db(amplitude_at(audio.left, SETTLE, WINDOW, low) / amplitude_at(audio.left, SETTLE, WINDOW, high));
        EXPECT_NEAR(measured_db, expected_db, 0.5) << tau;
        EXPECT_NEAR(amplitude_at(audio.left, SETTLE, WINDOW, low), 0.4 / std::sqrt(1 + std::pow(w * low, 2)), 0.01)
            << tau;
        fm_stereo_reset();
    }
}

} // namespace
