// IQ history sizing, the ring write rule and the playback time offset, on small rings.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/easy.h"
#include "radio/iq_history.h"
#include "radio/radio.h"

namespace {

// These tests drive the sizing function and the two playback functions with tables of hand-worked
// numbers. The sizing tests are pure arithmetic on returned values. The others share the global
// iq_buffer record through a fixture that gives it a 1000-byte ring, so one byte is a thousandth
// of the history. Each of them sets the offsets it depends on, calls one radio function and reads
// the result back from the same record. Offsets wrap at the ring's size, and a playback offset
// equal to the write offset means "now".
struct sizing_case {
    const char* name;
    double minutes;
    int32_t rate;
    int32_t width;
    int32_t height;
    int undersample;
    uint64_t desired_bytes;
    int32_t factor;
    uint64_t fft_interval;
    uint64_t pixel_interval;
    uint64_t size;
};

TEST(radio_size_iq_history, gives_the_known_sizes)
{
    // The defaults, worked through: 1036800000 bytes over 2048 rows is 506250 a row; divided by 47
    // that is 10771.3, rounded up to the even 10772. Then 47 * 10772 = 506284 a row, and 2048 rows
    // give the size. In the second case 0.01 minutes would be only 288000 bytes, but one full
    // second, 480000, is expected.
    const sizing_case cases[] = {
        {"defaults", 3.0, 2880000, 8192, 2048, 0, 1036800000, 47, 10772, 506284, 1036869632},
        {"0.01 minutes at 240000", 0.01, 240000, 8192, 2048, 0, 480000, 1, 236, 236, 483328},
        {"undersample at 1024x768", 3.0, 2880000, 1024, 768, 1, 1036800000, 1, 1350000, 1350000, 1036800000},
    };
    for (const sizing_case& c : cases) {
        iq_history_sizing s = radio_size_iq_history(c.minutes, c.rate, c.width, c.height, c.undersample);
        EXPECT_EQ(2 * s.desired_sample_count, c.desired_bytes) << c.name;
        EXPECT_EQ(s.vertical_oversample_factor, c.factor) << c.name;
        EXPECT_EQ(s.waterfall_fft_byte_interval, c.fft_interval) << c.name;
        EXPECT_EQ(s.waterfall_pixel_byte_interval, c.pixel_interval) << c.name;
        EXPECT_EQ(s.size, c.size) << c.name;
    }
}

// Whatever the settings, the waterfall covers the ring exactly, the ring holds the minutes asked
// for, and the factor is the smallest that makes the FFTs cover every sample 1.5 times.
TEST(radio_size_iq_history, keeps_its_invariants)
{
    const double minutes[] = {0.009, 0.5, 1.7, 3.0, 60.0};
    const int32_t rates[] = {240000, 1152000, 2880000, 3072000};
    const int32_t sizes[][2] = {{16, 16}, {1024, 768}, {8192, 2048}, {65536, 65536}};
    for (double m : minutes) {
        for (int32_t rate : rates) {
            for (const auto& size : sizes) {
                iq_history_sizing s = radio_size_iq_history(m, rate, size[0], size[1], 0);
                double samples = static_cast<double>(s.desired_sample_count);
                double coverage = static_cast<double>(size[0]) * size[1] / samples;
                SCOPED_TRACE(testing::Message() << m << " minutes, " << rate << ", " << size[0] << "x" << size[1]);
                EXPECT_EQ(s.size, s.waterfall_pixel_byte_interval * static_cast<uint64_t>(size[1]));
                EXPECT_GE(s.size, 2 * s.desired_sample_count);
                // A sample is a pair of bytes, so an odd interval would start every second FFT in
                // the middle of a pair.
                EXPECT_EQ(s.waterfall_fft_byte_interval % 2, 0u);
                EXPECT_GE(s.vertical_oversample_factor * coverage, 1.5);
                // With the defaults, factor 47 covers the samples 1.52 times and 46 only 1.49
                // times. Factors 1 and 2 are exempt from this check.
                if (s.vertical_oversample_factor > 2) {
                    EXPECT_LT((s.vertical_oversample_factor - 1) * coverage, 1.5);
                }
            }
        }
    }
}

// A small ring in the shared iq_buffer record, filled with a marker byte.
class small_ring : public testing::Test {
protected:
    static constexpr uint64_t SIZE = 1000;
    void SetUp() override
    {
        // The record is global: clearing it puts both offsets back to 0, whatever an earlier test
        // left there.
        iq_buffer = {};
        easy_memory_allocate(&iq_buffer.pointer, SIZE);
        std::memset(iq_buffer.pointer, 0xEE, SIZE);
        iq_buffer.size = SIZE;
    }
    void TearDown() override { easy_memory_allocate(&iq_buffer.pointer, 0); }
    static std::vector<uint8_t> block(uint64_t count)
    {
        std::vector<uint8_t> bytes(count);
        // The pattern repeats only after 251 bytes, so the two halves of a 200-byte block differ
        // and swapped halves would show.
        for (uint64_t i = 0; i < count; i++) bytes[i] = static_cast<uint8_t>(i % 251);
        return bytes;
    }
};

struct ring_write_case {
    const char* name;
    uint64_t write_offset;
    uint64_t playback_offset;
    uint64_t count;
    uint64_t expected_playback;
};

// Playback is pushed when its distance ahead of the old write offset, modulo the ring, is above 0
// and at most count. It lands 2 bytes past the new write offset, since landing on it would mean
// "now". From 900 with playback at 950, 200 bytes end at 100, so playback becomes 102.
TEST_F(small_ring, write_pushes_only_a_playback_position_it_runs_over)
{
    const ring_write_case cases[] = {
        {"100 ahead, 200 written: pushed after the new write position", 400, 500, 200, 602},
        {"exactly the block ahead: run over", 400, 600, 200, 602},
        {"300 ahead, 200 written: untouched", 400, 700, 200, 700},
        {"at now: never pushed", 400, 400, 200, 400},
        {"at now, nearly a whole ring written: never pushed", 400, 400, 998, 400},
        {"behind the writer: untouched", 400, 100, 200, 100},
        {"run over across the wrap", 900, 950, 200, 102},
        {"pushed past the end wraps to the start", 0, 100, 998, 0},
    };
    for (const ring_write_case& c : cases) {
        iq_buffer.write_offset = c.write_offset;
        iq_buffer.playback_offset = c.playback_offset;
        std::vector<uint8_t> bytes = block(c.count);
        radio_write_iq_history(bytes.data(), c.count);
        EXPECT_EQ(iq_buffer.write_offset, (c.write_offset + c.count) % SIZE) << c.name;
        EXPECT_EQ(iq_buffer.playback_offset, c.expected_playback) << c.name;
    }
}

TEST_F(small_ring, write_splits_at_the_end_of_the_ring)
{
    iq_buffer.write_offset = 900;
    std::vector<uint8_t> bytes = block(200);
    radio_write_iq_history(bytes.data(), bytes.size());
    EXPECT_EQ(std::memcmp(iq_buffer.pointer + 900, bytes.data(), 100), 0);
    EXPECT_EQ(std::memcmp(iq_buffer.pointer, bytes.data() + 100, 100), 0);
    for (uint64_t i = 100; i < 900; i++) ASSERT_EQ(iq_buffer.pointer[i], 0xEE) << "byte " << i << " was touched";
    EXPECT_EQ(iq_buffer.write_offset, 100u);
}

// The count must stay below the ring's size: a full ring would bring the write offset back to
// where it began. The death test runs the call in a child process, so the exit doesn't end the
// test program.
TEST_F(small_ring, write_of_a_whole_ring_is_fatal)
{
    std::vector<uint8_t> bytes = block(SIZE);
    EXPECT_EXIT(radio_write_iq_history(bytes.data(), bytes.size()), testing::ExitedWithCode(1),
                "assert\\(count < iq_buffer.size\\) failed");
}

struct time_offset_case {
    double y;
    uint64_t write_offset;
    uint64_t expected_playback;
    double expected_get;
};

// The playback offset is the write offset plus y times the size, made even and wrapped: 0.25 from
// 900 gives 1150, so 150. The distance never drops to 0 for the oldest sample, because 0 reads
// back as 1.0; it is at least 2, which reads back as 0.002.
TEST_F(small_ring, time_offset_moves_playback_within_the_history)
{
    const time_offset_case cases[] = {
        {1.0, 400, 400, 1.0},                                 // "now"
        {0.0, 400, 402, 0.002},                               // the oldest sample, 2 bytes after the write position
        {0.5, 400, 900, 0.5},      {0.25, 900, 150, 0.25},    // wraps past the end
        {-3.0, 400, 402, 0.002},                              // clamped to 0
        {7.0, 400, 400, 1.0},                                 // clamped to 1
        {0.0007, 400, 402, 0.002}, {0.9995, 400, 398, 0.998}, // the byte count is made even
    };
    for (const time_offset_case& c : cases) {
        iq_buffer.write_offset = c.write_offset;
        radio_set_time_offset(c.y);
        EXPECT_EQ(iq_buffer.playback_offset, c.expected_playback) << "y " << c.y;
        // "Now" must come back as exactly 1.0, while other positions are quotients and get a
        // rounding tolerance.
        if (c.expected_get == 1.0) {
            EXPECT_EQ(radio_get_time_offset(), 1.0) << "y " << c.y;
        } else {
            EXPECT_NEAR(radio_get_time_offset(), c.expected_get, 1e-12) << "y " << c.y;
        }
    }
}

} // namespace
