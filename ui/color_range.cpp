// The main waterfall's automatic colour range (ui/color_range.h).
#include "ui/color_range.h"

#include <algorithm>
#include <cmath>

namespace {

// 20 log10 of a magnitude.
float magnitude_db(float magnitude)
{
    // 8.685889 is 20 / ln 10, which turns the natural logarithm into decibels: 0.1 gives -20 dB.
    return 8.685889f * std::log(magnitude);
}

bool usable(float magnitude)
{
    // A NaN fails the comparison; infinity passes it, so isfinite has to drop it.
    return magnitude > 0 && std::isfinite(magnitude);
}

// Moves *shown to value once the two lie further apart than the dead band.
void hold(float* shown, float value)
{
    // The shown value takes the whole step, not just the excess, so it then stands in the middle
    // of a new dead band.
    if (std::fabs(value - *shown) > COLOR_RANGE_DEAD_BAND) *shown = value;
}

} // namespace

void color_range_add_row(struct color_range* self, const float* magnitudes, int32_t width, double time)
{
    // The strongest bin of the whole row (a narrow carrier may fall between the sampled bins).
    float top = 0;
    for (int32_t x = 0; x < width; x++) {
        if (usable(magnitudes[x])) top = std::max(top, magnitudes[x]);
    }
    if (top <= 0) return;
    float sample[COLOR_RANGE_SAMPLES];
    const int32_t count = std::min(width, COLOR_RANGE_SAMPLES);
    int32_t taken = 0;
    for (int32_t i = 0; i < count; i++) {
        // The product is formed in 64 bits because i * width can pass the 32-bit range on very
        // wide rows.
        const float value = magnitudes[static_cast<int64_t>(i) * width / count];
        if (usable(value)) sample[taken++] = value;
    }
    // The strongest bin may lie between the sampled ones, so top can be set while no sample is
    // usable.
    if (taken == 0) return;
    float* nth = sample + static_cast<int32_t>(COLOR_RANGE_FLOOR_PERCENTILE * static_cast<float>(taken - 1));
    std::nth_element(sample, nth, sample + taken);
    const float floor_db = magnitude_db(*nth), top_db = magnitude_db(top);

    if (!self->primed) {
        *self = {1, time, floor_db, top_db, floor_db, top_db};
        return;
    }
    // A clock that steps back gives 0 and moves nothing; a long gap counts as 1 s, a share of
    // about 0.28.
    const double dt = std::clamp(time - self->time, 0.0, 1.0);
    const float share = static_cast<float>(1 - std::exp(-dt / COLOR_RANGE_SECONDS));
    self->time = time;
    self->floor_db += share * (floor_db - self->floor_db);
    self->top_db += share * (top_db - self->top_db);
    hold(&self->shown_floor_db, self->floor_db);
    hold(&self->shown_top_db, self->top_db);
}

void color_range_ends(const struct color_range* self, float offset, float span_adjust, float* low, float* high)
{
    float base_low = COLOR_RANGE_FIXED_LOW, base_high = COLOR_RANGE_FIXED_HIGH;
    if (self->primed) {
        base_low = self->shown_floor_db - COLOR_RANGE_FLOOR_MARGIN;
        // With a floor of -80 and a top of -60, low is -82 and high is raised to -42.
        base_high = std::max(self->shown_top_db, base_low + COLOR_RANGE_MINIMUM_SPAN);
    }
    const float span = std::max(base_high - base_low + span_adjust, COLOR_RANGE_SMALLEST_SPAN);
    *low = base_low - offset;
    *high = *low + span;
}
