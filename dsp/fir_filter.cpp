// FIR filter engine: one template body runs complex baseband and real audio.
//
// The delay line holds every sample twice, at index and at index + size, so the newest size samples
// always sit in one contiguous run, oldest first: each output is a plain dot product with no
// modulo and no branch per tap. Decimating calls compute only the outputs they keep.

#include "dsp/fir_filter.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/easy.h"

namespace {

// One output: window[0 … size−1] are the newest size samples, oldest first, and coefficient size−1
// meets the newest. A single running float sum would chain every tap on the one before, and the
// compiler may not reorder float additions by itself; so the taps are summed in independent partial
// sums that it keeps side by side in vector registers.
template <typename T>
T fir_filter_dot(const T* window, const float* coefficients, int size)
{
    if constexpr (std::is_same_v<T, float>) {
        constexpr int LANES = 8;
        float partial[LANES] = {};
        int j = 0;
        for (; j + LANES <= size; j += LANES)
            for (int lane = 0; lane < LANES; lane++) partial[lane] += window[j + lane] * coefficients[j + lane];
        float sum = 0;
        for (; j < size; j++) sum += window[j] * coefficients[j];
        for (int lane = 0; lane < LANES; lane++) sum += partial[lane];
        return sum;
    } else {
        // Complex samples are read as interleaved floats (real, imaginary); the real coefficient
        // multiplies both parts alike. Four taps per step with named sums: held in an array the
        // partial sums of interleaved data end up in memory instead of registers (g++ 12, -O2).
        static_assert(sizeof(T) == 2 * sizeof(float));
        const float* parts = reinterpret_cast<const float*>(window);
        float real0 = 0, real1 = 0, real2 = 0, real3 = 0;
        float imaginary0 = 0, imaginary1 = 0, imaginary2 = 0, imaginary3 = 0;
        int j = 0;
        for (; j + 4 <= size; j += 4) {
            real0 += parts[2 * j] * coefficients[j];
            imaginary0 += parts[2 * j + 1] * coefficients[j];
            real1 += parts[2 * j + 2] * coefficients[j + 1];
            imaginary1 += parts[2 * j + 3] * coefficients[j + 1];
            real2 += parts[2 * j + 4] * coefficients[j + 2];
            imaginary2 += parts[2 * j + 5] * coefficients[j + 2];
            real3 += parts[2 * j + 6] * coefficients[j + 3];
            imaginary3 += parts[2 * j + 7] * coefficients[j + 3];
        }
        float real = 0;
        float imaginary = 0;
        for (; j < size; j++) {
            real += parts[2 * j] * coefficients[j];
            imaginary += parts[2 * j + 1] * coefficients[j];
        }
        real += (real0 + real1) + (real2 + real3);
        imaginary += (imaginary0 + imaginary1) + (imaginary2 + imaginary3);
        return T(real, imaginary);
    }
}

template <typename T>
void fir_filter_run(T* output, const T* input, int input_size, int decimation, const fir_filter* filter,
                    fir_filter_state* state)
{
    easy_assert(decimation >= 1);
    easy_assert(filter->size >= 1);
    const int size = filter->size;
    if (state->size != size) {
        const int64_t bytes = 2 * static_cast<int64_t>(size) * static_cast<int64_t>(sizeof(T));
        easy_memory_allocate(&state->buffer, bytes);
        memset(state->buffer, 0, static_cast<size_t>(bytes));
        state->index = 0;
        state->size = size;
    }
    T* line = static_cast<T*>(state->buffer);
    const float* coefficients = filter->array;
    int index = state->index;
    int until_output = 0; // the decimation phase restarts with every call
    for (int k = 0; k < input_size; k++) {
        line[index] = input[k];
        line[index + size] = input[k];
        if (++index == size) index = 0;
        if (until_output == 0) {
            *output++ = fir_filter_dot(line + index, coefficients, size);
            until_output = decimation;
        }
        until_output--;
    }
    state->index = index;
}

} // namespace

void fir_filter_complex(std::complex<float>* output, const std::complex<float>* input, int input_size, int decimation,
                        const fir_filter* filter, fir_filter_state* state)
{
    fir_filter_run(output, input, input_size, decimation, filter, state);
}

void fir_filter_real(float* output, const float* input, int input_size, int decimation, const fir_filter* filter,
                     fir_filter_state* state)
{
    fir_filter_run(output, input, input_size, decimation, filter, state);
}

void fir_filter_state_free(fir_filter_state* state)
{
    easy_memory_allocate(&state->buffer, 0);
    state->index = 0;
    state->size = 0;
}
