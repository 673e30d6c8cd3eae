// Replay pacing: what each pass of the radio thread reads from the --input file, driven with a
// given clock instead of the machine's, and what reaches the IQ history.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/option.h"
#include "foundation/easy.h"
#include "radio/radio.h"
#include "radio/radio_thread.h"
#include "radio/waterfall_rows.h"
#include "tests/radio/small_intake.h"
#include "tests/support/process.h"

namespace {

constexpr uint64_t RING_SIZE = 8 << 20; // more than every case below writes: the ring never wraps

TEST(radio_replay_bytes_due, is_what_the_clock_says_up_to_one_second)
{
    const struct {
        const char* name;
        double now, clock;
        int32_t rate;
        int64_t expected;
    } cases[] = {
        {"10 ms at 240000", 10.015625, 10, 240000, 2 * 240000 / 64},
        {"half a second late at 3072000", 20.5, 20, 3072000, 3072000},
        {"a whole second", 21, 20, 3072000, 2 * 3072000},
        {"five seconds late: one second", 25, 20, 2880000, 2 * 2880000},
        {"clock ahead of now", 19.5, 20, 240000, 0},
        {"less than one byte due", 20 + 1.0 / 1048576, 20, 240000, 0},
        {"one byte due", 20 + 1.0 / 262144, 20, 131072, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(radio_replay_bytes_due(c.now, c.clock, c.rate), c.expected) << c.name;
}

class radio_replay_pass_test : public testing::Test {
protected:
    void SetUp() override { small_intake_set_up(RING_SIZE); }
    void TearDown() override
    {
        radio_ingest_release();
        radio_waterfall_terminate();
        easy_memory_allocate(&iq_buffer.pointer, 0);
        iq_buffer = {};
        option_iq_file = nullptr;
    }
    temporary_directory directory_;
};

struct pass_case {
    const char* name;
    int32_t rate;
    int32_t file_bytes;
    std::vector<double> passes; // when each pass runs, seconds after the clock's start
    std::vector<int64_t> reads; // the bytes each pass must read
};

// The history the intake makes of the reads: the file from its first byte, looped; the bytes of
// each loop are paired, and an odd byte left at a loop's end is dropped.
std::string expected_history(const std::string& file, const std::vector<int64_t>& reads)
{
    std::string history;
    int64_t position = 0;
    for (int64_t n : reads) {
        position += n;
        if (position == static_cast<int64_t>(file.size())) {
            history += file.substr(0, file.size() & ~size_t{1});
            position = 0;
        }
    }
    return history + file.substr(0, static_cast<size_t>(position) & ~size_t{1});
}

// The times and rates make every due amount and every clock step a binary fraction, so the
// expected counts are exact (at 262144 samples per second a byte is 2^-19 s).
TEST_F(radio_replay_pass_test, reads_everything_due_and_loops_the_file_on_whole_pairs)
{
    const pass_case cases[] = {
        {"on time: what 10 ms are due", 240000, 1 << 20, {0, 1.0 / 64, 2.0 / 64, 3.0 / 64}, {0, 7500, 7500, 7500}},
        {"a late pass reads the whole deficit, in many blocks",
         3072000,
         4 << 20,
         {1.0 / 64, 0.5},
         {96000, 3072000 - 96000}},
        {"after a stall one second per pass; the rest stays due",
         240000,
         4 << 20,
         {3, 3, 3, 3},
         {480000, 480000, 480000, 0}},
        {"an odd file's end ends the pass, the next starts it over",
         262144,
         10001,
         {1.0 / 32, 1.0 / 32, 1.0 / 32},
         {10001, 16384 - 10001, 0}},
        {"an even file ending inside a pass",
         262144,
         6000,
         {1.0 / 32, 1.0 / 32, 1.0 / 32, 1.0 / 32},
         {6000, 6000, 16384 - 12000, 0}},
        {"an odd file looped many times", 262144, 1001, std::vector<double>(20, 1.0 / 64),
         [] {
             std::vector<int64_t> reads(20, 0);
             for (int i = 0; i < 8; i++) reads[i] = 1001; // 8 x 1001 = 8008 of the 8192 due
             reads[8] = 8192 - 8008;
             return reads;
         }()},
    };
    for (const pass_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string path = directory_.path + "/" + std::to_string(c.file_bytes) + ".iq";
        std::string file;
        for (int32_t i = 0; i < c.file_bytes; i++) file += static_cast<char>((i * 7 + i / 251) & 0xFF);
        write_file(path, file);
        option_iq_file = path.c_str();
        option_sample_rate = c.rate;
        iq_file_time_offset = 0;
        radio_ingest_new_stream();
        const struct radio_input settings = {};
        std::vector<int64_t> reads;
        for (double now : c.passes) reads.push_back(radio_replay_pass(now, settings));
        EXPECT_EQ(reads, c.reads);
        const std::string history = expected_history(file, c.reads);
        EXPECT_EQ(iq_buffer.write_offset, history.size());
        EXPECT_TRUE(iq_buffer.write_offset == history.size() &&
                    std::memcmp(iq_buffer.pointer, history.data(), history.size()) == 0)
            << "the history is not the file, looped on whole pairs";
    }
}

// A WAV file replays its data chunk's samples only, on every loop: not its header, not its INFO
// chunk, not a chunk after the data.
TEST_F(radio_replay_pass_test, a_wav_file_replays_only_its_data_chunk_on_every_loop)
{
    auto le32 = [](uint32_t v) {
        std::string bytes;
        for (int i = 0; i < 4; i++) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
        return bytes;
    };
    std::string samples;
    for (int i = 0; i < 3000; i++) samples += static_cast<char>((i * 7 + i / 251) & 0xFF);
    const std::string format =
        std::string("\x01\x00\x02\x00", 4) + le32(262144) + le32(524288) + std::string("\x02\x00\x08\x00", 4);
    const std::string list = "INFO" + std::string("ICMT") + le32(8) + std::string("ppm=0;\0\0", 8);
    const std::string chunks = "fmt " + le32(16) + format + "LIST" + le32(static_cast<uint32_t>(list.size())) + list +
                               "data" + le32(3000) + samples + "junk" + le32(6) + "after!";
    const std::string path = directory_.path + "/replay.wav";
    write_file(path, "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks);
    option_iq_file = path.c_str();
    option_sample_rate = 262144;
    iq_file_time_offset = 0;
    radio_ingest_new_stream();
    const struct radio_input settings = {};
    // 8192 bytes are due at 1/64 s: the data's end ends the first two passes, each starting the
    // file over; the third reads the rest of what is due.
    std::vector<int64_t> reads;
    for (int pass = 0; pass < 4; pass++) reads.push_back(radio_replay_pass(1.0 / 64, settings));
    EXPECT_EQ(reads, (std::vector<int64_t>{3000, 3000, 2192, 0}));
    const std::string history = samples + samples + samples.substr(0, 2192);
    ASSERT_EQ(iq_buffer.write_offset, history.size());
    EXPECT_TRUE(std::memcmp(iq_buffer.pointer, history.data(), history.size()) == 0)
        << "the history is not the data chunk, looped";
}

} // namespace
