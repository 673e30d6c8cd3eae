// Length-counted strings and arrays of them: the capacity rule, formatting, splitting and the
// array operations the program uses.
//
// Capacities are powers of two. A block of up to 4096 bytes is kept whatever text it later holds,
// and a larger block shrinks only when the text falls to a quarter of it or less, never below
// 4096 bytes, so a string reused for texts of varying length settles on one block.

#include <cstdarg>
#include <cstring>

#include "foundation/easy_string.h"

namespace {

constexpr int64_t KEPT_CAPACITY = 4096; // blocks up to this size never shrink, larger ones not below it

// Stores length bytes of text into string by the capacity rule and terminates it.
void store(easy_string* string, const char* text, int32_t length, const char* file, int line)
{
    string->length = 0; // the old text goes, so the rule may shrink the block below it
    easy_string__allocate(string, length, file, line);
    if (length > 0) memcpy(string->buffer, text, (size_t)length);
    string->buffer[length] = '\0';
    string->length = length;
}

// Frees the block a string owns; a record wrapping constant text owns none.
void release(easy_string* string, const char* file, int line)
{
    if (string->allocation_size != 0) easy_memory__allocate(&string->buffer, 0, file, line);
    *string = easy_string{};
}

// Formats into a temporary tracked block first, so the arguments may point into the destination.
EASY_PRINTF(4, 0)
easy_string* format_into(easy_string* destination, const char* file, int line, const char* format, va_list arguments)
{
    char* text = nullptr;
    int length = easy__vsprintf(&text, file, line, format, arguments);
    if (length < 0) easy__fatal(file, line, 1, "easy_string_format() -- formatting error in \"%s\"", format);
    if (destination == nullptr) destination = easy__temporary_slot();
    store(destination, text, length, file, line);
    easy_memory__allocate(&text, 0, file, line);
    return destination;
}

// Resizes the array block to room for slots records.
void resize_slots(easy_string_array* array, int64_t slots, const char* file, int line)
{
    easy_memory__allocate(&array->string, slots * (int64_t)sizeof(easy_string), file, line);
}

} // namespace

void easy_string__allocate(easy_string* string, int32_t length, const char* file, int line)
{
    // The text the string holds stays whole: a shrink never cuts below it.
    int64_t size = (int64_t)(length > string->length ? length : string->length) + 1;
    int64_t current = string->allocation_size;
    if (current >= size && current <= KEPT_CAPACITY) return;

    int64_t power = 1;
    while (power < size) power <<= 1;

    // A power beyond the 32-bit size field is left unallocated and stops at the assertion below.
    int64_t target = current;
    if (power > current) {
        target = power;
    } else if (power != current && power * 2 != current && current > KEPT_CAPACITY) {
        target = power > KEPT_CAPACITY ? power : KEPT_CAPACITY;
    }
    if (target != current && target <= INT32_MAX) {
        easy_memory__allocate(&string->buffer, target, file, line);
        if (current == 0) string->buffer[0] = '\0';
        string->allocation_size = (int32_t)target;
    }
    easy_assert(string->allocation_size >= size);
}

easy_string* easy_string__format(easy_string* destination, const char* file, int line, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    easy_string* result = format_into(destination, file, line, format, arguments);
    va_end(arguments);
    return result;
}

void easy_string__split(easy_string_array* array, const easy_string* source, const easy_string* divisor,
                        const char* file, int line)
{
    if (array == nullptr) easy__fatal(file, line, 1, "pointer to struct easy_string_array should not be null");

    // The old pieces go; the array block is reused with room for as many slots as it held.
    int64_t slots = array->count > 0 ? array->count : 1;
    for (int32_t i = 0; i < array->count; i++) release(&array->string[i], file, line);
    array->count = 0;
    resize_slots(array, slots, file, line);

    const char* text = source->const_buffer;
    const int32_t length = source->length;
    const int32_t divisor_length = divisor->length;
    int32_t offset = 0;
    for (;;) {
        int32_t piece_length;
        int32_t next_offset;
        if (divisor_length == 0) {
            // An empty divisor cuts the text into single bytes.
            if (offset >= length) break;
            piece_length = 1;
            next_offset = offset + 1;
        } else {
            const void* found = nullptr;
            if (length - offset >= divisor_length) {
                found = memmem(text + offset, (size_t)(length - offset), divisor->const_buffer, (size_t)divisor_length);
            }
            piece_length = found ? (int32_t)((const char*)found - (text + offset)) : length - offset;
            next_offset = found ? offset + piece_length + divisor_length : -1;
        }
        if (array->count == slots) {
            slots *= 2;
            resize_slots(array, slots, file, line);
        }
        easy_string* piece = &array->string[array->count++];
        *piece = easy_string{};
        store(piece, text + offset, piece_length, file, line);
        if (next_offset < 0) break; // the rest after the last divisor was the final piece
        offset = next_offset;
    }
    resize_slots(array, array->count, file, line);
}

easy_string* easy_string__array_push_format(easy_string_array* array, const char* file, int line, const char* format,
                                            ...)
{
    resize_slots(array, (int64_t)array->count + 1, file, line);
    easy_string* slot = &array->string[array->count++];
    *slot = easy_string{};
    va_list arguments;
    va_start(arguments, format);
    format_into(slot, file, line, format, arguments);
    va_end(arguments);
    return slot;
}

void easy_string__array_free(easy_string_array* array, const char* file, int line)
{
    for (int32_t i = 0; i < array->count; i++) release(&array->string[i], file, line);
    easy_memory__allocate(&array->string, 0, file, line);
    array->count = 0;
}
