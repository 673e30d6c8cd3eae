// Byte FIFO in one tracked block grown and shrunk in whole pages. After every discard that leaves
// bytes behind, the read position lies less than one page past the block's start, unless the
// buffer is kept: then the bytes move to the block's start only when a reservation needs the room.

#include <cstring>

#include "foundation/easy_buffer.h"

namespace {

constexpr int32_t DEFAULT_PAGE_SIZE = 2097152;

void check_invariants(const easy_buffer* buffer)
{
    easy_assert(buffer->memory_pointer <= buffer->pointer);
    easy_assert(buffer->pointer <= buffer->memory_pointer + buffer->memory_size);
    easy_assert(buffer->pointer + buffer->size <= buffer->memory_pointer + buffer->memory_size);
}

// Moves the unread bytes' whole pages down to the block's start once a full page in front of
// them has been consumed, and gives those pages back. Only the unread bytes are copied: the rest
// of those pages holds nothing anyone reads, and copying it cost as much as the data itself.
void compact(easy_buffer* buffer, const char* file, int line)
{
    int64_t distance = buffer->pointer - buffer->memory_pointer;
    if (distance < buffer->page_size) return;
    int64_t pages = distance / buffer->page_size;
    int64_t run_start = pages * buffer->page_size;
    distance -= run_start;
    memmove(buffer->memory_pointer + distance, buffer->pointer, static_cast<size_t>(buffer->size));
    buffer->memory_size -= (int32_t)run_start;
    easy_memory__allocate(&buffer->memory_pointer, buffer->memory_size, file, line);
    buffer->pointer = buffer->memory_pointer + distance;
}

// A kept buffer's unread bytes go to the block's start when the reservation of length bytes
// would not fit behind them but fits in the block: moving a few queued bytes is cheap, and the
// block keeps its size.
void slide_to_start(easy_buffer* buffer, int32_t length)
{
    const int64_t distance = buffer->pointer - buffer->memory_pointer;
    const int64_t behind = (int64_t)buffer->memory_size - buffer->size - distance;
    if (behind >= length || (int64_t)buffer->memory_size - buffer->size < length) return;
    memmove(buffer->memory_pointer, buffer->pointer, static_cast<size_t>(buffer->size));
    buffer->pointer = buffer->memory_pointer;
}

} // namespace

void* easy_buffer__allocate(easy_buffer* buffer, int32_t length, const char* file, int line)
{
    if (buffer->page_size == 0) {
        buffer->page_size = DEFAULT_PAGE_SIZE;
    } else if (buffer->page_size < 0 || (buffer->page_size & (buffer->page_size - 1)) != 0) {
        easy__fatal(file, line, 1, "This buffer has a page size that isn't a power of two.");
    }
    if (length < 0) easy__fatal(file, line, 1, "assert(%s) failed", "length >= 0");

    int64_t free_space;
    if (buffer->size == 0) {
        buffer->pointer = buffer->memory_pointer;
        free_space = buffer->memory_size;
    } else {
        if (buffer->keep)
            slide_to_start(buffer, length);
        else if (buffer->pointer - buffer->memory_pointer >= DEFAULT_PAGE_SIZE)
            compact(buffer, file, line);
        free_space = (int64_t)buffer->memory_size - buffer->size - (buffer->pointer - buffer->memory_pointer);
    }
    if (free_space < length) {
        int64_t pages = (length - free_space + buffer->page_size - 1) / buffer->page_size;
        int64_t new_size = buffer->memory_size + pages * buffer->page_size;
        // The sizes are 32-bit: a buffer must stay below 2 GiB.
        if (new_size > INT32_MAX) easy__fatal(file, line, 1, "assert(%s) failed", "new_size <= INT32_MAX");
        int64_t distance = buffer->pointer - buffer->memory_pointer;
        easy_memory__allocate(&buffer->memory_pointer, new_size, file, line);
        buffer->pointer = buffer->memory_pointer + distance;
        buffer->memory_size = (int32_t)new_size;
    }
    check_invariants(buffer);
    easy_assert(buffer->pointer + buffer->size + length <= buffer->memory_pointer + buffer->memory_size);
    return buffer->pointer + buffer->size;
}

void easy_buffer__append(easy_buffer* buffer, const void* data, int32_t length, const char* file, int line)
{
    void* destination = easy_buffer__allocate(buffer, length, file, line);
    if (length > 0) memcpy(destination, data, length);
    buffer->size += length;
}

void easy_buffer__free(easy_buffer* buffer, int32_t length, const char* file, int line)
{
    if (length > buffer->size)
        easy__fatal(file, line, 1, "Attempt to free %d bytes from buffer, but there are only %d bytes in the buffer.",
                    length, buffer->size);
    if (length < 0) easy__fatal(file, line, 1, "assert(%s) failed", "length >= 0");
    if (length == buffer->size && buffer->keep) {
        buffer->pointer = buffer->memory_pointer;
        buffer->size = 0;
        return;
    }
    if (length == buffer->size) {
        easy_memory__allocate(&buffer->memory_pointer, 0, file, line);
        buffer->pointer = nullptr;
        buffer->memory_size = 0;
        buffer->size = 0;
        return;
    }
    buffer->pointer += length;
    buffer->size -= length;
    if (!buffer->keep) compact(buffer, file, line);
    check_invariants(buffer);
}

void easy_buffer__remove(easy_buffer* buffer, void* data, int32_t length, const char* file, int line)
{
    if (length > buffer->size)
        easy__fatal(file, line, 1, "Attempt to remove %d bytes from buffer, but there are only %d bytes in the buffer.",
                    length, buffer->size);
    if (length > 0) memcpy(data, buffer->pointer, length);
    easy_buffer__free(buffer, length, file, line);
}

void easy_buffer__keep(easy_buffer* buffer, int32_t length, const char* file, int line)
{
    easy_buffer__allocate(buffer, length, file, line);
    buffer->keep = 1;
}

void easy_buffer__release(easy_buffer* buffer, const char* file, int line)
{
    buffer->keep = 0;
    easy_buffer__free(buffer, buffer->size, file, line);
}
