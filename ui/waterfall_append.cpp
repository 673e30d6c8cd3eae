// The waterfall records and the operations through which the radio thread hands them its rows.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "app/option.h"
#include "foundation/easy.h"
#include "ui/waterfall.h"

struct waterfall main_fft;
struct waterfall signal_fft;
struct waterfall audio_fft;
pthread_mutex_t main_fft_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t signal_fft_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t audio_fft_mutex = PTHREAD_MUTEX_INITIALIZER;

void user_waterfall_locks_initialize()
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    // Until then (programs without a user interface) they work as plain locks.
    pthread_once(&once, [] {
        for (pthread_mutex_t* mutex : {&main_fft_mutex, &signal_fft_mutex, &audio_fft_mutex})
            easy_mutex_init_priority_inheritance(mutex);
    });
}

void user_main_waterfall_append(const float* values, const struct waterfall_row_tuning& row)
{
    easy_mutex_scope(&main_fft_mutex);
    if (!main_fft.initialized) return;
    const int32_t width = option_main_fft_width;
    uint16_t* codes = main_fft.power_codes + static_cast<size_t>(main_fft.index) * static_cast<size_t>(width);
    for (int32_t i = 0; i < width; i++) codes[i] = waterfall_power_code(values[i] * values[i]);
    main_fft.row_center[main_fft.index] = row.center;
    main_fft.row_flags[main_fft.index] = static_cast<uint8_t>(row.flags);
    if (!(row.flags & WATERFALL_ROW_NO_DATA))
        color_range_add_row(&main_fft.range, values, option_main_fft_width, easy_time());
    main_fft.index = (main_fft.index + 1) % option_main_fft_height;
}

namespace {

// A small waterfall's row: levels into the dB ring, coloured at once into the same row of the
// image with the record's own offset, so that the user interface only has to upload it.
void append_small_row(struct waterfall* record, const float* values)
{
    if (!record->initialized) return;
    size_t row = static_cast<size_t>(record->index) * static_cast<size_t>(record->texture_width);
    float* levels = record->db_buffer + row;
    uint8_t* rgb = record->rgb_buffer + 3 * row;
    for (int32_t i = 0; i < record->texture_width; i++) {
        levels[i] = 8.685889f * std::log(values[i]); // 20 log10(v)
        db_to_rgb_bytes(rgb + 3 * i, levels[i] + record->color_offset);
    }
    record->index += 1;
    if (record->index == record->texture_height) record->index = 0;
}

} // namespace

void user_signal_waterfall_append(const float* values)
{
    easy_assert(option_signal_fft);
    easy_mutex_scope(&signal_fft_mutex);
    append_small_row(&signal_fft, values);
}

void user_audio_waterfall_append(const float* values)
{
    easy_assert(option_audio_fft);
    easy_mutex_scope(&audio_fft_mutex);
    append_small_row(&audio_fft, values);
}
