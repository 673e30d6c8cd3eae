// The frequency label loader on arbitrary file contents.
//
// Each input becomes the one file of a "frequencies" directory in a private working directory and
// is loaded with reload_frequency_info, in a fresh session of the tracked memory. The loaded labels
// must be complete (texts present, their canaries sound), finite, within the file's line count, and
// in the drawing order: size descending, then type, then tuning frequency.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "foundation/easy.h"
#include "ui/frequency_labels.h"

namespace {

// The most entries a file of size bytes can give: one per line, and a line longer than the line
// buffer counts once per 4095-byte piece.
size_t most_entries(const uint8_t* data, size_t size)
{
    constexpr size_t PIECE = 4095;
    size_t entries = 0, length = 0;
    for (size_t i = 0; i < size; i++) {
        length++;
        if (data[i] == '\n') {
            entries += (length + PIECE - 1) / PIECE;
            length = 0;
        }
    }
    return entries + (length + PIECE - 1) / PIECE;
}

bool ordered(const struct info& a, const struct info& b)
{
    if (a.size != b.size) return a.size > b.size;
    if (a.type != b.type) return a.type < b.type;
    return a.tune <= b.tune;
}

void check_labels(size_t most)
{
    if (info_count < 0 || static_cast<size_t>(info_count) > most) abort();
    easy_memory_canary_check(info);
    for (int32_t i = 0; i < info_count; i++) {
        const struct info& entry = info[i];
        if (entry.type < 0 || entry.type > 3 || entry.mode < 0 || entry.mode > 5) abort();
        if (entry.audio_filter < 0 || entry.audio_filter > 3) abort();
        if (!std::isfinite(entry.lower) || !std::isfinite(entry.upper) || !std::isfinite(entry.tune) ||
            !std::isfinite(entry.size))
            abort();
        if (entry.label_code == nullptr || entry.label_text == nullptr) abort();
        easy_memory_canary_check(entry.label_code);
        easy_memory_canary_check(entry.label_text);
        if (std::strlen(entry.label_code) > 4095 || std::strlen(entry.label_text) > 4095) abort();
        if (i > 0 && !ordered(info[i - 1], entry)) abort();
    }
}

char directory[] = "/tmp/frequency_labels_fuzz.XXXXXX"; // the private working directory

void remove_directory()
{
    unlink("frequencies/labels");
    rmdir("frequencies");
    rmdir(directory);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0 || mkdir("frequencies", 0700) != 0) abort();
    atexit(remove_directory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = fopen("frequencies/labels", "wb");
    if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) abort();
    easy_initialize();
    reload_frequency_info();
    check_labels(most_entries(data, size));
    free_frequency_info();
    if (info != nullptr || info_count != 0) abort();
    easy_terminate();
    return 0;
}
