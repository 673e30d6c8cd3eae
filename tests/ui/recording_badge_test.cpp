// The recording badge's lines and its count of time and bytes, against real files on disk.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"
#include "ui/main_window.h"

namespace {

TEST(recording_badge, formats_time_and_size_in_fixed_columns)
{
    const struct {
        const char* what;
        double seconds;
        int64_t bytes;
        const char* expected;
    } cases[] = {
        {"IQ", 0, 0, "REC IQ           0:00     0 kB"},
        {"baseband", 59.99, 999999, "REC baseband     0:59   999 kB"},
        {"audio", 61, 1000000, "REC audio        1:01   1.0 MB"},
        {"IQ", 3599, 999949999, "REC IQ          59:59 999.9 MB"},
        {"IQ", 3600, 1000000000, "REC IQ        1:00:00  1.00 GB"},
        {"IQ", 36000 + 62, 12345678901, "REC IQ       10:01:02 12.35 GB"},
        {"IQ", -1, 0, "REC IQ           0:00     0 kB"}, // a clock step back never shows a negative time
    };
    for (const auto& c : cases) {
        char text[64];
        user_recording_text(text, sizeof text, c.what, c.seconds, c.bytes);
        EXPECT_EQ(std::string(text), c.expected);
    }
}

// Time from the frame the flag went on; bytes as the disk holds them, read only when asked, the
// files before a continuation counted on; everything forgotten when the flag goes off.
TEST(recording_badge, counts_time_from_the_flag_and_bytes_over_continued_files)
{
    temporary_directory directory;
    const std::string first = directory.path + "/first.wav", second = directory.path + "/second.wav";
    user_recording_stream stream = {};

    user_recording_update(&stream, 0, "", 5.0, true);
    EXPECT_EQ(stream.on, 0);

    user_recording_update(&stream, 1, "", 10.0, true); // on, no file yet
    EXPECT_EQ(stream.on, 1);
    EXPECT_EQ(stream.started, 10.0);
    EXPECT_EQ(stream.bytes_before + stream.bytes_current, 0);

    write_file(first, std::string(300, 'a'));
    user_recording_update(&stream, 1, first.c_str(), 11.0, true);
    EXPECT_EQ(stream.started, 10.0);
    EXPECT_EQ(stream.bytes_current, 300);

    write_file(first, std::string(500, 'a'));
    user_recording_update(&stream, 1, first.c_str(), 11.1, false); // not asked to read: unchanged
    EXPECT_EQ(stream.bytes_current, 300);
    user_recording_update(&stream, 1, first.c_str(), 11.5, true);
    EXPECT_EQ(stream.bytes_current, 500);

    write_file(second, std::string(44, 'b'));
    user_recording_update(&stream, 1, second.c_str(), 12.0, true);
    EXPECT_EQ(stream.bytes_before, 500);
    EXPECT_EQ(stream.bytes_current, 44);

    user_recording_update(&stream, 0, "", 13.0, true);
    EXPECT_EQ(stream.on, 0);
    EXPECT_EQ(stream.bytes_before + stream.bytes_current, 0);
    user_recording_update(&stream, 1, second.c_str(), 20.0, true); // a new recording starts afresh
    EXPECT_EQ(stream.started, 20.0);
    EXPECT_EQ(stream.bytes_before, 0);
    EXPECT_EQ(stream.bytes_current, 44);
}

} // namespace
