// Where the IQ history's ring lives: in anonymous memory, checked at start against the memory the
// system has available, or in a file mapped into memory (--history-file), bounded by the disk.
//
// A ring in a file is a MAP_SHARED mapping of a sparse file of the ring's size: the kernel writes
// the pages back to the disk and reads them again when the history is played. The sound callback
// must never wait for the disk, so a read-ahead thread (history_readahead_*) keeps the stretch
// ahead of the playback position and the stretch ahead of the writer in memory, starts the
// write-back of what was written and takes the older pages out of the program's mapping.
//
// Thread: the main thread sets up and takes down (before the radio thread starts and after it
// ends); the read-ahead runs in its own thread in between.
#pragma once

#include <cstdint>
#include <string>

// [SECTION] Memory check

// Bytes kept free for the rest of the program: 256 MiB, plus the main waterfall's pictures (a
// 16-bit power code, an RGB pixel and a texture pixel for each of width x height points, counted
// as 10 bytes).
uint64_t history_memory_reserve(int32_t fft_width, int32_t fft_height);
// MemAvailable of a /proc/meminfo-like file, in bytes; -1 when the file or the line is missing.
int64_t history_memory_available(const char* meminfo_path);

struct history_memory_check {
    bool fits;              // the ring fits into available less reserve (always true when available < 0)
    uint64_t limit;         // available less reserve in bytes; 0 when the reserve takes it all
    double largest_minutes; // the longest --minutes (whole minutes from 1 up, else hundredths) that fits; 0: none
};

// Whether a ring of `size` bytes (sized for the other arguments as radio_size_iq_history sizes
// it) fits into the memory available (bytes, -1 unknown) less reserve.
history_memory_check history_check_memory(uint64_t size, int64_t available, uint64_t reserve, int32_t sample_rate,
                                          int32_t fft_width, int32_t fft_height, int undersample);
// The refusal for a ring that does not fit: names the need, the limit and the remedies.
std::string history_memory_refusal(uint64_t size, int64_t available, uint64_t reserve,
                                   const history_memory_check& check);

// [SECTION] History file

// Whether a file system with `available` free bytes (for an unprivileged user) has room for a
// ring of `size` bytes in a file that holds `held` bytes of blocks already (freed when it is cut
// to its new size).
bool history_file_has_room(uint64_t size, uint64_t available, uint64_t held);

struct history_file {
    int fd;           // the open file; -1 when none
    uint8_t* pointer; // the shared mapping of the whole file; null when none
    uint64_t size;    // bytes mapped
    uint64_t device;  // st_dev and st_ino of the file, to remove only the file created here
    uint64_t inode;
};

// Opens or creates the regular file at path (mode 0600 when created), checks that its file system
// has room for size bytes (with `available` in place of the statvfs figure when it is not
// negative), cuts the file to 0 and then to size bytes, so that it is sparse and holds no old
// data, and maps it shared. The path only names the file: nothing in it is interpreted. On failure
// returns false with the reason in *error and leaves no file behind that was not there before.
// While the file is open, a SIGBUS in its mapping (no block for a page: the disk filled up since
// the start; or a read error) ends the process with a message on standard error and status 1.
bool history_file_open(struct history_file* file, const char* path, uint64_t size, int64_t available,
                       std::string* error);
// Unmaps and closes the file, and removes it when the path still names the file that was opened;
// SIGBUS goes back to the handler it had before.
void history_file_close(struct history_file* file, const char* path);

// [SECTION] Read-ahead (a thread of its own while the ring lives in a file)

// Starts the read-ahead thread for the ring in file at sample_rate samples (2 bytes) per second.
void history_readahead_start(const struct history_file& file, int32_t sample_rate);
// Stops and joins it; nothing when it is not running.
void history_readahead_stop();
// Brings the bytes from ring offset `offset` on, the next `seconds`, into memory and waits for the
// first part of them; for a jump of the playback position, before it is made. The caller holds no
// lock of the radio side. Nothing when the ring is not in a file.
void history_readahead_prefetch(uint64_t offset, double seconds);
// Brings the ring bytes of history positions from up to to (less than the ring apart) into memory
// and waits for them, so that a copy of them under iq_buffer_mutex then waits for no disk (the
// sound callback takes that lock). The caller holds no lock of the radio side. Nothing when the
// ring is not in a file.
void history_readahead_touch(int64_t from, int64_t to);
