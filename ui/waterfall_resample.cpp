// Resampling of the main waterfall's rows to its texture, horizontally and vertically, and where
// the retune lines fall on the screen.
//
// Both directions average power, not magnitude or dB: a column that covers a strong bin and a weak
// one shows their root mean square, so a narrow station keeps its energy however far the view is
// zoomed out, and a texture pixel covering a fraction of a bin or row takes that fraction's weight.
// "No data" (WATERFALL_NO_DATA_LEVEL) is not a level: it takes no weight, so a texture pixel half
// over a row with data and half over a settling row shows the data's level, not a darker one.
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
