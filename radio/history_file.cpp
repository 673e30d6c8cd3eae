// The memory check at start and the file that holds the IQ history with --history-file.
//
// Index:
//   [SECTION] Memory check
//   [SECTION] History file

#include "radio/history_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/easy.h"
#include "radio/iq_history.h"

// [SECTION] Memory check

namespace {

constexpr uint64_t MIB = uint64_t{1} << 20;
constexpr uint64_t PROGRAM_RESERVE = 256 * MIB;
constexpr uint64_t BYTES_PER_WATERFALL_POINT = 10;
constexpr double LONGEST_MINUTES = 1440; // the most --minutes accepts

uint64_t ring_size(double minutes, int32_t sample_rate, int32_t fft_width, int32_t fft_height, int undersample)
{
    return radio_size_iq_history(minutes, sample_rate, fft_width, fft_height, undersample).size;
}

} // namespace

uint64_t history_memory_reserve(int32_t fft_width, int32_t fft_height)
{
    return PROGRAM_RESERVE +
           BYTES_PER_WATERFALL_POINT * static_cast<uint64_t>(fft_width) * static_cast<uint64_t>(fft_height);
}

int64_t history_memory_available(const char* meminfo_path)
{
    FILE* file = fopen(meminfo_path, "r");
    if (!file) return -1;
    char line[256];
    int64_t bytes = -1;
    while (fgets(line, sizeof line, file)) {
        long long kib;
        if (sscanf(line, "MemAvailable: %lld kB", &kib) == 1 && kib >= 0) {
            bytes = static_cast<int64_t>(kib) * 1024;
            break;
        }
    }
    fclose(file);
    return bytes;
}

history_memory_check history_check_memory(uint64_t size, int64_t available, uint64_t reserve, int32_t sample_rate,
                                          int32_t fft_width, int32_t fft_height, int undersample)
{
    history_memory_check check = {};
    if (available < 0) {
        check.fits = true; // nothing to go by: the check is left out
        return check;
    }
    const uint64_t have = static_cast<uint64_t>(available);
    check.limit = have > reserve ? have - reserve : 0;
    check.fits = size <= check.limit;
    // The ring grows with the minutes in steps of whole waterfall rows, so the estimate from the
    // bytes per minute is settled by sizing the candidates: whole minutes first, then hundredths.
    const double bytes_per_minute = 120.0 * sample_rate;
    auto fits = [&](double minutes) {
        return ring_size(minutes, sample_rate, fft_width, fft_height, undersample) <= check.limit;
    };
    double whole = std::min(std::floor(static_cast<double>(check.limit) / bytes_per_minute) + 1, LONGEST_MINUTES);
    while (whole >= 1 && !fits(whole)) whole--;
    if (whole >= 1) {
        check.largest_minutes = whole;
        return check;
    }
    double hundredths = std::min(std::floor(100 * static_cast<double>(check.limit) / bytes_per_minute) + 1, 99.0);
    while (hundredths >= 1 && !fits(hundredths / 100)) hundredths--;
    check.largest_minutes = hundredths / 100;
    return check;
}

std::string history_memory_refusal(uint64_t size, int64_t available, uint64_t reserve,
                                   const history_memory_check& check)
{
    const double mib = static_cast<double>(MIB);
    char text[640];
    int n = snprintf(text, sizeof text,
                     "the IQ history needs %.0f MiB of memory, more than the limit of %.0f MiB: the memory\n"
                     "available (%.0f MiB, MemAvailable in /proc/meminfo) less %.0f MiB for the rest of the program.\n",
                     static_cast<double>(size) / mib, static_cast<double>(check.limit) / mib,
                     static_cast<double>(available) / mib, static_cast<double>(reserve) / mib);
    if (check.largest_minutes > 0) {
        snprintf(text + n, sizeof text - static_cast<size_t>(n),
                 "Use --minutes %g (the longest history that fits) or keep the history on disk with\n"
                 "--history-file PATH.",
                 check.largest_minutes);
    } else {
        snprintf(text + n, sizeof text - static_cast<size_t>(n),
                 "Not even --minutes 0.01 fits: keep the history on disk with --history-file PATH.");
    }
    return text;
}

// [SECTION] History file

bool history_file_has_room(uint64_t size, uint64_t available, uint64_t held)
{
    return size <= available || size - available <= held;
}

namespace {

std::string reason(const char* what, const char* path, int error_number)
{
    return std::string(what) + " " + path + ": " + easy_error_string(error_number);
}

} // namespace

namespace {

// The mapping a SIGBUS is reported for, and the message for it: set before the handler goes in.
const uint8_t* bus_mapping_start = nullptr;
const uint8_t* bus_mapping_end = nullptr;
char bus_message[600];
struct sigaction previous_bus_action;

// A page of a sparse file the kernel cannot give a block to (the disk filled up since the start)
// or cannot read raises SIGBUS at the access: end with a message rather than a bare crash. Only
// async-signal-safe calls here. A SIGBUS elsewhere goes to the handler there was before.
void on_bus_error(int signal, siginfo_t* info, void*)
{
    const uint8_t* address = static_cast<const uint8_t*>(info->si_addr);
    if (address >= bus_mapping_start && address < bus_mapping_end) {
        ssize_t ignored = write(STDERR_FILENO, bus_message, strlen(bus_message));
        (void)ignored;
        _exit(1);
    }
    sigaction(signal, &previous_bus_action, nullptr);
    raise(signal);
}

void catch_bus_errors(const uint8_t* start, uint64_t size, const char* path)
{
    snprintf(bus_message, sizeof bus_message,
             "\nThe history file %s could not be written (disk full or failing); Vireon stops.\n", path);
    bus_mapping_start = start;
    bus_mapping_end = start + size;
    struct sigaction action = {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_bus_action);
}

void release_bus_errors()
{
    sigaction(SIGBUS, &previous_bus_action, nullptr);
    bus_mapping_start = bus_mapping_end = nullptr;
}

} // namespace

bool history_file_open(struct history_file* file, const char* path, uint64_t size, int64_t available,
                       std::string* error)
{
    *file = {-1, nullptr, 0, 0, 0};
    // O_EXCL first, to know whether the file is new and must not outlive a failure.
    bool created = true;
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) {
        *error = reason(created ? "cannot create" : "cannot open", path, errno);
        return false;
    }
    auto fail = [&](const std::string& why) {
        close(fd);
        if (created) unlink(path);
        *error = why;
        return false;
    };
    struct stat status;
    if (fstat(fd, &status) != 0) return fail(reason("cannot read the status of", path, errno));
    // A device or a pipe would be written over or never hold the bytes: only a plain file will do.
    if (!S_ISREG(status.st_mode)) return fail(std::string(path) + " is not a regular file");
    if (available < 0) {
        struct statvfs space;
        if (fstatvfs(fd, &space) != 0) return fail(reason("cannot read the free space for", path, errno));
        available = static_cast<int64_t>(static_cast<uint64_t>(space.f_bavail) * space.f_frsize);
    }
    const uint64_t held = static_cast<uint64_t>(status.st_blocks) * 512;
    if (!history_file_has_room(size, static_cast<uint64_t>(available), held)) {
        const double mib = static_cast<double>(MIB);
        char text[512];
        snprintf(text, sizeof text,
                 "the file system of %s has room for %.0f MiB, but the history needs %.0f MiB; free some space,\n"
                 "choose another file system or fewer --minutes",
                 path, static_cast<double>(static_cast<uint64_t>(available) + held) / mib,
                 static_cast<double>(size) / mib);
        return fail(text);
    }
    // Cut to nothing first: the old bytes go, and the file is sparse again at its new size.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
        return fail(reason("cannot set the size of", path, errno));
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return fail(reason("cannot map", path, errno));
    *file = {fd, static_cast<uint8_t*>(mapping), size, static_cast<uint64_t>(status.st_dev),
             static_cast<uint64_t>(status.st_ino)};
    catch_bus_errors(file->pointer, size, path);
    return true;
}

void history_file_close(struct history_file* file, const char* path)
{
    if (file->pointer) {
        release_bus_errors();
        munmap(file->pointer, file->size);
    }
    if (file->fd >= 0) close(file->fd);
    struct stat status;
    if (file->fd >= 0 && stat(path, &status) == 0 && static_cast<uint64_t>(status.st_dev) == file->device &&
        static_cast<uint64_t>(status.st_ino) == file->inode)
        unlink(path);
    *file = {-1, nullptr, 0, 0, 0};
}
