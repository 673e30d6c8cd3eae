// The tuning timeline and the time line beside the IQ history.
//
// Index:
//   [SECTION] State
//   [SECTION] Tuning entries
//   [SECTION] Time stamps
//   [SECTION] Set-up and writing
//   [SECTION] Reading

#include "radio/history_timeline.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "foundation/easy.h"

// [SECTION] State

namespace {

// A user who drags the gain slider makes a new entry per frame; an automatic gain step per second
// over a long history makes thousands. Beyond this many the oldest entry goes, and the oldest
// bytes then take the tuning of the oldest entry kept.
constexpr int32_t CAPACITY = 16384;

struct tuning_entry {
    int64_t start;      // first position received with this tuning
    int64_t settle_end; // positions from start up to here were settling; start itself when none
    struct history_tuning tuning;
};

struct time_stamp {
    int64_t row; // the row whose first byte this stamps; -1 when unused
    double mono; // easy_time() of that byte
    double wall; // seconds since the epoch of that byte
};

pthread_mutex_t timeline_mutex = PTHREAD_MUTEX_INITIALIZER;

tuning_entry* entries; // a ring of CAPACITY entries, oldest at first, in order of start
int32_t first;         // index of the oldest entry
int32_t count;         // entries held
time_stamp* stamps;    // one per main-waterfall row of the ring, row r at r % stamp_count
int64_t stamp_count;   // rows in the ring
int64_t ring_bytes;    // the ring's size
int64_t row_length;    // bytes per row
double byte_rate;      // bytes per second
int64_t written_total; // bytes written so far
time_stamp newest;     // the time of the newest byte (row unused)

const tuning_entry& entry(int32_t k)
{
    return entries[(first + k) % CAPACITY];
}

// [SECTION] Tuning entries

// The index of the newest entry starting at or before position; -1 when position lies before
// every entry.
int32_t entry_at(int64_t position)
{
    int32_t low = 0, high = count; // the answer + 1 lies in [low, high]
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        if (entry(middle).start <= position)
            low = middle + 1;
        else
            high = middle;
    }
    return low - 1;
}

// Drops the entries whose whole stretch lies before the ring's oldest byte; the newest entry
// always stays, since it describes what is being received.
void drop_overwritten()
{
    const int64_t oldest = written_total - ring_bytes;
    while (count >= 2 && entry(1).start <= oldest) {
        first = (first + 1) % CAPACITY;
        count--;
    }
}

// The state of the one byte at position, and the tuning of its entry (the oldest kept when the
// byte lies before every entry); the lock is held.
history_state state_at(int64_t position, const tuning_entry** owner)
{
    const int32_t at = entry_at(position);
    *owner = count > 0 ? &entry(at < 0 ? 0 : at) : nullptr;
    if (position < 0 || position < written_total - ring_bytes || position >= written_total || count == 0)
        return HISTORY_NO_DATA;
    if (at >= 0 && entry(at).settle_end > position) return HISTORY_SETTLING;
    return HISTORY_DATA;
}

// [SECTION] Time stamps

// Stamps the first byte of every row that begins in the bytes from `from` up to `to`, the byte
// at `to` received at (mono, wall) and the bytes before it one byte time apart each.
void stamp_rows(int64_t from, int64_t to, double mono, double wall)
{
    for (int64_t row = (from + row_length - 1) / row_length; row * row_length < to; row++) {
        const double before = static_cast<double>(to - row * row_length) / byte_rate;
        time_stamp& stamp = stamps[row % stamp_count];
        stamp = {row, mono - before, wall - before};
    }
}

} // namespace

bool history_tuning_moves_band(const struct history_tuning& a, const struct history_tuning& b)
{
    return a.center_sent != b.center_sent || a.actual_frequency != b.actual_frequency ||
           a.upconverter_frequency != b.upconverter_frequency || a.ppm != b.ppm ||
           a.direct_sampling != b.direct_sampling;
}

// [SECTION] Set-up and writing

void history_timeline_initialize(int64_t ring_size, int64_t row_bytes, int32_t sample_rate)
{
    easy_assert(ring_size > 0 && row_bytes > 0 && sample_rate > 0);
    // The sound callback and the radio thread run at real-time priority where allowed and read
    // or write here; the user interface reads too, and must not hold them up while preempted.
    easy_mutex_init_priority_inheritance(&timeline_mutex);
    easy_mutex_scope(&timeline_mutex);
    easy_memory_allocate(&entries, CAPACITY * int64_t{sizeof(tuning_entry)});
    stamp_count = (ring_size + row_bytes - 1) / row_bytes + 1;
    easy_memory_allocate(&stamps, stamp_count * int64_t{sizeof(time_stamp)});
    for (int64_t i = 0; i < stamp_count; i++) stamps[i] = {-1, 0, 0};
    first = count = 0;
    ring_bytes = ring_size;
    row_length = row_bytes;
    byte_rate = 2.0 * sample_rate;
    written_total = 0;
    newest = {-1, 0, 0};
}

void history_timeline_terminate()
{
    easy_mutex_scope(&timeline_mutex);
    easy_memory_allocate(&entries, 0);
    easy_memory_allocate(&stamps, 0);
    count = 0;
    stamp_count = 0;
    written_total = 0;
}

void history_timeline_tune(int64_t position, const struct history_tuning& tuning, bool settle)
{
    easy_mutex_scope(&timeline_mutex);
    if (stamp_count == 0) return;
    while (count > 0 && entry(count - 1).start >= position) count--;
    if (count == CAPACITY) {
        first = (first + 1) % CAPACITY;
        count--;
    }
    const int64_t settle_bytes =
        settle ? 2 * static_cast<int64_t>(std::ceil(HISTORY_SETTLE_SECONDS * byte_rate / 2)) : 0;
    entries[(first + count) % CAPACITY] = {position, position + settle_bytes, tuning};
    count++;
}

void history_timeline_wrote(int64_t written, double mono, double wall)
{
    easy_mutex_scope(&timeline_mutex);
    if (stamp_count == 0 || written <= written_total) return;
    stamp_rows(written_total, written, mono, wall);
    written_total = written;
    newest = {-1, mono, wall};
    drop_overwritten();
}

// [SECTION] Reading

int64_t history_timeline_written()
{
    easy_mutex_scope(&timeline_mutex);
    return written_total;
}

history_state history_timeline_range(int64_t from, int64_t to, struct history_tuning* tuning)
{
    easy_mutex_scope(&timeline_mutex);
    if (stamp_count == 0) return HISTORY_UNTRACKED;
    to = std::max(to, from + 1);
    const int32_t at = entry_at(from);
    // Bytes older than every entry kept (the oldest ones went for capacity) take the oldest tuning.
    const int32_t k = at < 0 && count > 0 ? 0 : at;
    if (k >= 0) *tuning = entry(k).tuning;
    if (from < 0 || from < written_total - ring_bytes || to > written_total || count == 0) return HISTORY_NO_DATA;
    // Settling overlaps the range when it is still going on at from, or when an entry that
    // starts after from and before to begins with it.
    if (at >= 0 && entry(at).settle_end > from) return HISTORY_SETTLING;
    for (int32_t j = at + 1; j < count && entry(j).start < to; j++)
        if (entry(j).settle_end > entry(j).start) return HISTORY_SETTLING;
    return HISTORY_DATA;
}

bool history_time_at(int64_t position, double* mono, double* wall)
{
    easy_mutex_scope(&timeline_mutex);
    if (stamp_count == 0 || position < 0 || position >= written_total || position < written_total - ring_bytes)
        return false;
    const int64_t row = position / row_length;
    const time_stamp& stamp = stamps[row % stamp_count];
    if (stamp.row != row) {
        // The row began before anything was stamped (the bytes before the first write): count back
        // from the newest byte.
        const double before = static_cast<double>(written_total - position) / byte_rate;
        *mono = newest.mono - before;
        *wall = newest.wall - before;
        return true;
    }
    // Between this row's stamp and the next one (or the newest byte), in proportion.
    const int64_t next_row = row + 1;
    const time_stamp& next = stamps[next_row % stamp_count];
    int64_t next_position = written_total;
    time_stamp end = newest;
    if (next.row == next_row) {
        next_position = next_row * row_length;
        end = next;
    }
    const int64_t start_position = row * row_length;
    const double share = next_position > start_position ? static_cast<double>(position - start_position) /
                                                              static_cast<double>(next_position - start_position)
                                                        : 0.0;
    *mono = stamp.mono + share * (end.mono - stamp.mono);
    *wall = stamp.wall + share * (end.wall - stamp.wall);
    return true;
}

int64_t history_timeline_stretch_end(int64_t from, int64_t to)
{
    easy_mutex_scope(&timeline_mutex);
    if (stamp_count == 0 || to <= from) return to;
    const tuning_entry* first_owner;
    const history_state first_state = state_at(from, &first_owner);
    // The state and the tuning change only where an entry or its settling begins or ends, where
    // the ring's oldest byte lies, at 0 and at the newest byte: the first of those places after
    // from that differs ends the stretch.
    auto differs = [&](int64_t position) {
        if (position <= from || position >= to) return false;
        const tuning_entry* owner;
        const history_state state = state_at(position, &owner);
        if (state != first_state) return true;
        return state == HISTORY_DATA && owner && first_owner &&
               history_tuning_moves_band(owner->tuning, first_owner->tuning);
    };
    int64_t end = to;
    for (int64_t place : {int64_t{0}, written_total - ring_bytes, written_total})
        if (place < end && differs(place)) end = place;
    for (int32_t j = std::max(entry_at(from), 0); j < count && entry(j).start < end; j++) {
        if (differs(entry(j).start)) end = std::min(end, entry(j).start);
        if (differs(entry(j).settle_end)) end = std::min(end, entry(j).settle_end);
    }
    return end;
}

int32_t history_timeline_entries()
{
    easy_mutex_scope(&timeline_mutex);
    return count;
}
