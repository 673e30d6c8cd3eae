// FIR filter engine and the program's coefficient tables.
//
// Every filter of the demodulation chain is a linear-phase FIR filter with real coefficients. One
// engine runs them over complex baseband or real audio and decimates on the way, so the same two
// functions serve the sample-rate reduction cascade, the channel filters and the audio filters.
//
// A fir_filter_state starts all zero (static storage). It is built (its delay line allocated with
// the tracked allocator and zeroed) on first use and rebuilt, zeroed again, whenever it is run with
// a table of another length; switching to another table of the same length keeps the history.
// A state is tied to one sample type and must only be used by one thread at a time; the functions
// keep no global state. Nothing is allocated except when a state is built.
#pragma once

#include <complex>

// One coefficient table, constant.
struct fir_filter {
    int size;           // number of taps (odd for every table below)
    const float* array; // the size coefficients
};

// The delay line of one filter instance.
struct fir_filter_state {
    void* buffer; // 2 × size samples, each stored twice; complex: 2 × size real parts, then the imaginary
    int index;    // position, 0 … size−1, at which the next sample is stored
    int size;     // tap count the buffer was built for; 0 means not built yet
};

// Filters input_size complex samples with the real coefficients of filter (they multiply the real
// and imaginary parts alike) and writes ⌈input_size / decimation⌉ outputs: one after the first
// sample of the call and one after every decimation samples from there. output must not overlap
// input. input_size ≤ 0 writes nothing (the state is still built). Coefficient size−1 multiplies
// the newest sample. Fatal "assert(…) failed" when decimation < 1 or the table has no taps.
void fir_filter_complex(std::complex<float>* output, const std::complex<float>* input, int input_size, int decimation,
                        const fir_filter* filter, fir_filter_state* state);
// The same for real samples.
void fir_filter_real(float* output, const float* input, int input_size, int decimation, const fir_filter* filter,
                     fir_filter_state* state);
// Frees the delay line and returns the state to unbuilt (size 0, index 0); an unbuilt state is left as is.
void fir_filter_state_free(fir_filter_state* state);

// Cascade stages. The a tables decimate by 2, 3, 5 in every stage but the last; the b tables are the
// last stage for filter index 0 … 2 (slow roll-off, 15 kHz of the 24 kHz output band kept), the
// c tables for filter index 3 (sharp, 23 kHz kept). fir_filter_2a and fir_filter_2b also decimate
// the FM200 audio from 192 kHz to 48 kHz.
extern const fir_filter fir_filter_2a; // 11 taps, ÷2
extern const fir_filter fir_filter_3a; // 17 taps, ÷3
extern const fir_filter fir_filter_5a; // 29 taps, ÷5
extern const fir_filter fir_filter_2b; // 31 taps, 96 kHz in
extern const fir_filter fir_filter_3b; // 47 taps, 144 kHz in
extern const fir_filter fir_filter_5b; // 129 taps, 240 kHz in
extern const fir_filter fir_filter_2c; // 257 taps, 96 kHz in
extern const fir_filter fir_filter_3c; // 383 taps, 144 kHz in
extern const fir_filter fir_filter_5c; // 639 taps, 240 kHz in

// Filters at 48 kHz, indexed by filter index.
extern const fir_filter fir_filter_ssb[4];   // USB/LSB sideband low-pass: 1200, 2200, 7200, 11700 Hz
extern const fir_filter fir_filter_audio[4]; // AM channel and audio low-pass: 2700, 4700, 14700 Hz, none
extern const fir_filter fir_filter_fm_12;    // FM12 channel filter, 509 taps, 6000 Hz
extern const fir_filter fir_filter_fm_25;    // FM25 channel filter, 253 taps, 12000 Hz

// Broadcast FM audio from 192 to 48 kHz in two ÷2 stages, both flat to 15 kHz within ±0.002. The
// first removes what would fold below 19 kHz; the second removes the 19 kHz pilot and everything
// above it, so that neither the pilot nor anything of the stereo subcarrier reaches the audio.
extern const fir_filter fir_filter_fm_200a; // 13 taps, 192 kHz in, 80 dB from 77 kHz
extern const fir_filter fir_filter_fm_200b; // 91 taps, 96 kHz in, 79 dB from 19 kHz

// Broadcast FM before and after its discriminator, which runs at 384, 576 or 960 kHz. The last
// cascade stage in front of it (index 0, 1, 2: ÷2, ÷3, ÷5 down to 384 kHz; at 576 kHz its edges
// scale by 1.5) is flat to 130 kHz within ±0.001 and stops from 214 kHz. The complex channel filter
// (index 0, 1, 2: at twice, three and five times 192 kHz) is flat to ±120 kHz within ±0.001 and
// stops from ±170 kHz; the real multiplex filter, which decimates to 192 kHz, is flat to 60 kHz
// within ±0.001 and stops from 132 kHz. All reach 80 dB.
extern const fir_filter fir_filter_fm_200_last[3];    // 39, 59, 95 taps
extern const fir_filter fir_filter_fm_200_channel[3]; // 33, 51, 83 taps
extern const fir_filter fir_filter_fm_200_down[3];    // 23, 35, 55 taps
