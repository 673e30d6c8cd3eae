// Byte FIFO: producers append at the back, consumers read in place or discard at the front.
// The unread bytes always lie contiguously in one tracked block that grows and shrinks in whole
// pages. A zero-filled record is an empty buffer (page size 0 means the 2 MiB default).
// A kept buffer (easy_buffer_keep) holds on to its block instead: a queue filled where allocating
// is not allowed reserves once and then only moves its bytes within that block.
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
    int32_t keep;            // 1 after easy_buffer_keep: the block is never shrunk nor given back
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
// Reserves room for length bytes behind the unread ones now and keeps the block from then on:
// discards neither shrink it nor give it back when it empties, and a reservation that does not
// fit behind the unread bytes first moves them to the block's start; the block grows only when
// the unread bytes and the new ones together exceed it. A producer that keeps what is queued
// within the block therefore never allocates again.
void easy_buffer__keep(easy_buffer* buffer, int32_t length, const char* file, int line);
// Discards every byte and gives the block back, kept or not: how a kept buffer is disposed of.
// The page size is retained; the buffer is no longer kept.
void easy_buffer__release(easy_buffer* buffer, const char* file, int line);

#define easy_buffer_allocate(buffer, length) easy_buffer__allocate((buffer), (length), __FILE__, __LINE__)
#define easy_buffer_append(buffer, data, length) easy_buffer__append((buffer), (data), (length), __FILE__, __LINE__)
#define easy_buffer_free(buffer, length) easy_buffer__free((buffer), (length), __FILE__, __LINE__)
#define easy_buffer_remove(buffer, data, length) easy_buffer__remove((buffer), (data), (length), __FILE__, __LINE__)
#define easy_buffer_keep(buffer, length) easy_buffer__keep((buffer), (length), __FILE__, __LINE__)
#define easy_buffer_release(buffer) easy_buffer__release((buffer), __FILE__, __LINE__)
