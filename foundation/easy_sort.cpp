// Stable merge sort of fixed-size records by a typed key. Stability matters to callers: sorting
// by one key after another leaves the records ordered by the last key, then the ones before it.

#include <cstring>

#include "foundation/easy_sort.h"
#include "foundation/easy_string.h"

namespace {

struct sort_job {
    int size;      // bytes per record
    int type;      // key kind
    int offset;    // key position within a record
    int reverse;   // non-zero: descending
    uint8_t* work; // tracked scratch block with room for every record
};

// Keys may lie anywhere in a record, so they are copied out rather than dereferenced in place.
template <typename T>
T key_at(const uint8_t* key)
{
    T value;
    memcpy(&value, key, sizeof value);
    return value;
}

template <typename T>
int three_way(T a, T b)
{
    return (a > b) - (a < b);
}

// Negative, zero or positive as the key at a sorts before, with or after the key at b.
int compare_keys(const uint8_t* a, const uint8_t* b, int type)
{
    switch (type) {
    case EASY_TYPE_CHAR: return three_way(key_at<uint8_t>(a), key_at<uint8_t>(b));
    case EASY_TYPE_SHORT: return three_way(key_at<int16_t>(a), key_at<int16_t>(b));
    case EASY_TYPE_INT:
    case EASY_TYPE_LONG: return three_way(key_at<int32_t>(a), key_at<int32_t>(b));
    case EASY_TYPE_LONG_LONG: return three_way(key_at<int64_t>(a), key_at<int64_t>(b));
    case EASY_TYPE_FLOAT: return three_way(key_at<float>(a), key_at<float>(b));
    case EASY_TYPE_DOUBLE: return three_way(key_at<double>(a), key_at<double>(b));
    case EASY_TYPE_STRING: return strcmp(key_at<const char*>(a), key_at<const char*>(b)); // compares bytes as unsigned
    case EASY_TYPE_EASY_STRING: {
        easy_string x = key_at<easy_string>(a);
        easy_string y = key_at<easy_string>(b);
        int32_t span = x.length < y.length ? x.length : y.length;
        return span > 0 ? memcmp(x.const_buffer, y.const_buffer, (size_t)span) : 0;
    }
    }
    easy_fatal(1, "Unknown data type.\n");
    return 0;
}

void merge_sort(const sort_job& job, uint8_t* records, int count)
{
    if (count < 2) return;
    int left_count = count / 2;
    uint8_t* left = records;
    uint8_t* right = records + (int64_t)left_count * job.size;
    uint8_t* const left_end = right;
    uint8_t* const right_end = records + (int64_t)count * job.size;
    merge_sort(job, left, left_count);
    merge_sort(job, right, count - left_count);

    // The right front goes first only when its key is strictly ahead: equal keys keep their order.
    uint8_t* out = job.work;
    while (left < left_end && right < right_end) {
        int order = compare_keys(right + job.offset, left + job.offset, job.type);
        uint8_t** taken = (job.reverse ? order > 0 : order < 0) ? &right : &left;
        memcpy(out, *taken, (size_t)job.size);
        *taken += job.size;
        out += job.size;
    }
    memcpy(out, left, (size_t)(left_end - left));
    out += left_end - left;
    memcpy(out, right, (size_t)(right_end - right));
    memcpy(records, job.work, (size_t)((int64_t)count * job.size));
}

} // namespace

void easy_sort_structures(void* item, int size, int count, int type, int offset, int reverse)
{
    if (count < 2) return;
    // One scratch block serves every merge: a merge of n records uses its first n slots.
    sort_job job = {size, type, offset, reverse, nullptr};
    easy_memory_allocate(&job.work, (int64_t)size * count);
    merge_sort(job, static_cast<uint8_t*>(item), count);
    easy_memory_allocate(&job.work, 0);
}
