// FFT: discrete Fourier transform of a block of complex single-precision samples whose length is a
// power of two. A plan is prepared once for a length and a direction, then run as often as needed.
//
// A forward plan computes output[k] = (1/N) sum x[n] exp(-2 pi i k n / N), an inverse plan the
// unscaled sum with exp(+2 pi i k n / N), so inverse(forward(x)) == x. Results are in natural order:
// index 0 is the zero frequency, 1 .. N/2-1 the positive and N/2 .. N-1 the negative frequencies.
//
// The three transforms take the same arguments and may be swapped for one another. Output may be
// the same array as input. Every failure prints its own "FFT: ..." line to standard error and ends
// the process with status 1.
// The arrays come from the C library's allocator, not the tracked one: the module stands alone.
// Thread: a plan holds its own work buffers, so one plan belongs to one thread at a time.
#pragma once

#include <complex>

struct fft_data {
    int initialized;            // nonzero once fft_init has prepared the plan
    int samples;                // transform length N; 0 when not prepared
    int inverse;                // 0 = forward transform (scaled by 1/N), nonzero = inverse (unscaled)
    int verbose;                // nonzero makes fft_fast print its butterfly trace; fft_init clears it
    std::complex<float>* table; // twiddle factors: table[k] = exp(-+ 2 pi i k / N), minus when forward
    std::complex<float>* data;  // N-element work buffer; every transform ends with its result here
    std::complex<float>* temp;  // second N-element work buffer
};

// Prepares a zero-filled plan for samples points (a power of two) in the given direction; the
// arrays come from realloc. Does nothing on a plan that is already prepared: to change length or
// direction call fft_free first. Fatal "FFT: Sample size must be a power of two." otherwise.
void fft_init(fft_data* plan, int samples, int inverse);
// Releases the arrays and returns the plan to the unprepared state; does nothing when unprepared.
void fft_free(fft_data* plan);
// Iterative transform of N input values into output; allocates nothing. The one the radio thread
// runs. Fatal "FFT: fft_init() has not been called." on an unprepared plan.
void fft_faster(fft_data* plan, std::complex<float>* output, const std::complex<float>* input);
// Recursive transform with the same result, printing every butterfly on standard output while
// verbose is set. Same fatal error as fft_faster.
void fft_fast(fft_data* plan, std::complex<float>* output, const std::complex<float>* input);
// Copies the N input values to output untransformed; no check, no arithmetic.
void fft_null(fft_data* plan, std::complex<float>* output, const std::complex<float>* input);
