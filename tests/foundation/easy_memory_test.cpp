/*
 * Checks allocation tracking from the outside: what easy_terminate prints about blocks still held,
 * how blocks resize, and how damage or misuse ends the program. The leak tests use plain TEST and
 * run their own easy_initialize and easy_terminate, capturing stderr around the latter; tests on
 * the fixture find the library already started. Fatal paths run in gtest's child process, so the
 * parent goes on with its own memory. Expected messages contain source positions, so several calls
 * must stay on, or directly below, the line that reads __LINE__.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/easy.h"
#include "tests/support/easy_test.h"

namespace {

// Expected messages spell the path this way while leak() passes __FILE__, so moving the file means
// changing this text as well.
const char* const THIS_FILE = "tests/foundation/easy_memory_test.cpp";

std::string at(int line)
{
    return std::string(THIS_FILE) + ":" + std::to_string(line);
}

// Leaves `count` blocks of `size` bytes allocated at one source position (line `line`), after
// allowing `allow_count` blocks / `allow_size` bytes for that same position. Allowances outlive
// easy_terminate, so every case uses a line of its own.
void leak(int line, int count, int64_t size, int allow_count, int64_t allow_size)
{
    if (allow_count > 0) easy_memory__allow(allow_count, allow_size, __FILE__, line);
    for (int i = 0; i < count; i++) {
        // A fresh null pointer each round makes the call a new allocation, not a resize, and
        // losing it at the end of the round is what leaks the block.
        char* block = nullptr;
        easy_memory__allocate(&block, size, __FILE__, line);
    }
}

// Runs one library lifetime and returns what its end prints. The library must be stopped on entry,
// since a second easy_initialize is fatal; on return it is stopped again, so cases can follow one
// another.
std::string report_of(void (*leaks)())
{
    easy_initialize();
    leaks();
    testing::internal::CaptureStderr();
    easy_terminate();
    return testing::internal::GetCapturedStderr();
}

std::string leak_row(int line, const std::string& bytes, const std::string& count)
{
    return "Possible memory leaks:\n  " + at(line) + ": " + bytes + " bytes in " + count + " allocations\n";
}

} // namespace

TEST(easy_memory_report, rows_follow_count_and_size)
{
    struct report_case {
        const char* name;
        void (*leaks)();
        std::string expected;
    };
    // The line numbers lie beyond the end of this file, so no real allocation here shares their
    // position or allowance. A lone block is reported from 4096 bytes up, two blocks from one line
    // even at 100 bytes each. In the last case the budget is 5 blocks and 150 bytes: the first
    // block takes 100, the second no longer fits in the remaining 50, so two blocks with 200 bytes
    // are reported.
    const report_case cases[] = {
        {"two 100-byte blocks from one line", [] { leak(1001, 2, 100, 0, 0); }, leak_row(1001, "200", "2")},
        {"one small block is never reported", [] { leak(1002, 1, 100, 0, 0); }, ""},
        {"one block of exactly 4096 bytes", [] { leak(1003, 1, 4096, 0, 0); }, leak_row(1003, "4,096", "1")},
        {"one block of 4095 bytes", [] { leak(1004, 1, 4095, 0, 0); }, ""},
        {"several gigabytes print in full", [] { leak(1005, 2, 1610612736, 0, 0); },
         leak_row(1005, "3,221,225,472", "2")},
        {"an allowance absorbs the first blocks", [] { leak(1006, 3, 100, 1, 100); }, leak_row(1006, "200", "2")},
        {"an allowance covering every block", [] { leak(1007, 2, 5000, 2, 1000000); }, ""},
        {"a byte budget runs out before the count", [] { leak(1008, 3, 100, 5, 150); }, leak_row(1008, "200", "2")},
    };
    for (const report_case& c : cases) EXPECT_EQ(report_of(c.leaks), c.expected) << c.name;
}

TEST(easy_memory_report, resized_block_is_reported_at_its_first_allocation)
{
    easy_initialize();
    char* block = nullptr;
    // Must stay directly above the first allocation. The row expected below joins this line with
    // the later size: the resize to 100,000 bytes changes the amount but neither the recorded
    // position nor the count of 1.
    const int first_line = __LINE__ + 1;
    easy_memory_allocate(&block, 10);
    strcpy(block, "kept");
    easy_memory_allocate(&block, 100000);
    EXPECT_STREQ(block, "kept");
    testing::internal::CaptureStderr();
    easy_terminate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Possible memory leaks:\n  " + at(first_line) + ": 100,000 bytes in 1 allocations\n");
}

TEST(easy_memory_report, clean_run_is_silent_and_library_can_start_again)
{
    easy_initialize();
    int* numbers = nullptr;
    easy_memory_allocate(&numbers, 1000 * sizeof(int));
    easy_memory_allocate(&numbers, 0);
    EXPECT_EQ(numbers, nullptr);
    testing::internal::CaptureStderr();
    easy_terminate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    easy_initialize();
    easy_terminate();
}

using easy_memory = easy_test;

TEST_F(easy_memory, resize_keeps_contents_and_same_size_changes_nothing)
{
    unsigned char* block = nullptr;
    easy_memory_allocate(&block, 64);
    for (int i = 0; i < 64; i++) block[i] = (unsigned char)i;
    unsigned char* before = block;
    easy_memory_allocate(&block, 64);
    EXPECT_EQ(block, before);
    easy_memory_allocate(&block, 1 << 20);
    easy_memory_allocate(&block, 16);
    for (int i = 0; i < 16; i++) EXPECT_EQ(block[i], i);
    EXPECT_EQ(easy_memory_canary_check(block), 0);
    EXPECT_EQ(easy_memory_canary_check(nullptr), 0);
    easy_memory_allocate(&block, 0);
}

TEST_F(easy_memory, damaged_trailing_canary_is_fatal)
{
    char* block = nullptr;
    const int line = __LINE__ + 1;
    easy_memory_allocate(&block, 32);
    block[32] ^= 0x5A;
    EXPECT_EXIT(easy_memory_allocate(&block, 0), testing::ExitedWithCode(1),
                "^Canary value placed after memory allocated in " + std::string(THIS_FILE) + " line " +
                    std::to_string(line) + " has been destroyed.\n" + THIS_FILE +
                    ":[0-9]+ -- It's also possible that an invalid pointer was passed to "
                    "easy_memory_allocate\\(\\).\n\n$");
    // Flipping the same bits again restores the byte. The exit happened in the child, so the
    // parent still holds the damaged block and could not free it otherwise.
    block[32] ^= 0x5A;
    easy_memory_allocate(&block, 0);
}

TEST_F(easy_memory, damaged_leading_canary_is_fatal_and_both_are_named)
{
    char* block = nullptr;
    const int line = __LINE__ + 1;
    easy_memory_allocate(&block, 8);
    const std::string before = "Canary value placed before memory allocated in " + std::string(THIS_FILE) + " line " +
                               std::to_string(line) + " has been destroyed.\n";
    const std::string after = "Canary value placed after memory allocated in " + std::string(THIS_FILE) + " line " +
                              std::to_string(line) + " has been destroyed.\n";
    // Here the damage is done inside the statement, hence only in the child's copy, and the parent
    // frees an intact block at the end without any repair.
    EXPECT_EXIT(
        {
            block[-1] ^= 1;
            easy_memory_canary_check(block);
        },
        testing::ExitedWithCode(1), "^" + before + THIS_FILE + ":[0-9]+ -- It's also possible");
    EXPECT_EXIT(
        {
            block[-1] ^= 1;
            block[8] ^= 1;
            easy_memory_allocate(&block, 100);
        },
        testing::ExitedWithCode(1), "^" + before + after + THIS_FILE + ":[0-9]+ -- It's also possible");
    easy_memory_allocate(&block, 0);
}

TEST_F(easy_memory, second_initialize_is_fatal_at_the_library_position)
{
    EXPECT_EXIT(easy_initialize(), testing::ExitedWithCode(1),
                "^foundation/easy_memory.cpp:[0-9]+ -- easy_initialize\\(\\) has been called twice\n$");
}

TEST(easy_memory_uninitialized, every_call_is_fatal_at_the_callers_position)
{
    // In this style the child runs the program afresh up to the statement under test instead of
    // carrying on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string message = " -- easy_initialize\\(\\) has not been called.\n$";
    char* block = nullptr;
    // The message names the caller's line, so at(__LINE__) and the call have to share one line.
    // Null pointers and size 0 are no exception to the rule.
    EXPECT_EXIT(easy_memory_allocate(&block, 0), testing::ExitedWithCode(1), "^" + at(__LINE__) + message);
    EXPECT_EXIT(easy_memory_allocate(&block, 10), testing::ExitedWithCode(1), "^" + at(__LINE__) + message);
    EXPECT_EXIT(easy_memory_canary_check(nullptr), testing::ExitedWithCode(1), "^" + at(__LINE__) + message);
    EXPECT_EXIT(easy_terminate(), testing::ExitedWithCode(1), "^" + at(__LINE__) + message);
}

TEST_F(easy_memory, fatal_without_the_flag_only_prints)
{
    testing::internal::CaptureStderr();
    const int line = __LINE__ + 1;
    easy_fatal(0, "value %d", 42);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), at(line) + " -- value 42\n");
    EXPECT_EXIT(easy_fatal(1, "stop"), testing::ExitedWithCode(1), "^" + at(__LINE__) + " -- stop\n$");
    const std::string assertion = "^" + at(__LINE__ + 1) + " -- assert\\(1 \\+ 1 == 3\\) failed\n$";
    EXPECT_EXIT(easy_assert(1 + 1 == 3), testing::ExitedWithCode(1), assertion);
}

TEST_F(easy_memory, sprintf_and_strcpy_size_blocks_exactly)
{
    char* text = nullptr;
    // The result is the text's length without the closing zero: "rate", "-" and "0048" make 4 + 1
    // + 4 = 9.
    EXPECT_EQ(easy_sprintf(&text, "%s-%04d", "rate", 48), 9);
    EXPECT_STREQ(text, "rate-0048");
    EXPECT_EQ(easy_sprintf(&text, "%s", ""), 0);
    EXPECT_STREQ(text, "");
    easy_strcpy(&text, "a longer text than before");
    EXPECT_STREQ(text, "a longer text than before");
    easy_strcpy(&text, nullptr);
    EXPECT_EQ(text, nullptr);
}

TEST(easy_commas, groups_of_three_from_the_right)
{
    const struct {
        int64_t number;
        const char* text;
    } cases[] = {{0, "0"},
                 {999, "999"},
                 {1000, "1,000"},
                 {1234567, "1,234,567"},
                 {1036869632, "1,036,869,632"},
                 {INT64_MAX, "9,223,372,036,854,775,807"},
                 {-1234, "-1,234"}};
    for (const auto& c : cases) EXPECT_STREQ(commas(c.number), c.text);
    // Four results stay valid in one statement.
    EXPECT_EQ(std::string(commas(1)) + commas(22) + commas(333) + commas(4444), "122333"
                                                                                "4,444");
}
