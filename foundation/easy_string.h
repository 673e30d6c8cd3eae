// Length-counted heap strings, arrays of them, the per-thread ring of temporary strings, and SHA-1.
// Strings carry no lock; a string belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "easy_memory.h"

struct easy_string {
    int32_t allocation_size; // bytes of the tracked block behind buffer; 0 when nothing is owned
    int32_t length;          // bytes of text, not counting the terminating zero
    union {
        char* buffer;             // the owned text, zero-terminated at length
        const char* const_buffer; // constant text wrapped for reading (allocation_size 0)
    };
};

struct easy_string_array {
    int32_t count;       // number of strings
    easy_string* string; // count records in one tracked block, or null
};

// Applies the capacity rule for size bytes of text; contents and length are unchanged.
void easy_string__allocate(easy_string* string, int32_t size, const char* file, int line);
// Formats into destination (or, when null, the calling thread's next temporary slot) and returns it.
easy_string* easy_string__format(easy_string* destination, const char* file, int line, const char* format, ...)
    EASY_PRINTF(4, 5);
// Replaces array's contents by the pieces of source between occurrences of divisor.
void easy_string__split(easy_string_array* array, const easy_string* source, const easy_string* divisor,
                        const char* file, int line);
// Appends one string to array, formats into it and returns it.
easy_string* easy_string__array_push_format(easy_string_array* array, const char* file, int line, const char* format,
                                            ...) EASY_PRINTF(4, 5);
// Frees every string and the array block; count becomes 0.
void easy_string__array_free(easy_string_array* array, const char* file, int line);
// SHA-1 (FIPS 180) of length bytes of message, 20 bytes written to digest.
void easy_sha1(uint8_t digest[20], const void* message, int32_t length);

// The calling thread's next temporary slot (a ring of 64, reused 64 results later).
easy_string* easy__temporary_slot();
// Frees the calling thread's temporary slots (called by easy_terminate).
void easy__temporary_release(const char* file, int line);

#define easy_string_allocate(string, size) easy_string__allocate((string), (size), __FILE__, __LINE__)
#define easy_string_format(destination, ...) easy_string__format((destination), __FILE__, __LINE__, __VA_ARGS__)
#define easy_string_split(array, source, divisor) easy_string__split((array), (source), (divisor), __FILE__, __LINE__)
#define easy_string_array_push_format(array, ...)                                                                      \
    easy_string__array_push_format((array), __FILE__, __LINE__, __VA_ARGS__)
#define easy_string_array_free(array) easy_string__array_free((array), __FILE__, __LINE__)
