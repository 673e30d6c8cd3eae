// Main-waterfall rows computed again from the IQ history.

#include "radio/history_rows.h"

#include <algorithm>

#include "foundation/easy.h"
#include "radio/iq_history.h"

void history_rows_create(struct history_rows_work* work, int32_t width)
{
    *work = {};
    main_transform_create(&work->transform, width);
    main_row_create(&work->row, width);
    easy_memory_allocate(&work->bytes, 2 * int64_t{width});
    easy_memory_allocate(&work->samples, int64_t{width} * sizeof(std::complex<float>));
}

void history_rows_free(struct history_rows_work* work)
{
    easy_memory_allocate(&work->samples, 0);
    easy_memory_allocate(&work->bytes, 0);
    main_row_free(&work->row);
    main_transform_free(&work->transform);
}

void history_rows_restart(struct history_rows_work* work)
{
    work->row.used = 0;
    work->row.last_known = false;
}

namespace {

// Adds the transform of the width samples from position to the row, when its bytes are all in the
// ring and were received with a known tuning.
void add_transform(struct history_rows_work* work, int64_t position)
{
    const int32_t width = work->transform.width;
    double center;
    int32_t direct_sampling;
    if (!main_transform_tuning(position, width, &center, &direct_sampling)) return;
    if (!radio_read_iq_history(position, 2 * int64_t{width}, work->bytes)) return;
    for (int32_t k = 0; k < width; k++) {
        work->samples[k] = {(work->bytes[2 * k] - IQ_BYTE_ZERO) * IQ_BYTE_SCALE,
                            (work->bytes[2 * k + 1] - IQ_BYTE_ZERO) * IQ_BYTE_SCALE};
    }
    main_transform_run(&work->transform, work->samples);
    main_row_add(&work->row, work->transform.magnitudes, center, direct_sampling);
}

// The smallest multiple of step at or above value (negative values too).
int64_t multiple_at_or_above(int64_t value, int64_t step)
{
    // Division truncates towards zero: up for a negative value, down for a positive one.
    const int64_t truncated = value / step * step;
    return truncated < value ? truncated + step : truncated;
}

} // namespace

struct waterfall_row_tuning history_row(struct history_rows_work* work, int64_t from, int64_t to,
                                        uint64_t fft_byte_interval, int32_t most_transforms)
{
    const int64_t interval = static_cast<int64_t>(fft_byte_interval);
    const int64_t first = multiple_at_or_above(from, interval);
    if (first >= to) {
        add_transform(work, from & ~int64_t{1}); // pairs start at even positions
    } else {
        const int64_t count = (to - first + interval - 1) / interval;
        const int64_t stride = (count + most_transforms - 1) / std::max(most_transforms, 1);
        for (int64_t position = first; position < to; position += stride * interval) add_transform(work, position);
    }
    return main_row_finish(&work->row);
}
