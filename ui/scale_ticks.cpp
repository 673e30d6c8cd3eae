// The ticks and labels of the main waterfall's scales, the passband edges and the readout texts.
//
// Index:
//   [SECTION] Frequency scale
//   [SECTION] Passband
//   [SECTION] Time scale
//   [SECTION] Listening readout

#include "ui/scale_ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "radio/radio.h"

namespace {

constexpr double TICK_TEXT_OFFSET = 3; // a frequency label starts this far right of its tick

void add_tick(scale_ticks* ticks, double position, int32_t major)
{
    if (ticks->count >= SCALE_MAX_TICKS) return;
    scale_tick& tick = ticks->tick[ticks->count++];
    tick.position = static_cast<float>(position);
    tick.major = major;
    tick.label[0] = 0;
}

} // namespace

// [SECTION] Frequency scale

int32_t user_frequency_decimals(double step)
{
    // The power of ten of step's leading digit, counted without log10 so that 1e5 is exactly 5.
    int32_t exponent = 0;
    for (double decade = 10; decade <= step * (1 + 1e-9) && exponent < 6; decade *= 10) exponent++;
    return 6 - exponent;
}

void user_frequency_label(char* text, size_t size, double hz, int32_t decimals)
{
    // In whole units of the last decimal, then split with integer arithmetic: exact, and much
    // cheaper than formatting a double (the scale formats dozens of labels every frame).
    int64_t unit = 1;
    for (int32_t i = decimals; i < 6; i++) unit *= 10;
    int64_t scale = 1;
    for (int32_t i = 0; i < decimals; i++) scale *= 10;
    const long long units = std::llround(std::fabs(hz) / static_cast<double>(unit));
    const char* sign = hz < 0 && units != 0 ? "-" : "";
    if (decimals == 0)
        snprintf(text, size, "%s%lld", sign, units);
    else
        snprintf(text, size, "%s%lld.%0*lld", sign, units / scale, decimals, units % scale);
}

frequency_steps user_frequency_steps(double left, double right, int32_t width)
{
    frequency_steps steps = {0, 0, 0};
    if (!(right > left) || width <= 0 || !std::isfinite(right - left)) return steps;
    const double pixels_per_hz = width / (right - left);
    // Labels as wide as the longest in view: its edges have the most digits before the point.
    // The width changes only with the decimals, every third step.
    int32_t measured = -1;
    double text = 0;
    for (double decade = 1; decade < 1e12; decade *= 10) {
        for (int mantissa : {1, 2, 5}) {
            const double step = mantissa * decade;
            const int32_t decimals = user_frequency_decimals(step);
            if (decimals != measured) {
                char a[SCALE_LABEL_SIZE], b[SCALE_LABEL_SIZE];
                user_frequency_label(a, sizeof a, left, decimals);
                user_frequency_label(b, sizeof b, right, decimals);
                text = 8.0 * static_cast<double>(std::max(std::strlen(a), std::strlen(b)));
                measured = decimals;
            }
            if (step * pixels_per_hz < TICK_TEXT_OFFSET + text + SCALE_LABEL_GAP) continue;
            // Minor ticks split the step in round parts: fifths of 1 and 5, quarters of 2. They
            // are left out where they would crowd, or be more than the list holds.
            const double minor = step / (mantissa == 2 ? 4 : 5);
            const double spacing = std::max<double>(SCALE_MINOR_SPACING, width / (SCALE_MAX_TICKS - 1.0));
            steps.step = step;
            steps.minor_step = minor * pixels_per_hz >= spacing ? minor : step;
            steps.decimals = decimals;
            return steps;
        }
    }
    return steps;
}

void user_frequency_scale_ticks(double left, double right, int32_t width, scale_ticks* ticks)
{
    ticks->count = 0;
    const frequency_steps steps = user_frequency_steps(left, right, width);
    if (steps.step <= 0) return;
    // Ticks are counted in whole minor steps, so every one is an exact multiple of the step.
    const int64_t per_step = std::llround(steps.step / steps.minor_step);
    const int64_t first = static_cast<int64_t>(std::ceil(left / steps.minor_step));
    const int64_t last = static_cast<int64_t>(std::floor(right / steps.minor_step));
    const double scale = width / (right - left);
    for (int64_t k = first; k <= last && ticks->count < SCALE_MAX_TICKS; k++) {
        const double hz = static_cast<double>(k) * steps.minor_step;
        const bool major = k % per_step == 0;
        add_tick(ticks, (hz - left) * scale, major ? 1 : 0);
        if (major) user_frequency_label(ticks->tick[ticks->count - 1].label, SCALE_LABEL_SIZE, hz, steps.decimals);
    }
}

// [SECTION] Passband

bool user_passband(int32_t mode, int32_t filter_index, double f, double* low, double* high)
{
    if (filter_index < 0 || filter_index > 3) return false;
    // The sideband filters' upper audio edges; the lower edge is 300 Hz from the carrier.
    constexpr double SIDEBAND_TOP[4] = {2700, 4700, 14700, 23700};
    // AM: the channel filter's edge either side; filter 3 has none, so the cascade's wide last
    // stage (23 kHz of the 24 kHz band at 48 kHz) decides.
    constexpr double AM_HALF[4] = {2700, 4700, 14700, 23000};
    // Broadcast FM's own channel filter, whichever the filter index, is flat to 100 kHz either
    // side of the carrier.
    constexpr double broadcast_half = 120000;
    double from = 0, to = 0;
    switch (mode) {
    case MODE_USB: from = f + 300, to = f + SIDEBAND_TOP[filter_index]; break;
    case MODE_LSB: from = f - SIDEBAND_TOP[filter_index], to = f - 300; break;
    case MODE_AM: from = f - AM_HALF[filter_index], to = f + AM_HALF[filter_index]; break;
    case MODE_FM12: from = f - 6000, to = f + 6000; break;
    case MODE_FM25: from = f - 12000, to = f + 12000; break;
    case MODE_FM200: from = f - broadcast_half, to = f + broadcast_half; break;
    default: return false;
    }
    *low = from;
    *high = to;
    return true;
}

// [SECTION] Time scale

namespace {

// Each step with the step whose multiples also carry the time of day.
constexpr time_steps TIME_STEPS[] = {
    {1, 5},        {2, 10},       {5, 30},        {10, 60},       {15, 60},        {30, 120},
    {60, 300},     {120, 600},    {300, 1800},    {600, 3600},    {900, 3600},     {1800, 7200},
    {3600, 21600}, {7200, 43200}, {21600, 86400}, {43200, 86400}, {86400, 604800},
};

constexpr int32_t PACE_SAMPLES = 64;
double row_pace[PACE_SAMPLES]; // age differences of neighbouring rows, for their median

} // namespace

time_steps user_time_steps(double seconds_per_pixel)
{
    if (!(seconds_per_pixel > 0) || !std::isfinite(seconds_per_pixel)) return {0, 0};
    for (const time_steps& steps : TIME_STEPS) {
        if (steps.step / seconds_per_pixel >= TIME_LABEL_SPACING) return steps;
    }
    return TIME_STEPS[std::size(TIME_STEPS) - 1];
}

namespace {

// An age in seconds, minutes or hours (unit 1, 60 or 3600 seconds) with decimals digits: "-10 s".
void age_in(char* text, size_t size, double age, double unit, int decimals)
{
    snprintf(text, size, "-%.*f %s", decimals, age / unit, unit == 1 ? "s" : unit == 60 ? "min" : "h");
}

} // namespace

void user_age_label(char* text, size_t size, double age, double step)
{
    age_in(text, size, age, step < 60 ? 1 : step < 3600 ? 60 : 3600, 0);
}

void user_age_text(char* text, size_t size, double age)
{
    age = std::max(age, 0.0);
    if (age < 99.95)
        age_in(text, size, age, 1, 1);
    else if (age < 999.5)
        age_in(text, size, age, 1, 0);
    else if (age < 5970)
        age_in(text, size, age, 60, 0);
    else
        age_in(text, size, age, 3600, 1);
}

void user_clock_text(char* text, size_t size, double wall)
{
    const time_t seconds = static_cast<time_t>(std::floor(wall));
    struct tm local;
    if (!localtime_r(&seconds, &local) || strftime(text, size, "%H:%M:%S", &local) == 0)
        snprintf(text, size, "--:--:--");
}

void user_time_scale_ticks(const double* ages, const double* clock, int32_t rows, double now, scale_ticks* ticks)
{
    ticks->count = 0;
    rows = std::min(rows, TIME_SCALE_MAX_ROWS);
    // The pace of the rows: the median age difference between neighbours with data, which a jump
    // in time or a gap does not move; taken from at most PACE_SAMPLES pairs spread over the rows.
    int32_t differences = 0;
    const int32_t stride = std::max(1, (rows + PACE_SAMPLES - 1) / PACE_SAMPLES);
    for (int32_t r = rows - 1; r > 0 && differences < PACE_SAMPLES; r -= stride) {
        const double difference = ages[r - 1] - ages[r];
        if (std::isfinite(difference) && difference > 0) row_pace[differences++] = difference;
    }
    if (differences == 0) return;
    std::nth_element(row_pace, row_pace + differences / 2, row_pace + differences);
    const time_steps steps = user_time_steps(row_pace[differences / 2]);
    if (steps.step <= 0) return;
    const int64_t per_major = std::llround(steps.major / steps.step);

    double previous = HUGE_VAL; // position of the last tick, above the one being placed
    for (int32_t r = rows - 1; r > 0; r--) {
        const double younger = ages[r], older = ages[r - 1];
        if (!std::isfinite(younger) || !std::isfinite(older) || !(older > younger)) continue;
        const double k = std::floor(older / steps.step);
        if (k < 1 || k <= std::floor(younger / steps.step)) continue;
        const double age = k * steps.step;
        const double position = r + 0.5 - (age - younger) / (older - younger);
        if (previous - position < TIME_LABEL_SPACING / 2.0) continue;
        previous = position;
        const bool with_clock = static_cast<int64_t>(k) % per_major == 0;
        add_tick(ticks, position, with_clock ? 2 : 1);
        char* label = ticks->tick[ticks->count - 1].label;
        user_age_label(label, SCALE_LABEL_SIZE, age, steps.step);
        if (!with_clock) continue;
        const size_t length = std::strlen(label);
        label[length] = ' ';
        user_clock_text(label + length + 1, SCALE_LABEL_SIZE - length - 1, now - age + clock[r]);
    }
}

// [SECTION] Listening readout

listening_state user_listening_readout(char* text, size_t size, bool paused, int64_t behind_bytes,
                                       double bytes_per_second, bool has_time, double age)
{
    if (paused) {
        snprintf(text, size, "PAUSED");
        return LISTENING_PAUSED;
    }
    if (static_cast<double>(behind_bytes) <= LISTENING_LIVE_SECONDS * bytes_per_second) {
        snprintf(text, size, "LIVE");
        return LISTENING_LIVE;
    }
    if (!has_time) {
        snprintf(text, size, "no data");
        return LISTENING_NO_DATA;
    }
    user_age_text(text, size, age);
    return LISTENING_PAST;
}
