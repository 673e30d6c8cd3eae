// The spectrum rows of the main, signal and audio waterfalls, and the scan step.
//
// Index:
//   [SECTION] Tables and state
//   [SECTION] Set-up and take-down
//   [SECTION] The main transform and row
//   [SECTION] Main waterfall
//   [SECTION] Scan
//   [SECTION] Small waterfalls

#include "radio/waterfall_rows.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "app/option.h"
#include "dsp/fft.h"
#include "foundation/easy.h"
#include "radio/history_timeline.h"
#include "ui/waterfall.h"

// [SECTION] Tables and state

namespace {

using complex_float = std::complex<float>;

constexpr int SMALL_WIDTH = 256;   // columns of a small waterfall row
constexpr int SIGNAL_POINTS = 256; // signal transform length
constexpr int AUDIO_POINTS = 512;  // audio transform length; its lower half makes the row

float* signal_window;  // 256 points: Hann
float* audio_window;   // 512 points: Hann
fft_data signal_plan;  // forward, 256 points
fft_data audio_plan;   // forward, 512 points
complex_float* input;  // transform input, shared by the two small transforms
complex_float* output; // transform output, shared by the two small transforms

struct main_transform transform; // the main waterfall's transform and its latest magnitudes
struct main_row row;             // the main row being made of such transforms
main_queue_walk walk;            // where the next main transform starts in the sample queue
int32_t hstep;                   // transforms in the current column group (the horizontal factor is always 1)
int32_t vstep;                   // column groups in the current row
int32_t current_i;               // the column the scan chose last

// A small waterfall's row being accumulated: the sum of the transforms' powers and their count.
struct small_row {
    float waterfall_sum[SMALL_WIDTH];
    int32_t waterfall_count;
};
small_row signal_row;
small_row audio_row;

// [SECTION] Set-up and take-down

// w(i) = 0.5 (1 - cos(2 pi (i + 0.5) / n)): a Hann window sampled at the bin centres.
void fill_hann(float* window, int n)
{
    for (int i = 0; i < n; i++)
        window[i] = static_cast<float>(0.5 * (1 - std::cos(2 * std::numbers::pi * (i + 0.5) / n)));
}

// The exact Blackman window (its coefficients put zeros on the third and fourth sidelobes), which
// keeps a strong station's leakage into neighbouring columns below the noise floor.
void fill_blackman(float* window, int n)
{
    for (int i = 0; i < n; i++) {
        double t = (i + 0.5) / n;
        window[i] = static_cast<float>(0.4265907 - 0.49656063 * std::cos(2 * std::numbers::pi * t) +
                                       0.07684867 * std::cos(4 * std::numbers::pi * t));
    }
}

} // namespace

void radio_waterfall_initialize()
{
    main_transform_create(&transform, option_main_fft_width);
    main_row_create(&row, option_main_fft_width);
    easy_memory_allocate(&signal_window, SIGNAL_POINTS * sizeof(float));
    easy_memory_allocate(&audio_window, AUDIO_POINTS * sizeof(float));
    fill_hann(signal_window, SIGNAL_POINTS);
    fill_hann(audio_window, AUDIO_POINTS);
    fft_init(&signal_plan, SIGNAL_POINTS, 0);
    fft_init(&audio_plan, AUDIO_POINTS, 0);
    easy_memory_allocate(&input, AUDIO_POINTS * int64_t{sizeof(complex_float)});
    easy_memory_allocate(&output, AUDIO_POINTS * int64_t{sizeof(complex_float)});
    walk = {};
    hstep = 0;
    vstep = 0;
    current_i = 0;
    signal_row = {};
    audio_row = {};
}

void radio_waterfall_terminate()
{
    easy_memory_allocate(&output, 0);
    easy_memory_allocate(&input, 0);
    fft_free(&audio_plan);
    fft_free(&signal_plan);
    easy_memory_allocate(&audio_window, 0);
    easy_memory_allocate(&signal_window, 0);
    main_row_free(&row);
    main_transform_free(&transform);
}

// [SECTION] The main transform and row

void main_transform_create(struct main_transform* t, int32_t width)
{
    *t = {};
    t->width = width;
    easy_memory_allocate(&t->window, int64_t{width} * sizeof(float));
    easy_memory_allocate(&t->input, int64_t{width} * sizeof(complex_float));
    easy_memory_allocate(&t->output, int64_t{width} * sizeof(complex_float));
    easy_memory_allocate(&t->magnitudes, int64_t{width} * sizeof(float));
    fill_blackman(t->window, width);
    fft_init(&t->plan, width, 0);
}

void main_transform_free(struct main_transform* t)
{
    fft_free(&t->plan);
    easy_memory_allocate(&t->magnitudes, 0);
    easy_memory_allocate(&t->output, 0);
    easy_memory_allocate(&t->input, 0);
    easy_memory_allocate(&t->window, 0);
}

namespace {

// |z| as the square root of the sum of squares: a transform's bins lie far from where std::abs's
// care against overflow and underflow matters, and this form is inlined instead of a library call.
float magnitude(complex_float z)
{
    return std::sqrt(z.real() * z.real() + z.imag() * z.imag());
}

} // namespace

void main_transform_run(struct main_transform* t, const std::complex<float>* samples)
{
    const int width = t->width;
    for (int i = 0; i < width; i++) t->input[i] = samples[i] * t->window[i];
    fft_faster(&t->plan, t->output, t->input);
    // The halves swapped, so the lowest frequency (bin N/2) comes first and the tuned centre
    // (bin 0) lands in column N/2.
    const int half = width / 2;
    for (int i = 0; i < half; i++) t->magnitudes[i] = magnitude(t->output[i + half]);
    for (int i = half; i < width; i++) t->magnitudes[i] = magnitude(t->output[i - half]);
}

bool main_transform_tuning(int64_t from, int32_t width, double* center, int32_t* direct_sampling)
{
    struct history_tuning tuning;
    const history_state state = history_timeline_range(from, from + 2 * int64_t{width}, &tuning);
    if (state == HISTORY_UNTRACKED) {
        easy_mutex_scope(&radio_state_mutex);
        *center = radio_state.actual_frequency - radio_state.upconverter_frequency;
        *direct_sampling = radio_state.rtl_tcp.direct_sampling;
        return true;
    }
    *center = history_antenna_center(tuning);
    *direct_sampling = tuning.direct_sampling;
    return state == HISTORY_DATA;
}

void main_row_create(struct main_row* r, int32_t width)
{
    *r = {};
    r->width = width;
    easy_memory_allocate(&r->merged, int64_t{width} * sizeof(float));
}

void main_row_free(struct main_row* r)
{
    easy_memory_allocate(&r->merged, 0);
}

void main_row_add(struct main_row* r, const float* magnitudes, double center, int32_t direct_sampling)
{
    const int width = r->width;
    float* merged = r->merged;
    if (r->used == 0 || center != r->center || direct_sampling != r->direct_sampling) {
        std::fill_n(merged, width, 0.0f);
        r->used = 0;
    }
    r->center = center;
    r->direct_sampling = direct_sampling;
    r->used++;
    for (int i = 0; i < width; i++) merged[i] += magnitudes[i] * magnitudes[i];
}

struct waterfall_row_tuning main_row_finish(struct main_row* r)
{
    const int width = r->width;
    float* merged = r->merged;
    struct waterfall_row_tuning tuning = {r->center, 0};
    if (r->used == 0) {
        std::fill_n(merged, width, 0.0f);
        tuning.center = r->last_known ? r->last_center : 0;
        tuning.flags = WATERFALL_ROW_NO_DATA;
    } else {
        const float transforms = static_cast<float>(r->used);
        for (int i = 0; i < width; i++) merged[i] = std::sqrt(merged[i] / transforms);
        if (r->last_known && (r->center != r->last_center || r->direct_sampling != r->last_direct_sampling))
            tuning.flags = WATERFALL_ROW_RETUNE;
        r->last_known = true;
        r->last_center = r->center;
        r->last_direct_sampling = r->direct_sampling;
    }
    r->used = 0;
    return tuning;
}

// [SECTION] Main waterfall

namespace {

void scan_step(const struct radio_input& snapshot);

} // namespace

main_queue_move radio_main_queue_move(main_queue_walk* walk, int64_t queued, int32_t width, uint64_t fft_byte_interval)
{
    main_queue_move move = {std::min(walk->skip, queued), 0};
    walk->skip -= move.discard;
    if (walk->skip == 0 && queued - move.discard >= 8 * int64_t{width}) {
        move.transform = 1;
        // The interval counts IQ bytes (2 per sample); the queue holds 8 bytes per sample.
        walk->skip = 4 * static_cast<int64_t>(fft_byte_interval);
    }
    return move;
}

void radio_main_waterfall_rows(easy_buffer* samples, const struct radio_input& snapshot)
{
    const int width = option_main_fft_width;
    const int32_t groups_per_row = vertical_oversample_factor;
    for (;;) {
        const main_queue_move move =
            radio_main_queue_move(&walk, samples->size, width, iq_buffer.waterfall_fft_byte_interval);
        if (move.discard > 0) easy_buffer_free(samples, static_cast<int32_t>(move.discard));
        if (!move.transform) break;
        main_transform_run(&transform, reinterpret_cast<const complex_float*>(samples->pointer));
        if (snapshot.scan_enable) scan_step(snapshot);

        if (++hstep < horizontal_oversample_factor) continue;
        hstep = 0;
        // The queue holds 8 bytes per sample for the 2 IQ bytes of each, the newest written last.
        double center;
        int32_t direct_sampling;
        if (main_transform_tuning(iq_buffer.written - samples->size / 4, width, &center, &direct_sampling))
            main_row_add(&row, transform.magnitudes, center, direct_sampling);
        if (++vstep < groups_per_row) continue;
        vstep = 0;
        user_main_waterfall_append(row.merged, main_row_finish(&row));
    }
}

// [SECTION] Scan

int32_t radio_scan_choice(const float* magnitudes, int32_t range_a, int32_t range_b, int32_t previous)
{
    float best = 0;
    int32_t best_i = 0;
    for (int32_t i = range_a; i < range_b; i++) {
        if (magnitudes[i] > best) {
            best = magnitudes[i];
            best_i = i;
        }
    }
    // Hysteresis: another column must be more than twice as strong as the one already chosen, so
    // two stations of about equal strength do not make the demodulator hop to and fro.
    float current = range_a <= previous && previous < range_b ? 2 * magnitudes[previous] : 0;
    return best > current ? best_i : -1;
}

int32_t radio_scan_frequency(int32_t column, double actual_frequency, double upconverter_frequency)
{
    int32_t width = option_main_fft_width;
    double offset = (column + 0.5 - width / 2) * option_sample_rate / width;
    return static_cast<int32_t>(offset + actual_frequency - upconverter_frequency);
}

namespace {

void scan_step(const struct radio_input& snapshot)
{
    int32_t choice = radio_scan_choice(transform.magnitudes, snapshot.scan_range_a, snapshot.scan_range_b, current_i);
    if (choice < 0) return;
    {
        easy_mutex_scope(&radio_output_mutex);
        easy_mutex_scope(&radio_input_mutex);
        // The user may have switched the scan off since this pass took its snapshot.
        if (radio_input.scan_enable) {
            radio_input.demodulator_frequency =
                radio_scan_frequency(choice, radio_output.actual_frequency, radio_output.upconverter_frequency);
        }
    }
    current_i = choice;
}

} // namespace

// [SECTION] Small waterfalls

namespace {

// Adds one transform's power to the row, and hands the row on once it holds row_length of them.
void accumulate_small_row(small_row* row, int row_length, void (*append)(const float*))
{
    if (++row->waterfall_count < row_length) return;
    for (int i = 0; i < SMALL_WIDTH; i++)
        row->waterfall_sum[i] = std::sqrt(row->waterfall_sum[i] / row->waterfall_count);
    append(row->waterfall_sum);
    std::fill_n(row->waterfall_sum, SMALL_WIDTH, 0.0f);
    row->waterfall_count = 0;
}

// Both feeds are read 2048 bytes at a time (256 complex or 512 real samples). Normally each
// transform moves on by a quarter of that and four make a row; undersampled, each moves on by two
// transforms' worth and makes a row alone.
int32_t small_step_bytes()
{
    return option_main_fft_undersample ? 4096 : 1024;
}
int small_row_length()
{
    return option_main_fft_undersample ? 1 : 4;
}
constexpr int32_t SMALL_READ_BYTES = 2048;

// Windows the next transform's samples from the front of feed into input and removes step bytes;
// 0 when the feed holds too little.
template <typename Sample>
int take_from_feed(easy_buffer* feed, pthread_mutex_t* mutex, const float* window, int points)
{
    easy_mutex_scope(mutex);
    int32_t step = small_step_bytes();
    if (feed->size < step || feed->size < SMALL_READ_BYTES) return 0;
    const Sample* samples = reinterpret_cast<const Sample*>(feed->pointer);
    for (int i = 0; i < points; i++) input[i] = complex_float(samples[i] * window[i]);
    easy_buffer_free(feed, step);
    return 1;
}

} // namespace

void radio_signal_waterfall_rows()
{
    while (take_from_feed<complex_float>(&signal_fft_buffer, &signal_fft_buffer_mutex, signal_window, SIGNAL_POINTS)) {
        fft_faster(&signal_plan, output, input);
        for (int i = 0; i < SMALL_WIDTH; i++)
            signal_row.waterfall_sum[i] += std::norm(output[(i + 128) % SIGNAL_POINTS]);
        accumulate_small_row(&signal_row, small_row_length(), user_signal_waterfall_append);
    }
}

void radio_audio_waterfall_rows()
{
    while (take_from_feed<float>(&audio_fft_buffer, &audio_fft_buffer_mutex, audio_window, AUDIO_POINTS)) {
        fft_faster(&audio_plan, output, input);
        for (int i = 0; i < SMALL_WIDTH; i++) audio_row.waterfall_sum[i] += std::norm(output[i]);
        accumulate_small_row(&audio_row, small_row_length(), user_audio_waterfall_append);
    }
}
