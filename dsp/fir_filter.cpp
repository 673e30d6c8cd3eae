// FIR filter engine: one template body runs complex baseband and real audio.
//
// The delay line holds every sample twice, at index and at index + size, so the newest size samples
// always sit in one contiguous run, oldest first: each output is a plain dot product with no
// modulo and no branch per tap. Decimating calls compute only the outputs they keep.
//
// Complex samples are kept split: the buffer holds a line of 2 × size real parts followed by a line
// of 2 × size imaginary parts (the same bytes as 2 × size interleaved complex values). Each part is
// then a dot product of real vectors with the coefficients as they stand in the table; interleaved
// samples would need every coefficient doubled up lane by lane first.
//
// The engine is built twice and the build is chosen once at load time: eight-float vectors with
// AVX2 and FMA (x86-64-v3) on processors that have them, four-float vectors (SSE2, the x86-64
// baseline) on any other.
//
// [SECTION] Vectors
// [SECTION] Dot products
// [SECTION] Engine
// [SECTION] Public functions

#include "dsp/fir_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/easy.h"

// The vector helpers below are always inlined, so no vector crosses a real call: GCC's warning
// that returning a 32-byte vector without AVX changes the calling convention does not apply. They
// take vectors by reference, for which GCC would print the same remark as a note that no pragma
// silences.
#pragma GCC diagnostic ignored "-Wpsabi"

// [SECTION] Vectors

namespace {

using float4 = float __attribute__((vector_size(4 * sizeof(float))));
using float8 = float __attribute__((vector_size(8 * sizeof(float))));
using int4 = int __attribute__((vector_size(4 * sizeof(int))));
using int8 = int __attribute__((vector_size(8 * sizeof(int))));

template <typename V>
constexpr int LANES = sizeof(V) / sizeof(float);

template <typename V>
[[gnu::always_inline]] inline V load(const float* at)
{
    V vector;
    memcpy(&vector, at, sizeof vector);
    return vector;
}

// Eight zeros, then eight ones. Loaded at 8 − LANES + tail (tail = 0 … LANES−1): LANES − tail zeros,
// then tail ones. Multiplying the last LANES coefficients by it keeps only those that the full
// vectors before them have not covered.
const float LAST_LANES[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};

template <typename V>
[[gnu::always_inline]] inline V last_lanes(int tail)
{
    return load<V>(LAST_LANES + 8 - LANES<V> + tail);
}

// (a0+a1, a2+a3, b0+b1, b2+b3), in each 128-bit half of eight-float vectors: the hadd pattern.
template <typename V>
[[gnu::always_inline]] inline V pairwise(const V& a, const V& b)
{
    if constexpr (LANES<V> == 4)
        return __builtin_shuffle(a, b, int4{0, 2, 4, 6}) + __builtin_shuffle(a, b, int4{1, 3, 5, 7});
    else
        return __builtin_shuffle(a, b, int8{0, 2, 8, 10, 4, 6, 12, 14}) +
               __builtin_shuffle(a, b, int8{1, 3, 9, 11, 5, 7, 13, 15});
}

// Four lanes: those of an eight-float vector's halves added, a four-float vector as it is.
template <typename V>
[[gnu::always_inline]] inline float4 fold_halves(const V& v)
{
    if constexpr (LANES<V> == 4)
        return v;
    else
        return float4{v[0], v[1], v[2], v[3]} + float4{v[4], v[5], v[6], v[7]};
}

// Horizontal sums of SUMS vectors (1, 2 or 4), in order. Pairs of lanes are added across vectors,
// so four vectors finish in three such steps (and one addition of halves), where each on its own
// would take as many. Fewer vectors take the same steps with copies in the free places: every sum
// is then added up in the same order whatever SUMS is, so an output does not depend on whether it
// was computed alone or beside another, and splitting a block between calls changes no bit.
template <int SUMS, typename V>
[[gnu::always_inline]] inline void horizontal_sums(float* sums, const V* v)
{
    static_assert(SUMS == 1 || SUMS == 2 || SUMS == 4);
    const float4 total = fold_halves(pairwise(pairwise(v[0], v[1 % SUMS]), pairwise(v[2 % SUMS], v[3 % SUMS])));
    memcpy(sums, &total, SUMS * sizeof(float));
}

// [SECTION] Dot products

// Σ_j line[p][j] · coefficients[j], j = 0 … size−1, for OUTPUTS windows `step` floats apart and
// each part p of the samples (one for real samples; the real and the imaginary line for complex
// ones, `distance` floats apart), written to sums[output · PARTS + p]: outputs in order, each with
// its parts in sample order. Needs size ≥ LANES: the taps left after the full vectors are summed by
// one more vector over the last LANES taps, its coefficients already masked (last_coefficients).
// A single running sum would chain every product on the one before (the compiler may not reorder
// float additions by itself), so two sets of partial sums run side by side to keep both FMA units
// busy; two outputs at a time share the coefficient loads and the final horizontal sums.
template <typename V, int PARTS, int OUTPUTS>
[[gnu::always_inline]] inline void fir_filter_dot(float* sums, const float* window, int step, int distance,
                                                  const float* coefficients, int size, const V& last_coefficients)
{
    constexpr int WIDTH = LANES<V>;
    constexpr int LINES = OUTPUTS * PARTS;
    const float* lines[LINES];
    for (int o = 0; o < OUTPUTS; o++)
        for (int p = 0; p < PARTS; p++) lines[o * PARTS + p] = window + o * step + p * distance;
    V even[LINES] = {};
    V odd[LINES] = {};
    int j = 0;
    for (; j + 2 * WIDTH <= size; j += 2 * WIDTH) {
        const V c0 = load<V>(coefficients + j);
        const V c1 = load<V>(coefficients + j + WIDTH);
        for (int l = 0; l < LINES; l++) {
            even[l] += load<V>(lines[l] + j) * c0;
            odd[l] += load<V>(lines[l] + j + WIDTH) * c1;
        }
    }
    if (j + WIDTH <= size) {
        const V c = load<V>(coefficients + j);
        for (int l = 0; l < LINES; l++) even[l] += load<V>(lines[l] + j) * c;
        j += WIDTH;
    }
    if (j < size)
        for (int l = 0; l < LINES; l++) odd[l] += load<V>(lines[l] + size - WIDTH) * last_coefficients;
    V totals[LINES];
    for (int l = 0; l < LINES; l++) totals[l] = even[l] + odd[l];
    horizontal_sums<LINES>(sums, totals);
}

// The same sums one tap at a time, for tables shorter than one vector (the pass-through table).
template <int PARTS>
[[gnu::always_inline]] inline void fir_filter_dot_short(float* sums, const float* window, int distance,
                                                        const float* coefficients, int size)
{
    for (int p = 0; p < PARTS; p++) {
        float sum = 0;
        for (int j = 0; j < size; j++) sum += window[p * distance + j] * coefficients[j];
        sums[p] = sum;
    }
}

// [SECTION] Engine

// Stores count samples at line[0 …] (and, for complex samples, their imaginary parts `distance`
// floats further on). Complex samples are split four at a time with two shuffles, rather than
// part by part; a count that is not a multiple of four ends with the last four samples once more,
// which writes some places twice with the same values.
template <int PARTS, typename T>
[[gnu::always_inline]] inline void fir_filter_store(float* line, int distance, const T* samples, int count)
{
    const float* parts = reinterpret_cast<const float*>(samples);
    if constexpr (PARTS == 2) {
        if (count >= 4) {
            auto store_four = [&](int t) {
                const float4 first = load<float4>(parts + 2 * t);
                const float4 second = load<float4>(parts + 2 * t + 4);
                const float4 real = __builtin_shuffle(first, second, int4{0, 2, 4, 6});
                const float4 imaginary = __builtin_shuffle(first, second, int4{1, 3, 5, 7});
                memcpy(line + t, &real, sizeof real);
                memcpy(line + distance + t, &imaginary, sizeof imaginary);
            };
            for (int t = 0; t + 4 <= count; t += 4) store_four(t);
            if (count % 4 != 0) store_four(count - 4);
            return;
        }
    }
    for (int t = 0; t < count; t++) {
        float sample[PARTS];
        memcpy(sample, parts + PARTS * t, sizeof sample);
        for (int p = 0; p < PARTS; p++) line[p * distance + t] = sample[p];
    }
}

template <typename T, typename V>
[[gnu::always_inline]] inline void fir_filter_run(T* output, const T* input, int input_size, int decimation,
                                                  const fir_filter* filter, fir_filter_state* state)
{
    constexpr int PARTS = std::is_same_v<T, float> ? 1 : 2;
    static_assert(sizeof(T) == PARTS * sizeof(float));
    easy_assert(decimation >= 1);
    easy_assert(filter->size >= 1);
    const int size = filter->size;
    const int distance = 2 * size; // floats from one part's line to the next
    if (state->size != size) {
        const int64_t bytes = 2 * static_cast<int64_t>(size) * static_cast<int64_t>(sizeof(T));
        easy_memory_allocate(&state->buffer, bytes);
        memset(state->buffer, 0, static_cast<size_t>(bytes));
        state->index = 0;
        state->size = size;
    }
    float* line = static_cast<float*>(state->buffer);
    const float* coefficients = filter->array;
    const bool vectors = size >= LANES<V>;
    V last_coefficients = {};
    if (vectors) last_coefficients = load<V>(coefficients + size - LANES<V>) * last_lanes<V>(size % LANES<V>);
    // The samples are stored a run at a time, up to the end of the line where index wraps, and the
    // outputs of the run computed after: a vector load of samples just stored one by one cannot
    // take them from the store queue and stalls until they reach the cache, so the stores are
    // given the time to get there first. The window of an output reaches into the second copy up
    // to its newest sample and into the first copy for the older ones, which the run must not yet
    // have overwritten: the run goes into the second copy first and into the first copy last.
    int index = state->index;
    int next_output = 0; // input sample of this call that gives the next output: the phase restarts
    for (int k = 0; k < input_size;) {
        const int run = std::min(input_size - k, size - index);
        auto store_run = [&](int at) { fir_filter_store<PARTS>(line + at, distance, input + k, run); };
        store_run(index + size);
        // After input sample k + t the newest size samples start just past it, at index + t + 1.
        for (; next_output < k + run; next_output += decimation) {
            const float* window = line + index + (next_output - k) + 1;
            if (!vectors) {
                float sums[PARTS];
                fir_filter_dot_short<PARTS>(sums, window, distance, coefficients, size);
                memcpy(static_cast<void*>(output++), sums, sizeof sums);
            } else if (next_output + decimation < k + run) {
                float sums[2 * PARTS];
                fir_filter_dot<V, PARTS, 2>(sums, window, decimation, distance, coefficients, size,
                                            last_coefficients);
                memcpy(static_cast<void*>(output), sums, sizeof sums);
                output += 2;
                next_output += decimation;
            } else {
                float sums[PARTS];
                fir_filter_dot<V, PARTS, 1>(sums, window, decimation, distance, coefficients, size,
                                            last_coefficients);
                memcpy(static_cast<void*>(output++), sums, sizeof sums);
            }
        }
        store_run(index);
        index += run;
        if (index == size) index = 0;
        k += run;
    }
    state->index = index;
}

// Tables shorter than SHORT_TABLE taps run on four-float vectors even where eight-float ones are
// available: their outputs are few products each, and summing the lanes of the wider vectors at
// the end of every output costs more than their wider multiplications save.
constexpr int SHORT_TABLE = 16;

template <typename T, typename V>
[[gnu::always_inline]] inline void fir_filter_run_sized(T* output, const T* input, int input_size, int decimation,
                                                        const fir_filter* filter, fir_filter_state* state)
{
    if (LANES<V> > 4 && filter->size < SHORT_TABLE)
        fir_filter_run<T, float4>(output, input, input_size, decimation, filter, state);
    else
        fir_filter_run<T, V>(output, input, input_size, decimation, filter, state);
}

// The two builds of the engine for each sample type; GCC picks one at load time.
[[gnu::target("default")]] void run_complex(std::complex<float>* output, const std::complex<float>* input,
                                            int input_size, int decimation, const fir_filter* filter,
                                            fir_filter_state* state)
{
    fir_filter_run<std::complex<float>, float4>(output, input, input_size, decimation, filter, state);
}

[[gnu::target("arch=x86-64-v3")]] void run_complex(std::complex<float>* output, const std::complex<float>* input,
                                                   int input_size, int decimation, const fir_filter* filter,
                                                   fir_filter_state* state)
{
    fir_filter_run_sized<std::complex<float>, float8>(output, input, input_size, decimation, filter, state);
}

[[gnu::target("default")]] void run_real(float* output, const float* input, int input_size, int decimation,
                                         const fir_filter* filter, fir_filter_state* state)
{
    fir_filter_run<float, float4>(output, input, input_size, decimation, filter, state);
}

[[gnu::target("arch=x86-64-v3")]] void run_real(float* output, const float* input, int input_size, int decimation,
                                                const fir_filter* filter, fir_filter_state* state)
{
    fir_filter_run_sized<float, float8>(output, input, input_size, decimation, filter, state);
}

} // namespace

// [SECTION] Public functions

void fir_filter_complex(std::complex<float>* output, const std::complex<float>* input, int input_size, int decimation,
                        const fir_filter* filter, fir_filter_state* state)
{
    run_complex(output, input, input_size, decimation, filter, state);
}

void fir_filter_real(float* output, const float* input, int input_size, int decimation, const fir_filter* filter,
                     fir_filter_state* state)
{
    run_real(output, input, input_size, decimation, filter, state);
}

void fir_filter_state_free(fir_filter_state* state)
{
    easy_memory_allocate(&state->buffer, 0);
    state->index = 0;
    state->size = 0;
}
