// FFT plans and the three interchangeable transforms.
//
// fft_faster is a self-sorting (Stockham) transform, decimation in frequency: every pass reads one
// work buffer and writes the other in an order that leaves the result in natural order, so there
// is no bit-reversal step and every pass reads and writes in sequential runs. The passes are
// radix 4 (two levels per trip through memory, three twiddle products per four points instead of
// four), with one twiddle-free radix-2 pass at the end when log2 N is odd. They work on explicit
// two-complex vectors (GCC vector extensions), so the hot loops are vectorised at any
// optimisation level.
// Reference: C. Van Loan, "Computational Frameworks for the Fast Fourier Transform", SIAM 1992:
// section 1.7 (the Stockham autosort frameworks) and chapter 2 (radix-4 frameworks).
//
// fft_fast is the textbook recursive decimation in time, kept because it can print every
// butterfly, which makes it the transform to read when a result looks wrong.
//
// [SECTION] Helpers
// [SECTION] Plans
// [SECTION] Recursive transform and trace
// [SECTION] Iterative transform
// [SECTION] Pass-through

#include "dsp/fft.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <utility>

#include <unistd.h>

// -----------------------------------------------------------------------------------------------
// [SECTION] Helpers
// -----------------------------------------------------------------------------------------------

namespace {

using complex_float = std::complex<float>;

// Two complex values with their parts interleaved as in memory: re0, im0, re1, im1.
using complex_pair = float __attribute__((vector_size(16)));
using pair_mask = int __attribute__((vector_size(16)));

complex_pair load(const complex_float* at)
{
    complex_pair pair;
    memcpy(&pair, at, sizeof pair);
    return pair;
}

void store(complex_float* at, complex_pair pair) { memcpy(static_cast<void*>(at), &pair, sizeof pair); }

// (a + bi)(c + di) in both lanes: the real parts of x times w, plus the imaginary parts of x times
// w with its parts swapped and the first product negated, (ac, ad) + (-bd, bc).
complex_pair multiply(complex_pair x, complex_pair w)
{
    const complex_pair real = __builtin_shuffle(x, pair_mask{0, 0, 2, 2});
    const complex_pair imaginary = __builtin_shuffle(x, pair_mask{1, 1, 3, 3});
    const complex_pair swapped = __builtin_shuffle(w, pair_mask{1, 0, 3, 2}) * complex_pair{-1, 1, -1, 1};
    return real * w + imaginary * swapped;
}

// The same product for one value, written out: std::complex's operator* calls a library routine
// on every product to handle infinite and NaN operands, which never occur here.
complex_float times(complex_float a, complex_float b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// destination[i] = source[i] * factor; destination may be source.
void copy_scaled(complex_float* destination, const complex_float* source, int count, float factor)
{
    int i = 0;
    for (; i + 2 <= count; i += 2) store(destination + i, load(source + i) * factor);
    if (i < count) destination[i] = source[i] * factor;
}

int log2_of(int samples) { return __builtin_ctz((unsigned)samples); }

// Both transforms swap their two buffers once per pass (per level of the recursion) and must
// finish in data: the input therefore starts in data when an even number of passes follows and in
// temp when an odd number does.
complex_float* input_buffer(const fft_data* plan, int passes) { return passes % 2 == 0 ? plan->data : plan->temp; }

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

// -----------------------------------------------------------------------------------------------
// [SECTION] Plans
// -----------------------------------------------------------------------------------------------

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

// -----------------------------------------------------------------------------------------------
// [SECTION] Recursive transform and trace
// -----------------------------------------------------------------------------------------------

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
            printf("%c    (%+0.2f, %+0.2f) = (%+0.2f, %+0.2f) + (%+0.2f, %+0.2f) * (%+0.2f, %+0.2f)\n", part,
                   r.real(), r.imag(), e.real(), e.imag(), o.real(), o.imag(), w.real(), w.imag());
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

// -----------------------------------------------------------------------------------------------
// [SECTION] Iterative transform
// -----------------------------------------------------------------------------------------------

namespace {

complex_pair pair_of(complex_float first, complex_float second)
{
    return complex_pair{first.real(), first.imag(), second.real(), second.imag()};
}

// The outputs of one radix-4 butterfly.
struct quartet {
    complex_pair y0, y1, y2, y3;
};

// Four-point transform of a0 .. a3 with outputs 1 .. 3 turned by their twiddles w1 .. w3. The
// quarter turn, -i forward and +i inverse, is a swap of parts and a sign: quarter is (1, -1, ..)
// forward and (-1, 1, ..) inverse. Always inlined: as a call, its result would go through memory.
[[gnu::always_inline]] inline quartet butterfly(complex_pair a0, complex_pair a1, complex_pair a2, complex_pair a3,
                                                complex_pair w1, complex_pair w2, complex_pair w3, complex_pair quarter)
{
    const complex_pair sum02 = a0 + a2;
    const complex_pair difference02 = a0 - a2;
    const complex_pair sum13 = a1 + a3;
    const complex_pair turned13 = __builtin_shuffle(a1 - a3, pair_mask{1, 0, 3, 2}) * quarter;
    return {sum02 + sum13, multiply(difference02 + turned13, w1), multiply(sum02 - sum13, w2),
            multiply(difference02 - turned13, w3)};
}

// A radix-4 pass over `stride` interleaved sub-problems of length 4m = N / stride; element p of
// sub-problem q sits at x[q + stride·p]. With a_j = x[q + stride·(p + j·m)] and the twiddles
// w_r = table[r·stride·p] = exp(-+2πi·r·p / 4m), output r of the four-point transform of
// a_0 .. a_3, times w_r, goes to y[q + stride·(4p + r)]: the next pass then sees 4·stride
// sub-problems of length m.
void radix4_pass(const complex_float* table, int samples, int stride, complex_pair quarter, const complex_float* x,
                 complex_float* y)
{
    const int m = samples / (4 * stride);
    if (stride == 1) {
        // One sub-problem, twiddles that change with p: two p at a time, the outputs of both
        // interleaved on the way out.
        for (int p = 0; p < m; p += 2) {
            const quartet out = butterfly(load(x + p), load(x + p + m), load(x + p + 2 * m), load(x + p + 3 * m),
                                          load(table + p), pair_of(table[2 * p], table[2 * p + 2]),
                                          pair_of(table[3 * p], table[3 * p + 3]), quarter);
            store(y + 4 * p, __builtin_shuffle(out.y0, out.y1, pair_mask{0, 1, 4, 5}));
            store(y + 4 * p + 2, __builtin_shuffle(out.y2, out.y3, pair_mask{0, 1, 4, 5}));
            store(y + 4 * p + 4, __builtin_shuffle(out.y0, out.y1, pair_mask{2, 3, 6, 7}));
            store(y + 4 * p + 6, __builtin_shuffle(out.y2, out.y3, pair_mask{2, 3, 6, 7}));
        }
        return;
    }
    // Every row of stride values shares its twiddles: two sub-problems at a time along the row.
    for (int p = 0; p < m; p++) {
        const complex_pair w1 = pair_of(table[stride * p], table[stride * p]);
        const complex_pair w2 = pair_of(table[2 * stride * p], table[2 * stride * p]);
        const complex_pair w3 = pair_of(table[3 * stride * p], table[3 * stride * p]);
        const complex_float* a = x + stride * p;
        const int a_step = stride * m;
        complex_float* row = y + stride * 4 * p;
        for (int q = 0; q < stride; q += 2) {
            const quartet out = butterfly(load(a + q), load(a + a_step + q), load(a + 2 * a_step + q),
                                          load(a + 3 * a_step + q), w1, w2, w3, quarter);
            store(row + q, out.y0);
            store(row + stride + q, out.y1);
            store(row + 2 * stride + q, out.y2);
            store(row + 3 * stride + q, out.y3);
        }
    }
}

// The last level when log2 N is odd: N/2 two-point transforms, all with twiddle 1.
void radix2_last_pass(int samples, const complex_float* x, complex_float* y)
{
    const int half = samples / 2;
    for (int q = 0; q < half; q += 2) {
        const complex_pair a = load(x + q);
        const complex_pair b = load(x + q + half);
        store(y + q, a + b);
        store(y + q + half, a - b);
    }
}

} // namespace

void fft_faster(fft_data* plan, complex_float* output, const complex_float* input)
{
    require_prepared(plan);
    const int samples = plan->samples;
    const int levels = log2_of(samples);
    // Scaling by 1/N, a power of two, is exact, so it can be done on the way in.
    const float scale = plan->inverse ? 1.0f : 1.0f / samples;
    if (samples < 8) {
        // Too short to fill the vector passes; the recursive transform does these few butterflies.
        copy_scaled(input_buffer(plan, levels), input, samples, scale);
        recursive(plan, false, plan->data, 0, 1, samples, plan->temp);
    } else {
        complex_float* from = input_buffer(plan, levels / 2 + levels % 2);
        complex_float* to = from == plan->data ? plan->temp : plan->data;
        const complex_pair quarter = plan->inverse ? complex_pair{-1, 1, -1, 1} : complex_pair{1, -1, 1, -1};
        copy_scaled(from, input, samples, scale);
        for (int stride = 1; 4 * stride <= samples; stride *= 4) {
            radix4_pass(plan->table, samples, stride, quarter, from, to);
            std::swap(from, to);
        }
        if (levels % 2 == 1) radix2_last_pass(samples, from, to);
    }
    memmove(output, plan->data, sizeof(complex_float) * samples);
}

// -----------------------------------------------------------------------------------------------
// [SECTION] Pass-through
// -----------------------------------------------------------------------------------------------

void fft_null(fft_data* plan, complex_float* output, const complex_float* input)
{
    memmove(output, input, sizeof(complex_float) * plan->samples);
}
