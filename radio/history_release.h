// Which pages of a history kept in a file leave the program's mapping (MADV_DONTNEED), as ring
// offsets: the read-ahead thread hands over the stretches it is done with (what the writer wrote a
// while ago, what the playback position has passed) and learns which whole pages to release now.
//
// A page that holds a byte of a kept range (the stretch ahead of the playback position, a jump
// target) is not released, and not forgotten either: it stays pending and is released by a later
// call once no kept range holds it. So listening a few seconds behind the writer, or pausing
// there, keeps those pages only while they are near the playback position.
//
// Releasing is only a hint that the program is done with a page; a page released too early is
// read in again when touched. So stretches are rounded out to whole pages, and the pending list,
// when it grows long, joins its closest runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Ring offsets begin..end, end excluded; begin < end <= the ring's size (no wrap).
struct ring_span {
    uint64_t begin;
    uint64_t end;
    bool operator==(const ring_span& other) const { return begin == other.begin && end == other.end; }
};

// A stretch of the ring kept in the mapping: length bytes from offset from on, wrapping at the
// ring's end at most once.
struct keep_range {
    uint64_t from;
    uint64_t length;
};

struct history_release {
    uint64_t size = 0;              // bytes in the ring
    uint64_t page = 4096;           // bytes in a page
    std::vector<ring_span> pending; // whole pages handed over and not yet released
};

// The most runs the pending list holds; beyond it the two closest runs are joined.
constexpr size_t HISTORY_RELEASE_MAX_PENDING = 8;

// Hands over the ring bytes of history positions from..to (to - from at most the ring; positions
// below 0 count like the others), rounded out to whole pages.
void history_release_add(history_release* release, int64_t from, int64_t to);

// Takes the pending pages that hold no byte of the count kept ranges out of the pending list and
// returns them as sorted, disjoint runs; what a kept range holds stays pending.
std::vector<ring_span> history_release_take(history_release* release, const keep_range* keeps, int count);
