// The pending pages of a history kept in a file and the ones of them to release now.

#include "radio/history_release.h"

#include <algorithm>

namespace {

uint64_t page_floor(uint64_t offset, uint64_t page)
{
    return offset / page * page;
}

// A page's end is the next page boundary or the ring's end, whichever comes first.
uint64_t page_ceil(uint64_t offset, uint64_t page, uint64_t size)
{
    return std::min((offset + page - 1) / page * page, size);
}

// Sorts the runs and joins those that overlap or touch.
void join(std::vector<ring_span>* spans)
{
    std::sort(spans->begin(), spans->end(), [](const ring_span& a, const ring_span& b) { return a.begin < b.begin; });
    std::vector<ring_span> joined;
    for (const ring_span& span : *spans) {
        if (!joined.empty() && span.begin <= joined.back().end)
            joined.back().end = std::max(joined.back().end, span.end);
        else
            joined.push_back(span);
    }
    *spans = joined;
}

// Adds the pages holding the ring bytes offset..offset + length (wrapping at most once).
void add_ring_bytes(std::vector<ring_span>* spans, uint64_t offset, uint64_t length, uint64_t page, uint64_t size)
{
    if (size == 0 || length == 0) return;
    length = std::min(length, size);
    offset %= size;
    const uint64_t first = std::min(length, size - offset);
    spans->push_back({page_floor(offset, page), page_ceil(offset + first, page, size)});
    if (length > first) spans->push_back({0, page_ceil(length - first, page, size)});
}

} // namespace

void history_release_add(history_release* release, int64_t from, int64_t to)
{
    if (to <= from || release->size == 0) return;
    const int64_t size = static_cast<int64_t>(release->size);
    const uint64_t length = static_cast<uint64_t>(std::min(to - from, size));
    const uint64_t offset = static_cast<uint64_t>((from % size + size) % size);
    add_ring_bytes(&release->pending, offset, length, release->page, release->size);
}

std::vector<ring_span> history_release_take(history_release* release, const keep_range* keeps, int count)
{
    std::vector<ring_span> kept;
    for (int i = 0; i < count; i++) add_ring_bytes(&kept, keeps[i].from, keeps[i].length, release->page, release->size);
    join(&kept);
    join(&release->pending);

    std::vector<ring_span> freed, still;
    for (const ring_span& span : release->pending) {
        uint64_t at = span.begin;
        for (const ring_span& keep : kept) {
            if (keep.end <= at) continue;
            if (keep.begin >= span.end) break;
            if (keep.begin > at) freed.push_back({at, keep.begin});
            still.push_back({std::max(at, keep.begin), std::min(span.end, keep.end)});
            at = std::min(span.end, keep.end);
            if (at == span.end) break;
        }
        if (at < span.end) freed.push_back({at, span.end});
    }
    join(&still);
    // A long list joins its closest neighbours; the pages between them are released again later,
    // which costs a little and loses nothing.
    while (still.size() > HISTORY_RELEASE_MAX_PENDING) {
        size_t closest = 0;
        for (size_t i = 1; i + 1 < still.size(); i++)
            if (still[i + 1].begin - still[i].end < still[closest + 1].begin - still[closest].end) closest = i;
        still[closest].end = still[closest + 1].end;
        still.erase(still.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
    }
    release->pending = still;
    return freed;
}
