// The lock-free byte queue: pushes that wrap round the end of the ring, a full and an empty queue,
// and two threads passing messages through a small ring with a checksum over everything.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "foundation/easy.h"
#include "tests/support/easy_test.h"

using easy_queue_test = easy_test;

namespace {

std::vector<uint8_t> pattern(int64_t length, int seed)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (int64_t i = 0; i < length; i++) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 29 + seed);
    return bytes;
}

std::vector<uint8_t> take(easy_queue* queue, int64_t size)
{
    std::vector<uint8_t> out(static_cast<size_t>(size));
    easy_queue_peek(queue, 0, out.data(), size);
    easy_queue_pop(queue, size);
    return out;
}

} // namespace

// Pushes of two parts at ring positions that put the wrap before, inside and after each part,
// read back whole, in pieces, and from an offset.
TEST_F(easy_queue_test, pushes_wrap_round_the_end_of_the_ring_unchanged)
{
    const struct {
        int64_t start; // bytes pushed and popped before, so the push begins here
        int64_t a, b;  // sizes of its two parts
    } cases[] = {{0, 10, 6}, {10, 4, 8}, {12, 4, 4}, {14, 0, 10}, {15, 16, 0}, {3, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " parts " << c.a << "+" << c.b);
        easy_queue queue = {};
        easy_queue_create(&queue, 16);
        std::vector<uint8_t> filler(static_cast<size_t>(c.start), 0xEE);
        ASSERT_TRUE(easy_queue_push(&queue, filler.data(), c.start, nullptr, 0));
        easy_queue_pop(&queue, c.start);
        const std::vector<uint8_t> a = pattern(c.a, 1), b = pattern(c.b, 100);
        ASSERT_TRUE(easy_queue_push(&queue, a.data(), c.a, b.data(), c.b));
        EXPECT_EQ(easy_queue_used_bytes(&queue), c.a + c.b);
        EXPECT_EQ(easy_queue_free_bytes(&queue), 16 - c.a - c.b);
        std::vector<uint8_t> expected = a;
        expected.insert(expected.end(), b.begin(), b.end());
        if (c.a + c.b >= 2) {
            std::vector<uint8_t> tail(static_cast<size_t>(c.a + c.b - 1));
            easy_queue_peek(&queue, 1, tail.data(), c.a + c.b - 1);
            EXPECT_EQ(tail, std::vector<uint8_t>(expected.begin() + 1, expected.end())) << "read from an offset";
        }
        const std::vector<uint8_t> first = take(&queue, c.a);
        const std::vector<uint8_t> second = take(&queue, c.b);
        EXPECT_EQ(first, a);
        EXPECT_EQ(second, b);
        EXPECT_EQ(easy_queue_used_bytes(&queue), 0);
        easy_queue_destroy(&queue);
    }
}

// A push that does not fit leaves the queue as it was; room freed by the consumer is usable again.
TEST_F(easy_queue_test, a_full_queue_refuses_a_push_whole_and_an_empty_one_has_nothing_to_read)
{
    easy_queue queue = {};
    easy_queue_create(&queue, 8);
    EXPECT_EQ(easy_queue_used_bytes(&queue), 0);
    EXPECT_EQ(easy_queue_free_bytes(&queue), 8);
    const std::vector<uint8_t> bytes = pattern(9, 7);
    EXPECT_FALSE(easy_queue_push(&queue, bytes.data(), 9, nullptr, 0)) << "larger than the ring";
    EXPECT_EQ(easy_queue_used_bytes(&queue), 0);
    ASSERT_TRUE(easy_queue_push(&queue, bytes.data(), 5, nullptr, 0));
    EXPECT_FALSE(easy_queue_push(&queue, bytes.data(), 2, bytes.data(), 2)) << "4 bytes into 3 free";
    EXPECT_EQ(easy_queue_used_bytes(&queue), 5) << "a refused push adds nothing";
    ASSERT_TRUE(easy_queue_push(&queue, bytes.data() + 5, 3, nullptr, 0)) << "exactly full";
    EXPECT_EQ(easy_queue_free_bytes(&queue), 0);
    EXPECT_FALSE(easy_queue_push(&queue, bytes.data(), 1, nullptr, 0));
    EXPECT_EQ(take(&queue, 8), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8));
    EXPECT_EQ(easy_queue_used_bytes(&queue), 0);
    EXPECT_DEATH(easy_queue_pop(&queue, 1), "assert");
    uint8_t out;
    EXPECT_DEATH(easy_queue_peek(&queue, 0, &out, 1), "assert");
    easy_queue_destroy(&queue);
}

// Pages of the queue's interior that are resident now.
int64_t resident_pages(const easy_queue& queue)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(queue.bytes) + page - 1) / page * page;
    const uintptr_t end =
        (reinterpret_cast<uintptr_t>(queue.bytes) + static_cast<uintptr_t>(queue.capacity)) / page * page;
    std::vector<unsigned char> present((end - begin) / page);
    EXPECT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, present.data()), 0);
    int64_t count = 0;
    for (unsigned char p : present) count += p & 1;
    return count;
}

// A large queue costs memory only as bytes pass until it is populated; then every page is
// resident at once, and what was queued before is read back unchanged.
TEST_F(easy_queue_test, populating_makes_the_whole_ring_resident_and_keeps_its_bytes)
{
    const int64_t capacity = 8 << 20;
    const int64_t pages = capacity / sysconf(_SC_PAGESIZE);
    easy_queue queue = {};
    easy_queue_create(&queue, capacity);
    const std::vector<uint8_t> bytes = pattern(100000, 3);
    ASSERT_TRUE(easy_queue_push(&queue, bytes.data(), 100000, nullptr, 0));
    EXPECT_LT(resident_pages(queue), pages / 2) << "untouched pages cost nothing before";
    easy_queue_populate(&queue);
    EXPECT_GE(resident_pages(queue), pages - 2);
    EXPECT_EQ(take(&queue, 100000), bytes);
    easy_queue_destroy(&queue);
}

// A producer and a consumer hammer a ring much smaller than what passes through it: messages of
// varying length (a length word, then the bytes) must arrive complete, in order, every byte as
// sent. Under TSan this also checks the ordering of the counters against the bytes.
TEST_F(easy_queue_test, two_threads_pass_every_message_through_a_small_ring_in_order)
{
    easy_queue queue = {};
    easy_queue_create(&queue, 1000);
    constexpr int MESSAGES = 200000;
    uint64_t sent_sum = 0;
    std::thread producer([&] {
        uint64_t sum = 0;
        uint8_t payload[300];
        for (int m = 0; m < MESSAGES; m++) {
            const int32_t length = static_cast<int32_t>((m * 7919) % 300);
            for (int32_t i = 0; i < length; i++) payload[i] = static_cast<uint8_t>(m + i * 3);
            while (!easy_queue_push(&queue, &length, sizeof length, payload, length)) std::this_thread::yield();
            for (int32_t i = 0; i < length; i++) sum = sum * 31 + payload[i];
        }
        sent_sum = sum;
    });
    uint64_t received_sum = 0;
    int received = 0;
    bool in_order = true;
    uint8_t payload[300];
    while (received < MESSAGES) {
        int32_t length;
        if (easy_queue_used_bytes(&queue) < static_cast<int64_t>(sizeof length)) {
            std::this_thread::yield();
            continue;
        }
        easy_queue_peek(&queue, 0, &length, sizeof length);
        // A message is pushed whole: once its length word is visible, so are its bytes.
        ASSERT_GE(easy_queue_used_bytes(&queue), static_cast<int64_t>(sizeof length) + length);
        in_order = in_order && length == (received * 7919) % 300;
        easy_queue_peek(&queue, sizeof length, payload, length);
        easy_queue_pop(&queue, static_cast<int64_t>(sizeof length) + length);
        for (int32_t i = 0; i < length; i++) received_sum = received_sum * 31 + payload[i];
        received += 1;
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(received_sum, sent_sum);
    EXPECT_EQ(easy_queue_used_bytes(&queue), 0);
    easy_queue_destroy(&queue);
}
