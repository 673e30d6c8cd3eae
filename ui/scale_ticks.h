// The ticks and labels of the main waterfall's two scales, and the texts that say where and when,
// computed without drawing: the frequency scale in the strip above the waterfall, the time scale
// over its left edge, the demodulator's passband, and the age and time-of-day texts of the pointer
// and listening readouts. No OpenGL and no shared state: every input is an argument, so the
// choices can be tested as tables and the per-frame cost measured on its own.
//
// Texts are drawn in the 8 x 16 pixel bitmap font: a label of n characters is 8 n pixels wide.
#pragma once

#include <cstddef>
#include <cstdint>

// [SECTION] Ticks of a scale

constexpr int32_t SCALE_MAX_TICKS = 512;   // ticks kept per scale; minor ticks stop there
constexpr int32_t SCALE_LABEL_SIZE = 32;   // bytes of a tick's label, terminator included
constexpr int32_t SCALE_LABEL_GAP = 16;    // pixels at least between two labels of a scale
constexpr int32_t SCALE_MINOR_SPACING = 4; // pixels at least between two minor ticks

struct scale_tick {
    float position;               // pixels along the scale from its left (frequency) or bottom (time) edge
    int32_t major;                // 0 a minor tick without label, 1 a labelled tick, 2 a labelled tick
                                  // that also carries the time of day (time scale)
    char label[SCALE_LABEL_SIZE]; // the label, zero-terminated; empty for a minor tick
};

struct scale_ticks {
    int32_t count; // ticks in tick[], in order along the scale
    scale_tick tick[SCALE_MAX_TICKS];
};

// [SECTION] Frequency scale

// The round steps of a frequency view: labels every `step`, unlabelled ticks every `minor_step`.
struct frequency_steps {
    double step;       // Hz between labelled ticks: 1, 2 or 5 x 10^n
    double minor_step; // Hz between minor ticks: a fifth of step (a quarter for 2 x 10^n), or step
                       // itself when those would lie closer than SCALE_MINOR_SPACING pixels
    int32_t decimals;  // decimals of the labels in MHz: as many as step needs
};
// The decimals a label in MHz needs to tell ticks step Hz apart: 1 for 100 kHz, 3 for 5 kHz, 0
// from 1 MHz up, 6 at most (1 Hz).
int32_t user_frequency_decimals(double step);
// The steps for a view from left to right Hz (right > left) drawn over width pixels: the smallest
// round step at which every label (a tick mark, its text 3 pixels to the right, then at least
// SCALE_LABEL_GAP pixels to the next tick) fits, the text as wide as the longest label in view.
// A view of no width or no pixels gets a step of 0.
frequency_steps user_frequency_steps(double left, double right, int32_t width);
// The label of frequency hz: MHz with decimals digits after the point ("132.455").
void user_frequency_label(char* text, size_t size, double hz, int32_t decimals);
// The ticks of the view from left to right Hz over width pixels, at the multiples of the chosen
// steps that lie in view (positions 0 .. width), labelled ones with their MHz text. Nothing for a
// view without a step.
void user_frequency_scale_ticks(double left, double right, int32_t width, scale_ticks* ticks);

// [SECTION] Passband

// The band the demodulator passes for mode (a demodulation_mode, app/option.h) and filter_index
// (0 .. 3) when tuned to f Hz, as *low .. *high in Hz. The edges are the real filters': the
// sideband filters pass 300 Hz to 2.7, 4.7, 14.7 or 23.7 kHz from the carrier; AM's channel filter
// 2.7, 4.7 or 14.7 kHz either side, with filter 3 what the decimation chain keeps (23 kHz); the FM
// channel filters 6 and 12 kHz either side; broadcast FM its channel filter, 120 kHz either side
// with any filter index. False for a mode or filter outside those.
bool user_passband(int32_t mode, int32_t filter_index, double f, double* low, double* high);

// [SECTION] Time scale

// The round ages of a time scale: labels every `step` seconds, the time of day too every `major`.
struct time_steps {
    double step;  // seconds: 1, 2, 5, 10, 15, 30 s; 1, 2, 5, 10, 15, 30 min; 1, 2, 6, 12, 24 h
    double major; // a multiple of step: ticks at its multiples also carry the time of day
};
constexpr int32_t TIME_LABEL_SPACING = 32;    // pixels at least between two labelled time ticks
constexpr int32_t TIME_SCALE_MAX_ROWS = 8192; // screen rows a time scale looks at
// The smallest step whose ticks lie at least TIME_LABEL_SPACING pixels apart at seconds_per_pixel
// (the largest step when even that one crowds); {0, 0} for a rate that is not a positive number.
time_steps user_time_steps(double seconds_per_pixel);
// The tick label of an age at a step: in the step's unit, "-10 s", "-2 min", "-1 h".
void user_age_label(char* text, size_t size, double age, double step);
// The age in seconds of a readout: "-43.2 s" below 100 s, "-143 s" below 1000 s, "-17 min" below
// 100 min, else hours with one decimal ("-2.5 h"). An age below 0.05 s reads "-0.0 s".
void user_age_text(char* text, size_t size, double age);
// The local time of day of wall-clock time wall (seconds since the epoch): "HH:MM:SS".
void user_clock_text(char* text, size_t size, double wall);
// The ticks of a time scale over rows screen rows, row 0 the bottom one: ages[r] is the age in
// seconds of row r's centre (younger upward), not a number for a row without data; clock[r] is
// that row's wall-clock time less its monotonic time, so the time of day of any moment of the row
// follows from its age. Only the bottom TIME_SCALE_MAX_ROWS rows are looked at. A tick goes where
// a whole multiple (at least 1) of the step falls between two neighbouring rows with data, at the
// row position its age has between theirs; none where either row has none. Labels (major 1): the
// age, and at the multiples of `major` also the time of day ("-30 s 14:05:09", major 2); a tick
// closer than TIME_LABEL_SPACING / 2 pixels to the one above it is left out (a jump in time
// between two rows). The step comes from the pace of the rows (user_time_steps of the median age
// difference between neighbouring rows with data). now is the frame time the ages were taken at.
void user_time_scale_ticks(const double* ages, const double* clock, int32_t rows, double now, scale_ticks* ticks);

// [SECTION] Listening readout

enum listening_state : int32_t {
    LISTENING_LIVE = 0,    // playing at "now"
    LISTENING_PAST = 1,    // playing the past: the text is the age played
    LISTENING_PAUSED = 2,  // demodulation paused
    LISTENING_NO_DATA = 3, // the position played has no time (never received or overwritten)
};
constexpr double LISTENING_LIVE_SECONDS = 0.5; // playback this close behind the write position is "now"
// The listening readout's state and text: "PAUSED" when paused; "LIVE" when playback lies at most
// LISTENING_LIVE_SECONDS of bytes (bytes_per_second) behind the write position (behind_bytes);
// else the age played (user_age_text) when has_time, or "no data".
listening_state user_listening_readout(char* text, size_t size, bool paused, int64_t behind_bytes,
                                       double bytes_per_second, bool has_time, double age);
