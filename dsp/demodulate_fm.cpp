// The FM demodulators: narrow FM (FM12, FM25) at 48 kHz and broadcast FM (FM200) at 384, 576 or
// 960 kHz, its multiplex then at 192 kHz.
// All are phase-difference discriminators: the angle between one baseband sample and the one
// before it is the instantaneous frequency. Narrow FM is mono without de-emphasis; broadcast FM
// goes on through the stereo decoder and de-emphasis (fm_stereo.h) to two channels.
//
// [SECTION] Discriminator
// [SECTION] Broadcast discriminator
// [SECTION] Narrow FM
// [SECTION] Broadcast FM

#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/demodulator.h"
#include "dsp/demodulator_rates.h"
#include "dsp/demodulator_state.h"
#include "dsp/fm_stereo.h"
#include "dsp/rds.h"
#include "foundation/easy.h"
#include "foundation/easy_target.h"

// [SECTION] Discriminator

namespace {

struct discriminator {
    std::complex<float> phase; // previous sample: normalised for narrow FM, as it came for broadcast FM
    float dc_offset;           // DC tracker of the audio
    float before[2];           // broadcast FM: the last two outputs, for the droop correction
};

constexpr discriminator discriminator_start = {{1.0f, 0.0f}, 0.0f, {0.0f, 0.0f}};
discriminator narrow = discriminator_start;
discriminator broadcast = discriminator_start;

// [SECTION] Broadcast discriminator

// The broadcast discriminator runs at two to five times the broadcast working rate, and the
// library's atan2 and a division per sample for the normalisation took a large share of the
// chain's time there. It works instead on blocks of samples side by side: the angle of each sample
// times the conjugate of the one before (their magnitudes do not change the angle, so neither is
// normalised) by a polynomial arctangent. The gcc vector types below are split into halves where
// only four-float registers exist; the build for processors with AVX2 and FMA is chosen at load
// time, as the FIR engine's is.

// The vector helpers are always inlined, so no vector crosses a real call (see fir_filter.cpp).
#pragma GCC diagnostic ignored "-Wpsabi"

using float8 = float __attribute__((vector_size(8 * sizeof(float))));

// atan(a) / a for a = √s in [0, 1]: a least-squares fit weighted towards the largest error, odd
// terms to a¹⁵; the error of the arctangent, evaluated in float, stays below 1.2e-7 rad, at the
// level of float rounding: 1e-7 of the 1.23 rad a full deviation turns by at 384 kHz.
constexpr float ATAN_TERMS[8] = {0.9999993443489075f,   -0.33329862356185913f, 0.19946569204330444f,
                                 -0.13908647000789642f, 0.09642241150140762f,  -0.055912911891937256f,
                                 0.021863358095288277f, -0.004054676275700331f};

// atan2(y, x) in (−π, π] for a float or a float8, lane by lane; 0 for (0, 0). The octant is folded
// onto [0, π/4] (the smaller of |x|, |y| over the larger), then unfolded.
template <typename F>
[[gnu::always_inline]] inline F polynomial_atan2(F y, F x)
{
    const F zero = F{};
    const F ax = x < zero ? -x : x;
    const F ay = y < zero ? -y : y;
    const F big = ax > ay ? ax : ay;
    const F small = ax > ay ? ay : ax;
    const F a = big > zero ? small / (big > zero ? big : zero + 1.0f) : zero;
    const F s = a * a;
    F r = zero + ATAN_TERMS[7];
    for (int k = 6; k >= 0; k--) r = r * s + ATAN_TERMS[k];
    r *= a;
    r = ay > ax ? static_cast<float>(M_PI / 2) - r : r;
    r = x < zero ? static_cast<float>(M_PI) - r : r;
    return y < zero ? -r : r;
}

// out[i] = angle of samples[i] · conj(samples[i − 1]) × scale for i = 0 … count−1, where
// samples[−1] is before.
template <typename F>
[[gnu::always_inline]] inline void discriminate_body(float* out, const std::complex<float>* samples, int count,
                                                     std::complex<float> before, float scale)
{
    const float* x = reinterpret_cast<const float*>(samples);
    auto one = [&](int i) {
        const std::complex<float> previous = i == 0 ? before : samples[i - 1];
        const float re = x[2 * i] * previous.real() + x[2 * i + 1] * previous.imag();
        const float im = x[2 * i + 1] * previous.real() - x[2 * i] * previous.imag();
        out[i] = polynomial_atan2(im, re) * scale;
    };
    int i = 0;
    if (count > 0) one(i++);
    for (; i + 8 <= count; i += 8) {
        F now[2], then[2];
        memcpy(now, x + 2 * i, sizeof now);
        memcpy(then, x + 2 * i - 2, sizeof then);
        // Real parts from the even lanes of the pair, imaginary parts from the odd ones.
        const F now_re = __builtin_shufflevector(now[0], now[1], 0, 2, 4, 6, 8, 10, 12, 14);
        const F now_im = __builtin_shufflevector(now[0], now[1], 1, 3, 5, 7, 9, 11, 13, 15);
        const F then_re = __builtin_shufflevector(then[0], then[1], 0, 2, 4, 6, 8, 10, 12, 14);
        const F then_im = __builtin_shufflevector(then[0], then[1], 1, 3, 5, 7, 9, 11, 13, 15);
        const F re = now_re * then_re + now_im * then_im;
        const F im = now_im * then_re - now_re * then_im;
        const F angle = polynomial_atan2(im, re) * scale;
        memcpy(out + i, &angle, sizeof angle);
    }
    for (; i < count; i++) one(i);
}

EASY_TARGET_DEFAULT void discriminate(float* out, const std::complex<float>* samples, int count,
                                      std::complex<float> before, float scale)
{
    discriminate_body<float8>(out, samples, count, before, scale);
}

#if EASY_TARGET_VERSIONS
[[gnu::target("arch=x86-64-v3")]] void discriminate(float* out, const std::complex<float>* samples, int count,
                                                    std::complex<float> before, float scale)
{
    discriminate_body<float8>(out, samples, count, before, scale);
}
#endif

// The audio's DC trackers: narrow FM follows over about 10,000 samples (0.2 s at 48 kHz), the
// broadcast multiplex over about a million (5 s at 192 kHz), slow enough to leave its low bass.
constexpr float NARROW_DC_KEEP = 0.9999f;
constexpr float NARROW_DC_TAKE = 0.0001f;
constexpr float BROADCAST_DC_KEEP = 0.999999f;
constexpr float BROADCAST_DC_TAKE = 0.000001f;

// Subtracts the tracked DC, then updates the tracker with the corrected value; so a constant
// input settles with half of its level removed.
float remove_dc(discriminator& state, float audio, float keep, float gain)
{
    audio -= state.dc_offset;
    state.dc_offset = state.dc_offset * keep + audio * gain;
    return audio;
}

// The phase step between two samples is the frequency averaged over the sample interval, so the
// discriminator's output is the modulation seen through a one-sample boxcar: its gain falls as
// sin(πf/fs) / (πf/fs), 1.6 % at 38 kHz for fs = 384 kHz, 6.4 % at 192 kHz. The stereo
// subcarrier's sidebands then come out weaker than the main channel, and left leaks into right.
// The symmetric three taps [−1/24, 1 + 1/12, −1/24] have the gain 1 + (1 − cos ω) / 12, which is
// 1 + ω²/24 + O(ω⁴), the inverse of the boxcar's 1 − ω²/24 + O(ω⁴) (ω = 2πf/fs); what remains is
// 0.06 % at 38 kHz for 384 kHz. Works in place on count samples, one sample late.
void undo_discriminator_droop(discriminator& state, float* samples, int count)
{
    constexpr float SIDE = -1.0f / 24.0f;
    constexpr float CENTER = 1.0f + 1.0f / 12.0f;
    float older = state.before[0];
    float old = state.before[1];
    for (int i = 0; i < count; i++) {
        const float now = samples[i];
        samples[i] = SIDE * (older + now) + CENTER * old;
        older = old;
        old = now;
    }
    state.before[0] = older;
    state.before[1] = old;
}

} // namespace

// [SECTION] Narrow FM

void rd_demodulate_fm(int iq_sample_count, int audio_sample_count, const struct radio_input* snapshot)
{
    easy_assert(iq_sample_count == audio_sample_count);
    // 48000 / 2π turns radians per sample into Hz; full deviation (2500 or 5000 Hz) is ±1.
    const float deviation = snapshot->demodulator_mode == MODE_FM12 ? 2500.0f : 5000.0f;
    const float to_audio = RD_AUDIO_RATE / (2 * std::numbers::pi_v<float>) / deviation;
    const float static_v = snapshot->static_v;
    for (int i = 0; i < iq_sample_count; i++) {
        const std::complex<float> s = rd.iq_flip[i];
        const float m = rd_magnitude(s);
        rd_strength_and_squelch(m, snapshot);
        float audio = rd_phase_step(&narrow.phase, s, m) * to_audio;
        audio = remove_dc(narrow, audio, NARROW_DC_KEEP, NARROW_DC_TAKE);
        // A soft gate: below static_v the audio shrinks in proportion to the 10 ms envelope.
        audio *= std::fmin(rd.strength_fast, static_v) / static_v;
        rd.audio_flip[i] = audio * rd.squelch;
    }
}

// [SECTION] Broadcast FM

// Demodulates at the discriminator rate, 1, 2, 3 or 5 times 192 kHz (rd_broadcast_discriminator_rate),
// behind the broadcast channel filter, and brings the multiplex down to 192 kHz (audio_flip[0 … n))
// with the gain of each sample (audio_flip[n … 2n)); the RDS decoder reads the multiplex as the
// discriminator gives it; the stereo decoder then makes left and right at 48 kHz in audio_flop,
// which becomes audio_flip.
double rd_broadcast_fm(int iq_sample_count, int audio_sample_count, const struct radio_input* snapshot)
{
    const int factor = iq_sample_count / (4 * audio_sample_count);
    easy_assert(iq_sample_count == 4 * factor * audio_sample_count &&
                (factor == 1 || factor == 2 || factor == 3 || factor == 5));
    const int count = iq_sample_count / factor; // at 192 kHz
    const double discriminator_rate = 192000.0 * factor;
    double delay_seconds = 0;
    float* multiplex = rd.audio_flip;
    float* gain = rd.audio_flip + count;
    // At 192 kHz itself there is no room for a channel filter: the cascade's last stage is all.
    float* discriminated = multiplex;
    if (factor > 1) {
        const fir_filter& channel = fir_filter_fm_200_channel[rd_broadcast_table(factor)];
        fir_filter_complex(rd.iq_flop, rd.iq_flip, iq_sample_count, 1, &channel, &fir_filter_state[3][0]);
        rd_swap_iq();
        delay_seconds += (channel.size - 1) / 2 / discriminator_rate;
        // iq_flop, free again, holds 2 × R × n floats (R = sample rate / 48000 ≥ 4 × factor).
        discriminated = reinterpret_cast<float*>(rd.iq_flop);
    }
    const float max_gain = static_cast<float>(std::exp(snapshot->static_db * 0.05 * std::log(10.0)));
    // Radians per sample at 192000 samples/s to ±1 at full deviation (75 kHz), times the
    // discriminator's rate over that.
    constexpr float FULL_DEVIATION = 75000;
    const float to_multiplex =
        RD_BROADCAST_FM_RATE / (2 * std::numbers::pi_v<float> * FULL_DEVIATION) * static_cast<float>(factor);
    for (int j = 0; j < count; j++) {
        for (int q = 0; q < factor; q++) {
            rd_strength_and_squelch(rd_magnitude(rd.iq_flip[j * factor + q]), snapshot);
            // The decimating filter's output j follows its input j × factor: the gain of that sample.
            if (q == 0) gain[j] = std::fmin(max_gain, rd.strength_fast) * rd.squelch / max_gain;
        }
    }
    discriminate(discriminated, rd.iq_flip, iq_sample_count, broadcast.phase, to_multiplex);
    if (iq_sample_count > 0) broadcast.phase = rd.iq_flip[iq_sample_count - 1];
    undo_discriminator_droop(broadcast, discriminated, iq_sample_count);
    delay_seconds += 1 / discriminator_rate;
    if (factor > 1) {
        const fir_filter& down = fir_filter_fm_200_down[rd_broadcast_table(factor)];
        fir_filter_real(multiplex, discriminated, iq_sample_count, factor, &down, &fir_filter_state[3][1]);
        delay_seconds += (down.size - 1) / 2 / discriminator_rate;
    }
    // The 57 kHz subcarrier is decoded from the whole discriminator output: neither the DC tracker
    // nor the squelch and gain floor (which only shape what is heard) touch it.
    rds_process(multiplex, count);
    for (int i = 0; i < count; i++)
        multiplex[i] = remove_dc(broadcast, multiplex[i], BROADCAST_DC_KEEP, BROADCAST_DC_TAKE);
    const fm_stereo_settings settings = {static_cast<float>(snapshot->deemphasis_us) * 1e-6f, snapshot->stereo_enable};
    fm_stereo_decode(multiplex, gain, count, rd.audio_flop, rd.audio_flop + audio_sample_count, &settings);
    rd_swap_audio();
    return delay_seconds;
}

void rd_fm_reset()
{
    narrow = discriminator_start;
    broadcast = discriminator_start;
    fm_stereo_reset();
    rds_reset();
}
