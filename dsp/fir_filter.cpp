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
// Most tables run on a second engine that puts consecutive outputs in the vector lanes instead of
// consecutive taps (see its section); the first serves tables or decimations too large for it.
//
// The engine is built twice and the build is chosen once at load time: eight-float vectors with
// AVX2 and FMA (x86-64-v3) on processors that have them, four-float vectors (SSE2, the x86-64
// baseline) on any other.
//
// [SECTION] Vectors
// [SECTION] Dot products
// [SECTION] Engine
// [SECTION] Output-parallel engine
// [SECTION] Public functions

#include "dsp/fir_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/easy.h"
#include "foundation/easy_target.h"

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

// Checks the arguments and builds the state for filter's length (see the header).
template <typename T>
void fir_filter_prepare(int decimation, const fir_filter* filter, fir_filter_state* state)
{
    static_assert(sizeof(T) == (std::is_same_v<T, float> ? 1 : 2) * sizeof(float));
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
}

template <typename T, typename V>
[[gnu::always_inline]] inline void fir_filter_run(T* output, const T* input, int input_size, int decimation,
                                                  const fir_filter* filter, fir_filter_state* state)
{
    constexpr int PARTS = std::is_same_v<T, float> ? 1 : 2;
    const int size = filter->size;
    const int distance = 2 * size; // floats from one part's line to the next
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
                fir_filter_dot<V, PARTS, 2>(sums, window, decimation, distance, coefficients, size, last_coefficients);
                memcpy(static_cast<void*>(output), sums, sizeof sums);
                output += 2;
                next_output += decimation;
            } else {
                float sums[PARTS];
                fir_filter_dot<V, PARTS, 1>(sums, window, decimation, distance, coefficients, size, last_coefficients);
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

// [SECTION] Output-parallel engine

// The engine above sums each output across its taps in vector lanes, and every output then pays
// for adding its lanes up: for the short tables of the cascade and the broadcast FM chain that
// costs more than the products. This engine puts consecutive outputs in the lanes instead. The
// samples a call spans are first split by phase (sample e goes to phase e mod decimation, place
// e div decimation), so that tap j of LANES consecutive outputs reads LANES consecutive samples of
// one phase; each output is then one running sum over its taps in table order, with no lane sums
// at all. Every output is summed in the same order whatever the call's length and position, so
// splitting a block between calls changes no bit. It keeps the delay line of the engine above, so
// a state's history and index mean the same.

// Floats of one part of the phase split, on the stack: a call is worked through in chunks of
// outputs that fit.
constexpr int SPLIT_FLOATS = 4096;

// Outputs summed side by side: eight running sums per tap keep both FMA units busy.
template <typename V, int PARTS>
constexpr int GROUP_VECTORS = 8 / PARTS;

// The most outputs of one chunk for a table of size taps at decimation, a multiple of a group of
// outputs; 0 when not even one group fits (very long tables or very large decimations, which the
// engine above serves).
template <typename V, int PARTS>
constexpr int chunk_outputs(int size, int decimation)
{
    constexpr int GROUP = GROUP_VECTORS<V, PARTS> * LANES<V>;
    const int per_phase = SPLIT_FLOATS / decimation - (size - 1) / decimation - 1;
    return per_phase < GROUP ? 0 : per_phase / GROUP * GROUP;
}

// Splits samples start … start + span − 1 of a call's span by phase: sample e goes to
// split[part][(e mod decimation) · phase_length + (e − start) div decimation]; places past the
// span are zero. Samples below history come from the delay line (line + oldest, each part distance
// floats on), the others from the interleaved input. Where decimation × parts is 2 or 4, whole
// rows of input samples are split four at a time with shuffles.
template <int PARTS>
[[gnu::always_inline]] inline void fir_filter_split(float (*split)[SPLIT_FLOATS], int phase_length, const float* line,
                                                    int distance, int oldest, const float* samples, int input_size,
                                                    int history, int start, int span, int decimation)
{
    const int stride = PARTS * decimation; // floats of one row: decimation samples, all parts
    auto one = [&](int m, int phase, int p) {
        const int e = start + m * decimation + phase;
        float value = 0;
        if (e < history)
            value = line[p * distance + oldest + e];
        else if (e - start < span && e - history < input_size)
            value = samples[PARTS * (e - history) + p];
        split[p][phase * phase_length + m] = value;
    };
    // Rows wholly in the input and the span: from the first past the history to the last that fits.
    const int first_row = start >= history ? 0 : (history - start + decimation - 1) / decimation;
    const int end = std::min(start + span, history + input_size); // first sample not to read
    const int last_row = std::min(phase_length, (end - start) / decimation);
    int m = 0;
    for (; m < std::min(first_row, phase_length); m++)
        for (int phase = 0; phase < decimation; phase++)
            for (int p = 0; p < PARTS; p++) one(m, phase, p);
    const float* row = samples + PARTS * std::max(0, std::min(start + m * decimation - history, input_size));
    if (stride == 2) {
        // Complex samples one by one, or real ones two by two: two streams.
        float* to0 = split[0];
        float* to1 = PARTS == 2 ? split[PARTS - 1] : split[0] + phase_length;
        for (; m + 4 <= last_row; m += 4, row += 8) {
            const float4 a = load<float4>(row);
            const float4 b = load<float4>(row + 4);
            const float4 even = __builtin_shuffle(a, b, int4{0, 2, 4, 6});
            const float4 odd = __builtin_shuffle(a, b, int4{1, 3, 5, 7});
            memcpy(to0 + m, &even, sizeof even);
            memcpy(to1 + m, &odd, sizeof odd);
        }
    } else if (stride == 4 && PARTS == 2) {
        for (; m + 4 <= last_row; m += 4, row += 16) {
            const float4 a = load<float4>(row);
            const float4 b = load<float4>(row + 4);
            const float4 c = load<float4>(row + 8);
            const float4 d = load<float4>(row + 12);
            // Rows of (re0, im0, re1, im1): real and imaginary parts of phases 0 and 1.
            const float4 ab_low = __builtin_shuffle(a, b, int4{0, 1, 4, 5});
            const float4 cd_low = __builtin_shuffle(c, d, int4{0, 1, 4, 5});
            const float4 ab_high = __builtin_shuffle(a, b, int4{2, 3, 6, 7});
            const float4 cd_high = __builtin_shuffle(c, d, int4{2, 3, 6, 7});
            const float4 re0 = __builtin_shuffle(ab_low, cd_low, int4{0, 2, 4, 6});
            const float4 im0 = __builtin_shuffle(ab_low, cd_low, int4{1, 3, 5, 7});
            const float4 re1 = __builtin_shuffle(ab_high, cd_high, int4{0, 2, 4, 6});
            const float4 im1 = __builtin_shuffle(ab_high, cd_high, int4{1, 3, 5, 7});
            memcpy(split[0] + m, &re0, sizeof re0);
            memcpy(split[PARTS - 1] + m, &im0, sizeof im0);
            memcpy(split[0] + phase_length + m, &re1, sizeof re1);
            memcpy(split[PARTS - 1] + phase_length + m, &im1, sizeof im1);
        }
    }
    for (; m < last_row; m++, row += stride)
        for (int phase = 0; phase < decimation; phase++)
            for (int p = 0; p < PARTS; p++) split[p][phase * phase_length + m] = row[PARTS * phase + p];
    for (; m < phase_length; m++)
        for (int phase = 0; phase < decimation; phase++)
            for (int p = 0; p < PARTS; p++) one(m, phase, p);
}

template <typename T, typename V>
[[gnu::always_inline]] inline void fir_filter_run_parallel(T* output, const T* input, int input_size, int decimation,
                                                           const fir_filter* filter, fir_filter_state* state,
                                                           int most_outputs)
{
    constexpr int PARTS = std::is_same_v<T, float> ? 1 : 2;
    constexpr int VECTORS = GROUP_VECTORS<V, PARTS>;
    constexpr int WIDTH = LANES<V>;
    constexpr int GROUP = VECTORS * WIDTH;
    const int size = filter->size;
    const int distance = 2 * size;
    const int history = size - 1;
    float* line = static_cast<float*>(state->buffer);
    const float* coefficients = filter->array;
    const float* samples = reinterpret_cast<const float*>(input);
    const int outputs = input_size <= 0 ? 0 : (input_size - 1) / decimation + 1;
    // Sample e of the call's span: the history's size − 1 samples (oldest first, from index + 1 on),
    // then the input. Output k takes samples k·decimation … k·decimation + size − 1.
    alignas(32) float split[PARTS][SPLIT_FLOATS];
    for (int first = 0; first < outputs; first += most_outputs) {
        const int count = std::min(most_outputs, outputs - first);
        const int padded = (count + GROUP - 1) / GROUP * GROUP;
        const int phase_length = padded + history / decimation + 1;
        const int span = (count - 1) * decimation + size;
        const int start = first * decimation;
        fir_filter_split<PARTS>(split, phase_length, line, distance, state->index + 1, samples, input_size, history,
                                start, span, decimation);
        for (int k = 0; k < count; k += GROUP) {
            V sums[PARTS][VECTORS] = {};
            for (int j = 0; j < size; j++) {
                const V c = V{} + coefficients[j];
                const int at = (j % decimation) * phase_length + j / decimation + k;
#pragma GCC unroll 2
                for (int p = 0; p < PARTS; p++)
#pragma GCC unroll 8
                    for (int v = 0; v < VECTORS; v++) sums[p][v] += c * load<V>(split[p] + at + v * WIDTH);
            }
            float values[PARTS][GROUP];
            for (int p = 0; p < PARTS; p++) memcpy(values[p], sums[p], sizeof values[p]);
            const int written = std::min(GROUP, count - k);
            float* out = reinterpret_cast<float*>(output + first + k);
            for (int o = 0; o < written; o++)
                for (int p = 0; p < PARTS; p++) out[PARTS * o + p] = values[p][o];
        }
    }
    // The delay line takes the newest samples at the places the engine above would have stored them.
    if (input_size <= 0) return;
    const int kept = std::min(input_size, size);
    for (int t = input_size - kept; t < input_size; t++) {
        const int at = (state->index + t) % size;
        for (int p = 0; p < PARTS; p++) {
            line[p * distance + at] = samples[PARTS * t + p];
            line[p * distance + at + size] = samples[PARTS * t + p];
        }
    }
    state->index = (state->index + input_size) % size;
}

// Tables shorter than SHORT_TABLE taps run on four-float vectors even where eight-float ones are
// available: their outputs are few products each, and summing the lanes of the wider vectors at
// the end of every output costs more than their wider multiplications save.
constexpr int SHORT_TABLE = 16;

template <typename T, typename V>
[[gnu::always_inline]] inline void fir_filter_run_sized(T* output, const T* input, int input_size, int decimation,
                                                        const fir_filter* filter, fir_filter_state* state)
{
    fir_filter_prepare<T>(decimation, filter, state);
    constexpr int PARTS = std::is_same_v<T, float> ? 1 : 2;
    const int most_outputs = chunk_outputs<V, PARTS>(filter->size, decimation);
    if (most_outputs > 0)
        fir_filter_run_parallel<T, V>(output, input, input_size, decimation, filter, state, most_outputs);
    else if (LANES<V> > 4 && filter->size < SHORT_TABLE)
        fir_filter_run<T, float4>(output, input, input_size, decimation, filter, state);
    else
        fir_filter_run<T, V>(output, input, input_size, decimation, filter, state);
}

// The two builds of the engine for each sample type; GCC picks one at load time.
EASY_TARGET_DEFAULT void run_complex(std::complex<float>* output, const std::complex<float>* input, int input_size,
                                     int decimation, const fir_filter* filter, fir_filter_state* state)
{
    fir_filter_run_sized<std::complex<float>, float4>(output, input, input_size, decimation, filter, state);
}

#if EASY_TARGET_VERSIONS
[[gnu::target("arch=x86-64-v3")]] void run_complex(std::complex<float>* output, const std::complex<float>* input,
                                                   int input_size, int decimation, const fir_filter* filter,
                                                   fir_filter_state* state)
{
    fir_filter_run_sized<std::complex<float>, float8>(output, input, input_size, decimation, filter, state);
}
#endif

EASY_TARGET_DEFAULT void run_real(float* output, const float* input, int input_size, int decimation,
                                  const fir_filter* filter, fir_filter_state* state)
{
    fir_filter_run_sized<float, float4>(output, input, input_size, decimation, filter, state);
}

#if EASY_TARGET_VERSIONS
[[gnu::target("arch=x86-64-v3")]] void run_real(float* output, const float* input, int input_size, int decimation,
                                                const fir_filter* filter, fir_filter_state* state)
{
    fir_filter_run_sized<float, float8>(output, input, input_size, decimation, filter, state);
}
#endif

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
