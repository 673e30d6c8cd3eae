#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "foundation/easy.h"
#include "tests/support/easy_test.h"

using easy_buffer_fifo = easy_test;

namespace {

std::vector<uint8_t> pattern(int length, int seed)
{
    std::vector<uint8_t> bytes(length);
    for (int i = 0; i < length; i++) bytes[i] = (uint8_t)(i * 31 + seed);
    return bytes;
}

} // namespace

TEST_F(easy_buffer_fifo, first_append_takes_whole_default_pages)
{
    const struct {
        int32_t length;
        int32_t memory_size;
    } cases[] = {{1, 2097152}, {2097152, 2097152}, {2097153, 4194304}, {5000000, 6291456}};
    for (const auto& c : cases) {
        easy_buffer buffer = {};
        std::vector<uint8_t> data = pattern(c.length, 1);
        easy_buffer_append(&buffer, data.data(), c.length);
        EXPECT_EQ(buffer.page_size, 2097152);
        EXPECT_EQ(buffer.memory_size, c.memory_size) << c.length;
        EXPECT_EQ(buffer.size, c.length);
        EXPECT_EQ(memcmp(buffer.pointer, data.data(), c.length), 0);
        easy_buffer_free(&buffer, buffer.size);
    }
}

TEST_F(easy_buffer_fifo, empty_buffer_with_memory_reuses_its_block_from_the_start)
{
    easy_buffer buffer = {};
    buffer.page_size = 4096;
    // A reservation the caller never commits leaves an empty buffer that still holds its block.
    void* reserved = easy_buffer_allocate(&buffer, 100);
    uint8_t* block = buffer.memory_pointer;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reserved, block);
    EXPECT_EQ(buffer.size, 0);
    EXPECT_EQ(easy_buffer_allocate(&buffer, 4096), block);
    easy_buffer_append(&buffer, "abcdef", 6);
    EXPECT_EQ(buffer.memory_pointer, block);
    EXPECT_EQ(buffer.pointer, block);
    EXPECT_EQ(buffer.memory_size, 4096);
    EXPECT_EQ(memcmp(block, "abcdef", 6), 0);
    easy_buffer_free(&buffer, 6);
    EXPECT_EQ(buffer.memory_pointer, nullptr);
}

TEST_F(easy_buffer_fifo, discarding_compacts_whole_pages)
{
    easy_buffer buffer = {};
    buffer.page_size = 4096;
    std::vector<uint8_t> data = pattern(10000, 3);
    easy_buffer_append(&buffer, data.data(), 10000);
    EXPECT_EQ(buffer.memory_size, 12288);
    easy_buffer_free(&buffer, 5000);
    EXPECT_EQ(buffer.pointer - buffer.memory_pointer, 904);
    EXPECT_EQ(buffer.memory_size, 8192);
    EXPECT_EQ(buffer.size, 5000);
    EXPECT_EQ(memcmp(buffer.pointer, data.data() + 5000, 5000), 0);
    easy_buffer_free(&buffer, 5000);
    EXPECT_EQ(buffer.memory_pointer, nullptr);
    EXPECT_EQ(buffer.memory_size, 0);
    EXPECT_EQ(buffer.page_size, 4096);
}

// Both kinds of buffer carry any traffic in order. A plain one keeps its dead space in front of the
// data under a page; a kept one never shrinks and grows only for more bytes than it ever held.
TEST_F(easy_buffer_fifo, random_traffic_matches_a_reference_queue)
{
    for (int kept : {0, 1}) {
        SCOPED_TRACE(kept ? "kept" : "plain");
        std::mt19937 random(7);
        std::deque<uint8_t> reference;
        easy_buffer buffer = {};
        buffer.page_size = 1024;
        if (kept) easy_buffer_keep(&buffer, 4096);
        int32_t most = 0;
        uint8_t counter = 0;
        for (int step = 0; step < 3000; step++) {
            int length = random() % 3000;
            const int32_t block_before = buffer.memory_size;
            if (random() % 2) {
                uint8_t* destination = (uint8_t*)easy_buffer_allocate(&buffer, length);
                for (int i = 0; i < length; i++) reference.push_back(destination[i] = counter++);
                buffer.size += length;
            } else {
                length = std::min<int>(length, (int)reference.size());
                std::vector<uint8_t> out(length + 1);
                easy_buffer_remove(&buffer, out.data(), length);
                for (int i = 0; i < length; i++) {
                    ASSERT_EQ(out[i], reference.front()) << "step " << step;
                    reference.pop_front();
                }
            }
            ASSERT_EQ(buffer.size, (int)reference.size());
            if (buffer.size > 0 && !kept) {
                ASSERT_LT(buffer.pointer - buffer.memory_pointer, buffer.page_size);
            }
            if (kept) {
                ASSERT_GE(buffer.memory_size, block_before) << "step " << step;
                if (buffer.memory_size > block_before) {
                    ASSERT_GT(buffer.size, most) << "step " << step;
                }
                ASSERT_NE(buffer.memory_pointer, nullptr) << "step " << step;
            }
            most = std::max(most, buffer.size);
            ASSERT_EQ(buffer.memory_size % buffer.page_size, 0);
        }
        easy_buffer_release(&buffer);
        EXPECT_EQ(buffer.memory_pointer, nullptr);
        EXPECT_EQ(buffer.keep, 0);
    }
}

// A kept buffer reserves once and then only moves its bytes inside the block: emptied it keeps
// the block, and bytes that do not fit behind the unread ones slide to the block's start.
TEST_F(easy_buffer_fifo, a_kept_buffer_holds_on_to_its_block)
{
    easy_buffer buffer = {};
    buffer.page_size = 4096;
    easy_buffer_keep(&buffer, 5000);
    uint8_t* block = buffer.memory_pointer;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(buffer.memory_size, 8192);
    EXPECT_EQ(buffer.size, 0);

    std::vector<uint8_t> data = pattern(6000, 5);
    easy_buffer_append(&buffer, data.data(), 6000);
    easy_buffer_free(&buffer, 6000);
    EXPECT_EQ(buffer.memory_pointer, block) << "emptied, the block stays";
    EXPECT_EQ(buffer.pointer, block);
    EXPECT_EQ(buffer.memory_size, 8192);

    easy_buffer_append(&buffer, data.data(), 6000);
    easy_buffer_free(&buffer, 5000); // a plain buffer would give a page back here
    EXPECT_EQ(buffer.memory_size, 8192);
    EXPECT_EQ(buffer.pointer, block + 5000);
    easy_buffer_append(&buffer, data.data(), 3000); // 2192 bytes free behind: slides to the start
    EXPECT_EQ(buffer.memory_pointer, block);
    EXPECT_EQ(buffer.pointer, block);
    EXPECT_EQ(buffer.memory_size, 8192);
    ASSERT_EQ(buffer.size, 4000);
    EXPECT_EQ(memcmp(buffer.pointer, data.data() + 5000, 1000), 0);
    EXPECT_EQ(memcmp(buffer.pointer + 1000, data.data(), 3000), 0);

    easy_buffer_append(&buffer, data.data(), 5000); // 9000 bytes do not fit in the block: it grows
    EXPECT_EQ(buffer.memory_size, 12288);
    EXPECT_EQ(buffer.size, 9000);
    EXPECT_EQ(memcmp(buffer.pointer + 4000, data.data(), 5000), 0);

    easy_buffer_release(&buffer);
    EXPECT_EQ(buffer.memory_pointer, nullptr);
    EXPECT_EQ(buffer.memory_size, 0);
    EXPECT_EQ(buffer.size, 0);
    EXPECT_EQ(buffer.page_size, 4096);
    // No longer kept: the next emptying gives the block back, as for any buffer.
    easy_buffer_append(&buffer, "abc", 3);
    easy_buffer_free(&buffer, 3);
    EXPECT_EQ(buffer.memory_pointer, nullptr);
}

TEST_F(easy_buffer_fifo, misuse_is_fatal_at_the_callers_position)
{
    // The message names the line of the call, the line after each `at` below.
    const std::string here = "^tests/foundation/easy_buffer_test.cpp:";
    easy_buffer buffer = {};
    easy_buffer_append(&buffer, "abc", 3);
    int at = __LINE__;
    EXPECT_EXIT(easy_buffer_free(&buffer, 4), testing::ExitedWithCode(1),
                here + std::to_string(at + 1) +
                    " -- Attempt to free 4 bytes from buffer, but there are only 3 bytes in the buffer.\n$");
    char out[8];
    at = __LINE__;
    EXPECT_EXIT(easy_buffer_remove(&buffer, out, 5), testing::ExitedWithCode(1),
                here + std::to_string(at + 1) +
                    " -- Attempt to remove 5 bytes from buffer, but there are only 3 bytes in the buffer.\n$");
    easy_buffer odd = {};
    odd.page_size = 3;
    at = __LINE__;
    EXPECT_EXIT(easy_buffer_append(&odd, "x", 1), testing::ExitedWithCode(1),
                here + std::to_string(at + 1) + " -- This buffer has a page size that isn't a power of two.\n$");
    easy_buffer_free(&buffer, 3);
}
