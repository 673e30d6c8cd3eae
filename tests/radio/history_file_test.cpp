// The memory check at start and the file that holds the IQ history (--history-file): the sizing
// and refusal rules, a sparse file mapped shared, the refusals, and its removal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "radio/history_file.h"
#include "radio/iq_history.h"
#include "tests/support/process.h"

namespace {

constexpr uint64_t MIB = uint64_t{1} << 20;

// [SECTION] Memory check

TEST(history_memory, reserve_is_256_mib_and_12_bytes_per_waterfall_point)
{
    // 8192 x 2048 is 16 Mi points; at 10 bytes each they take 160 MiB on top of the fixed 256 MiB.
    EXPECT_EQ(history_memory_reserve(8192, 2048), 256 * MIB + 160 * MIB);
    // 786432 points at 10 bytes are 7.5 MiB, written as 15 * MIB / 2 to stay in whole numbers.
    EXPECT_EQ(history_memory_reserve(1024, 768), 256 * MIB + 15 * MIB / 2);
}

TEST(history_memory, reads_mem_available_from_a_meminfo_file)
{
    temporary_directory dir;
    const struct {
        const char* name;
        const char* text; // nullptr: no file
        // The file counts in units of 1024 bytes, so 1234 kB is 1263616 bytes; -1 reports that the
        // amount is unknown.
        int64_t bytes;
    } cases[] = {
        {"the line among others", "MemTotal:       24682496 kB\nMemFree:  1000 kB\nMemAvailable:   1234 kB\n",
         1234 * 1024},
        {"without MemAvailable", "MemTotal:       24682496 kB\nMemFree:  1000 kB\n", -1},
        {"no file", nullptr, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index in the array keeps the paths apart, so the case without a file can't
        // find one written by an earlier case.
        const std::string path = dir.path + "/meminfo-" + std::to_string(&c - cases);
        if (c.text) write_file(path, c.text);
        EXPECT_EQ(history_memory_available(path.c_str()), c.bytes);
    }
}

struct memory_case {
    const char* name;
    double minutes;
    int32_t rate;
    int64_t above_reserve; // MemAvailable less the reserve; -1 - reserve: unknown
    bool fits;
    // The asked minutes when they fit, otherwise the longest that would; 0 when nothing fits or
    // the memory is unknown.
    double largest_minutes;
};

// Bytes per minute: 28.8 MB at 240000 samples/s, 345.6 MB at 2880000; the ring rounds up to whole
// waterfall rows (1024x512 with one FFT per row here: at most 512 x 2 bytes more).
TEST(history_memory, refuses_what_exceeds_the_available_memory_and_names_the_longest_that_fits)
{
    const int32_t width = 1024, height = 512;
    const uint64_t reserve = history_memory_reserve(width, height);
    // Suggestions round down to whole minutes: 100 MB / 28.8 MB is 3.47, giving 3, and 1600 MiB
    // (1677.7 MB) / 345.6 MB is 4.85, giving 4. Below one minute they go in hundredths.
    const memory_case cases[] = {
        {"3 minutes at 240000 in 100 MB", 3, 240000, 100000000, true, 3},
        {"4 minutes at 240000 in 100 MB", 4, 240000, 100000000, false, 3},
        {"10 minutes at 2880000 in 1600 MiB", 10, 2880000, 1600 * int64_t{MIB}, false, 4},
        {"an hour at 2880000 in 21 GB", 60, 2880000, 21000000000, true, 60},
        // The ring holds whole seconds: 0.34 minutes take 21 s (10.08 MB), 0.33 take 20 s (9.6 MB).
        {"1 minute at 240000 in 10 MB: hundredths", 1, 240000, 10000000, false, 0.33},
        {"0.01 minutes at 2880000 in 1 MB: nothing fits", 0.01, 2880000, 1000000, false, 0},
        {"memory below the reserve", 0.01, 240000, -int64_t{MIB}, false, 0},
        {"the memory is not known", 1440, 2880000, -1 - static_cast<int64_t>(reserve), true, 0},
    };
    for (const memory_case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t size = radio_size_iq_history(c.minutes, c.rate, width, height, 1).size;
        // The reserve here is 256 + 5 MiB, so one MiB below it is still a known, positive amount;
        // only the last case comes out negative, at exactly -1.
        const int64_t available = static_cast<int64_t>(reserve) + c.above_reserve;
        const history_memory_check check = history_check_memory(size, available, reserve, c.rate, width, height, 1);
        EXPECT_EQ(check.fits, c.fits);
        EXPECT_DOUBLE_EQ(check.largest_minutes, c.largest_minutes);
        if (available < 0) continue;
        // With less memory than the reserve the limit is 0, not a negative difference wrapped
        // round to a huge unsigned number.
        EXPECT_EQ(check.limit, c.above_reserve > 0 ? static_cast<uint64_t>(c.above_reserve) : 0);
        if (c.fits) continue;
        const std::string text = history_memory_refusal(size, available, reserve, check);
        EXPECT_NE(text.find("--history-file"), std::string::npos) << text;
        char limit[64];
        // The text rounds to whole MiB: 100000000 bytes are 95.37 MiB and must read "limit of 95
        // MiB".
        snprintf(limit, sizeof limit, "limit of %.0f MiB", static_cast<double>(check.limit) / MIB);
        EXPECT_NE(text.find(limit), std::string::npos) << text;
        char suggestion[64];
        // The trailing space keeps "--minutes 3" from matching the start of a longer number such
        // as 30.
        snprintf(suggestion, sizeof suggestion, "--minutes %g ", c.largest_minutes);
        // Checked both ways: the suggestion must be there when some length fits, and "--minutes 0
        // " must not appear when none does.
        EXPECT_EQ(text.find(suggestion) != std::string::npos, c.largest_minutes > 0) << text;
    }
}

// [SECTION] History file

TEST(history_file, has_room_counts_the_blocks_the_file_holds_already)
{
    // Free bytes and bytes already held add up, and an exact fit is enough: 1001 bytes fit into
    // 1000 free plus 1 held, but 5000 do not fit into 0 free plus 4999 held.
    const struct {
        uint64_t size, available, held;
        bool room;
    } cases[] = {
        {1000, 1000, 0, true}, {1001, 1000, 0, false}, {1001, 1000, 1, true},
        {5000, 0, 5000, true}, {5000, 0, 4999, false}, {0, 0, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(history_file_has_room(c.size, c.available, c.held), c.room)
            << c.size << " bytes, " << c.available << " free, " << c.held << " held";
}

struct stat status_of(const std::string& path)
{
    // Zeroed first, because a failed stat is only recorded as a test failure and the caller still
    // reads the fields.
    struct stat status = {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status;
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

TEST(history_file, is_created_sparse_maps_shared_and_is_removed_at_the_end)
{
    temporary_directory dir;
    const std::string path = dir.path + "/history.iq";
    const uint64_t size = 1024 * MIB;
    struct history_file file;
    std::string error;
    ASSERT_TRUE(history_file_open(&file, path.c_str(), size, -1, &error)) << error;
    struct stat status = status_of(path);
    EXPECT_EQ(static_cast<uint64_t>(status.st_size), size);
    // st_size is the full 1 GiB, while st_blocks counts the allocated space in units of 512 bytes,
    // whatever the file system's block size.
    EXPECT_LT(static_cast<uint64_t>(status.st_blocks) * 512, MIB) << "not sparse";
    // The mask drops the file type bits; what remains lets only the owner read and write.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Bytes written through the mapping are the file's bytes, read back with a descriptor of its own.
    std::memset(file.pointer + size - 3, 0xA5, 3);
    file.pointer[0] = 0x5A;
    // With a private mapping the stores would stay in this process, and the reads below would find
    // zeros in the file.
    ASSERT_EQ(msync(file.pointer, size, MS_SYNC), 0);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char start[2] = {}, end[3] = {};
    EXPECT_EQ(pread(fd, start, sizeof start, 0), 2);
    EXPECT_EQ(pread(fd, end, sizeof end, static_cast<off_t>(size - 3)), 3);
    close(fd);
    // The explicit length keeps the zero byte in the string. That byte was never written, so it
    // also shows that a hole reads as zero.
    EXPECT_EQ(std::string(start, 2), std::string("\x5A\0", 2));
    EXPECT_EQ(std::string(end, 3), std::string(3, '\xA5'));

    history_file_close(&file, path.c_str());
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(file.pointer, nullptr);
}

TEST(history_file, reuses_an_existing_file_cut_to_nothing_and_counts_its_blocks_as_room)
{
    temporary_directory dir;
    const std::string path = dir.path + "/history.iq";
    // Real data rather than a hole, so that the file holds allocated blocks to give back.
    write_file(path, std::string(4 * MIB, 'x'));
    struct history_file file;
    std::string error;
    // Only 1 MiB free, but the old file gives its 4 MiB back.
    ASSERT_TRUE(history_file_open(&file, path.c_str(), 2 * MIB, static_cast<int64_t>(MIB), &error)) << error;
    EXPECT_EQ(file.pointer[0], 0) << "old bytes kept";
    EXPECT_EQ(file.pointer[2 * MIB - 1], 0) << "old bytes kept";
    // Merely shortening the old file to 2 MiB would keep 2 MiB of blocks; staying under 1 MiB
    // needs a cut to zero before it grows again.
    EXPECT_LT(static_cast<uint64_t>(status_of(path).st_blocks) * 512, MIB) << "not sparse again";
    history_file_close(&file, path.c_str());
    EXPECT_FALSE(exists(path));
}

TEST(history_file, refuses_a_path_it_cannot_use_and_leaves_nothing_behind)
{
    temporary_directory dir;
    const std::string folder = dir.path + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Each case fails for a different reason. sysfs takes no new files even from root, so that
    // case does not depend on the user running the tests. The 1000000 free bytes are 0.95 MiB,
    // which the message rounds to 1 MiB.
    const struct {
        const char* name;
        std::string path;
        int64_t available;
        const char* message;
    } cases[] = {
        {"no such folder", dir.path + "/missing/history.iq", -1, "cannot create "},
        {"not writable", "/sys/vireon-history.iq", -1, "Permission denied"},
        {"a folder", folder, -1, "cannot open "},
        {"a device", "/dev/null", -1, "/dev/null is not a regular file"},
        {"no room", dir.path + "/history.iq", 1000 * 1000, "has room for 1 MiB, but the history needs 64 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct history_file file;
        std::string error;
        EXPECT_FALSE(history_file_open(&file, c.path.c_str(), 64 * MIB, c.available, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // A refusal leaves both fields in their unopened state, so there is nothing for the caller
        // to close.
        EXPECT_EQ(file.pointer, nullptr);
        EXPECT_EQ(file.fd, -1);
    }
    EXPECT_FALSE(exists(dir.path + "/history.iq")) << "a refused file was left behind";
    // Cleaning up after a refusal must not remove a path that was there before the call.
    EXPECT_TRUE(exists("/dev/null"));
}

// A page the kernel cannot back raises SIGBUS; here the file is cut short behind the mapping's back,
// as a full disk leaves a page of a sparse file without a block.
TEST(history_file, a_page_that_cannot_be_backed_ends_the_program_with_a_message)
{
    temporary_directory dir;
    const std::string path = dir.path + "/history.iq";
    // The statement runs in a child process, as it ends the program. Exit codes 3 and 4 mark a
    // failed setup and 5 a store that raised no signal, so only the expected message with code 1
    // passes.
    EXPECT_EXIT(
        {
            struct history_file file;
            std::string error;
            if (!history_file_open(&file, path.c_str(), 4 * MIB, -1, &error)) exit(3);
            if (truncate(path.c_str(), 0) != 0) exit(4);
            file.pointer[2 * MIB] = 1;
            exit(5);
        },
        testing::ExitedWithCode(1), "The history file .*history.iq could not be written \\(disk full or failing\\)");
}

TEST(history_file, is_kept_when_another_file_has_taken_its_path)
{
    temporary_directory dir;
    const std::string path = dir.path + "/history.iq";
    struct history_file file;
    std::string error;
    ASSERT_TRUE(history_file_open(&file, path.c_str(), MIB, -1, &error)) << error;
    // Writing to the path directly would change the mapped file itself. Renaming a second file
    // over it puts a different file under the same name, so the path alone can't tell
    // history_file_close whether the file there is its own.
    const std::string other = dir.path + "/other";
    write_file(other, "someone else's");
    ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    history_file_close(&file, path.c_str());
    EXPECT_EQ(read_file(path), "someone else's");
}

} // namespace
