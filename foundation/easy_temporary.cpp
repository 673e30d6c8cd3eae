// The per-thread ring of temporary strings: short-lived formatted text without an owner. A slot
// is reused 64 temporary results later; easy_terminate frees the calling thread's slots.

#include "foundation/easy_string.h"

namespace {

constexpr int TEMPORARY_COUNT = 64;
thread_local easy_string temporary[TEMPORARY_COUNT];
thread_local int temporary_index;

} // namespace

easy_string* easy__temporary_slot()
{
    easy_string* slot = &temporary[temporary_index];
    temporary_index = (temporary_index + 1) % TEMPORARY_COUNT;
    return slot;
}

void easy__temporary_release(const char* file, int line)
{
    for (easy_string& slot : temporary) {
        if (slot.allocation_size != 0) easy_memory__allocate(&slot.buffer, 0, file, line);
        slot = easy_string{};
    }
    temporary_index = 0;
}
