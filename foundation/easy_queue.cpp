// Lock-free byte queue between one producer and one consumer.

#include "foundation/easy_queue.h"

#include <algorithm>
#include <cstring>

#include "foundation/easy_memory.h"

#include <sys/mman.h>
#include <unistd.h>

// Linux 5.14 and later; older kernels refuse it, which leaves the pages to be faulted on use.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

// Copies size bytes into the ring at the running count at, wrapping at its end.
void copy_in(easy_queue* queue, int64_t at, const void* from, int64_t size)
{
    if (size == 0) return;
    const int64_t offset = at % queue->capacity;
    const int64_t first = std::min(size, queue->capacity - offset);
    std::memcpy(queue->bytes + offset, from, static_cast<size_t>(first));
    std::memcpy(queue->bytes, static_cast<const uint8_t*>(from) + first, static_cast<size_t>(size - first));
}

} // namespace

void easy_queue_create(easy_queue* queue, int64_t capacity)
{
    easy_assert(capacity > 0);
    queue->bytes = nullptr;
    easy_memory_allocate(&queue->bytes, capacity);
    queue->capacity = capacity;
    queue->pushed.store(0, std::memory_order_relaxed);
    queue->popped.store(0, std::memory_order_relaxed);
}

void easy_queue_destroy(easy_queue* queue)
{
    easy_memory_allocate(&queue->bytes, 0);
    queue->capacity = 0;
    queue->pushed.store(0, std::memory_order_relaxed);
    queue->popped.store(0, std::memory_order_relaxed);
}

void easy_queue_populate(easy_queue* queue)
{
    if (queue->bytes == nullptr) return;
    // Whole pages inside the ring only; the partial pages at its ends fault in on first use.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(queue->bytes) + page - 1) / page * page;
    const uintptr_t end =
        (reinterpret_cast<uintptr_t>(queue->bytes) + static_cast<uintptr_t>(queue->capacity)) / page * page;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

int64_t easy_queue_free_bytes(easy_queue* queue)
{
    // Acquire: the consumer's reads of the popped bytes are done before they are written again.
    return queue->capacity -
           (queue->pushed.load(std::memory_order_relaxed) - queue->popped.load(std::memory_order_acquire));
}

bool easy_queue_push(easy_queue* queue, const void* a, int64_t a_size, const void* b, int64_t b_size)
{
    easy_assert(a_size >= 0 && b_size >= 0);
    if (a_size + b_size > easy_queue_free_bytes(queue)) return false;
    const int64_t at = queue->pushed.load(std::memory_order_relaxed);
    copy_in(queue, at, a, a_size);
    copy_in(queue, at + a_size, b, b_size);
    // Release: the bytes are in the ring before the consumer can count them.
    queue->pushed.store(at + a_size + b_size, std::memory_order_release);
    return true;
}

int64_t easy_queue_used_bytes(easy_queue* queue)
{
    return queue->pushed.load(std::memory_order_acquire) - queue->popped.load(std::memory_order_relaxed);
}

void easy_queue_peek(easy_queue* queue, int64_t skip, void* out, int64_t size)
{
    easy_assert(skip >= 0 && size >= 0 && skip + size <= easy_queue_used_bytes(queue));
    if (size == 0) return;
    const int64_t offset = (queue->popped.load(std::memory_order_relaxed) + skip) % queue->capacity;
    const int64_t first = std::min(size, queue->capacity - offset);
    std::memcpy(out, queue->bytes + offset, static_cast<size_t>(first));
    std::memcpy(static_cast<uint8_t*>(out) + first, queue->bytes, static_cast<size_t>(size - first));
}

void easy_queue_pop(easy_queue* queue, int64_t size)
{
    easy_assert(size >= 0 && size <= easy_queue_used_bytes(queue));
    // Release: the bytes were read before the producer learns it may overwrite them.
    queue->popped.store(queue->popped.load(std::memory_order_relaxed) + size, std::memory_order_release);
}
