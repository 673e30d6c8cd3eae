// Coefficient tables of every FIR filter of the program.
//
// Every table is symmetric (linear phase, delay (size−1)/2 samples) and is written as its
// coefficients 0 up to the centre tap; fir_filter_mirror builds the full table at compile time, so
// the symmetry cannot be broken by a typing slip. The short cascade tables are written out below.
// The long tables are designed by tools/filter_design/design_fir_filter_tables.py (Parks–McClellan)
// into fir_filter_designed_tables.inc; tools/filter_design/README.md lists the figures every table
// achieves. No table is normalised: its gain at 0 Hz lies at one end of its passband ripple, and the
// cascade's gain at 0 Hz is the product of its stages' gains.

#include <array>
#include <cstddef>

#include "dsp/fir_filter.h"

namespace {

// The full table from coefficients 0 … centre: coefficient size−1−j equals coefficient j.
template <std::size_t HALF>
constexpr std::array<float, 2 * HALF - 1> fir_filter_mirror(const float (&half)[HALF])
{
    std::array<float, 2 * HALF - 1> taps{};
    for (std::size_t j = 0; j < HALF; j++) {
        taps[j] = half[j];
        taps[2 * HALF - 2 - j] = half[j];
    }
    return taps;
}

template <std::size_t SIZE>
constexpr fir_filter fir_filter_of(const std::array<float, SIZE>& taps)
{
    return {static_cast<int>(SIZE), taps.data()};
}

// Cascade stages but the last: stopband (≥ 80 dB) from 0.75 × the stage's output rate, gain within
// +0.4 … −1.3 dB up to 0.29 × the output rate.
constexpr auto taps_2a =
    fir_filter_mirror({-0.00774216f, -0.035359096f, -0.042181566f, 0.070677385f, 0.29111615f, 0.41166663f});
constexpr auto taps_3a = fir_filter_mirror({-0.0018477462f, -0.009004035f, -0.02192352f, -0.030345375f, -0.012837216f,
                                            0.048348103f, 0.14528053f, 0.23780768f, 0.2761763f});
constexpr auto taps_5a = fir_filter_mirror(
    {-0.00043440753f, -0.0016610263f, -0.0041925553f, -0.008171777f, -0.012991138f, -0.016979132f, -0.017452048f,
     -0.011280455f, 0.004083317f, 0.029415833f, 0.06284109f, 0.09970573f, 0.13342576f, 0.15714554f, 0.16569313f});

// Last cascade stage at 96 and 144 kHz in, filter index 0 … 2: 15 kHz kept, stopband from 24 kHz.
constexpr auto taps_2b =
    fir_filter_mirror({0.0008475264f, 0.004266688f, 0.009572901f, 0.011093485f, 0.0022521971f, -0.013014571f,
                       -0.017213428f, 0.0026647756f, 0.03056962f, 0.027367339f, -0.022443892f, -0.07110025f,
                       -0.036390573f, 0.110672794f, 0.29139015f, 0.37334803f});
constexpr auto taps_3b =
    fir_filter_mirror({0.00022011314f, 0.0010984826f,  0.0028026188f, 0.0051984433f,  0.007240642f,  0.007381481f,
                       0.0043015536f,  -0.0018286916f, -0.008650996f, -0.012165059f,  -0.008825116f, 0.001741915f,
                       0.015112469f,   0.023181258f,   0.018277017f,  -0.0014527052f, -0.0285404f,   -0.047399405f,
                       -0.040773604f,  0.0011562803f,  0.07373453f,   0.15718488f,    0.22363724f,   0.24895747f});

// The audio filter of filter index 3: a single tap of 1, no filtering.
constexpr std::array<float, 1> taps_audio_3 = {1.0f};

#include "dsp/fir_filter_designed_tables.inc"

} // namespace

constexpr fir_filter fir_filter_2a = fir_filter_of(taps_2a);
constexpr fir_filter fir_filter_3a = fir_filter_of(taps_3a);
constexpr fir_filter fir_filter_5a = fir_filter_of(taps_5a);
constexpr fir_filter fir_filter_2b = fir_filter_of(taps_2b);
constexpr fir_filter fir_filter_3b = fir_filter_of(taps_3b);
constexpr fir_filter fir_filter_5b = fir_filter_of(taps_5b);
constexpr fir_filter fir_filter_2c = fir_filter_of(taps_2c);
constexpr fir_filter fir_filter_3c = fir_filter_of(taps_3c);
constexpr fir_filter fir_filter_5c = fir_filter_of(taps_5c);

constexpr fir_filter fir_filter_ssb[4] = {fir_filter_of(taps_ssb_0), fir_filter_of(taps_ssb_1),
                                          fir_filter_of(taps_ssb_2), fir_filter_of(taps_ssb_3)};
constexpr fir_filter fir_filter_audio[4] = {fir_filter_of(taps_audio_0), fir_filter_of(taps_audio_1),
                                            fir_filter_of(taps_audio_2), fir_filter_of(taps_audio_3)};
constexpr fir_filter fir_filter_fm_12 = fir_filter_of(taps_fm_12);
constexpr fir_filter fir_filter_fm_25 = fir_filter_of(taps_fm_25);
constexpr fir_filter fir_filter_fm_200a = fir_filter_of(taps_fm_200a);
constexpr fir_filter fir_filter_fm_200b = fir_filter_of(taps_fm_200b);
constexpr fir_filter fir_filter_fm_200_last[3] = {fir_filter_of(taps_fm_200_last_2), fir_filter_of(taps_fm_200_last_3),
                                                  fir_filter_of(taps_fm_200_last_5)};
constexpr fir_filter fir_filter_fm_200_channel[3] = {
    fir_filter_of(taps_fm_200_channel_2), fir_filter_of(taps_fm_200_channel_3), fir_filter_of(taps_fm_200_channel_5)};
constexpr fir_filter fir_filter_fm_200_down[3] = {fir_filter_of(taps_fm_200_down_2), fir_filter_of(taps_fm_200_down_3),
                                                  fir_filter_of(taps_fm_200_down_5)};
