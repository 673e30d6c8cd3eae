// Lock-free byte queue between exactly one producer thread and one consumer thread.
//
// The bytes live in one tracked block allocated by easy_queue_create and never reallocated, so a
// producer that may not allocate, lock or wait (the sound callback, the radio thread) can hand
// data to a thread that may. A push is all or nothing: either every byte of it goes in, or none
// and the push says so, so a reader never sees part of a message. The block is taken from malloc
// untouched: pages of a large queue cost memory only once bytes have passed through them.
//
// Threads: easy_queue_create and easy_queue_destroy while neither side runs; easy_queue_push and
// easy_queue_free_bytes on the producer's thread only; easy_queue_used_bytes, easy_queue_peek and
// easy_queue_pop on the consumer's thread only. The producer's writes to the bytes happen before
// the consumer sees them counted (release/acquire on the two counters), and the consumer's reads
// happen before the producer may overwrite them.
#pragma once

#include <atomic>
#include <cstdint>

struct easy_queue {
    uint8_t* bytes;              // the ring, capacity bytes (tracked block); null before create
    int64_t capacity;            // bytes the ring holds
    std::atomic<int64_t> pushed; // bytes pushed since create; written by the producer only
    std::atomic<int64_t> popped; // bytes popped since create; written by the consumer only
};

// Allocates the ring of capacity bytes (> 0), empty. Fatal on a capacity of 0 or less.
void easy_queue_create(easy_queue* queue, int64_t capacity);
// Frees the ring; the record is empty and without capacity afterwards. Nothing happens when none.
void easy_queue_destroy(easy_queue* queue);
// Any thread, while the queue exists: makes the ring's pages resident now, without changing a
// byte, so the producer's later pushes do not stop on page faults and the memory a queue costs is
// taken at once, not a little more with every pass. Best effort: nothing happens where the kernel
// cannot do it.
void easy_queue_populate(easy_queue* queue);
// Producer: appends a_size bytes from a, then b_size bytes from b (either may be 0), as one. False,
// appending nothing, when they do not fit into the free room. Never blocks, never allocates.
bool easy_queue_push(easy_queue* queue, const void* a, int64_t a_size, const void* b, int64_t b_size);
// Producer: the room free for the next push.
int64_t easy_queue_free_bytes(easy_queue* queue);
// Consumer: the bytes pushed and not yet popped.
int64_t easy_queue_used_bytes(easy_queue* queue);
// Consumer: copies size bytes from skip bytes after the front into out without popping them; the
// caller has checked that skip + size bytes are there (fatal otherwise).
void easy_queue_peek(easy_queue* queue, int64_t skip, void* out, int64_t size);
// Consumer: discards size bytes from the front (no more than are there; fatal otherwise).
void easy_queue_pop(easy_queue* queue, int64_t size);
