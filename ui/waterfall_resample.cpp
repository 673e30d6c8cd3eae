// Resampling of the main waterfall's rows to its texture, horizontally and vertically.
//
// Both directions average power, not magnitude or dB: a column that covers a strong bin and a weak
// one shows their root mean square, so a narrow station keeps its energy however far the view is
// zoomed out, and a texture pixel covering a fraction of a bin or row takes that fraction's weight.
#include <algorithm>
#include <cmath>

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
        columns[x] = count > 0 ? std::sqrt(sum / count) : 0;
    }
}

void waterfall_resample_rows(float* row, int32_t width, const float* rows, int32_t ring_rows, int32_t y, int32_t height)
{
    double y1 = static_cast<double>(y) * ring_rows / height;
    double y2 = static_cast<double>(y + 1) * ring_rows / height;
    int32_t r1 = static_cast<int32_t>(std::floor(y1));
    int32_t r2 = std::min(static_cast<int32_t>(std::ceil(y2)) - 1, ring_rows - 1);
    std::fill_n(row, width, 0.0f);
    float count = 0;
    for (int32_t r = r1; r <= r2; r++) {
        float fraction = static_cast<float>(std::min(r + 1.0, y2) - std::max(static_cast<double>(r), y1));
        const float* source = rows + static_cast<size_t>(r) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; x++) row[x] += source[x] * source[x] * fraction;
        count += fraction;
    }
    for (int32_t x = 0; x < width; x++) row[x] = std::sqrt(row[x] / count);
}

void waterfall_texture_rows_of(int32_t y, int32_t ring_rows, int32_t height, int32_t* first, int32_t* last)
{
    int64_t rows = ring_rows, h = height;
    *first = static_cast<int32_t>(y * h / rows);
    *last = static_cast<int32_t>(((y + 1) * h + rows - 1) / rows - 1);
}
