// The read-ahead thread of a history kept in a file: what the sound callback and the radio thread
// touch next is in memory before they get there, and what was written goes to the disk steadily.
//
// Every PERIOD seconds the thread
//   - asks the kernel to read the next AHEAD_SECONDS after the playback position and after the
//     write position (MADV_WILLNEED), then reads a byte of every page of them, which waits for the
//     disk here and leaves each page mapped: the sound callback copies from the playback position
//     under iq_buffer_mutex, and the radio thread writes over the oldest bytes under it too, so a
//     page either of them had to fetch from the disk would hold up the sound;
//   - starts the write-back of the bytes written more than FLUSH_LAG_SECONDS ago
//     (sync_file_range without waiting), so that dirty pages stay a fraction of a second of the
//     stream instead of piling up until the kernel's dirty limits throttle the writer in the
//     middle of a ring write;
//   - takes the pages written more than RELEASE_LAG_SECONDS ago out of the program's mapping
//     (MADV_DONTNEED; their bytes stay in the file and, while the memory is not needed elsewhere,
//     in the page cache), so that the program's resident size does not grow to the whole file and
//     the kernel may drop them like any cached file data; and the pages the playback position
//     left behind more than RELEASE_LAG_SECONDS ago, or left by a jump, likewise, so that
//     listening to the past for hours does not map the hours either. Pages near the playback
//     position or a jump target stay until it has moved on (history_release keeps them pending).
//
// Nothing here writes the ring: the bytes are read with relaxed atomic loads, only to fault the
// pages in.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "foundation/easy.h"
#include "radio/history_file.h"
#include "radio/history_release.h"
#include "radio/radio.h"

namespace {

constexpr double PERIOD = 0.1;
constexpr double AHEAD_SECONDS = 4;
constexpr double FLUSH_LAG_SECONDS = 0.5;
constexpr double RELEASE_LAG_SECONDS = 2;
constexpr double JUMP_TOUCH_SECONDS = 1; // the part of a jump's stretch waited for before the jump
constexpr double JUMP_KEEP_SECONDS = 2;  // how long a jump target is kept from release

easy_thread_state readahead_thread_state;
bool running = false;
struct history_file ring = {-1, nullptr, 0, 0, 0};
uint64_t page = 4096;
int64_t bytes_per_second = 0;
int64_t flushed = 0;       // history position up to which the write-back has been started
int64_t released = 0;      // history position up to which the writer's pages have been handed over
int64_t last_playback = 0; // the playback position at the last step
int64_t played = 0;        // history position up to which the pages behind it have been handed over
history_release release;   // the pages handed over and not yet released

// A jump target (ring offset) and when it was made, guarded by jump_mutex; the release step holds
// the mutex too, so that a page the jump has just brought in is not taken out by a release decided
// before the jump.
pthread_mutex_t jump_mutex = PTHREAD_MUTEX_INITIALIZER;
uint64_t jump_offset = 0;
double jump_time = -1e9;

// The ring offset of a history position; one below 0 (never written) too.
uint64_t ring_offset(int64_t position)
{
    const int64_t size = static_cast<int64_t>(ring.size);
    return static_cast<uint64_t>((position % size + size) % size);
}

// Calls f(offset, length) for the ring offsets of the history positions from..to (to - from less
// than the ring), in at most two pieces where the ring wraps.
template <typename F>
void for_ring_pieces(int64_t from, int64_t to, F f)
{
    if (to <= from) return;
    const uint64_t size = ring.size;
    const uint64_t length = std::min(static_cast<uint64_t>(to - from), size);
    const uint64_t start = ring_offset(from);
    const uint64_t first = std::min(length, size - start);
    f(start, first);
    if (length > first) f(0, length - first);
}

// Asks the kernel to read the pages from offset on, length bytes (rounded out to whole pages).
void advise(uint64_t offset, uint64_t length)
{
    const uint64_t begin = offset / page * page;
    const uint64_t end = std::min((offset + length + page - 1) / page * page, ring.size);
    if (end > begin) madvise(ring.pointer + begin, end - begin, MADV_WILLNEED);
}

// Brings those pages in and waits for them: a byte of every page is read.
void touch(uint64_t offset, uint64_t length)
{
    advise(offset, length);
    const uint64_t end = std::min(offset + length, ring.size);
    uint8_t sum = 0;
    for (uint64_t p = offset / page * page; p < end; p += page)
        sum ^= __atomic_load_n(ring.pointer + p, __ATOMIC_RELAXED);
    asm volatile("" : : "r"(sum)); // the loads are what matters, not the sum
}

void start_write_back(uint64_t offset, uint64_t length)
{
    sync_file_range(ring.fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// Releases the pending pages that no kept range holds.
void release_pending(const keep_range* keeps, int count)
{
    for (const ring_span& run : history_release_take(&release, keeps, count))
        madvise(ring.pointer + run.begin, run.end - run.begin, MADV_DONTNEED);
}

// Hands over what the playback position has left behind: the stretch it passed more than
// RELEASE_LAG_SECONDS ago while it moves on, and, when it jumps, the stretch around where it was,
// with what was read ahead of it. Positions not yet written are never handed over: the pages ahead
// of the writer are the ones the writer needs next.
void pass_playback(int64_t playback, int64_t written, int64_t ahead, int64_t lag)
{
    const bool jumped = playback < last_playback || playback - last_playback > ahead;
    if (jumped) {
        history_release_add(&release, played, std::min(last_playback + ahead, written));
        played = playback - lag;
    } else if (playback - lag > played) {
        history_release_add(&release, std::max(played, playback - lag - static_cast<int64_t>(ring.size)),
                            std::min(playback - lag, written));
        played = playback - lag;
    }
    last_playback = playback;
}

void step()
{
    int64_t written;
    {
        easy_mutex_scope(&iq_buffer_mutex);
        written = iq_buffer.written;
    }
    const int64_t playback = radio_playback_position();
    const int64_t size = static_cast<int64_t>(ring.size);
    const double rate = static_cast<double>(bytes_per_second);
    const int64_t ahead = static_cast<int64_t>(AHEAD_SECONDS * rate);

    for_ring_pieces(playback, std::min(playback + ahead, written), touch);
    // The writer's next bytes go over those written a ring ago; before the first wrap there are
    // only holes of the file ahead of it, which need no reading.
    for_ring_pieces(std::max(written, size), written + ahead, touch);

    const int64_t flush_to = written - static_cast<int64_t>(FLUSH_LAG_SECONDS * rate);
    if (flush_to > flushed) {
        for_ring_pieces(std::max(flushed, flush_to - size), flush_to, start_write_back);
        flushed = flush_to;
    }

    const int64_t lag = static_cast<int64_t>(RELEASE_LAG_SECONDS * rate);
    const int64_t release_to = written - lag;
    if (release_to > released) {
        history_release_add(&release, std::max(released, release_to - size), release_to);
        released = release_to;
    }
    pass_playback(playback, written, ahead, lag);
    easy_mutex_scope(&jump_mutex);
    const keep_range keeps[2] = {{ring_offset(playback), static_cast<uint64_t>(ahead)},
                                 {jump_offset, static_cast<uint64_t>(ahead)}};
    release_pending(keeps, easy_time() - jump_time < JUMP_KEEP_SECONDS ? 2 : 1);
}

void* readahead_thread(void*)
{
    easy_thread_set_init_flag(&readahead_thread_state);
    while (!easy_thread_get_exit_flag(&readahead_thread_state)) {
        step();
        easy_sleep(PERIOD);
    }
    return nullptr;
}

} // namespace

void history_readahead_start(const struct history_file& file, int32_t sample_rate)
{
    easy_assert(!running);
    ring = file;
    page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    bytes_per_second = 2 * static_cast<int64_t>(sample_rate);
    flushed = 0;
    released = 0;
    last_playback = 0;
    played = 0;
    release = history_release{};
    release.size = file.size;
    release.page = page;
    jump_time = -1e9;
    running = true;
    easy_thread_fork(&readahead_thread_state, readahead_thread, nullptr);
    easy_thread_wait_init_flag(&readahead_thread_state);
}

void history_readahead_stop()
{
    if (!running) return;
    easy_thread_set_exit_flag(&readahead_thread_state);
    easy_thread_join(&readahead_thread_state);
    running = false;
    ring = {-1, nullptr, 0, 0, 0};
    release = history_release{};
}

void history_readahead_prefetch(uint64_t offset, double seconds)
{
    if (!running) return;
    easy_mutex_scope(&jump_mutex);
    jump_offset = offset;
    jump_time = easy_time();
    const int64_t from = static_cast<int64_t>(offset);
    const double rate = static_cast<double>(bytes_per_second);
    // The whole stretch is asked for at once, so the kernel reads it in large pieces; the start of
    // it is waited for here, the rest is the thread's.
    for_ring_pieces(from, from + static_cast<int64_t>(seconds * rate), advise);
    for_ring_pieces(from, from + static_cast<int64_t>(std::min(seconds, JUMP_TOUCH_SECONDS) * rate), touch);
}

void history_readahead_touch(int64_t from, int64_t to)
{
    if (!running) return;
    for_ring_pieces(from, to, touch);
}
