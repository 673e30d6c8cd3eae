// FFT plans and the three interchangeable transforms.
//
// fft_faster is a self-sorting (Stockham) transform, decimation in frequency: every pass reads one
// work buffer and writes the other in an order that leaves the result in natural order, so there
// is no bit-reversal step and every pass reads and writes in sequential runs. The passes are
// radix 4 (two levels per trip through memory, three twiddle products per four points instead of
// four), with one twiddle-free radix-2 pass at the end when log2 N is odd. The first pass reads the
// caller's input and scales it on the way in, so no pass is spent on copying. The passes work on
// explicit vectors of complex values (GCC vector extensions) and are built twice, chosen once at
// load time: four values per vector with AVX2 and FMA (x86-64-v3) where the processor has them,
// two (SSE2, the x86-64 baseline) on any other, so the program runs on every x86-64 machine.
// Reference: C. Van Loan, "Computational Frameworks for the Fast Fourier Transform", SIAM 1992:
// section 1.7 (the Stockham autosort frameworks) and chapter 2 (radix-4 frameworks).
//
// fft_fast is the textbook recursive decimation in time, kept because it can print every
// butterfly, which makes it the transform to read when a result looks wrong.
//
// [SECTION] Helpers
// [SECTION] Plans
// [SECTION] Recursive transform and trace
// [SECTION] Vectors of complex values
// [SECTION] Iterative transform
// [SECTION] Pass-through

#include "dsp/fft.h"
#include "foundation/easy_target.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <utility>

#include <unistd.h>

// [SECTION] Helpers

namespace {

using complex_float = std::complex<float>;

// The same product for one value, written out: std::complex's operator* calls a library routine
// on every product to handle infinite and NaN operands, which never occur here.
complex_float times(complex_float a, complex_float b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// destination[i] = source[i] * factor; destination may be source.
void copy_scaled(complex_float* destination, const complex_float* source, int count, float factor)
{
    for (int i = 0; i < count; i++) destination[i] = {source[i].real() * factor, source[i].imag() * factor};
}

int log2_of(int samples)
{
    return __builtin_ctz((unsigned)samples);
}

// The recursive transform swaps its two buffers once per level and must finish in data: the input
// therefore starts in data when an even number of levels follows and in temp when an odd number
// does.
complex_float* input_buffer(const fft_data* plan, int levels)
{
    return levels % 2 == 0 ? plan->data : plan->temp;
}

// The module stands on its own: it reports its failures itself, without a source position, and
// ends the process. Other threads may still run, so no static destructors run under them.
[[noreturn]] void fft_stop(const char* message)
{
    fputs(message, stderr);
    fflush(nullptr);
    _exit(1);
}

void require_prepared(const fft_data* plan)
{
    if (plan->samples == 0) fft_stop("FFT: fft_init() has not been called.\n");
}

// Resizes one of the plan's arrays with the C library's allocator (a null array is allocated).
void resize(complex_float** array, int64_t bytes, const char* failure)
{
    void* resized = realloc(*array, bytes);
    if (resized == nullptr) fft_stop(failure);
    *array = static_cast<complex_float*>(resized);
}

} // namespace

// [SECTION] Plans

void fft_init(fft_data* plan, int samples, int inverse)
{
    if (plan->initialized) return;
    // The bit test alone would let 0 through (and overflow on the most negative int).
    if (samples <= 0 || (samples & (samples - 1)) != 0) fft_stop("FFT: Sample size must be a power of two.\n");
    plan->samples = samples;
    plan->inverse = inverse;
    const int64_t bytes = (int64_t)sizeof(complex_float) * samples;
    resize(&plan->table, bytes, "FFT: Failed to allocate memory for table.\n");
    resize(&plan->data, bytes, "FFT: Failed to allocate memory for data table.\n");
    resize(&plan->temp, bytes, "FFT: Failed to allocate memory for temp table.\n");
    // Each factor from its own angle in double precision, so no error accumulates along the table.
    const double angle_step = (inverse ? 2 : -2) * std::numbers::pi * (1.0 / samples);
    plan->table[0] = {1, 0};
    for (int k = 1; k < samples; k++) {
        const double angle = k * angle_step;
        plan->table[k] = {(float)std::cos(angle), (float)std::sin(angle)};
    }
    plan->initialized = 1;
    plan->verbose = 0;
}

void fft_free(fft_data* plan)
{
    if (!plan->initialized) return;
    plan->samples = 0;
    plan->inverse = 0;
    free(plan->table);
    free(plan->data);
    free(plan->temp);
    plan->table = plan->data = plan->temp = nullptr;
    plan->initialized = 0;
}

// [SECTION] Recursive transform and trace

namespace {

// Transforms the count values at positions offset, offset + step, offset + 2·step, ... and stores
// the result at the same positions of destination. The half-length transforms of the even and the
// odd values are first computed into source, so the two buffers swap roles at every level. The
// second half of the outputs uses the twiddle N/2 further on, the negated one, in place of a
// subtraction. With trace set, prints one line per call and two per butterfly on standard output.
void recursive(const fft_data* plan, bool trace, complex_float* destination, int offset, int step, int count,
               complex_float* source)
{
    if (count > 2) {
        recursive(plan, trace, source, offset, 2 * step, count / 2, destination);
        recursive(plan, trace, source, offset + step, 2 * step, count / 2, destination);
    }
    if (trace) printf("offset=%d count=%d step=%d:\n", offset, count, step);
    const int half = count / 2;
    for (int k = 0; k < 2 * half; k++) {
        const int i = k % half;
        const int to = offset + k * step;
        const int even = offset + 2 * i * step;
        const int odd = even + step;
        const int twiddle = (k * step) & (plan->samples - 1);
        destination[to] = source[even] + times(source[odd], plan->table[twiddle]);
        if (trace) {
            const char part = k < half ? 'a' : 'b';
            const complex_float r = destination[to], e = source[even], o = source[odd], w = plan->table[twiddle];
            printf("%c  o[%d] = i[%d] + i[%d] * a(%d)\n", part, to, even, odd, twiddle);
            printf("%c    (%+0.2f, %+0.2f) = (%+0.2f, %+0.2f) + (%+0.2f, %+0.2f) * (%+0.2f, %+0.2f)\n", part, r.real(),
                   r.imag(), e.real(), e.imag(), o.real(), o.imag(), w.real(), w.imag());
        }
    }
}

} // namespace

void fft_fast(fft_data* plan, complex_float* output, const complex_float* input)
{
    require_prepared(plan);
    const int samples = plan->samples;
    memmove(input_buffer(plan, log2_of(samples)), input, sizeof(complex_float) * samples);
    recursive(plan, plan->verbose != 0, plan->data, 0, 1, samples, plan->temp);
    if (!plan->inverse) copy_scaled(plan->data, plan->data, samples, 1.0f / samples);
    memmove(output, plan->data, sizeof(complex_float) * samples);
}

// [SECTION] Vectors of complex values

// The vector helpers below are always inlined, so no vector crosses a real call: GCC's warning
// that returning a 32-byte vector without AVX changes the calling convention does not apply. They
// take vectors by reference, for which GCC would print the same remark as a note that no pragma
// silences.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Complex values side by side in one vector, their parts interleaved as in memory: re0, im0, re1,
// im1, … Two values fill an SSE register (the x86-64 baseline), four an AVX register. The passes
// are written once for either; the masks of the few shuffles are chosen by width.
using complex_pair = float __attribute__((vector_size(16)));
using complex_quad = float __attribute__((vector_size(32)));
using pair_mask = int __attribute__((vector_size(16)));
using quad_mask = int __attribute__((vector_size(32)));
// The same vectors seen as one 64-bit lane per complex value, for moving whole values.
using pair_lanes = double __attribute__((vector_size(16)));
using quad_lanes = double __attribute__((vector_size(32)));
using pair_lane_mask = long long __attribute__((vector_size(16)));
using quad_lane_mask = long long __attribute__((vector_size(32)));

template <typename V>
constexpr int VALUES = sizeof(V) / sizeof(complex_float);

template <typename V>
using lanes_of = std::conditional_t<VALUES<V> == 2, pair_lanes, quad_lanes>;

template <typename V>
[[gnu::always_inline]] inline V load(const complex_float* at)
{
    V vector;
    memcpy(&vector, at, sizeof vector);
    return vector;
}

template <typename V>
[[gnu::always_inline]] inline void store(complex_float* at, const V& vector)
{
    memcpy(static_cast<void*>(at), &vector, sizeof vector);
}

template <typename V>
[[gnu::always_inline]] inline lanes_of<V> as_lanes(const V& vector)
{
    return (lanes_of<V>)vector;
}

template <typename V>
[[gnu::always_inline]] inline V as_values(const lanes_of<V>& lanes)
{
    return (V)lanes;
}

// Values at[0], at[step], at[2·step], …; with step 0 one value in every place. Each value is
// moved as one 64-bit lane: two 32-bit parts stored and loaded again as a vector would stall.
template <typename V>
[[gnu::always_inline]] inline V gather(const complex_float* at, int step)
{
    double values[VALUES<V>];
    for (int i = 0; i < VALUES<V>; i++) memcpy(&values[i], at + i * step, sizeof(double));
    if constexpr (VALUES<V> == 2)
        return as_values<V>(pair_lanes{values[0], values[1]});
    else
        return as_values<V>(quad_lanes{values[0], values[1], values[2], values[3]});
}

// Every other value of a followed by b: a0, a2, …, b0, b2, …
template <typename V>
[[gnu::always_inline]] inline V even_values(const V& a, const V& b)
{
    if constexpr (VALUES<V> == 2)
        return as_values<V>(__builtin_shuffle(as_lanes(a), as_lanes(b), pair_lane_mask{0, 2}));
    else
        return as_values<V>(__builtin_shuffle(as_lanes(a), as_lanes(b), quad_lane_mask{0, 2, 4, 6}));
}

// Each value with its two parts exchanged: (b, a) for a + bi.
template <typename V>
[[gnu::always_inline]] inline V swap_parts(const V& x)
{
    if constexpr (VALUES<V> == 2)
        return __builtin_shuffle(x, pair_mask{1, 0, 3, 2});
    else
        return __builtin_shuffle(x, quad_mask{1, 0, 3, 2, 5, 4, 7, 6});
}

// Each value's real part, or its imaginary part, in both of its places.
template <typename V>
[[gnu::always_inline]] inline V real_parts(const V& x)
{
    if constexpr (VALUES<V> == 2)
        return __builtin_shuffle(x, pair_mask{0, 0, 2, 2});
    else
        return __builtin_shuffle(x, quad_mask{0, 0, 2, 2, 4, 4, 6, 6});
}

template <typename V>
[[gnu::always_inline]] inline V imaginary_parts(const V& x)
{
    if constexpr (VALUES<V> == 2)
        return __builtin_shuffle(x, pair_mask{1, 1, 3, 3});
    else
        return __builtin_shuffle(x, quad_mask{1, 1, 3, 3, 5, 5, 7, 7});
}

// (real, imaginary) in every value.
template <typename V>
[[gnu::always_inline]] inline V every_value(float real, float imaginary)
{
    if constexpr (VALUES<V> == 2)
        return V{real, imaginary, real, imaginary};
    else
        return V{real, imaginary, real, imaginary, real, imaginary, real, imaginary};
}

// A twiddle factor w = c + di prepared for products: w itself and w with its parts swapped and the
// first negated, (−d, c). Then (a + bi)·w = a·(c, d) + b·(−d, c): two multiplications on values
// whose parts are spread over both places, with no sign fix-up after them.
template <typename V>
struct twiddle {
    V w;
    V turned;
};

template <typename V>
[[gnu::always_inline]] inline twiddle<V> prepare(const V& w)
{
    return {w, swap_parts(w) * every_value<V>(-1, 1)};
}

template <typename V>
[[gnu::always_inline]] inline V multiply(const V& x, const twiddle<V>& t)
{
    return real_parts(x) * t.w + imaginary_parts(x) * t.turned;
}

} // namespace

// [SECTION] Iterative transform

namespace {

// The outputs of radix-4 butterflies side by side.
template <typename V>
struct quartet {
    V y0, y1, y2, y3;
};

// Four-point transforms of a0 .. a3 with outputs 1 .. 3 turned by their twiddles w1 .. w3. The
// quarter turn, -i forward and +i inverse, is a swap of parts and a sign: quarter is (1, -1)
// forward and (-1, 1) inverse in every value.
template <typename V>
[[gnu::always_inline]] inline quartet<V> butterfly(const V& a0, const V& a1, const V& a2, const V& a3,
                                                   const twiddle<V>& w1, const twiddle<V>& w2, const twiddle<V>& w3,
                                                   const V& quarter)
{
    const V sum02 = a0 + a2;
    const V difference02 = a0 - a2;
    const V sum13 = a1 + a3;
    const V turned13 = swap_parts(a1 - a3) * quarter;
    return {sum02 + sum13, multiply(difference02 + turned13, w1), multiply(sum02 - sum13, w2),
            multiply(difference02 - turned13, w3)};
}

// Stores the outputs of VALUES butterflies, p … p + VALUES − 1, as y[4p + r] = output r of
// butterfly p: a transpose of the 4 × VALUES block of values.
template <typename V>
[[gnu::always_inline]] inline void store_interleaved(complex_float* y, const quartet<V>& out)
{
    if constexpr (VALUES<V> == 2) {
        const pair_lane_mask first{0, 2}, second{1, 3};
        store(y, as_values<V>(__builtin_shuffle(as_lanes(out.y0), as_lanes(out.y1), first)));
        store(y + 2, as_values<V>(__builtin_shuffle(as_lanes(out.y2), as_lanes(out.y3), first)));
        store(y + 4, as_values<V>(__builtin_shuffle(as_lanes(out.y0), as_lanes(out.y1), second)));
        store(y + 6, as_values<V>(__builtin_shuffle(as_lanes(out.y2), as_lanes(out.y3), second)));
    } else {
        const quad_lanes low01 = __builtin_shuffle(as_lanes(out.y0), as_lanes(out.y1), quad_lane_mask{0, 4, 2, 6});
        const quad_lanes high01 = __builtin_shuffle(as_lanes(out.y0), as_lanes(out.y1), quad_lane_mask{1, 5, 3, 7});
        const quad_lanes low23 = __builtin_shuffle(as_lanes(out.y2), as_lanes(out.y3), quad_lane_mask{0, 4, 2, 6});
        const quad_lanes high23 = __builtin_shuffle(as_lanes(out.y2), as_lanes(out.y3), quad_lane_mask{1, 5, 3, 7});
        store(y, as_values<V>(__builtin_shuffle(low01, low23, quad_lane_mask{0, 1, 4, 5})));
        store(y + 4, as_values<V>(__builtin_shuffle(high01, high23, quad_lane_mask{0, 1, 4, 5})));
        store(y + 8, as_values<V>(__builtin_shuffle(low01, low23, quad_lane_mask{2, 3, 6, 7})));
        store(y + 12, as_values<V>(__builtin_shuffle(high01, high23, quad_lane_mask{2, 3, 6, 7})));
    }
}

// A radix-4 pass over `stride` interleaved sub-problems of length 4m = N / stride; element p of
// sub-problem q sits at x[q + stride·p]. With a_j = x[q + stride·(p + j·m)] and the twiddles
// w_r = table[r·stride·p] = exp(-+2πi·r·p / 4m), output r of the four-point transform of
// a_0 .. a_3, times w_r, goes to y[q + stride·(4p + r)]: the next pass then sees 4·stride
// sub-problems of length m.
//
// The first pass (stride 1) reads the caller's input, scaled on the way in (1/N, a power of two,
// scales exactly), and has one sub-problem whose twiddles change with p: VALUES p at a time, the
// four outputs of each written next to each other. Every later pass has a stride of at least 4,
// and a row of stride values shares its twiddles: VALUES sub-problems at a time along the row.
template <typename V>
[[gnu::always_inline]] inline void radix4_pass(const complex_float* table, int samples, int stride, const V& quarter,
                                               float scale, const complex_float* x, complex_float* y)
{
    constexpr int STEP = VALUES<V>;
    const int m = samples / (4 * stride);
    if (stride == 1) {
        for (int p = 0; p < m; p += STEP) {
            const V w2 = even_values(load<V>(table + 2 * p), load<V>(table + 2 * p + STEP));
            const quartet<V> out =
                butterfly(load<V>(x + p) * scale, load<V>(x + p + m) * scale, load<V>(x + p + 2 * m) * scale,
                          load<V>(x + p + 3 * m) * scale, prepare(load<V>(table + p)), prepare(w2),
                          prepare(gather<V>(table + 3 * p, 3)), quarter);
            store_interleaved(y + 4 * p, out);
        }
        return;
    }
    for (int p = 0; p < m; p++) {
        const twiddle<V> w1 = prepare(gather<V>(table + stride * p, 0));
        const twiddle<V> w2 = prepare(gather<V>(table + 2 * stride * p, 0));
        const twiddle<V> w3 = prepare(gather<V>(table + 3 * stride * p, 0));
        const complex_float* a = x + stride * p;
        const int a_step = stride * m;
        complex_float* row = y + stride * 4 * p;
        for (int q = 0; q < stride; q += STEP) {
            const quartet<V> out = butterfly(load<V>(a + q), load<V>(a + a_step + q), load<V>(a + 2 * a_step + q),
                                             load<V>(a + 3 * a_step + q), w1, w2, w3, quarter);
            store(row + q, out.y0);
            store(row + stride + q, out.y1);
            store(row + 2 * stride + q, out.y2);
            store(row + 3 * stride + q, out.y3);
        }
    }
}

// The last level when log2 N is odd: N/2 two-point transforms, all with twiddle 1.
template <typename V>
[[gnu::always_inline]] inline void radix2_last_pass(int samples, const complex_float* x, complex_float* y)
{
    const int half = samples / 2;
    for (int q = 0; q < half; q += VALUES<V>) {
        const V a = load<V>(x + q);
        const V b = load<V>(x + q + half);
        store(y + q, a + b);
        store(y + q + half, a - b);
    }
}

// The passes for N ≥ 16, from input into the plan's data; the passes alternate between the two
// buffers, so the first writes the one that makes the last write data.
template <typename V>
[[gnu::always_inline]] inline void passes(fft_data* plan, const complex_float* input, float scale)
{
    const int samples = plan->samples;
    const int levels = log2_of(samples);
    const int count = levels / 2 + levels % 2;
    complex_float* to = count % 2 == 1 ? plan->data : plan->temp;
    complex_float* from = to == plan->data ? plan->temp : plan->data;
    const V quarter = plan->inverse ? every_value<V>(-1, 1) : every_value<V>(1, -1);
    // A caller may transform the plan's own buffer; the first pass must not write over it.
    if (input == to) input = static_cast<complex_float*>(memcpy(from, input, sizeof(complex_float) * samples));
    radix4_pass(plan->table, samples, 1, quarter, scale, input, to);
    for (int stride = 4; 4 * stride <= samples; stride *= 4) {
        std::swap(from, to);
        radix4_pass(plan->table, samples, stride, quarter, 1.0f, from, to);
    }
    if (levels % 2 == 1) radix2_last_pass<V>(samples, to, from);
}

// Two builds of the passes, chosen once at load time: four values per vector with AVX2 and FMA
// (x86-64-v3) on processors that have them, two (SSE2, the x86-64 baseline) on any other.
EASY_TARGET_DEFAULT void vector_passes(fft_data* plan, const complex_float* input, float scale)
{
    passes<complex_pair>(plan, input, scale);
}

#if EASY_TARGET_VERSIONS
[[gnu::target("arch=x86-64-v3")]] void vector_passes(fft_data* plan, const complex_float* input, float scale)
{
    passes<complex_quad>(plan, input, scale);
}
#endif

} // namespace

void fft_faster(fft_data* plan, complex_float* output, const complex_float* input)
{
    require_prepared(plan);
    const int samples = plan->samples;
    const float scale = plan->inverse ? 1.0f : 1.0f / samples;
    if (samples < 16) {
        // Too short to fill the vector passes; the recursive transform does these few butterflies.
        copy_scaled(input_buffer(plan, log2_of(samples)), input, samples, scale);
        recursive(plan, false, plan->data, 0, 1, samples, plan->temp);
    } else {
        vector_passes(plan, input, scale);
    }
    memmove(output, plan->data, sizeof(complex_float) * samples);
}

// [SECTION] Pass-through

void fft_null(fft_data* plan, complex_float* output, const complex_float* input)
{
    memmove(output, input, sizeof(complex_float) * plan->samples);
}
