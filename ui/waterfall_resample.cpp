// Resampling of the main waterfall's rows to its texture, horizontally and vertically, and where
// the retune lines fall on the screen.
//
// Both directions average power, not magnitude or dB: a column that covers a strong bin and a weak
// one shows their root mean square, so a narrow station keeps its energy however far the view is
// zoomed out, and a texture pixel covering a fraction of a bin or row takes that fraction's weight.
// "No data" (WATERFALL_NO_DATA_LEVEL) is not a level: it takes no weight, so a texture pixel half
// over a row with data and half over a settling row shows the data's level, not a darker one.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/easy_target.h"
#include "ui/waterfall_texture.h"

void waterfall_resample_row(float* columns, int32_t width, const float* bins, int32_t bin_count, float bucket_offset,
                            float visible_buckets)
{
    for (int32_t x = 0; x < width; x++) {
        float x1 = bucket_offset + static_cast<float>(x) * visible_buckets / static_cast<float>(width);
        float x2 = bucket_offset + static_cast<float>(x + 1) * visible_buckets / static_cast<float>(width);
        // Limited in floating point first: a column far beyond the band must not overflow an int.
        int32_t i1 = static_cast<int32_t>(std::floor(std::clamp(x1, 0.0f, static_cast<float>(bin_count))));
        int32_t i2 = static_cast<int32_t>(std::ceil(std::clamp(x2, 0.0f, static_cast<float>(bin_count)))) - 1;
        float sum = 0, count = 0;
        for (int32_t i = i1; i <= i2; i++) {
            float fraction = std::min(static_cast<float>(i + 1), x2) - std::max(static_cast<float>(i), x1);
            sum += bins[i] * bins[i] * fraction;
            count += fraction;
        }
        columns[x] = count > 0 ? std::sqrt(sum / count) : WATERFALL_NO_DATA_LEVEL;
    }
}

void waterfall_resample_ring_row(float* columns, int32_t width, const float* bins, int32_t bin_count,
                                 const struct waterfall_row_tuning& row, const struct waterfall_view& view)
{
    if (row.flags & WATERFALL_ROW_NO_DATA) {
        std::fill_n(columns, width, WATERFALL_NO_DATA_LEVEL);
        return;
    }
    // Bin c of the row lies (c - N/2) buckets from row.center, today's bucket c as far from
    // view.center: the row's bin c is today's bucket c + shift. Subtracted in double, where a
    // shift of many MHz still keeps its fraction of a bucket.
    const double shift = (row.center - view.center) / view.bucket_width;
    waterfall_resample_row(columns, width, bins, bin_count, static_cast<float>(view.bucket_offset - shift),
                           static_cast<float>(view.visible_buckets));
}

void waterfall_resample_rows(float* row, int32_t width, const float* rows, int32_t ring_rows, int32_t y, int32_t height)
{
    const double y1 = static_cast<double>(y) * ring_rows / height;
    const double y2 = static_cast<double>(y + 1) * ring_rows / height;
    const int32_t r1 = static_cast<int32_t>(std::floor(y1));
    const int32_t r2 = std::min(static_cast<int32_t>(std::ceil(y2)) - 1, ring_rows - 1);
    // Only the first and the last ring row can be covered in part.
    auto overlap = [&](int32_t r) {
        return static_cast<float>(std::min(r + 1.0, y2) - std::max(static_cast<double>(r), y1));
    };
    const float first_fraction = overlap(r1), last_fraction = overlap(r2);
    for (int32_t x = 0; x < width; x++) {
        float sum = 0, count = 0;
        for (int32_t r = r1; r <= r2; r++) {
            const float value = rows[static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            if (value < 0) continue; // no data
            const float fraction = r == r1 ? first_fraction : r == r2 ? last_fraction : 1.0f;
            sum += value * value * fraction;
            count += fraction;
        }
        row[x] = count > 0 ? std::sqrt(sum / count) : WATERFALL_NO_DATA_LEVEL;
    }
}

void waterfall_texture_rows_of(int32_t y, int32_t ring_rows, int32_t height, int32_t* first, int32_t* last)
{
    int64_t rows = ring_rows, h = height;
    *first = static_cast<int32_t>(y * h / rows);
    *last = static_cast<int32_t>(((y + 1) * h + rows - 1) / rows - 1);
}

// [SECTION] Texture rows straight from the ring

void waterfall_column_spans_make(struct waterfall_column_spans* spans, int32_t width, int32_t bin_count,
                                 float bucket_offset, float visible_buckets)
{
    spans->width = width;
    spans->bin_count = bin_count;
    spans->bucket_offset = bucket_offset;
    spans->visible_buckets = visible_buckets;
    const size_t n = static_cast<size_t>(width);
    spans->first.resize(n);
    spans->last.resize(n);
    spans->first_fraction.resize(n);
    spans->last_fraction.resize(n);
    spans->inverse_count.resize(n);
    spans->bin_low = bin_count;
    spans->bin_high = 0;
    for (int32_t x = 0; x < width; x++) {
        // The same expressions as waterfall_resample_row, so both find the same bins and weights.
        float x1 = bucket_offset + static_cast<float>(x) * visible_buckets / static_cast<float>(width);
        float x2 = bucket_offset + static_cast<float>(x + 1) * visible_buckets / static_cast<float>(width);
        int32_t i1 = static_cast<int32_t>(std::floor(std::clamp(x1, 0.0f, static_cast<float>(bin_count))));
        int32_t i2 = static_cast<int32_t>(std::ceil(std::clamp(x2, 0.0f, static_cast<float>(bin_count)))) - 1;
        auto fraction = [&](int32_t i) {
            return std::min(static_cast<float>(i + 1), x2) - std::max(static_cast<float>(i), x1);
        };
        float count = 0;
        if (i1 <= i2) {
            spans->first_fraction[x] = fraction(i1);
            spans->last_fraction[x] = i2 > i1 ? fraction(i2) : 0;
            count = spans->first_fraction[x] + spans->last_fraction[x] + static_cast<float>(std::max(i2 - i1 - 1, 0));
        }
        if (count > 0) {
            spans->first[x] = i1;
            spans->last[x] = i2;
            spans->inverse_count[x] = 1 / count;
            spans->bin_low = std::min(spans->bin_low, i1);
            spans->bin_high = std::max(spans->bin_high, i2 + 1);
        } else {
            spans->first[x] = spans->last[x] = 0;
            spans->first_fraction[x] = spans->last_fraction[x] = spans->inverse_count[x] = 0;
        }
    }
    // A row whose band lies wholly outside the view (received far from today's centre) has no
    // bin in any column: an empty range, not one running backwards.
    if (spans->bin_low > spans->bin_high) spans->bin_low = spans->bin_high = 0;
    int32_t widest = 1;
    for (int32_t x = 0; x < width; x++) widest = std::max(widest, spans->last[x] - spans->first[x] + 1);
    spans->taps = (widest + 7) / 8 * 8;
    const size_t taps = static_cast<size_t>(spans->taps);
    spans->weights.assign(n * taps, 0.0f);
    for (int32_t x = 0; x < width; x++) {
        if (!(spans->inverse_count[x] > 0)) continue;
        float* w = spans->weights.data() + static_cast<size_t>(x) * taps;
        const int32_t span = spans->last[x] - spans->first[x];
        std::fill_n(w, span + 1, spans->inverse_count[x]);
        w[0] = spans->first_fraction[x] * spans->inverse_count[x];
        if (span > 0) w[span] = spans->last_fraction[x] * spans->inverse_count[x];
    }
}

namespace {

// The spans for a row received at `center`: one of the two kept when it was made for the same
// columns, otherwise made anew in place of the older one.
const struct waterfall_column_spans& spans_for(struct waterfall_row_work* work, int32_t width, int32_t bin_count,
                                               double center, const struct waterfall_view& view)
{
    // As waterfall_resample_ring_row shifts a row received at another centre.
    const double shift = (center - view.center) / view.bucket_width;
    const float offset = static_cast<float>(view.bucket_offset - shift);
    const float visible = static_cast<float>(view.visible_buckets);
    for (const struct waterfall_column_spans& spans : work->spans) {
        if (spans.width == width && spans.bin_count == bin_count && spans.bucket_offset == offset &&
            spans.visible_buckets == visible && static_cast<int32_t>(spans.first.size()) == width)
            return spans;
    }
    struct waterfall_column_spans& spans = work->spans[work->next_spans];
    work->next_spans = 1 - work->next_spans;
    waterfall_column_spans_make(&spans, width, bin_count, offset, visible);
    return spans;
}

// Eight floats, eight 32-bit and eight 16-bit integers in one vector (two halves without AVX).
typedef float float8 __attribute__((vector_size(32)));
typedef uint32_t uint32x8 __attribute__((vector_size(32)));
typedef uint16_t uint16x8 __attribute__((vector_size(16)));

// The helpers taking and returning these vectors are always inlined into the two versions of
// their callers, so the calling convention GCC warns about (AVX registers or not) never applies.
// GCC reports it when it emits the code, at the end of the file, so it is off to the end.
// GCC 12's AVX-512 intrinsics fill lanes they leave undefined from a variable initialised with
// itself, which its own uninitialised-use warning then reports where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

[[gnu::always_inline]] inline float8 load8(const float* p)
{
    float8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The powers of eight codes, as waterfall_code_power.
[[gnu::always_inline]] inline float8 code_powers(const uint16_t* codes)
{
    uint16x8 packed;
    std::memcpy(&packed, codes, sizeof packed);
    const uint32x8 code = __builtin_convertvector(packed, uint32x8);
    const uint32x8 bits = (code + WATERFALL_CODE_BIAS) << WATERFALL_CODE_SHIFT;
    const uint32x8 nonzero = (uint32x8)(code != 0); // all ones where the code is not 0
    return (float8)(bits & nonzero);
}

// The eight sums of the elements of v[0] .. v[7], in that order.
[[gnu::always_inline]] inline float8 sums_of_eight(const float8* v)
{
    auto pairs = [](float8 a, float8 b) {
        return __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14) +
               __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15);
    };
    auto quads = [](float8 a, float8 b) {
        return __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13) +
               __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
    };
    const float8 low = quads(pairs(v[0], v[1]), pairs(v[2], v[3]));
    const float8 high = quads(pairs(v[4], v[5]), pairs(v[6], v[7]));
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 8, 9, 10, 11) +
           __builtin_shufflevector(low, high, 4, 5, 6, 7, 12, 13, 14, 15);
}

// Memory the columns' loop asks the processor to fetch while it computes, a few cache lines per
// eight columns: the ring rows the next texture row reads, so that their codes come from the
// memory while the columns keep the processor busy, instead of after.
struct fetch_ahead {
    const char* next;
    const char* end;
};
constexpr int32_t FETCH_LINES = 3;              // cache lines asked for per eight columns
constexpr size_t FETCH_MOST = size_t{64} << 10; // bytes asked for at most per texture row

// The mean power of each column over the bin powers `bins` (indexed as the row's bins, readable for
// spans.taps past the last), times scale; WATERFALL_NO_DATA_LEVEL for a column covering no bin.
// Eight columns at a time: each one's taps in vectors of eight, the eight sums formed together.
// Two builds, chosen once at load time, as sum_powers.
EASY_TARGET_DEFAULT void column_powers(float* powers, const struct waterfall_column_spans& spans, const float* bins,
                                       float scale, fetch_ahead ahead)
{
    const int32_t width = spans.width, taps = spans.taps;
    const float* weights = spans.weights.data();
    auto dot = [&](int32_t x) {
        const float* w = weights + static_cast<size_t>(x) * static_cast<size_t>(taps);
        const float* b = bins + spans.first[x];
        float8 sum = load8(w) * load8(b);
        for (int32_t k = 8; k < taps; k += 8) sum += load8(w + k) * load8(b + k);
        return sum;
    };
    const float8 no_data = float8{} + WATERFALL_NO_DATA_LEVEL;
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        if (ahead.next < ahead.end) {
            for (int32_t line = 0; line < FETCH_LINES; line++) __builtin_prefetch(ahead.next + 64 * line);
            ahead.next += 64 * FETCH_LINES;
        }
        float8 columns[8];
        for (int32_t j = 0; j < 8; j++) columns[j] = dot(x + j);
        const float8 mean = sums_of_eight(columns) * scale;
        const float8 covered = load8(spans.inverse_count.data() + x);
        const float8 column = covered > 0 ? mean : no_data;
        std::memcpy(powers + x, &column, sizeof column);
    }
    for (; x < width; x++) {
        const float8 sum = dot(x);
        float total = 0;
        for (int32_t j = 0; j < 8; j++) total += sum[j];
        powers[x] = spans.inverse_count[x] > 0 ? total * scale : WATERFALL_NO_DATA_LEVEL;
    }
}

#if EASY_TARGET_VERSIONS
// The AVX2 builds hand their work to an AVX-512 one (sixteen lanes) where the processor has it,
// unless waterfall_resample_allow_avx512 switched that off.
bool avx512_allowed = true;
bool avx512_in_use()
{
    static const bool present = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return present && avx512_allowed;
}
struct power_sum;
[[gnu::target("arch=x86-64-v4")]] void column_powers_avx512(float* powers, const struct waterfall_column_spans& spans,
                                                            const float* bins, float scale, struct fetch_ahead ahead);
[[gnu::target("arch=x86-64-v4")]] void sum_powers_avx512(float* bins, const power_sum& sum, int32_t low, int32_t high);
#endif

#if EASY_TARGET_VERSIONS
// The columns from x to the last one at a time, as column_powers: those the vector loops leave.
[[gnu::always_inline]] inline void column_powers_from(float* powers, const struct waterfall_column_spans& spans,
                                                      const float* bins, float scale, int32_t x)
{
    const int32_t taps = spans.taps;
    for (; x < spans.width; x++) {
        const float* w = spans.weights.data() + static_cast<size_t>(x) * static_cast<size_t>(taps);
        const float* b = bins + spans.first[x];
        float total = 0;
        for (int32_t k = 0; k < taps; k++) total += w[k] * b[k];
        powers[x] = spans.inverse_count[x] > 0 ? total * scale : WATERFALL_NO_DATA_LEVEL;
    }
}

// The products of column x's taps with its bins, summed into eight lanes.
[[gnu::target("arch=x86-64-v3"), gnu::always_inline]] inline __m256
column_lanes(const float* weights, const int32_t* first, const float* bins, int32_t taps, int32_t x)
{
    const float* w = weights + static_cast<size_t>(x) * static_cast<size_t>(taps);
    const float* b = bins + first[x];
    __m256 sum = _mm256_mul_ps(_mm256_loadu_ps(w), _mm256_loadu_ps(b));
    for (int32_t k = 8; k < taps; k += 8) sum = _mm256_fmadd_ps(_mm256_loadu_ps(w + k), _mm256_loadu_ps(b + k), sum);
    return sum;
}

// Eight columns from x on; TAPS is the spans' taps when it is 8, the usual case, so that the
// compiler keeps the eight sums in registers, and 0 for any other count (taps then).
template <int32_t TAPS>
[[gnu::target("arch=x86-64-v3"), gnu::always_inline]] inline __m256
eight_columns(const float* weights, const int32_t* first, const float* bins, int32_t taps, int32_t x)
{
    const int32_t n = TAPS ? TAPS : taps;
    // Pairwise sums: u0 holds the half sums of columns 0-3 (low half of each in the low lane, high
    // half in the high lane), u1 those of columns 4-7; the lanes added give all eight.
    const __m256 u0 = _mm256_hadd_ps(
        _mm256_hadd_ps(column_lanes(weights, first, bins, n, x), column_lanes(weights, first, bins, n, x + 1)),
        _mm256_hadd_ps(column_lanes(weights, first, bins, n, x + 2), column_lanes(weights, first, bins, n, x + 3)));
    const __m256 u1 = _mm256_hadd_ps(
        _mm256_hadd_ps(column_lanes(weights, first, bins, n, x + 4), column_lanes(weights, first, bins, n, x + 5)),
        _mm256_hadd_ps(column_lanes(weights, first, bins, n, x + 6), column_lanes(weights, first, bins, n, x + 7)));
    return _mm256_add_ps(_mm256_permute2f128_ps(u0, u1, 0x20), _mm256_permute2f128_ps(u0, u1, 0x31));
}

template <int32_t TAPS>
[[gnu::target("arch=x86-64-v3"), gnu::always_inline]] inline int32_t
column_powers_avx2(float* powers, const struct waterfall_column_spans& spans, const float* bins, float scale,
                   fetch_ahead ahead, int32_t x)
{
    const int32_t width = spans.width, taps = spans.taps;
    const float* weights = spans.weights.data();
    const int32_t* first = spans.first.data();
    const float* covered = spans.inverse_count.data();
    const __m256 no_data = _mm256_set1_ps(WATERFALL_NO_DATA_LEVEL), times = _mm256_set1_ps(scale);
    for (; x + 8 <= width; x += 8) {
        if (ahead.next < ahead.end) {
            for (int32_t line = 0; line < FETCH_LINES; line++) _mm_prefetch(ahead.next + 64 * line, _MM_HINT_T0);
            ahead.next += 64 * FETCH_LINES;
        }
        const __m256 sums = eight_columns<TAPS>(weights, first, bins, taps, x);
        const __m256 has_bins = _mm256_cmp_ps(_mm256_loadu_ps(covered + x), _mm256_setzero_ps(), _CMP_GT_OQ);
        _mm256_storeu_ps(powers + x, _mm256_blendv_ps(no_data, _mm256_mul_ps(sums, times), has_bins));
    }
    return x;
}

[[gnu::target("arch=x86-64-v3")]] void column_powers(float* powers, const struct waterfall_column_spans& spans,
                                                     const float* bins, float scale, fetch_ahead ahead)
{
    if (avx512_in_use()) {
        column_powers_avx512(powers, spans, bins, scale, ahead);
        return;
    }
    const int32_t taps = spans.taps;
    int32_t x = taps == 8 ? column_powers_avx2<8>(powers, spans, bins, scale, ahead, 0)
                          : column_powers_avx2<0>(powers, spans, bins, scale, ahead, 0);
    column_powers_from(powers, spans, bins, scale, x);
}

// The products of the eight taps of columns x and x + 1 with their bins: column x in the low
// half, column x + 1 in the high half (their weights lie one after the other).
[[gnu::target("arch=x86-64-v4"), gnu::always_inline]] inline __m512
two_columns(const float* weights, const int32_t* first, const float* bins, int32_t x)
{
    const __m512 b = _mm512_insertf32x8(_mm512_zextps256_ps512(_mm256_loadu_ps(bins + first[x])),
                                        _mm256_loadu_ps(bins + first[x + 1]), 1);
    return _mm512_mul_ps(_mm512_loadu_ps(weights + static_cast<size_t>(x) * 8), b);
}

// The sums of neighbouring pairs within each 128-bit lane: [a0 + a1, a2 + a3, b0 + b1, b2 + b3].
[[gnu::target("arch=x86-64-v4"), gnu::always_inline]] inline __m512 lane_pairs(__m512 a, __m512 b)
{
    return _mm512_add_ps(_mm512_shuffle_ps(a, b, 0x88), _mm512_shuffle_ps(a, b, 0xdd));
}

// Sixteen columns of eight taps from x on. Eight vectors of two columns' products are reduced
// mostly within 128-bit lanes (cheap shuffles): two rounds of pairwise sums leave each lane with
// the sums of its four taps for four vectors, one round across lanes joins each column's two
// halves, and one permutation puts the columns in order.
[[gnu::target("arch=x86-64-v4"), gnu::always_inline]] inline __m512
sixteen_columns(const float* weights, const int32_t* first, const float* bins, int32_t x)
{
    __m512 v[8];
    for (int32_t j = 0; j < 8; j++) v[j] = two_columns(weights, first, bins, x + 2 * j);
    // Lane k of low: the sums of taps 4(k mod 2) .. 4(k mod 2) + 3 of the columns of v[0] .. v[3]
    // (the low column of each when k < 2, the high one otherwise); high the same for v[4] .. v[7].
    const __m512 low = lane_pairs(lane_pairs(v[0], v[1]), lane_pairs(v[2], v[3]));
    const __m512 high = lane_pairs(lane_pairs(v[4], v[5]), lane_pairs(v[6], v[7]));
    // Columns 0, 2, 4, 6 | 1, 3, 5, 7 | 8, 10, 12, 14 | 9, 11, 13, 15.
    const __m512 sums = _mm512_add_ps(_mm512_shuffle_f32x4(low, high, 0x88), _mm512_shuffle_f32x4(low, high, 0xdd));
    return _mm512_permutexvar_ps(_mm512_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15), sums);
}

[[gnu::target("arch=x86-64-v4")]] void column_powers_avx512(float* powers, const struct waterfall_column_spans& spans,
                                                            const float* bins, float scale, fetch_ahead ahead)
{
    const int32_t taps = spans.taps;
    int32_t x = 0;
    if (taps == 8) {
        const float* weights = spans.weights.data();
        const int32_t* first = spans.first.data();
        const float* covered = spans.inverse_count.data();
        const __m512 no_data = _mm512_set1_ps(WATERFALL_NO_DATA_LEVEL), times = _mm512_set1_ps(scale);
        for (; x + 16 <= spans.width; x += 16) {
            if (ahead.next < ahead.end) {
                for (int32_t line = 0; line < 2 * FETCH_LINES; line++)
                    _mm_prefetch(ahead.next + 64 * line, _MM_HINT_T0);
                ahead.next += 64 * 2 * FETCH_LINES;
            }
            const __m512 sums = sixteen_columns(weights, first, bins, x);
            const __mmask16 has_bins =
                _mm512_cmp_ps_mask(_mm512_loadu_ps(covered + x), _mm512_setzero_ps(), _CMP_GT_OQ);
            _mm512_storeu_ps(powers + x, _mm512_mask_blend_ps(has_bins, no_data, _mm512_mul_ps(sums, times)));
        }
    }
    x = taps == 8 ? column_powers_avx2<8>(powers, spans, bins, scale, ahead, x)
                  : column_powers_avx2<0>(powers, spans, bins, scale, ahead, x);
    column_powers_from(powers, spans, bins, scale, x);
}
#endif

// The work array of bin powers, at least `size` long: the bins past the row's and those outside
// the span summed hold finite powers (0 when new), which the columns read with weight 0.
float* padded_bins(struct waterfall_row_work* work, int32_t size)
{
    if (work->bins.size() < static_cast<size_t>(size)) work->bins.resize(static_cast<size_t>(size), 0.0f);
    return work->bins.data();
}

// What sum_powers adds up for each bin: count rows of codes, each with its weight, and perhaps a
// row already turned into powers (a ring row the texture row before shared, whose codes are not
// read twice); the powers of the last code row may be kept for the texture row after.
struct power_sum {
    const uint16_t* const* rows;
    const float* weights;
    int32_t count;
    const float* powers_row; // null: none
    float powers_weight;
    float* keep; // null: none; else the powers of rows[count - 1] go here (count > 0)
};

// sum_powers for the bins from low to high - 1 one at a time: the few a block leaves over.
inline void sum_powers_one_by_one(float* bins, const power_sum& sum, int32_t low, int32_t high)
{
    const int32_t kept = sum.keep ? sum.count - 1 : -1; // the row whose powers are kept
    for (int32_t i = low; i < high; i++) {
        float total = sum.powers_row ? sum.powers_weight * sum.powers_row[i] : 0;
        for (int32_t r = 0; r < sum.count; r++) {
            const float power = waterfall_code_power(sum.rows[r][i]);
            if (r == kept) sum.keep[i] = power;
            total += sum.weights[r] * power;
        }
        bins[i] = total;
    }
}

// bins[i] = the weighted sum of the rows' powers in bin i, for i from low to high - 1: thirty-two
// bins at a time summed over all rows in registers, so that each bin is written once, then the
// rest one by one. Two builds, chosen once at load time: the one for processors with AVX2 turns
// eight codes into powers in five instructions.
EASY_TARGET_DEFAULT void sum_powers(float* bins, const power_sum& sum, int32_t low, int32_t high)
{
    constexpr int32_t BLOCK = 32;
    const int32_t plain = sum.keep ? sum.count - 1 : sum.count; // rows read without keeping
    int32_t i = low;
    for (; i + BLOCK <= high; i += BLOCK) {
        float8 total[BLOCK / 8] = {};
        if (sum.powers_row) {
            for (int32_t k = 0; k < BLOCK / 8; k++) total[k] = sum.powers_weight * load8(sum.powers_row + i + 8 * k);
        }
        for (int32_t r = 0; r < plain; r++) {
            const uint16_t* codes = sum.rows[r] + i;
            __builtin_prefetch(codes + 32 * BLOCK); // 2 KiB ahead: the ring is read at the memory's pace
            for (int32_t k = 0; k < BLOCK / 8; k++) total[k] += sum.weights[r] * code_powers(codes + 8 * k);
        }
        if (sum.keep) {
            const uint16_t* codes = sum.rows[plain] + i;
            __builtin_prefetch(codes + 32 * BLOCK);
            for (int32_t k = 0; k < BLOCK / 8; k++) {
                const float8 powers = code_powers(codes + 8 * k);
                std::memcpy(sum.keep + i + 8 * k, &powers, sizeof powers);
                total[k] += sum.weights[plain] * powers;
            }
        }
        std::memcpy(bins + i, total, sizeof total);
    }
    sum_powers_one_by_one(bins, sum, i, high);
}

#if EASY_TARGET_VERSIONS
// The powers of the eight codes at c, as waterfall_code_power: code 0 is 0.
[[gnu::target("arch=x86-64-v3"), gnu::always_inline]] inline __m256 code_powers_avx2(const uint16_t* c)
{
    const __m256i code = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    const __m256i bits = _mm256_slli_epi32(
        _mm256_add_epi32(code, _mm256_set1_epi32(static_cast<int>(WATERFALL_CODE_BIAS))), WATERFALL_CODE_SHIFT);
    return _mm256_castsi256_ps(_mm256_andnot_si256(_mm256_cmpeq_epi32(code, _mm256_setzero_si256()), bits));
}

[[gnu::target("arch=x86-64-v3")]] void sum_powers(float* bins, const power_sum& sum, int32_t low, int32_t high)
{
    if (avx512_in_use()) {
        sum_powers_avx512(bins, sum, low, high);
        return;
    }
    constexpr int32_t BLOCK = 32;
    // Copied out of the record: the stores to bins would otherwise make the compiler read them
    // again for every block.
    const uint16_t* const* rows = sum.rows;
    const float* weights = sum.weights;
    const float* powers_row = sum.powers_row;
    float* keep = sum.keep;
    const int32_t plain = keep ? sum.count - 1 : sum.count;
    const __m256 powers_weight = _mm256_set1_ps(sum.powers_weight);
    int32_t i = low;
    for (; i + BLOCK <= high; i += BLOCK) {
        __m256 total[BLOCK / 8];
        if (powers_row) {
            for (int32_t k = 0; k < BLOCK / 8; k++)
                total[k] = _mm256_mul_ps(powers_weight, _mm256_loadu_ps(powers_row + i + 8 * k));
        } else {
            for (int32_t k = 0; k < BLOCK / 8; k++) total[k] = _mm256_setzero_ps();
        }
        for (int32_t r = 0; r < plain; r++) {
            const uint16_t* codes = rows[r] + i;
            _mm_prefetch(reinterpret_cast<const char*>(codes + 32 * BLOCK), _MM_HINT_T0);
            const __m256 w = _mm256_set1_ps(weights[r]);
            for (int32_t k = 0; k < BLOCK / 8; k++)
                total[k] = _mm256_fmadd_ps(w, code_powers_avx2(codes + 8 * k), total[k]);
        }
        if (keep) {
            const uint16_t* codes = rows[plain] + i;
            _mm_prefetch(reinterpret_cast<const char*>(codes + 32 * BLOCK), _MM_HINT_T0);
            const __m256 w = _mm256_set1_ps(weights[plain]);
            for (int32_t k = 0; k < BLOCK / 8; k++) {
                const __m256 powers = code_powers_avx2(codes + 8 * k);
                _mm256_storeu_ps(keep + i + 8 * k, powers);
                total[k] = _mm256_fmadd_ps(w, powers, total[k]);
            }
        }
        for (int32_t k = 0; k < BLOCK / 8; k++) _mm256_storeu_ps(bins + i + 8 * k, total[k]);
    }
    sum_powers_one_by_one(bins, sum, i, high);
}

// The powers of the sixteen codes at c, as waterfall_code_power: code 0 is 0.
[[gnu::target("arch=x86-64-v4"), gnu::always_inline]] inline __m512 code_powers_avx512(const uint16_t* c)
{
    const __m512i code = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)));
    const __mmask16 nonzero = _mm512_test_epi32_mask(code, code);
    return _mm512_castsi512_ps(_mm512_maskz_slli_epi32(
        nonzero, _mm512_add_epi32(code, _mm512_set1_epi32(static_cast<int>(WATERFALL_CODE_BIAS))),
        WATERFALL_CODE_SHIFT));
}

[[gnu::target("arch=x86-64-v4")]] void sum_powers_avx512(float* bins, const power_sum& sum, int32_t low, int32_t high)
{
    constexpr int32_t BLOCK = 64;
    // Copied out of the record: the stores to bins would otherwise make the compiler read them
    // again for every block.
    const uint16_t* const* rows = sum.rows;
    const float* weights = sum.weights;
    const float* powers_row = sum.powers_row;
    float* keep = sum.keep;
    const int32_t plain = keep ? sum.count - 1 : sum.count;
    const __m512 powers_weight = _mm512_set1_ps(sum.powers_weight);
    int32_t i = low;
    for (; i + BLOCK <= high; i += BLOCK) {
        __m512 total[BLOCK / 16];
        if (powers_row) {
            for (int32_t k = 0; k < BLOCK / 16; k++)
                total[k] = _mm512_mul_ps(powers_weight, _mm512_loadu_ps(powers_row + i + 16 * k));
        } else {
            for (int32_t k = 0; k < BLOCK / 16; k++) total[k] = _mm512_setzero_ps();
        }
        for (int32_t r = 0; r < plain; r++) {
            const uint16_t* codes = rows[r] + i;
            _mm_prefetch(reinterpret_cast<const char*>(codes + 16 * BLOCK), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(codes + 16 * BLOCK + 32), _MM_HINT_T0);
            const __m512 w = _mm512_set1_ps(weights[r]);
            for (int32_t k = 0; k < BLOCK / 16; k++)
                total[k] = _mm512_fmadd_ps(w, code_powers_avx512(codes + 16 * k), total[k]);
        }
        if (keep) {
            const uint16_t* codes = rows[plain] + i;
            _mm_prefetch(reinterpret_cast<const char*>(codes + 16 * BLOCK), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(codes + 16 * BLOCK + 32), _MM_HINT_T0);
            const __m512 w = _mm512_set1_ps(weights[plain]);
            for (int32_t k = 0; k < BLOCK / 16; k++) {
                const __m512 powers = code_powers_avx512(codes + 16 * k);
                _mm512_storeu_ps(keep + i + 16 * k, powers);
                total[k] = _mm512_fmadd_ps(w, powers, total[k]);
            }
        }
        for (int32_t k = 0; k < BLOCK / 16; k++) _mm512_storeu_ps(bins + i + 16 * k, total[k]);
    }
    sum_powers_one_by_one(bins, sum, i, high);
}
#endif

} // namespace

namespace {

// Texture row y (see waterfall_texture_row_powers), reading the first ring row it covers from the
// carry when the texture row computed before kept it, and keeping its last one when the texture row
// after shares it: so each ring row's codes are read once in a pass, not once per texture row.
void row_powers(float* powers, int32_t width, const struct waterfall_ring& ring, const struct waterfall_view& view,
                int32_t y, int32_t height, struct waterfall_row_work* work)
{
    // The ring rows the texture row covers and by how much, as waterfall_resample_rows.
    const double y1 = static_cast<double>(y) * ring.rows / height;
    const double y2 = static_cast<double>(y + 1) * ring.rows / height;
    const int32_t r1 = static_cast<int32_t>(std::floor(y1));
    const int32_t r2 = std::min(static_cast<int32_t>(std::ceil(y2)) - 1, ring.rows - 1);
    auto overlap = [&](int32_t r) {
        return static_cast<float>(std::min(r + 1.0, y2) - std::max(static_cast<double>(r), y1));
    };
    const float first_fraction = overlap(r1), last_fraction = overlap(r2);
    auto weight = [&](int32_t r) { return r == r1 ? first_fraction : r == r2 ? last_fraction : 1.0f; };
    auto has_data = [&](int32_t r) { return !(ring.flags[r] & WATERFALL_ROW_NO_DATA) && weight(r) > 0; };
    auto row_of = [&](int32_t r) { return ring.codes + static_cast<size_t>(r) * static_cast<size_t>(ring.bin_count); };

    int32_t data_rows = 0, first_data = -1;
    bool one_center = true;
    for (int32_t r = r1; r <= r2; r++) {
        if (!has_data(r)) continue;
        if (first_data < 0) first_data = r;
        one_center = one_center && ring.center[r] == ring.center[first_data];
        data_rows += 1;
    }
    if (data_rows == 0) {
        std::fill_n(powers, width, WATERFALL_NO_DATA_LEVEL);
        work->carry_row = -1;
        return;
    }
    if (one_center) {
        // Every covered row has data in the same columns: sum their powers bin by bin, weighted,
        // then each column once.
        const struct waterfall_column_spans& spans =
            spans_for(work, width, ring.bin_count, ring.center[first_data], view);
        float* bins = padded_bins(work, ring.bin_count + spans.taps);
        const int32_t low = spans.bin_low, high = spans.bin_high;
        const bool from_carry =
            work->carry_row == r1 && has_data(r1) && work->carry_low == low && work->carry_high == high;
        work->rows.clear();
        work->weights.clear();
        float total = 0;
        for (int32_t r = r1; r <= r2; r++) {
            if (!has_data(r)) continue;
            total += weight(r);
            if (r == r1 && from_carry) continue;
            work->rows.push_back(row_of(r));
            work->weights.push_back(weight(r));
        }
        // The texture row after starts inside ring row r2 when this one ends inside it.
        const bool keep_last = std::floor(y2) != y2 && has_data(r2) && !(r2 == r1 && from_carry);
        if (keep_last) work->next_carry.resize(static_cast<size_t>(ring.bin_count));
        const power_sum sum = {work->rows.data(),
                               work->weights.data(),
                               static_cast<int32_t>(work->rows.size()),
                               from_carry ? work->carry.data() : nullptr,
                               from_carry ? weight(r1) : 0.0f,
                               keep_last ? work->next_carry.data() : nullptr};
        sum_powers(bins, sum, low, high);
        // The ring rows after r2, which the texture row after reads next.
        const size_t row_bytes = sizeof(uint16_t) * static_cast<size_t>(ring.bin_count);
        const int32_t next_rows = std::max(std::min(ring.rows - 1 - r2, ring.rows / height + 2), 0);
        const char* next = reinterpret_cast<const char*>(row_of(std::min(r2 + 1, ring.rows - 1)));
        column_powers(powers, spans, bins, 1 / total,
                      {next, next + std::min(row_bytes * static_cast<size_t>(next_rows), FETCH_MOST)});
        if (keep_last) {
            std::swap(work->carry, work->next_carry);
            work->carry_row = r2;
            work->carry_low = low;
            work->carry_high = high;
        } else if (!(from_carry && r2 == r1)) {
            work->carry_row = -1;
        }
        return;
    }
    work->carry_row = -1;
    // Rows of several centres cover different columns: each column counts the rows it has data of.
    work->sum.assign(static_cast<size_t>(width), 0.0f);
    work->count.assign(static_cast<size_t>(width), 0.0f);
    for (int32_t r = r1; r <= r2; r++) {
        if (!has_data(r)) continue;
        const float w = weight(r);
        const struct waterfall_column_spans& spans = spans_for(work, width, ring.bin_count, ring.center[r], view);
        float* bins = padded_bins(work, ring.bin_count + spans.taps);
        const uint16_t* codes = row_of(r);
        const float one = 1;
        sum_powers(bins, {&codes, &one, 1, nullptr, 0, nullptr}, spans.bin_low, spans.bin_high);
        work->powers.resize(static_cast<size_t>(width));
        column_powers(work->powers.data(), spans, bins, 1, {nullptr, nullptr});
        for (int32_t x = 0; x < width; x++) {
            if (!(spans.inverse_count[x] > 0)) continue;
            work->sum[static_cast<size_t>(x)] += w * work->powers[static_cast<size_t>(x)];
            work->count[static_cast<size_t>(x)] += w;
        }
    }
    for (int32_t x = 0; x < width; x++) {
        const float count = work->count[static_cast<size_t>(x)];
        powers[x] = count > 0 ? work->sum[static_cast<size_t>(x)] / count : WATERFALL_NO_DATA_LEVEL;
    }
}

} // namespace

void waterfall_resample_allow_avx512(bool allowed)
{
#if EASY_TARGET_VERSIONS
    avx512_allowed = allowed;
#else
    (void)allowed;
#endif
}

void waterfall_texture_row_powers(float* powers, int32_t width, const struct waterfall_ring& ring,
                                  const struct waterfall_view& view, int32_t y, int32_t height,
                                  struct waterfall_row_work* work)
{
    work->carry_row = -1; // the ring may have changed since the last call
    row_powers(powers, width, ring, view, y, height, work);
    work->carry_row = -1;
}

void waterfall_texture_powers(float* image, int32_t width, const struct waterfall_ring& ring,
                              const struct waterfall_view& view, int32_t height, const uint8_t* dirty,
                              struct waterfall_row_work* work)
{
    work->carry_row = -1;
    for (int32_t y = 0; y < height; y++) {
        if (dirty && !dirty[y]) continue;
        row_powers(image + static_cast<size_t>(y) * static_cast<size_t>(width), width, ring, view, y, height, work);
    }
    work->carry_row = -1;
}

// [SECTION] Colour table

namespace {

// log2(p) for a positive finite p to about 1e-5 (a ten-thousandth of a dB), from its exponent and
// a series in its mantissa. Zero gives -127.
inline float fast_log2(float p)
{
    const uint32_t bits = std::bit_cast<uint32_t>(p);
    const float exponent = static_cast<float>(static_cast<int32_t>(bits >> 23) - 127);
    const float m = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u); // in [1, 2)
    // ln m = 2 atanh t with t = (m - 1) / (m + 1) in [0, 1/3].
    const float t = (m - 1) / (m + 1), t2 = t * t;
    const float ln = 2 * t * (1 + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9)))));
    return exponent + ln * 1.44269504f;
}

// The colour of every power, looked up by the power's float bits without the lowest
// LOOKUP_SHIFT: each entry covers powers within 1 part in 512 (0.008 dB) and holds the colour of
// the one in its middle, so a pixel costs one load instead of a logarithm. Negative powers (no
// data) have the sign bit and land in the upper half. Made again when the range changes, which
// its dead band keeps rare; one per thread that colours.
constexpr uint32_t LOOKUP_SHIFT = 14;
constexpr uint32_t LOOKUP_SIZE = uint32_t{1} << (32 - LOOKUP_SHIFT);
struct color_lookup {
    float low = 0;
    float high = 0;
    std::vector<uint32_t> rgb; // red, green, blue and a zero byte, as they lie in memory
};
thread_local struct color_lookup lookup;

uint32_t table_color(const uint8_t* table, int32_t entry)
{
    uint32_t rgb;
    std::memcpy(&rgb, table + 4 * static_cast<size_t>(entry), 4);
    return rgb;
}

// The lookup for the ramp over low .. high dB: entries of powers at or below low are the black
// table entry, at or above high the white one, those between the nearest table entry to the dB
// of their middle power; not a number is black, infinity white, negative powers the grey.
const uint32_t* color_lookup_for(float low, float high)
{
    if (lookup.rgb.size() == LOOKUP_SIZE && lookup.low == low && lookup.high == high) return lookup.rgb.data();
    lookup.rgb.resize(LOOKUP_SIZE);
    lookup.low = low;
    lookup.high = high;
    uint32_t* rgb = lookup.rgb.data();
    const uint8_t* table = db_color_table();
    constexpr float DB_PER_OCTAVE = 3.01029996f;
    const int32_t top = DB_COLOR_TABLE_SIZE - 1;
    const float scale = static_cast<float>(top) / (high - low);
    // The entries of finite positive powers run up to that of infinity, in order of power.
    const uint32_t infinity = std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity()) >> LOOKUP_SHIFT;
    auto entry_of = [&](uint32_t i) {
        const float middle = std::bit_cast<float>((i << LOOKUP_SHIFT) | (uint32_t{1} << (LOOKUP_SHIFT - 1)));
        const float index =
            std::clamp((DB_PER_OCTAVE * fast_log2(middle) - low) * scale + 0.5f, 0.0f, static_cast<float>(top));
        return static_cast<int32_t>(index);
    };
    // The first entry above black and the first at white, found by bisection: entry_of rises.
    auto first_at_least = [&](int32_t wanted) {
        uint32_t a = 0, b = infinity; // entry_of(b) is the top
        while (a < b) {
            const uint32_t m = a + (b - a) / 2;
            if (entry_of(m) >= wanted)
                b = m;
            else
                a = m + 1;
        }
        return a;
    };
    const uint32_t dark_end = first_at_least(1), white_from = first_at_least(top);
    std::fill(rgb, rgb + dark_end, table_color(table, 0));
    for (uint32_t i = dark_end; i < white_from; i++) rgb[i] = table_color(table, entry_of(i));
    std::fill(rgb + white_from, rgb + infinity + 1, table_color(table, top));
    std::fill(rgb + infinity + 1, rgb + LOOKUP_SIZE / 2, table_color(table, 0)); // not a number
    uint32_t grey;
    const uint8_t grey_bytes[4] = {WATERFALL_NO_DATA_GREY, WATERFALL_NO_DATA_GREY, WATERFALL_NO_DATA_GREY, 0};
    std::memcpy(&grey, grey_bytes, 4);
    // Negative powers, the sign bit set: no data, except not a number with the sign bit.
    std::fill(rgb + LOOKUP_SIZE / 2, rgb + LOOKUP_SIZE / 2 + infinity + 1, grey);
    std::fill(rgb + LOOKUP_SIZE / 2 + infinity + 1, rgb + LOOKUP_SIZE, table_color(table, 0));
    return rgb;
}

} // namespace

void waterfall_color_powers(uint8_t* rgb, const float* powers, int32_t width, float low, float high)
{
    static_assert(std::endian::native == std::endian::little, "the colours are packed as they lie in memory");
    const uint32_t* colors = color_lookup_for(low, high);
    auto color_of = [&](int32_t x) -> uint64_t { return colors[std::bit_cast<uint32_t>(powers[x]) >> LOOKUP_SHIFT]; };
    // Four pixels' twelve bytes in two writes, eight and four (each colour's fourth byte is 0);
    // then the rest four bytes at a time, the next pixel's bytes overwriting the fourth; the last
    // pixel's three bytes alone.
    uint8_t* out = rgb;
    int32_t x = 0;
    for (; x + 4 <= width; x += 4, out += 12) {
        const uint64_t third = color_of(x + 2);
        const uint64_t first_eight = color_of(x) | color_of(x + 1) << 24 | third << 48;
        const uint32_t last_four = static_cast<uint32_t>(third >> 16 | color_of(x + 3) << 8);
        std::memcpy(out, &first_eight, 8);
        std::memcpy(out + 8, &last_four, 4);
    }
    for (; x + 1 < width; x++, out += 3) {
        const uint32_t color = static_cast<uint32_t>(color_of(x));
        std::memcpy(out, &color, 4);
    }
    if (x < width) {
        const uint32_t color = static_cast<uint32_t>(color_of(x));
        std::memcpy(out, &color, 3);
    }
}

// [SECTION] Retune lines

int32_t waterfall_retune_line_row(int32_t y, int32_t ring_rows, int32_t height, int32_t last_index)
{
    int32_t first, last;
    waterfall_texture_rows_of(y, ring_rows, height, &first, &last);
    // draw_main_waterfall puts texture row `split` (where the ring is written next) at the bottom
    // edge and the rows below it above those, so texture row t appears (t - split) mod height up.
    const int32_t split = static_cast<int32_t>(int64_t{last_index} * height / ring_rows);
    return ((last - split) % height + height) % height;
}
