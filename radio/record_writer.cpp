// The recording writer thread and the queues that feed it.
//
// Index:
//   [SECTION] Queues and messages
//   [SECTION] Producers
//   [SECTION] Writer thread
//   [SECTION] Start and stop

#include "radio/record_writer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/easy.h"
#include "radio/radio.h"
#include "radio/record.h"

namespace {

// [SECTION] Queues and messages

// What goes into a queue in front of each block's bytes. A block with flag 0 and no bytes stops
// the recording.
struct block_message {
    int32_t count;                // samples (pairs for IQ and signal, frames for stereo audio)
    int32_t rate;                 // Hz
    int32_t type;                 // RECORD_TYPE_…
    int32_t flag;                 // the stream's record flag
    int32_t bytes;                // bytes of samples after this header
    double wall_time;             // IQ: wall-clock time of the first sample
    struct history_tuning tuning; // IQ: the tuning the bytes were received with
    struct radio_input snapshot;  // the producer's settings, which name a new file
};

constexpr double QUEUE_SECONDS = 4;
constexpr int WRITER_NICE = 10; // the writer thread's nice value
constexpr int64_t QUEUE_HEADROOM = 1 << 20;
// Bytes a second of the fastest signal (broadcast FM's 192000 complex floats) and of stereo audio.
constexpr int64_t SIGNAL_BYTES_PER_SECOND = 192000 * 8;
constexpr int64_t AUDIO_BYTES_PER_SECOND = 48000 * 8;

// An entry's overflow, set by its producer and answered by the writer.
constexpr int OVERFLOW_NONE = 0;
constexpr int OVERFLOW_DROPPED = 1;  // a block did not fit: the producer pushes nothing more
constexpr int OVERFLOW_FINISHED = 2; // the writer finished the file with what it got

struct entry_queue {
    easy_queue queue;
    std::atomic<int> overflow;
    // The producer's own view, touched only by the producer's thread.
    int32_t recording; // 1 while the writer has been told to record and not told to stop
    int32_t dropping;  // 1 after an overflow, until the flag is switched off
    // The writer's own view.
    bool populated; // the queue's pages were made resident when its first recording began
};

entry_queue queues[3];
easy_thread_state writer_state;
double stall_seconds; // the test seam's wait before the first block; 0: none

pthread_mutex_t message_mutex = PTHREAD_MUTEX_INITIALIZER;
char message[128]; // the latest ended recording's notice for the user interface; empty: none

const char* const STREAM_NAMES[3] = {"signal", "audio", "IQ"}; // by RECORDING_…

// Bytes a block of count samples of type takes in the queue.
int64_t block_bytes(int type, int count)
{
    switch (type) {
    case RECORD_TYPE_IQ: return 2 * int64_t{count};
    case RECORD_TYPE_AUDIO: return 4 * int64_t{count};
    default: return 8 * int64_t{count}; // two floats a sample
    }
}

} // namespace

// [SECTION] Producers

void record_writer_block(int entry, const void* data, int count, int rate, int type, int flag,
                         const struct radio_input* snapshot)
{
    easy_assert(entry >= 0 && entry < 3 && count >= 0);
    entry_queue& q = queues[entry];
    if (q.dropping) {
        // The writer finishes the file first; then switching the flag off makes a new start possible.
        if (flag || q.overflow.load(std::memory_order_acquire) != OVERFLOW_FINISHED) return;
        q.overflow.store(OVERFLOW_NONE, std::memory_order_relaxed);
        q.dropping = 0;
        q.recording = 0;
        return;
    }
    if (!flag && !q.recording) return;
    easy_assert(q.queue.bytes != nullptr); // record_writer_start has run
    block_message header;
    std::memset(&header, 0, sizeof header);
    header.count = flag ? count : 0;
    header.rate = rate;
    header.type = type;
    header.flag = flag;
    header.bytes = flag ? static_cast<int32_t>(block_bytes(type, count)) : 0;
    header.snapshot = *snapshot;
    if (flag && type == RECORD_TYPE_IQ) {
        header.tuning = record_live_tuning(snapshot);
        header.wall_time = easy_wall_time();
    }
    if (easy_queue_push(&q.queue, &header, sizeof header, data, header.bytes)) {
        q.recording = flag;
        return;
    }
    // A stop that does not fit is tried again with the next block; samples that do not fit end
    // the recording.
    if (!flag) return;
    q.dropping = 1;
    q.overflow.store(OVERFLOW_DROPPED, std::memory_order_release);
}

// [SECTION] Writer thread

namespace {

// Samples of the block being written, grown to the largest block seen.
uint8_t* scratch;
int64_t scratch_size;

// Writes every whole message in the entry's queue; returns whether there was any.
bool drain(int entry)
{
    easy_queue* queue = &queues[entry].queue;
    bool any = false;
    while (easy_queue_used_bytes(queue) >= static_cast<int64_t>(sizeof(block_message))) {
        if (!queues[entry].populated) {
            // The first recording of this stream: the whole queue is made resident now rather than
            // page by page as later recordings move through it, so the producer does not fault
            // pages in and the memory does not creep up over the first several recordings.
            easy_queue_populate(queue);
            queues[entry].populated = true;
        }
        block_message header;
        easy_queue_peek(queue, 0, &header, sizeof header);
        if (header.bytes > scratch_size) {
            easy_memory_allocate(&scratch, header.bytes);
            scratch_size = header.bytes;
        }
        easy_queue_peek(queue, sizeof header, scratch, header.bytes);
        easy_queue_pop(queue, static_cast<int64_t>(sizeof header) + header.bytes);
        if (stall_seconds > 0) {
            easy_sleep(stall_seconds);
            stall_seconds = 0;
        }
        record_wav_block(&recording[entry], scratch, header.count, header.rate, header.type, header.flag,
                         &header.snapshot, header.tuning, header.wall_time);
        any = true;
    }
    return any;
}

// After an overflow: finishes the file with what reached it ("Closing <name>" names it) and
// leaves a notice for the user interface, which shows it and prints it once.
void end_overflowed(int entry)
{
    record_close(&recording[entry]);
    recording[entry].write_failed = 0;
    easy_mutex_scope(&message_mutex);
    snprintf(message, sizeof message, "The disk did not keep up: the %s recording stopped.", STREAM_NAMES[entry]);
}

// Drains every queue once; an entry whose producer overflowed is ended after what it queued before.
bool write_pending()
{
    bool any = false;
    for (int entry = 0; entry < 3; entry++) {
        // Read before the drain: every block the producer queued before the overflow is then
        // visible to it, and the producer queues nothing more until this is answered.
        const int overflow = queues[entry].overflow.load(std::memory_order_acquire);
        any |= drain(entry);
        if (overflow == OVERFLOW_DROPPED) {
            end_overflowed(entry);
            queues[entry].overflow.store(OVERFLOW_FINISHED, std::memory_order_release);
        }
    }
    return any;
}

void* writer_thread(void*)
{
    // Behind every other thread of the program: the writer has seconds of queue to catch up with,
    // the intake and the sound have milliseconds, and a burst of writing after a stall of the disk
    // must not take the processor from them on a busy machine. A refusal changes nothing else.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), WRITER_NICE);
    easy_thread_set_init_flag(&writer_state);
    for (;;) {
        const bool stopping = easy_thread_get_exit_flag(&writer_state);
        const bool any = write_pending();
        if (stopping) break; // the producers had stopped before the flag was set: all is written
        // Waiting on a timer, not on a signal from the producers: posting a semaphore would put a
        // system call into the sound callback.
        if (!any) easy_sleep(0.01);
    }
    record_finish_all();
    easy_memory_allocate(&scratch, 0);
    scratch_size = 0;
    return nullptr;
}

} // namespace

// [SECTION] Start and stop

void record_writer_start(int32_t sample_rate)
{
    const int64_t rates[3] = {SIGNAL_BYTES_PER_SECOND, AUDIO_BYTES_PER_SECOND, 2 * int64_t{sample_rate}};
    for (int entry = 0; entry < 3; entry++) {
        easy_queue_create(&queues[entry].queue, static_cast<int64_t>(QUEUE_SECONDS * rates[entry]) + QUEUE_HEADROOM);
        queues[entry].overflow.store(OVERFLOW_NONE, std::memory_order_relaxed);
        queues[entry].recording = 0;
        queues[entry].dropping = 0;
        queues[entry].populated = false;
    }
    const char* stall = getenv("VIREON_RECORD_WRITER_STALL");
    stall_seconds = stall ? std::max(0.0, atof(stall)) : 0;
    message[0] = 0;
    easy_thread_fork(&writer_state, writer_thread, nullptr);
    easy_thread_wait_init_flag(&writer_state);
}

void record_writer_stop()
{
    easy_thread_set_exit_flag(&writer_state);
    easy_thread_join(&writer_state);
    for (entry_queue& q : queues) easy_queue_destroy(&q.queue);
    // A notice the user interface had no frame left to show is still said.
    char text[sizeof message];
    if (record_writer_take_message(text, sizeof text)) fprintf(stderr, "%s\n", text);
}

bool record_writer_take_message(char* text, size_t size)
{
    easy_mutex_scope(&message_mutex);
    if (message[0] == 0) return false;
    snprintf(text, size, "%s", message);
    message[0] = 0;
    return true;
}
