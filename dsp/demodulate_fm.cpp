// The FM demodulators: narrow FM (FM12, FM25) at 48 kHz and broadcast FM (FM200) at 192 kHz.
// All are phase-difference discriminators: the angle between one baseband sample and the one
// before it is the instantaneous frequency. Narrow FM is mono without de-emphasis; broadcast FM
// goes on through the stereo decoder and de-emphasis (fm_stereo.h) to two channels.
//
// [SECTION] Discriminator
// [SECTION] Narrow FM
// [SECTION] Broadcast FM

#include <cmath>

#include "dsp/demodulator.h"
#include "dsp/demodulator_state.h"
#include "dsp/fm_stereo.h"
#include "dsp/rds.h"
#include "foundation/easy.h"

// [SECTION] Discriminator

namespace {

constexpr int32_t MODE_FM12 = 3;

struct discriminator {
    std::complex<float> phase; // previous sample, normalised
    float dc_offset;           // DC tracker of the audio
};

constexpr discriminator discriminator_start = {{1.0f, 0.0f}, 0.0f};
discriminator narrow = discriminator_start;
discriminator broadcast = discriminator_start;

// Radians per sample from the previous sample to s, m being |s|. The angle of s / phase is taken
// from the product with the conjugate, which has the same angle: after a sample of exactly 0 (a
// silent history) phase is 0, and the division would feed NaN into the DC tracker for good.
float phase_step(discriminator& state, std::complex<float> s, float m)
{
    const std::complex<float> change = s * std::conj(state.phase);
    state.phase = s / (m + 0.000001f);
    return std::atan2(change.imag(), change.real());
}

// Subtracts the tracked DC, then updates the tracker with the corrected value; so a constant
// input settles with half of its level removed.
float remove_dc(discriminator& state, float audio, float keep, float gain)
{
    audio -= state.dc_offset;
    state.dc_offset = state.dc_offset * keep + audio * gain;
    return audio;
}

} // namespace

// [SECTION] Narrow FM

void rd_demodulate_fm(int iq_sample_count, int audio_sample_count, const struct radio_input* snapshot)
{
    easy_assert(iq_sample_count == audio_sample_count);
    // 7639.43701 = 48000 / 2π turns radians per sample into Hz; full deviation (2500 or 5000 Hz) is ±1.
    const float to_audio = snapshot->demodulator_mode == MODE_FM12 ? 7639.43701f / 2500.0f
                                                                   : 7639.43701f * 0.000199999995f;
    const float static_v = snapshot->static_v;
    for (int i = 0; i < iq_sample_count; i++) {
        const std::complex<float> s = rd.iq_flip[i];
        const float m = rd_magnitude(s);
        rd_strength_and_squelch(m, snapshot);
        float audio = phase_step(narrow, s, m) * to_audio;
        audio = remove_dc(narrow, audio, 0.999899983f, 0.0000999999975f);
        // A soft gate: below static_v the audio shrinks in proportion to the 10 ms envelope.
        audio *= std::fmin(rd.strength_fast, static_v) / static_v;
        rd.audio_flip[i] = audio * rd.squelch;
    }
}

// [SECTION] Broadcast FM

// Demodulates at 192 kHz into the multiplex (audio_flip[0 … n)) and the gain of each sample
// (audio_flip[n … 2n)); the RDS decoder reads the multiplex as the discriminator gives it; the
// stereo decoder then makes left and right at 48 kHz in audio_flop, which becomes audio_flip.
void rd_broadcast_fm(int iq_sample_count, int audio_sample_count, const struct radio_input* snapshot)
{
    easy_assert(iq_sample_count == 4 * audio_sample_count);
    const float max_gain = static_cast<float>(std::exp(snapshot->static_db * 0.05 * std::log(10.0)));
    float* multiplex = rd.audio_flip;
    float* gain = rd.audio_flip + iq_sample_count;
    for (int i = 0; i < iq_sample_count; i++) {
        const std::complex<float> s = rd.iq_flip[i];
        const float m = rd_magnitude(s);
        rd_strength_and_squelch(m, snapshot);
        multiplex[i] = phase_step(broadcast, s, m) * 0.407436639f; // 192000 / (2π × 75000)
        gain[i] = std::fmin(max_gain, rd.strength_fast) * rd.squelch / max_gain;
    }
    // The 57 kHz subcarrier is decoded from the whole discriminator output: neither the DC tracker
    // nor the squelch and gain floor (which only shape what is heard) touch it.
    rds_process(multiplex, iq_sample_count);
    for (int i = 0; i < iq_sample_count; i++)
        multiplex[i] = remove_dc(broadcast, multiplex[i], 0.999998987f, 0.000001f);
    const fm_stereo_settings settings = {static_cast<float>(snapshot->deemphasis_us) * 1e-6f,
                                         snapshot->stereo_enable};
    fm_stereo_decode(multiplex, gain, iq_sample_count, rd.audio_flop, rd.audio_flop + audio_sample_count,
                     &settings);
    rd_swap_audio();
}

void rd_fm_reset()
{
    narrow = discriminator_start;
    broadcast = discriminator_start;
    fm_stereo_reset();
    rds_reset();
}
