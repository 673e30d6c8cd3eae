// The main waterfall's automatic colour range: the levels that go to the two ends of the colour
// ramp, found from the rows as they arrive so that the noise floor shows as dark texture and the
// stations spread over the ramp whatever the gain and the band.
//
// For each row the noise floor is taken as the median of a fixed sample of its bins and the
// strong signals as its strongest bin. Both are followed slowly (a time constant of seconds), and
// the range shown moves only when a followed value leaves a dead band around the one it stands on,
// so the picture does not breathe with the noise and a recolour of the image stays rare.
//
// Threads: the radio thread adds rows (under main_fft_mutex, as it appends them); the user
// interface reads the range under the same lock.
#pragma once

#include <cstdint>

struct color_range {
    int32_t primed;       // 0 until a row with levels was taken: the fixed range holds until then
    double time;          // when the last row was taken, seconds (any monotonic clock)
    float floor_db;       // the noise floor as followed, dB
    float top_db;         // the strong signals as followed, dB
    float shown_floor_db; // the floor the range stands on: moves only when floor_db leaves the dead band
    float shown_top_db;   // the same for the top
};

// Before the first row: black at -96 dB, white at 0 dB.
constexpr float COLOR_RANGE_FIXED_LOW = -96;
constexpr float COLOR_RANGE_FIXED_HIGH = 0;
constexpr double COLOR_RANGE_SECONDS = 3;            // time constant of the following
constexpr float COLOR_RANGE_DEAD_BAND = 3;           // dB either side of the shown value
constexpr float COLOR_RANGE_FLOOR_MARGIN = 2;        // the low end lies this far below the floor
constexpr float COLOR_RANGE_MINIMUM_SPAN = 40;       // the high end lies at least this far above the low end
constexpr float COLOR_RANGE_SMALLEST_SPAN = 10;      // however the Range slider narrows it
constexpr int32_t COLOR_RANGE_SAMPLES = 512;         // bins looked at for the floor, evenly spread
constexpr float COLOR_RANGE_FLOOR_PERCENTILE = 0.5f; // the median: most bins of a row are noise

// Takes one row of width linear magnitudes received at `time` (seconds): its floor is the median (50th percentile)
// of COLOR_RANGE_SAMPLES evenly spread bins, its top the strongest bin, both in dB;
// bins that are zero or not finite are left out, and a row without any other does nothing. The
// first row sets both at once; later ones move them by 1 - exp(-dt / COLOR_RANGE_SECONDS) of the
// way (dt from the last row, at most 1 s). A shown value jumps to the followed one when the two
// lie more than COLOR_RANGE_DEAD_BAND apart.
void color_range_add_row(struct color_range* self, const float* magnitudes, int32_t width, double time);
// The levels in dB that colour black (*low) and white (*high): from COLOR_RANGE_FLOOR_MARGIN below
// the shown floor to the shown top, at least COLOR_RANGE_MINIMUM_SPAN wide (the fixed range before
// the first row); then span_adjust dB added to the span (never below COLOR_RANGE_SMALLEST_SPAN) and
// the whole moved down by offset dB (offset is added to every level, as the Color slider says).
void color_range_ends(const struct color_range* self, float offset, float span_adjust, float* low, float* high);
