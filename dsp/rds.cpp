// RDS demodulation: from the 192 kHz multiplex to data bits, then into dsp/rds_blocks.cpp.
//
// 1. An oscillator at 57 kHz moves the subcarrier to 0 Hz; a 64-tap low-pass takes every 8th
//    sample (24 kHz, about 20 samples per bit).
// 2. A filter matched to the transmitter's symbol shaping (spectrum cos(π f td / 4) up to 2 / td,
//    td = 1 / 1187.5 s) gives, at the middle of each half bit, the half bit's sign free of its
//    neighbours: the two filters together are a raised cosine for the 2375 Hz half-bit rate.
// 3. A Costas loop (error I·Q over the mean power) holds the oscillator on the suppressed carrier,
//    so the decoder needs nothing from the stereo pilot.
// 4. A Gardner loop times the half bits, two samples per half bit read by linear interpolation.
// 5. Biphase: the two halves of a bit are opposite. Of the two ways to pair half bits, the right
//    one has the larger mean |first − second|; the bit is the sign of first − second.
// 6. Differential decoding (data = this bit xor the previous one) also removes the Costas loop's
//    180° ambiguity.
//
// [SECTION] Filters
// [SECTION] State
// [SECTION] Half bits to data bits
// [SECTION] Public

#include <cmath>
#include <complex>

#include "dsp/rds.h"
#include "dsp/rds_stages.h"

namespace {

// [SECTION] Filters

constexpr double INPUT_RATE = 192000;
constexpr int DECIMATION = 8;
constexpr double WORK_RATE = INPUT_RATE / DECIMATION;
constexpr double BIT_RATE = 1187.5;
constexpr double SUBCARRIER = 57000;
constexpr int LOWPASS_TAPS = 64;
constexpr double LOWPASS_CUTOFF = 5000;
constexpr int MATCHED_HALF = 30; // taps each side of the centre: 1.5 bits at 24 kHz
constexpr int MATCHED_TAPS = 2 * MATCHED_HALF + 1;

float lowpass[LOWPASS_TAPS];
float matched[MATCHED_TAPS];

// The symbol shaping's impulse response at tau bits from its centre: the inverse transform of
// cos(π f td / 4) for |f| < 2 / td is cos(4π tau) / (1 − 64 tau²), π / 4 at the removable poles.
double shaping_response(double tau)
{
    const double denominator = 1 - 64 * tau * tau;
    if (std::fabs(denominator) < 1e-9) return M_PI / 4;
    return std::cos(4 * M_PI * tau) / denominator;
}

void build_filters()
{
    static bool built = false;
    if (built) return;
    // Blackman-windowed sinc: about 1 dB down at the signal's 2.4 kHz edge (the matched filter does the
    // real selection) and more than 80 dB down where aliases of the band lie, 21.6 to 26.4 kHz.
    double sum = 0;
    for (int i = 0; i < LOWPASS_TAPS; i++) {
        const double n = i - (LOWPASS_TAPS - 1) / 2.0;
        const double x = 2 * LOWPASS_CUTOFF / INPUT_RATE * n;
        const double sinc = std::sin(M_PI * x) / (M_PI * x);
        const double w = 2 * M_PI * i / (LOWPASS_TAPS - 1);
        const double window = 0.42 - 0.5 * std::cos(w) + 0.08 * std::cos(2 * w);
        lowpass[i] = static_cast<float>(sinc * window);
        sum += lowpass[i];
    }
    for (float& tap : lowpass) tap = static_cast<float>(tap / sum);
    // The shaping response cut at ±1.5 bits under a Hann taper, which keeps its sidelobes low.
    sum = 0;
    for (int i = 0; i < MATCHED_TAPS; i++) {
        const double tau = (i - MATCHED_HALF) * BIT_RATE / WORK_RATE;
        const double taper = 0.5 + 0.5 * std::cos(M_PI * (i - MATCHED_HALF) / (MATCHED_HALF + 1.0));
        matched[i] = static_cast<float>(shaping_response(tau) * taper);
        sum += matched[i];
    }
    for (float& tap : matched) tap = static_cast<float>(tap / sum);
    built = true;
}

// [SECTION] State

// Loop constants. Costas: second order, about 10 Hz wide at 24 kHz. Gardner: first order, in
// units of a quarter bit per unit of normalised error.
constexpr float COSTAS_PROPORTIONAL = 1.2e-3f;
constexpr float COSTAS_INTEGRAL = 7e-7f;
constexpr float COSTAS_MAX_STEP = 2 * static_cast<float>(M_PI) * 30 / static_cast<float>(WORK_RATE);
constexpr float POWER_KEEP = 0.995f;
constexpr float TIMING_GAIN = 0.01f;
constexpr double CLOCK_STEP = 4 * BIT_RATE / WORK_RATE; // two readings per half bit
constexpr float PAIRING_KEEP = 0.97f;
constexpr float PAIRING_SWITCH = 1.15f; // the other pairing must be this much better to take over

struct demod_state {
    std::complex<double> oscillator;                    // exp(−j × subcarrier phase)
    std::complex<float> lowpass_line[2 * LOWPASS_TAPS]; // doubled so a window never wraps
    int lowpass_at;
    int phase; // input samples since the last 24 kHz output
    std::complex<float> matched_line[2 * MATCHED_TAPS];
    int matched_at;
    float costas_frequency; // radians per 24 kHz sample on top of 57 kHz
    float power;            // mean |y|² at the matched filter's output
    float previous_sample;  // the last two real outputs, for interpolation
    float sample;
    double clock;          // fraction of a quarter bit since the last reading
    int reading_is_middle; // the next reading falls between two half bits
    float middle;
    float previous_half;
    float half_power;
    uint32_t halves;  // half bits read
    float pairing[2]; // mean |first − second| of the two pairings
    int pairing_chosen;
    int previous_bit;
};

constexpr demod_state demod_start = {{1.0, 0.0}, {}, 0, 0, {}, 0, 0, 1e-6f, 0, 0, 0, 0, 0, 0, 1e-6f, 0, {0, 0}, 0, 0};
demod_state demod = demod_start;
const std::complex<double> oscillator_step = std::polar(1.0, -2 * M_PI * SUBCARRIER / INPUT_RATE);

// [SECTION] Half bits to data bits

void take_half_bit(float value)
{
    const float difference = demod.previous_half - value;
    const int parity = static_cast<int>(demod.halves++ & 1);
    demod.pairing[parity] = demod.pairing[parity] * PAIRING_KEEP + std::fabs(difference) * (1 - PAIRING_KEEP);
    const int other = 1 - demod.pairing_chosen;
    if (demod.pairing[other] > PAIRING_SWITCH * demod.pairing[demod.pairing_chosen]) demod.pairing_chosen = other;
    demod.previous_half = value;
    if (parity != demod.pairing_chosen) return;
    const int bit = difference > 0;
    rds_blocks_bit(bit ^ demod.previous_bit);
    demod.previous_bit = bit;
}

// One reading from the Gardner clock: alternately between two half bits and at a half bit's middle.
void take_reading(float value)
{
    if (demod.reading_is_middle) {
        demod.middle = value;
        demod.reading_is_middle = 0;
        return;
    }
    demod.reading_is_middle = 1;
    // Gardner's detector: positive when the readings come late, so the clock is moved on.
    demod.half_power = demod.half_power * POWER_KEEP + value * value * (1 - POWER_KEEP);
    const float error = demod.middle * (value - demod.previous_half) / (demod.half_power + 1e-12f);
    demod.clock += TIMING_GAIN * std::fmax(-1.0f, std::fmin(1.0f, error));
    take_half_bit(value);
}

// One 24 kHz sample of the subcarrier at 0 Hz.
void take_baseband(std::complex<float> z)
{
    demod.matched_line[demod.matched_at] = z;
    demod.matched_line[demod.matched_at + MATCHED_TAPS] = z;
    if (++demod.matched_at == MATCHED_TAPS) demod.matched_at = 0;
    const std::complex<float>* window = demod.matched_line + demod.matched_at;
    float re = 0, im = 0;
    for (int i = 0; i < MATCHED_TAPS; i++) {
        re += matched[i] * window[i].real();
        im += matched[i] * window[i].imag();
    }
    // Costas loop: the oscillator phase follows I·Q / power, which is sin 2φ / 2 for a phase error φ.
    demod.power = demod.power * POWER_KEEP + (re * re + im * im) * (1 - POWER_KEEP);
    const float error = std::fmax(-1.0f, std::fmin(1.0f, re * im / (demod.power + 1e-12f)));
    demod.costas_frequency =
        std::fmax(-COSTAS_MAX_STEP, std::fmin(COSTAS_MAX_STEP, demod.costas_frequency + COSTAS_INTEGRAL * error));
    demod.oscillator *= std::polar(1.0, -static_cast<double>(COSTAS_PROPORTIONAL * error + demod.costas_frequency));
    demod.oscillator /= std::abs(demod.oscillator);
    // The timing clock, read by linear interpolation between this sample and the one before.
    demod.previous_sample = demod.sample;
    demod.sample = re;
    demod.clock += CLOCK_STEP;
    while (demod.clock >= 1) {
        demod.clock -= 1;
        const float past = static_cast<float>(demod.clock / CLOCK_STEP); // samples since the reading's time
        take_reading(demod.sample - past * (demod.sample - demod.previous_sample));
    }
}

} // namespace

// [SECTION] Public

void rds_process(const float* mpx, int count)
{
    build_filters();
    for (int n = 0; n < count; n++) {
        const std::complex<float> mixed(static_cast<float>(mpx[n] * demod.oscillator.real()),
                                        static_cast<float>(mpx[n] * demod.oscillator.imag()));
        demod.oscillator *= oscillator_step;
        demod.lowpass_line[demod.lowpass_at] = mixed;
        demod.lowpass_line[demod.lowpass_at + LOWPASS_TAPS] = mixed;
        if (++demod.lowpass_at == LOWPASS_TAPS) demod.lowpass_at = 0;
        if (++demod.phase < DECIMATION) continue;
        demod.phase = 0;
        const std::complex<float>* window = demod.lowpass_line + demod.lowpass_at;
        float re = 0, im = 0;
        for (int i = 0; i < LOWPASS_TAPS; i++) {
            re += lowpass[i] * window[i].real();
            im += lowpass[i] * window[i].imag();
        }
        take_baseband({re, im});
    }
    rds_groups_publish_pending();
}

void rds_reset()
{
    demod = demod_start;
    rds_blocks_reset();
    rds_groups_reset();
}
