// Tracked memory, the fatal-error routine and small formatting helpers.
//
// Every heap block of the program goes through easy_memory_allocate: one call allocates, resizes
// and frees, and every block carries a canary in front of and behind the caller's bytes that is
// verified whenever the block is touched again. easy_terminate reports what is still alive,
// grouped by the source position that allocated it.
//
// Every public operation is a macro that passes the caller's file and line on to the function
// with the double underscore, so messages and the leak report name the caller's position.
// Thread safety: any thread may call any operation; one reader-writer lock guards the block list.
#pragma once

#include <cstdarg>
#include <cstdint>

#define EASY_PRINTF(format_index, first_argument) __attribute__((format(printf, format_index, first_argument)))

// Prepares the allocator. Fatal "easy_initialize() has been called twice" when already initialised.
void easy__initialize(const char* file, int line);
// Frees the calling thread's temporary strings, prints the leak report, frees every block and
// returns the library to the uninitialised state.
void easy__terminate(const char* file, int line);
// The one allocation call on an untyped pointer variable (see easy_memory__allocate).
void easy_memory__allocate_raw(void** pointer, int64_t size, const char* file, int line);
// Returns 0 when the block's canaries are sound (a null pointer passes); does not return otherwise.
int easy_memory__canary_check(const void* pointer, const char* file, int line);
// Up to count blocks totalling up to size bytes allocated at file:line may survive to the report.
void easy_memory__allow(int32_t count, int64_t size, const char* file, int line);
// Prints "file:line -- message\n" to standard error; exits with status 1 when fatal is non-zero.
void easy__fatal(const char* file, int line, int fatal, const char* format, ...) EASY_PRINTF(4, 5);
// Formats into the tracked block *destination, resized to the text plus its terminating zero.
// Returns the length, or -1 on a formatting error (the destination is then freed and null).
int easy__vsprintf(char** destination, const char* file, int line, const char* format, va_list arguments)
    EASY_PRINTF(4, 0);
int easy__sprintf(char** destination, const char* file, int line, const char* format, ...) EASY_PRINTF(4, 5);
// *destination becomes a tracked copy of source; a null source frees *destination.
void easy__strcpy(char** destination, const char* source, const char* file, int line);
// Decimal text with a comma between groups of three digits; one of four rotating static buffers.
const char* commas(int64_t number);

// Typed front of the allocation call: *pointer null/size 0 does nothing, null/size > 0 allocates,
// non-null/size 0 frees (and nulls *pointer), non-null/size > 0 resizes keeping the contents.
template <typename T>
inline void easy_memory__allocate(T** pointer, int64_t size, const char* file, int line)
{
    void* untyped = const_cast<void*>(static_cast<const void*>(*pointer));
    easy_memory__allocate_raw(&untyped, size, file, line);
    *pointer = static_cast<T*>(untyped);
}

#define easy_initialize() easy__initialize(__FILE__, __LINE__)
#define easy_terminate() easy__terminate(__FILE__, __LINE__)
#define easy_memory_allocate(pointer, size) easy_memory__allocate((pointer), (size), __FILE__, __LINE__)
#define easy_memory_canary_check(pointer) easy_memory__canary_check((pointer), __FILE__, __LINE__)
#define easy_memory_allow(count, size) easy_memory__allow((count), (size), __FILE__, __LINE__)
#define easy_fatal(fatal, ...) easy__fatal(__FILE__, __LINE__, (fatal), __VA_ARGS__)
#define easy_sprintf(destination, ...) easy__sprintf((destination), __FILE__, __LINE__, __VA_ARGS__)
#define easy_vsprintf(destination, format, arguments)                                                                  \
    easy__vsprintf((destination), __FILE__, __LINE__, (format), (arguments))
#define easy_strcpy(destination, source) easy__strcpy((destination), (source), __FILE__, __LINE__)

// Stops the program with "assert(<condition>) failed" at the caller's position.
#define easy_assert(condition)                                                                                         \
    do {                                                                                                               \
        if (!(condition)) easy_fatal(1, "assert(%s) failed", #condition);                                              \
    } while (0)
