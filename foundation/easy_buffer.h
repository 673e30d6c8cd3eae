// Byte FIFO: producers append at the back, consumers read in place or discard at the front.
// The unread bytes always lie contiguously in one tracked block that grows and shrinks in whole
// pages. A zero-filled record is an empty buffer (page size 0 means the 2 MiB default).
// No lock of its own: a buffer shared between threads is guarded by its owner's mutex.
#pragma once

#include <cstdint>

#include "easy_memory.h"

struct easy_buffer {
    uint8_t* memory_pointer; // tracked block holding the bytes, or null
    int32_t memory_size;     // bytes in that block, a whole number of pages
    int32_t page_size;       // growth step, a power of two; 0 means 2097152
    uint8_t* pointer;        // first unread byte
    int32_t size;            // unread bytes
};

// Address where length bytes may be written behind the unread bytes; the caller adds length to
// size after writing them.
void* easy_buffer__allocate(easy_buffer* buffer, int32_t length, const char* file, int line);
// Reserves, copies length bytes from data and commits them.
void easy_buffer__append(easy_buffer* buffer, const void* data, int32_t length, const char* file, int line);
// Discards length bytes from the front; discarding everything releases the block.
void easy_buffer__free(easy_buffer* buffer, int32_t length, const char* file, int line);
// Copies length bytes from the front into data, then discards them.
void easy_buffer__remove(easy_buffer* buffer, void* data, int32_t length, const char* file, int line);

#define easy_buffer_allocate(buffer, length) easy_buffer__allocate((buffer), (length), __FILE__, __LINE__)
#define easy_buffer_append(buffer, data, length) \
    easy_buffer__append((buffer), (data), (length), __FILE__, __LINE__)
#define easy_buffer_free(buffer, length) easy_buffer__free((buffer), (length), __FILE__, __LINE__)
#define easy_buffer_remove(buffer, data, length) \
    easy_buffer__remove((buffer), (data), (length), __FILE__, __LINE__)
