// Saving a stretch of the IQ history to IQ WAV files on the saver thread.
//
// Index:
//   [SECTION] Where a save begins
//   [SECTION] Copying the ring
//   [SECTION] The notice
//   [SECTION] The saver thread

#include "radio/history_save.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/easy.h"
#include "radio/history_file.h"
#include "radio/history_timeline.h"
#include "radio/radio.h"
#include "radio/record.h"

// [SECTION] Where a save begins

int64_t history_save_start_position(int64_t playback, int64_t written, int64_t oldest, bool demodulating,
                                    double seconds, int32_t sample_rate)
{
    const double byte_rate = 2.0 * sample_rate;
    const bool live = written - playback < static_cast<int64_t>(HISTORY_SAVE_LIVE_SECONDS * byte_rate);
    int64_t from = playback;
    if (live || !demodulating) from = written - static_cast<int64_t>(std::ceil(seconds * byte_rate));
    from = std::max({from, oldest, int64_t{0}});
    return from + (from & 1); // pairs start at even positions
}

// [SECTION] Copying the ring

namespace {

// Bytes copied per hold of iq_buffer_mutex: short enough not to hold up the sound callback and the
// radio thread (a few tens of microseconds), long enough that the lock costs nothing.
constexpr int64_t CHUNK_BYTES = 256 * 1024;

// Copies positions from up to from + n out of the ring into out; false, copying nothing, when the
// writer has overwritten any of them (or they were never written).
bool copy_from_ring(int64_t from, int64_t n, uint8_t* out)
{
    easy_mutex_scope(&iq_buffer_mutex);
    const int64_t size = static_cast<int64_t>(iq_buffer.size);
    if (from < iq_buffer.written - size || from < 0 || from + n > iq_buffer.written) return false;
    const int64_t offset = from % size;
    const int64_t first = std::min(n, size - offset);
    std::memcpy(out, iq_buffer.pointer + offset, static_cast<size_t>(first));
    std::memcpy(out + first, iq_buffer.pointer, static_cast<size_t>(n - first));
    return true;
}

// The tuning of the radio side now, for bytes written without a timeline.
struct history_tuning present_tuning()
{
    double ppm;
    {
        easy_mutex_scope(&radio_input_mutex);
        ppm = radio_input.hardware_radio_ppm;
    }
    return record_present_tuning(ppm);
}

// The wall-clock time the byte at position was received; without a time line, counted back from
// now at the sample rate.
double received_at(int64_t position, int32_t sample_rate)
{
    double mono, wall;
    if (history_time_at(position, &mono, &wall)) return wall;
    int64_t written;
    {
        easy_mutex_scope(&iq_buffer_mutex);
        written = iq_buffer.written;
    }
    return easy_wall_time() - static_cast<double>(written - position) / (2.0 * sample_rate);
}

// One stretch of data, from up to to, all received with tuning: appended to the open file (one
// with the same band and no gap before), or to a new one. False when the save must end.
bool save_stretch(int64_t from, int64_t to, int32_t sample_rate, const struct history_tuning& tuning,
                  recording_data* file, uint8_t* chunk, history_save_result* result)
{
    for (int64_t position = from; position < to; position += CHUNK_BYTES) {
        const int64_t n = std::min(CHUNK_BYTES, to - position);
        // A history in a file may have these pages on the disk only: they are read in here, not
        // while the copy holds the lock the sound callback waits for.
        history_readahead_touch(position, position + n);
        if (!copy_from_ring(position, n, chunk)) {
            result->overtaken = 1;
            return false;
        }
        if (!file->file) {
            if (!record_iq_open(file, sample_rate, tuning, received_at(position, sample_rate))) {
                result->failed = 1;
                return false;
            }
            result->files++;
            if (result->files == 1) snprintf(result->first_file, sizeof result->first_file, "%s", file->filename);
        }
        const int64_t data_before = file->bytes_written - file->header_size;
        if (!record_iq_append(file, chunk, n)) {
            result->failed = 1;
            return false;
        }
        // A continuation file took over inside the append.
        if (file->bytes_written - file->header_size != data_before + n) result->files++;
        result->saved_bytes += n;
    }
    return true;
}

} // namespace

history_save_result history_save_run(int64_t from, int64_t to, int32_t sample_rate)
{
    easy_assert(from % 2 == 0 && to % 2 == 0 && sample_rate > 0);
    history_save_result result = {};
    result.requested_bytes = std::max<int64_t>(to - from, 0);
    recording_data file = {};
    file.unlisted = 1;
    uint8_t* chunk = nullptr;
    easy_memory_allocate(&chunk, CHUNK_BYTES);
    for (int64_t position = from; position < to;) {
        struct history_tuning tuning = present_tuning();
        history_state state = history_timeline_range(position, position + 1, &tuning);
        int64_t end = history_timeline_stretch_end(position, to);
        end -= end & 1;
        if (end <= position) end = std::min(position + 2, to);
        if (state == HISTORY_UNTRACKED) state = HISTORY_DATA;
        if (state != HISTORY_DATA) {
            // A gap: what follows it starts a file of its own, named by its own time.
            record_close(&file);
            position = end;
            continue;
        }
        if (file.file && history_tuning_moves_band(file.tuning, tuning)) record_close(&file);
        if (!save_stretch(position, end, sample_rate, tuning, &file, chunk, &result)) break;
        position = end;
    }
    record_close(&file);
    easy_memory_allocate(&chunk, 0);
    return result;
}

// [SECTION] The notice

void history_save_describe(const history_save_result& result, int32_t sample_rate, char* text, size_t size)
{
    const double byte_rate = 2.0 * sample_rate;
    const double saved = static_cast<double>(result.saved_bytes) / byte_rate;
    if (result.files == 0) {
        snprintf(text, size, "%s",
                 result.failed      ? "Nothing saved: the IQ file could not be created."
                 : result.overtaken ? "Nothing saved: the history was overwritten before it could be saved."
                                    : "Nothing saved: the history holds no received data there.");
        return;
    }
    char more[32] = "";
    if (result.files > 1)
        snprintf(more, sizeof more, " + %d more file%s", result.files - 1, result.files > 2 ? "s" : "");
    if (result.overtaken || result.failed) {
        snprintf(text, size, "Saved %.1f s of %.1f s to %s%s; %s", saved,
                 static_cast<double>(result.requested_bytes) / byte_rate, result.first_file, more,
                 result.overtaken ? "the rest was overwritten first" : "writing failed");
    } else {
        snprintf(text, size, "Saved %.1f s to %s%s", saved, result.first_file, more);
    }
}

// [SECTION] The saver thread

namespace {

pthread_mutex_t saver_mutex = PTHREAD_MUTEX_INITIALIZER;
// Guarded by saver_mutex.
struct {
    bool running;         // a save is under way
    bool started;         // a thread was started and not yet joined
    bool message_waiting; // message holds the notice of a finished save nobody took yet
    char message[256];
    int64_t from, to;
    int32_t sample_rate;
} saver;
pthread_t saver_thread;

void* saver_body(void*)
{
    int64_t from, to;
    int32_t sample_rate;
    {
        easy_mutex_scope(&saver_mutex);
        from = saver.from;
        to = saver.to;
        sample_rate = saver.sample_rate;
    }
    const history_save_result result = history_save_run(from, to, sample_rate);
    easy_mutex_scope(&saver_mutex);
    history_save_describe(result, sample_rate, saver.message, sizeof saver.message);
    saver.message_waiting = true;
    saver.running = false;
    return nullptr;
}

void join_finished_thread()
{
    bool join;
    {
        easy_mutex_scope(&saver_mutex);
        join = saver.started && !saver.running;
        if (join) saver.started = false;
    }
    if (join) pthread_join(saver_thread, nullptr);
}

} // namespace

bool history_save_start(int64_t from, int64_t to, int32_t sample_rate)
{
    join_finished_thread();
    {
        easy_mutex_scope(&saver_mutex);
        if (saver.running) return false;
        saver.running = true;
        saver.started = true;
        saver.from = from;
        saver.to = to;
        saver.sample_rate = sample_rate;
    }
    const int error = pthread_create(&saver_thread, nullptr, saver_body, nullptr);
    if (error != 0) easy_fatal(1, "pthread_create() for the history saver failed: %s", easy_error_string(error));
    return true;
}

bool history_save_running()
{
    easy_mutex_scope(&saver_mutex);
    return saver.running;
}

bool history_save_take_message(char* text, size_t size)
{
    easy_mutex_scope(&saver_mutex);
    if (!saver.message_waiting) return false;
    snprintf(text, size, "%s", saver.message);
    saver.message_waiting = false;
    return true;
}

void history_save_wait()
{
    bool started;
    {
        easy_mutex_scope(&saver_mutex);
        started = saver.started;
        saver.started = false;
    }
    if (started) pthread_join(saver_thread, nullptr);
    char text[256];
    if (history_save_take_message(text, sizeof text)) fprintf(stderr, "%s\n", text);
}
