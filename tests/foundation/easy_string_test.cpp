/*
 * Checks the string records of the library: how their blocks grow and shrink, formatting into a
 * caller's record or a temporary one, splitting, and arrays of lines; the SHA-1 digests at the end
 * stand apart. The tests usually build a record, change it in steps and compare its text, length
 * and block size after each, so a step often depends on the block the one before left behind.
 * Several tests free everything and then read the library's leak report, which shows blocks that
 * were replaced but not released. Fatal outcomes run in a child process, and the expected message
 * also fixes whether the library's or the caller's position is reported.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/easy.h"
#include "tests/support/easy_test.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

using easy_string_capacity = easy_test;
using easy_string_format_into = easy_test;
using easy_string_split_into = easy_test;
using easy_string_array_lines = easy_test;

namespace {

// Goes by the length, not the terminator, so zero bytes inside the text take part in the
// comparison.
std::string text_of(const easy_string& string)
{
    return std::string(string.const_buffer, (size_t)string.length);
}

// A record wrapping constant text for reading, as callers pass sources and divisors.
easy_string wrap(std::string_view text)
{
    // Nothing is copied and no block is owned: the viewed text must outlive the record, and the
    // record must not go to free_string.
    easy_string string{};
    string.length = (int32_t)text.size();
    string.const_buffer = text.data();
    return string;
}

// Ends the library to read its leak report, then starts it again for the fixture's own end.
std::string leak_report()
{
    // The capture has to start before easy_terminate, which writes the report. Whatever the test
    // owns must be freed by then, or it appears in the report.
    testing::internal::CaptureStderr();
    easy_terminate();
    std::string report = testing::internal::GetCapturedStderr();
    easy_initialize();
    return report;
}

// Size 0 releases the block. Clearing the record afterwards keeps the old length and block size
// from describing memory that is gone, so the record can be used again as an empty one.
void free_string(easy_string* string)
{
    easy_memory_allocate(&string->buffer, 0);
    *string = easy_string{};
}

} // namespace

// One record goes through all steps, so each size depends on the block before it. 5000 bytes need
// 5001 with the terminator, hence 8192. 3000 need a 4096 block, half of what is there, so 8192
// stays. 100 need only 128, so the block shrinks, but not below 4096. 4095 just fits with its
// terminator; 4096 does not and brings 8192 back.
TEST_F(easy_string_capacity, worked_example_grows_keeps_and_shrinks_to_4096)
{
    easy_string string{};
    const struct {
        int length;
        int32_t allocation_size;
    } steps[] = {{5000, 8192}, {3000, 8192}, {100, 4096}, {4095, 4096}, {0, 4096}, {2048, 4096}, {4096, 8192}};
    for (const auto& step : steps) {
        // Padding an empty text to a given width makes a text of exactly that many spaces; width 0
        // gives the empty text.
        easy_string_format(&string, "%*s", step.length, "");
        EXPECT_EQ(string.allocation_size, step.allocation_size) << "after " << step.length << " bytes";
        EXPECT_EQ(string.length, step.length);
        EXPECT_EQ(string.buffer[step.length], '\0');
    }
    free_string(&string);
}

TEST_F(easy_string_capacity, second_text_follows_the_rule)
{
    const struct {
        int first;
        int second;
        int32_t after_first;
        int32_t after_second;
    } cases[] = {
        {0, 1, 1, 2},                // needed sizes 1 and 2
        {3, 4, 4, 8},                // a power of two needs the next one up for the terminator
        {100, 10, 128, 128},         // blocks of 4096 bytes or less never shrink
        {20000, 9000, 32768, 32768}, // needed 16384 is half the block: kept
        {20000, 5000, 32768, 8192},  // a quarter: shrinks to the power
        {20000, 10, 32768, 4096},    // never below 4096
    };
    for (const auto& c : cases) {
        // Each case starts from a record that owns nothing, so after_first is the size chosen
        // without any earlier block.
        easy_string string{};
        easy_string_format(&string, "%*s", c.first, "");
        EXPECT_EQ(string.allocation_size, c.after_first) << c.first << " bytes";
        easy_string_format(&string, "%*s", c.second, "");
        EXPECT_EQ(string.allocation_size, c.after_second) << c.first << " then " << c.second << " bytes";
        free_string(&string);
    }
}

TEST_F(easy_string_capacity, allocate_keeps_text_and_length)
{
    easy_string string{};
    // The request of 10 is rounded up to the power of two 16.
    easy_string_allocate(&string, 10);
    EXPECT_EQ(string.allocation_size, 16);
    EXPECT_EQ(string.length, 0);
    EXPECT_EQ(string.buffer[0], '\0'); // a string that owned nothing starts empty

    easy_string_format(&string, "hello");
    easy_string_allocate(&string, 10000);
    EXPECT_EQ(string.allocation_size, 16384);
    // A request of 3 would do with a tiny block, but the shrink from 16384 stops at 4096. The five
    // letters and their terminator must survive the move to the smaller block.
    easy_string_allocate(&string, 3);
    EXPECT_EQ(string.allocation_size, 4096);
    EXPECT_EQ(text_of(string), "hello");
    EXPECT_STREQ(string.buffer, "hello");

    // A size below the text held never shrinks the block under that text.
    easy_string_format(&string, "%*s", 10000, "end");
    easy_string_allocate(&string, 3);
    EXPECT_EQ(string.allocation_size, 16384);
    // The width of 10000 counts the three letters, which leaves 9997 spaces in front.
    EXPECT_EQ(text_of(string), std::string(9997, ' ') + "end");
    free_string(&string);
}

TEST_F(easy_string_capacity, size_beyond_the_size_field_is_fatal)
{
    // 1 << 30 is the largest power of two an int32_t can hold, so one byte more already needs
    // 2^31. These are the smallest and the largest size beyond the limit.
    for (int32_t size : {INT32_MAX, (1 << 30) + 1}) {
        easy_string string{};
        EXPECT_EXIT(easy_string_allocate(&string, size), testing::ExitedWithCode(1),
                    "^foundation/easy_string.cpp:[0-9]+ -- assert\\(string->allocation_size >= size\\) failed\n")
            << size;
    }
}

TEST_F(easy_string_format_into, text_may_hold_zero_bytes_and_use_its_own_destination)
{
    easy_string string{};
    // The %c with value 0 puts a zero byte in the middle. The length must be 3, so it has to come
    // from the formatting and not from a search for the terminator.
    EXPECT_EQ(easy_string_format(&string, "a%cb", 0), &string);
    EXPECT_EQ(text_of(string), "a\0b"s);

    // The arguments are read before the destination changes, even when its block moves.
    easy_string_format(&string, "%s", "directory");
    easy_string_format(&string, "%s/%s", string.buffer, "file");
    EXPECT_EQ(text_of(string), "directory/file");
    easy_string_format(&string, "%*s", 100, "x");
    // 100 bytes sit in a block of 128, and the doubled text needs 201, so the block must grow
    // while both arguments still point into the old one.
    easy_string_format(&string, "%s%s", string.buffer, string.buffer);
    EXPECT_EQ(text_of(string), std::string(99, ' ') + "x" + std::string(99, ' ') + "x");
    free_string(&string);
    EXPECT_EQ(leak_report(), "");
}

TEST_F(easy_string_format_into, sixty_fifth_temporary_result_reuses_the_first)
{
    easy_string* first = easy_string_format(nullptr, "result %d", 0);
    // A set keeps equal pointers once, so 64 entries mean that no slot was handed out twice.
    std::set<easy_string*> slots{first};
    for (int i = 1; i < 64; i++) slots.insert(easy_string_format(nullptr, "result %d", i));
    EXPECT_EQ(slots.size(), 64u);
    EXPECT_EQ(text_of(*first), "result 0");

    // A temporary result therefore keeps its text through 63 further calls and loses it at the
    // 64th. Code that needs it longer must format into a record of its own.
    EXPECT_EQ(easy_string_format(nullptr, "result %d", 64), first);
    EXPECT_EQ(text_of(*first), "result 64");
}

TEST_F(easy_string_format_into, formatting_error_is_fatal_at_the_caller)
{
    // The expected position is in this test file: a formatting error is reported where
    // easy_string_format was called.
    easy_string string{};
    // Outside a UTF-8 locale a wide character above 127 has no multibyte form.
    EXPECT_EXIT(easy_string_format(&string, "%ls", L"\u00e9"), testing::ExitedWithCode(1),
                "^tests/foundation/easy_string_test.cpp:[0-9]+ -- easy_string_format\\(\\) -- formatting error");
}

TEST_F(easy_string_split_into, pieces_between_divisors)
{
    // With a divisor of at least one byte, n occurrences give n + 1 pieces, empty ones included;
    // an empty divisor gives one piece per byte. In "aaa" the first "aa" is used up, which leaves
    // "" before it and "a" after it.
    const struct {
        std::string_view source;
        std::string_view divisor;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a\n\nb", "\n", {"a", "", "b"}},
        {"a\n", "\n", {"a", ""}},
        {"", "\n", {""}},
        {"no divisor", "\n", {"no divisor"}},
        {"one, two, three", ", ", {"one", "two", "three"}},
        {"xx", "xx", {"", ""}},
        {"aaa", "aa", {"", "a"}}, // the search continues after an occurrence
        {"a\0b\0"sv, "\0"sv, {"a", "b", ""}},
        {"line\r\nnext", "\r\n", {"line", "next"}},
        {"abc", "", {"a", "b", "c"}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        easy_string_array array{};
        easy_string source = wrap(c.source);
        easy_string divisor = wrap(c.divisor);
        easy_string_split(&array, &source, &divisor);
        SCOPED_TRACE("source \"" + std::string(c.source) + "\" divisor \"" + std::string(c.divisor) + "\"");
        // Must stop the test on a mismatch, as the loop below indexes the expected pieces by the
        // array's count.
        ASSERT_EQ(array.count, (int32_t)c.pieces.size());
        for (int32_t i = 0; i < array.count; i++) {
            const easy_string& piece = array.string[i];
            EXPECT_EQ(text_of(piece), c.pieces[i]) << "piece " << i;
            EXPECT_EQ(piece.buffer[piece.length], '\0');
            EXPECT_GE(piece.allocation_size, piece.length + 1);
            // A power of two has a single bit set, so 16 & 15 is 0, while 12 & 11 is 8.
            EXPECT_EQ(piece.allocation_size & (piece.allocation_size - 1), 0) << "not a power of two";
        }
        easy_string_array_free(&array);
        EXPECT_EQ(array.count, 0);
        EXPECT_EQ(array.string, nullptr);
    }
}

TEST_F(easy_string_split_into, splitting_again_replaces_the_old_pieces)
{
    std::string numbers;
    // The last number gets no newline, which would add an empty piece and make the count 101.
    for (int i = 0; i < 100; i++) numbers += std::to_string(i) + (i < 99 ? "\n" : "");
    easy_string source = wrap(numbers);
    easy_string newline = wrap("\n");
    easy_string_array lines{};
    easy_string_split(&lines, &source, &newline);
    ASSERT_EQ(lines.count, 100);
    for (int i = 0; i < 100; i++) EXPECT_EQ(text_of(lines.string[i]), std::to_string(i));

    easy_string text{};
    easy_string_format(&text, "x\ny");
    // The array still holds a hundred pieces here; the split itself has to release them, since the
    // test does not.
    easy_string_split(&lines, &text, &newline);
    ASSERT_EQ(lines.count, 2);
    EXPECT_EQ(text_of(lines.string[0]), "x");
    EXPECT_EQ(text_of(lines.string[1]), "y");

    easy_string empty{};
    // One empty record serves as source and divisor. That gives no pieces, and the old ones must
    // still be released.
    easy_string_split(&lines, &empty, &empty);
    EXPECT_EQ(lines.count, 0);
    EXPECT_EQ(lines.string, nullptr);

    free_string(&text);
    easy_string_array_free(&lines);
    EXPECT_EQ(leak_report(), ""); // the first hundred pieces would show as one leaking site
}

TEST_F(easy_string_split_into, null_array_is_fatal_at_the_caller)
{
    // Source and divisor are valid, so the null array is the only reason to stop.
    easy_string source = wrap("a\nb");
    easy_string newline = wrap("\n");
    EXPECT_EXIT(easy_string_split(nullptr, &source, &newline), testing::ExitedWithCode(1),
                "^tests/foundation/easy_string_test.cpp:[0-9]+ -- pointer to struct easy_string_array should not "
                "be null\n");
}

TEST_F(easy_string_array_lines, push_format_appends_and_free_empties)
{
    easy_string_array array{};
    for (int i = 0; i < 3; i++) {
        easy_string* line = easy_string_array_push_format(&array, "line %d of %s", i, "three");
        ASSERT_EQ(array.count, i + 1);
        // The result points at the element inside the array, not at a copy. It is compared right
        // after its own push; nothing here covers a pointer kept across a later push.
        EXPECT_EQ(line, &array.string[i]);
    }
    for (int i = 0; i < 3; i++) EXPECT_EQ(text_of(array.string[i]), "line " + std::to_string(i) + " of three");

    easy_string_array_free(&array);
    EXPECT_EQ(array.count, 0);
    EXPECT_EQ(array.string, nullptr);
    easy_string_array_free(&array); // an empty array frees nothing
    EXPECT_EQ(leak_report(), "");
}

// Uses plain TEST, without the fixture the other tests share. Padding adds at least 9 bytes: 55 +
// 9 fills one 64-byte block exactly, 56 spills into a second, and 120 + 9 = 129 needs a third.
TEST(easy_sha1_digest, standard_and_padding_boundary_vectors)
{
    // The first five are the published test vectors; the lengths around the 55/56- and 64-byte
    // padding boundaries were checked against Python's hashlib.
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
    };
    for (const auto& c : cases) {
        uint8_t digest[20];
        easy_sha1(digest, c.message.data(), (int32_t)c.message.size());
        char hex[41];
        // Each call writes two digits and a terminator that the next call overwrites. The last
        // one, at offset 38, puts its terminator in hex[40], the final element.
        for (int i = 0; i < 20; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, c.digest) << c.message.size() << " bytes";
    }
}
