// The radio side's shared records, its set-up and take-down, and the playback time offset.
//
// Index:
//   [SECTION] Shared records
//   [SECTION] Set-up
//   [SECTION] Publishing settings
//   [SECTION] Take-down
//   [SECTION] Time offset

#include "radio/radio.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>

#include "app/option.h"
#include "foundation/easy.h"
#include "radio/history_file.h"
#include "radio/history_timeline.h"
#include "radio/iq_history.h"
#include "radio/radio_thread.h"
#include "radio/radio_tuning.h"
#include "radio/record.h"
#include "radio/record_writer.h"

// [SECTION] Shared records

struct radio_input radio_input;
struct radio_output radio_output;
struct radio_state radio_state;
struct iq_buffer iq_buffer;
bool iq_sent_to_now = false;

int32_t vertical_oversample_factor = 1;
int32_t horizontal_oversample_factor = 1;
easy_buffer signal_fft_buffer;
easy_buffer audio_fft_buffer;
double iq_file_time_offset;
int32_t magic_number;

pthread_mutex_t radio_input_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t radio_output_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t radio_state_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t iq_buffer_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t signal_fft_buffer_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t audio_fft_buffer_mutex = PTHREAD_MUTEX_INITIALIZER;

// [SECTION] Set-up

namespace {

void choose_magic_number()
{
    if (option_correction_method == 0) return;
    if (radio_find_magic_number(option_sample_rate, &magic_number)) return;
    if (option_iq_file) {
        option_correction_method = 0; // a recording at an odd rate is still worth replaying
        return;
    }
    easy_fatal(1, "Can't do --method with a sample rate of %d since the magic number isn't known.\n",
               option_sample_rate);
}

void print_sizing(const iq_history_sizing& sizing)
{
    double desired = static_cast<double>(sizing.desired_sample_count);
    double size = static_cast<double>(iq_buffer.size);
    printf("Desired IQ Buffer Size: %ld\n", static_cast<long>(2 * sizing.desired_sample_count));
    printf("FFT Output Oversample Factor: %d\n", sizing.vertical_oversample_factor);
    printf("Effective FFT IQ Oversample: %0.3f\n", static_cast<double>(option_main_fft_width) *
                                                       sizing.vertical_oversample_factor * option_main_fft_height /
                                                       desired);
    printf("Waterfall FFT Byte Interval = %ld\n", static_cast<long>(iq_buffer.waterfall_fft_byte_interval));
    printf("Waterfall FFT Output Interval = %ld\n", static_cast<long>(iq_buffer.waterfall_pixel_byte_interval));
    printf("Actual IQ Buffer Size: %ld bytes, %0.1f MiB, %0.1f GiB, %0.2f minutes\n", static_cast<long>(iq_buffer.size),
           size / (1 << 20), size / (1 << 30), size / (120.0 * option_sample_rate));
}

// The ring in a file, with --history-file; fd -1 otherwise.
struct history_file ring_file = {-1, nullptr, 0, 0, 0};

// Refuses a history in memory that does not fit into the memory available.
void check_memory(uint64_t size)
{
    const int64_t available = history_memory_available("/proc/meminfo");
    const uint64_t reserve = history_memory_reserve(option_main_fft_width, option_main_fft_height);
    const history_memory_check check =
        history_check_memory(size, available, reserve, option_sample_rate, option_main_fft_width,
                             option_main_fft_height, option_main_fft_undersample);
    if (!check.fits) option_refuse("--minutes", history_memory_refusal(size, available, reserve, check).c_str());
}

// Sizes and sets up the IQ history and prints the sizing. The ring is not filled: the tuning
// timeline calls every byte not yet written "no data", which plays as silence, and pages of the
// ring that were never written take no memory (or disk) until the radio thread gets to them.
void create_iq_history()
{
    easy_mutex_scope(&iq_buffer_mutex);
    iq_history_sizing sizing =
        radio_size_iq_history(option_waterfall_minutes, option_sample_rate, option_main_fft_width,
                              option_main_fft_height, option_main_fft_undersample);
    uint64_t desired_sample_count = sizing.desired_sample_count;
    vertical_oversample_factor = sizing.vertical_oversample_factor;
    iq_buffer.waterfall_fft_byte_interval = sizing.waterfall_fft_byte_interval;
    iq_buffer.waterfall_pixel_byte_interval = sizing.waterfall_pixel_byte_interval;
    iq_buffer.size = sizing.size;
    print_sizing(sizing);
    easy_assert(iq_buffer.size >= 2 * desired_sample_count);
    easy_assert(!(iq_buffer.size & 1));
    easy_assert(!(iq_buffer.waterfall_fft_byte_interval & 1));
    easy_assert(!(iq_buffer.waterfall_pixel_byte_interval & 1));
    if (option_history_file) {
        std::string error;
        if (!history_file_open(&ring_file, option_history_file, iq_buffer.size, -1, &error))
            option_refuse("--history-file", error.c_str());
        iq_buffer.pointer = ring_file.pointer;
    } else {
        check_memory(iq_buffer.size);
        easy_memory_allocate(&iq_buffer.pointer, static_cast<int64_t>(iq_buffer.size));
    }
    iq_buffer.write_offset = 0;
    iq_buffer.written = 0;
    iq_buffer.playback_offset = 0;
    iq_sent_to_now = false;
}

} // namespace

void radio_seed_input()
{
    easy_mutex_scope(&radio_input_mutex);
    radio_input = {};
    option_center_frequency = radio_start_up_center();
    if (option_demodulator_enable) {
        radio_input.demodulator_enable = 1;
        radio_input.demodulator_frequency = option_tuned_frequency;
    } else {
        radio_input.demodulator_frequency = option_center_frequency;
    }
    radio_input.waterfall_frequency = option_center_frequency;
    radio_input.upconverter_enable = option_upconverter_enable;
    radio_input.upconverter_frequency = option_upconverter_frequency;
    radio_input.hardware_radio_ppm = option_hardware_radio_ppm;
    radio_input.demodulator_mode = option_demodulator_mode;
    radio_input.filter_index = option_filter_index;
    radio_input.gain_auto = option_gain_auto;
    radio_input.gain_db = static_cast<float>(option_gain_db);
    radio_input.use_gain_array = 0;
    for (float& stage : radio_input.gain_array) stage = 6.0f;
    radio_input.volume_db = -6.0f;
    radio_input.squelch_db = -80.0f;
    radio_input.static_db = -36.0f;
    radio_input.deemphasis_us = option_deemphasis_us;
    radio_input.stereo_enable = option_mono ? 0 : 1;
    // The demodulators work with the linear twins; the user interface keeps them in step from its
    // first publish on, but the sound may start before that, and a zero static level makes the
    // narrow FM's soft gate divide by zero.
    radio_input.volume_v = std::pow(10.0f, radio_input.volume_db / 20);
    radio_input.squelch_v = std::pow(10.0f, radio_input.squelch_db / 20);
    radio_input.static_v = std::pow(10.0f, radio_input.static_db / 20);
}

void radio_initialize()
{
    // The radio thread and the sound callback run at real-time priority where allowed; the user
    // interface takes these locks too, and must not hold them up while it is preempted.
    for (pthread_mutex_t* mutex : {&radio_input_mutex, &radio_output_mutex, &radio_state_mutex, &iq_buffer_mutex,
                                   &signal_fft_buffer_mutex, &audio_fft_buffer_mutex})
        easy_mutex_init_priority_inheritance(mutex);
    choose_magic_number();
    iq_file_time_offset = easy_time();
    create_iq_history();
    if (ring_file.pointer) history_readahead_start(ring_file, option_sample_rate);
    history_timeline_initialize(static_cast<int64_t>(iq_buffer.size),
                                static_cast<int64_t>(iq_buffer.waterfall_pixel_byte_interval), option_sample_rate);
    radio_seed_input();
    record_writer_start(option_sample_rate);
    easy_thread_fork(&radio_thread_state, radio_thread, nullptr);
    easy_thread_wait_init_flag(&radio_thread_state);
}

// [SECTION] Publishing settings

namespace {

// Every field of the settings record, in order.
constexpr auto SETTINGS_FIELDS = std::make_tuple(
    &radio_input::waterfall_frequency, &radio_input::demodulator_enable, &radio_input::demodulator_frequency,
    &radio_input::upconverter_enable, &radio_input::upconverter_frequency, &radio_input::hardware_radio_ppm,
    &radio_input::demodulator_mode, &radio_input::volume_db, &radio_input::volume_v, &radio_input::squelch_db,
    &radio_input::squelch_v, &radio_input::static_db, &radio_input::static_v, &radio_input::filter_index,
    &radio_input::signal_record_flag, &radio_input::audio_record_flag, &radio_input::iq_record_flag,
    &radio_input::gain_auto, &radio_input::use_gain_array, &radio_input::gain_array, &radio_input::gain_db,
    &radio_input::direct_sampling, &radio_input::scan_enable, &radio_input::scan_range_a, &radio_input::scan_range_b,
    &radio_input::mute, &radio_input::pause_flag, &radio_input::deemphasis_us, &radio_input::stereo_enable);

// A field added to the record but not to the list would never be published.
constexpr size_t listed_bytes = std::apply(
    [](auto... field) { return (sizeof(std::declval<struct radio_input>().*field) + ...); }, SETTINGS_FIELDS);
static_assert(listed_bytes == sizeof(struct radio_input), "every settings field is in SETTINGS_FIELDS");

// Compared by their bytes, so that a value that is not a number still counts as unchanged.
template <typename T>
bool publish_value(T& shared, const T& original, const T& changed)
{
    if (std::memcmp(&original, &changed, sizeof(T)) == 0) return false;
    shared = changed;
    return true;
}

template <typename T>
bool publish_field(T radio_input::*field, const struct radio_input& original, const struct radio_input& changed)
{
    return publish_value(radio_input.*field, original.*field, changed.*field);
}

template <typename T, size_t N>
bool publish_field(T (radio_input::*field)[N], const struct radio_input& original, const struct radio_input& changed)
{
    bool any = false;
    for (size_t i = 0; i < N; i++)
        any |= publish_value((radio_input.*field)[i], (original.*field)[i], (changed.*field)[i]);
    return any;
}

} // namespace

bool radio_publish_settings(const struct radio_input& original, const struct radio_input& changed)
{
    easy_mutex_scope(&radio_input_mutex);
    return std::apply([&](auto... field) { return (publish_field(field, original, changed) | ...); }, SETTINGS_FIELDS);
}

// [SECTION] Take-down

void radio_terminate()
{
    easy_thread_set_exit_flag(&radio_thread_state);
    easy_thread_join(&radio_thread_state);
    {
        easy_mutex_scope(&audio_fft_buffer_mutex);
        easy_buffer_release(&audio_fft_buffer);
    }
    {
        easy_mutex_scope(&signal_fft_buffer_mutex);
        easy_buffer_release(&signal_fft_buffer);
    }
    // The radio thread and the sound callback have stopped: nothing demodulates or records any more.
    // The writer writes what the two handed over and finishes every recording's file.
    record_writer_stop();
    history_timeline_terminate();
    history_readahead_stop();
    easy_mutex_scope(&iq_buffer_mutex);
    if (ring_file.pointer) {
        history_file_close(&ring_file, option_history_file);
        iq_buffer.pointer = nullptr;
    } else {
        easy_memory_allocate(&iq_buffer.pointer, 0);
    }
}

// [SECTION] Time offset

namespace {

// The ring offset of fraction y of the history (see radio_set_time_offset). The caller holds
// iq_buffer_mutex.
uint64_t playback_offset_at(double y)
{
    if (y < 0) y = 0;
    if (y > 1) y = 1;
    uint64_t offset = static_cast<uint64_t>(y * static_cast<double>(iq_buffer.size)) & ~uint64_t{1};
    if (offset < 2) offset = 2;
    if (offset >= iq_buffer.size) offset = 0;
    easy_assert(offset < iq_buffer.size);
    return ((iq_buffer.write_offset & ~uint64_t{1}) + offset) % iq_buffer.size;
}

// Seconds of history brought into memory ahead of a jump of the playback position.
constexpr double JUMP_PREFETCH_SECONDS = 4;

} // namespace

void radio_set_time_offset(double y)
{
    // A history in a file may have to come from the disk: that happens here, before the jump and
    // without the lock, rather than in the sound callback. Moving to "now" needs nothing.
    uint64_t target;
    bool to_now;
    {
        easy_mutex_scope(&iq_buffer_mutex);
        target = playback_offset_at(y);
        to_now = target == iq_buffer.write_offset;
    }
    if (!to_now) history_readahead_prefetch(target, JUMP_PREFETCH_SECONDS);
    easy_mutex_scope(&iq_buffer_mutex);
    iq_buffer.playback_offset = playback_offset_at(y);
    iq_sent_to_now = iq_buffer.playback_offset == iq_buffer.write_offset;
    easy_assert(iq_buffer.playback_offset < iq_buffer.size);
    easy_assert((iq_buffer.playback_offset & 1) == 0);
}

double radio_get_time_offset()
{
    uint64_t write_offset, playback_offset, size;
    {
        easy_mutex_scope(&iq_buffer_mutex);
        write_offset = iq_buffer.write_offset;
        playback_offset = iq_buffer.playback_offset;
        size = iq_buffer.size;
    }
    uint64_t behind = write_offset - playback_offset;
    if (playback_offset > write_offset) behind += size;
    if (behind == 0) return 1.0;
    return 1 - static_cast<double>(behind) / static_cast<double>(size);
}

int64_t radio_history_position(double y)
{
    easy_mutex_scope(&iq_buffer_mutex);
    const double back = (1 - std::clamp(y, 0.0, 1.0)) * static_cast<double>(iq_buffer.size);
    return iq_buffer.written - (static_cast<int64_t>(back) & ~int64_t{1});
}

int64_t radio_playback_position()
{
    easy_mutex_scope(&iq_buffer_mutex);
    uint64_t behind = iq_buffer.write_offset - iq_buffer.playback_offset;
    if (iq_buffer.playback_offset > iq_buffer.write_offset) behind += iq_buffer.size;
    return iq_buffer.written - static_cast<int64_t>(behind);
}
