// Tracked memory: every block is one system allocation of 64 + size + 4 bytes, a header and the
// leading canary in front of the caller's bytes and the trailing canary behind them. The live
// blocks form a doubly linked list (links hold caller's addresses) between two sentinels, so the
// leak report at shut-down can name the source position of every survivor.
//
// [SECTION] Block layout and list
// [SECTION] Initialisation
// [SECTION] Canary check
// [SECTION] Allocate, resize, free
// [SECTION] Allowances and leak report

#include <malloc.h>
#include <pthread.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/easy_memory.h"
#include "foundation/easy_string.h"

// [SECTION] Block layout and list

namespace {

struct memory_double_linked_list {
    void* prev;       // caller's address of the previous block (or the head sentinel)
    void* next;       // caller's address of the next block (or the tail sentinel)
    int64_t size;     // bytes in the caller's area
    const char* file; // source file of the first allocation
    int32_t line;     // line of that call
    int32_t flags;    // carried through resizes; no flag is defined
};

constexpr int64_t PREFIX_BYTES = 64;
constexpr int64_t CANARY_BYTES = 4;
constexpr int64_t OVERHEAD_BYTES = PREFIX_BYTES + CANARY_BYTES;
static_assert(sizeof(memory_double_linked_list) <= PREFIX_BYTES - CANARY_BYTES);

// A sentinel is shaped like a block prefix, so it is addressed like a block: 64 bytes past its start.
struct alignas(16) sentinel {
    memory_double_linked_list header;
    unsigned char padding[PREFIX_BYTES - sizeof(memory_double_linked_list)];
};

sentinel first_data;
sentinel last_data;
// Statically initialised so that a call before easy_initialize can take it and then report the
// missing initialisation instead of touching an unusable lock.
pthread_rwlock_t memory_lock = PTHREAD_RWLOCK_INITIALIZER;
uint32_t random_number;

struct allowed {
    const char* file;
    int32_t line;
    int32_t count;
    int64_t size;
};
allowed* allowance;
int allowance_count;

unsigned char* block_start(const void* address)
{
    return (unsigned char*)address - PREFIX_BYTES;
}
memory_double_linked_list* header_of(const void* address)
{
    return (memory_double_linked_list*)block_start(address);
}
void* address_of(sentinel& s)
{
    return (unsigned char*)&s + PREFIX_BYTES;
}

bool is_initialized()
{
    return first_data.header.next != nullptr && last_data.header.prev != nullptr;
}

uint32_t leading_canary(const void* address)
{
    uint32_t value;
    memcpy(&value, (const unsigned char*)address - CANARY_BYTES, CANARY_BYTES);
    return value;
}

uint32_t trailing_canary(const void* address)
{
    uint32_t value;
    memcpy(&value, (const unsigned char*)address + header_of(address)->size, CANARY_BYTES);
    return value;
}

void write_canaries(void* address)
{
    memcpy((unsigned char*)address - CANARY_BYTES, &random_number, CANARY_BYTES);
    memcpy((unsigned char*)address + header_of(address)->size, &random_number, CANARY_BYTES);
}

void lock_exclusive()
{
    pthread_rwlock_wrlock(&memory_lock);
}
void lock_shared()
{
    pthread_rwlock_rdlock(&memory_lock);
}
void unlock()
{
    pthread_rwlock_unlock(&memory_lock);
}

void require_initialized(const char* file, int line)
{
    if (!is_initialized()) {
        unlock();
        easy__fatal(file, line, 1, "easy_initialize() has not been called.");
    }
}

} // namespace

// [SECTION] Initialisation

namespace {

// Seeds the C library's generator once per process from the calendar time and the millisecond
// tick counter, the tick's low 31 bits reversed so that its fast-changing bits land high.
void seed_random_once()
{
    static bool seeded = false;
    if (seeded) return;
    seeded = true;
    struct timespec tick;
    clock_gettime(CLOCK_MONOTONIC, &tick);
    uint32_t milliseconds = (uint32_t)(tick.tv_sec * 1000 + tick.tv_nsec / 1000000);
    uint32_t reversed = 0;
    for (int i = 0; i < 31; i++)
        if (milliseconds & (1u << i)) reversed |= 1u << (30 - i);
    srand((uint32_t)time(nullptr) ^ reversed);
}

} // namespace

void easy__initialize(const char* file, int line)
{
    (void)file;
    (void)line;
    lock_exclusive();
    if (is_initialized()) {
        unlock();
        easy_fatal(1, "easy_initialize() has been called twice");
    }
    seed_random_once();
    // Byte FIFOs take and give back memory in 2 MiB pages all the time. glibc moves blocks that
    // size from their own mappings into the heap once one has been freed (its threshold follows
    // the largest freed block), and the heap's fragments then keep resident memory rising in
    // steps over hours of running. A fixed threshold keeps every block of 1 MiB or more in a
    // mapping of its own, returned to the system when it is freed.
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    unsigned char canary[4];
    for (unsigned char& byte : canary) byte = (unsigned char)(rand() & 0xFF);
    memcpy(&random_number, canary, sizeof canary);
    first_data.header.next = address_of(last_data);
    last_data.header.prev = address_of(first_data);
    unlock();
}

// [SECTION] Canary check

int easy_memory__canary_check(const void* pointer, const char* file, int line)
{
    lock_shared();
    require_initialized(file, line);
    if (pointer == nullptr || (leading_canary(pointer) == random_number && trailing_canary(pointer) == random_number)) {
        unlock();
        return 0;
    }
    const memory_double_linked_list* header = header_of(pointer);
    if (leading_canary(pointer) != random_number)
        fprintf(stderr, "Canary value placed before memory allocated in %s line %d has been destroyed.\n", header->file,
                header->line);
    if (trailing_canary(pointer) != random_number)
        fprintf(stderr, "Canary value placed after memory allocated in %s line %d has been destroyed.\n", header->file,
                header->line);
    unlock();
    easy__fatal(file, line, 1, "It's also possible that an invalid pointer was passed to easy_memory_allocate().\n");
    return -1;
}

// [SECTION] Allocate, resize, free

void easy_memory__allocate_raw(void** pointer, int64_t size, const char* file, int line)
{
    easy_memory__canary_check(*pointer, file, line);
    if (size < 0) easy__fatal(file, line, 1, "assert(%s) failed", "size >= 0");
    if (*pointer == nullptr && size == 0) return;

    if (*pointer == nullptr) {
        unsigned char* start = (unsigned char*)malloc(size + OVERHEAD_BYTES);
        if (start == nullptr)
            easy__fatal(file, line, 1, "easy_memory_allocate(%p, %ld) -- malloc() returned NULL\n", (void*)nullptr,
                        (long)size);
        void* address = start + PREFIX_BYTES;
        lock_exclusive();
        if (!is_initialized()) {
            unlock();
            free(start);
            easy__fatal(file, line, 1, "easy_initialize() has not been called.");
        }
        memory_double_linked_list* header = header_of(address);
        void* before = last_data.header.prev;
        header->prev = before;
        header->next = address_of(last_data);
        header_of(before)->next = address;
        last_data.header.prev = address;
        header->file = file;
        header->line = line;
        header->size = size;
        header->flags = 0;
        write_canaries(address);
        unlock();
        *pointer = address;
        return;
    }

    if (size == 0) {
        void* address = *pointer;
        lock_exclusive();
        require_initialized(file, line);
        memory_double_linked_list* header = header_of(address);
        header_of(header->prev)->next = header->next;
        header_of(header->next)->prev = header->prev;
        unlock();
        free(block_start(address));
        *pointer = nullptr;
        return;
    }

    lock_exclusive();
    require_initialized(file, line);
    void* old_address = *pointer;
    memory_double_linked_list saved = *header_of(old_address);
    if (saved.size == size) {
        unlock();
        return;
    }
    unsigned char* start = (unsigned char*)realloc(block_start(old_address), size + OVERHEAD_BYTES);
    if (start == nullptr) {
        unlock();
        easy__fatal(file, line, 1, "easy_memory_allocate(%p, %ld) -- malloc() returned NULL\n", old_address,
                    (long)size);
    }
    void* address = start + PREFIX_BYTES;
    memory_double_linked_list* header = header_of(address);
    *header = saved;
    header->size = size;
    header_of(saved.prev)->next = address;
    header_of(saved.next)->prev = address;
    write_canaries(address);
    unlock();
    *pointer = address;
}

// [SECTION] Allowances and leak report

namespace {

bool same_site(const char* file_a, int line_a, const char* file_b, int line_b)
{
    return line_a == line_b && (file_a == file_b || strcmp(file_a, file_b) == 0);
}

allowed* find_allowance(const char* file, int line)
{
    for (int i = 0; i < allowance_count; i++)
        if (same_site(allowance[i].file, allowance[i].line, file, line)) return &allowance[i];
    return nullptr;
}

struct report_row {
    const char* file;
    int32_t line;
    int64_t count;
    int64_t bytes;
};

} // namespace

void easy_memory__allow(int32_t count, int64_t size, const char* file, int line)
{
    lock_exclusive();
    allowed* entry = find_allowance(file, line);
    if (entry != nullptr) {
        if (count > entry->count) entry->count = count;
        if (size > entry->size) entry->size = size;
    } else {
        allowed* grown = (allowed*)realloc(allowance, (allowance_count + 1) * sizeof(allowed));
        if (grown == nullptr) {
            unlock();
            easy_fatal(1, "easy_memory_allow() -- realloc() returned NULL");
        }
        allowance = grown;
        allowance[allowance_count++] = allowed{file, line, count, size};
    }
    unlock();
}

void easy__terminate(const char* file, int line)
{
    easy__temporary_release(__FILE__, __LINE__);
    // The walk and the release of every block run under the exclusive lock: nothing else may touch
    // the list while it is being torn down.
    lock_exclusive();
    require_initialized(file, line);

    report_row* rows = nullptr;
    int row_count = 0;
    bool several_at_one_site = false;
    bool large_block = false;
    for (void* address = first_data.header.next; address != address_of(last_data); address = header_of(address)->next) {
        const memory_double_linked_list* header = header_of(address);
        allowed* entry = find_allowance(header->file, header->line);
        if (entry != nullptr) {
            entry->count -= 1;
            entry->size -= header->size;
            if (entry->count >= 0 && entry->size >= 0) continue;
        }
        report_row* row = nullptr;
        for (int i = 0; i < row_count && row == nullptr; i++)
            if (same_site(rows[i].file, rows[i].line, header->file, header->line)) row = &rows[i];
        if (row == nullptr) {
            rows = (report_row*)realloc(rows, (row_count + 1) * sizeof(report_row));
            if (rows == nullptr) {
                unlock();
                easy_fatal(1, "easy_terminate() -- realloc() returned NULL");
            }
            rows[row_count++] = report_row{header->file, header->line, 1, header->size};
        } else {
            row->count += 1;
            row->bytes += header->size;
            several_at_one_site = true;
        }
        if (header->size >= 4096) large_block = true;
    }
    if (several_at_one_site || large_block) {
        fprintf(stderr, "Possible memory leaks:\n");
        for (int i = 0; i < row_count; i++)
            if (rows[i].count > 1 || rows[i].bytes >= 4096)
                fprintf(stderr, "  %s:%d: %s bytes in %s allocations\n", rows[i].file, rows[i].line,
                        commas(rows[i].bytes), commas(rows[i].count));
    }
    free(rows);

    void* address = first_data.header.next;
    while (address != address_of(last_data)) {
        void* next = header_of(address)->next;
        free(block_start(address));
        address = next;
    }
    first_data.header.next = nullptr;
    last_data.header.prev = nullptr;
    unlock();
}
