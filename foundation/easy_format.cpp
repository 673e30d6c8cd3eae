// The fatal-error routine and formatting into tracked blocks.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/easy_memory.h"

void easy__fatal(const char* file, int line, int fatal, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    flockfile(stderr);
    fprintf(stderr, "%s:%d -- ", file, line);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    funlockfile(stderr);
    va_end(arguments);
    if (fatal) {
        // Other threads may still be running: flush what was printed and leave without running
        // static destructors underneath them.
        fflush(nullptr);
        _exit(1);
    }
}

int easy__vsprintf(char** destination, const char* file, int line, const char* format, va_list arguments)
{
    va_list measure;
    va_copy(measure, arguments);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    for (;;) {
        // A formatting error (-1) frees the destination: the resize to length + 1 = 0 bytes.
        easy_memory__allocate(destination, (int64_t)length + 1, file, line);
        if (length < 0) return -1;
        va_list render;
        va_copy(render, arguments);
        int written = vsnprintf(*destination, (size_t)length + 1, format, render);
        va_end(render);
        if (written == length) return length;
        fprintf(stderr,
                "\033[1;31mvsnprintf() told us the string would be %d bytes, but then told us it should be %d "
                "bytes.\033[0m\n",
                length, written);
        length = written;
    }
}

int easy__sprintf(char** destination, const char* file, int line, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int length = easy__vsprintf(destination, file, line, format, arguments);
    va_end(arguments);
    return length;
}

void easy__strcpy(char** destination, const char* source, const char* file, int line)
{
    if (source == nullptr) {
        easy_memory__allocate(destination, 0, file, line);
        return;
    }
    int64_t size = (int64_t)strlen(source) + 1;
    easy_memory__allocate(destination, size, file, line);
    memcpy(*destination, source, size);
}

const char* commas(int64_t number)
{
    static char buffers[4][64];
    static std::atomic<unsigned> next_buffer{0};
    char* text = buffers[next_buffer++ % 4];
    char digits[32];
    // Work on the magnitude as unsigned so that the most negative number has a text too.
    uint64_t magnitude = number < 0 ? 0 - (uint64_t)number : (uint64_t)number;
    int digit_count = snprintf(digits, sizeof digits, "%llu", (unsigned long long)magnitude);
    char* out = text;
    if (number < 0) *out++ = '-';
    for (int i = 0; i < digit_count; i++) {
        if (i > 0 && (digit_count - i) % 3 == 0) *out++ = ',';
        *out++ = digits[i];
    }
    *out = '\0';
    return text;
}
