// Saving the IQ history: a real ring and its timelines written as the radio thread writes them (no
// thread), saved into real files in a fresh working directory, read back with Python's wave
// module. Where a save begins, the bytes against the ring's, the split at a move of the band and
// at settling, and a writer that overtakes the saver.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/easy.h"
#include "radio/history_save.h"
#include "radio/history_timeline.h"
#include "radio/iq_history.h"
#include "radio/radio.h"
#include "tests/support/easy_test.h"
#include "tests/support/hex_text.h"
#include "tests/support/process.h"

namespace {

constexpr int32_t RATE = 240000; // bytes come at 480000 a second
constexpr double START_WALL = 1800000000.0;

// The byte the ring holds at position p: a position and the one a ring size later differ, so a
// copy of overwritten bytes shows.
uint8_t pattern(int64_t p)
{
    const uint64_t x = static_cast<uint64_t>(p) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint8_t>(x >> 56);
}

std::string pattern_bytes(int64_t from, int64_t to)
{
    std::string bytes(static_cast<size_t>(to - from), '\0');
    for (int64_t p = from; p < to; p++) bytes[static_cast<size_t>(p - from)] = static_cast<char>(pattern(p));
    return bytes;
}

// Python's wave: the frames of the file as raw bytes, in hexadecimal, and the frame count it reads.
std::string frames_by_python(const std::string& path, long* frames)
{
    process_result result = run_process({"/usr/bin/python3", "-c",
                                         "import sys, wave\n"
                                         "w = wave.open(sys.argv[1], 'rb')\n"
                                         "n = w.getnframes()\n"
                                         "print(n, w.readframes(n).hex() or '-')\n",
                                         path});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::istringstream out(result.out);
    std::string hex;
    out >> *frames >> hex;
    return hex == "-" ? "" : hex;
}

// The ICMT text's start_time of a file.
double start_time_of(const std::string& path)
{
    const std::string bytes = read_file(path);
    const size_t at = bytes.find("start_time=");
    return at == std::string::npos ? -1 : std::stod(bytes.substr(at + 11));
}

struct history_tuning tuning_at(double megahertz, int32_t gain = 100)
{
    struct history_tuning tuning = {};
    tuning.center_sent = static_cast<int32_t>(megahertz * 1e6);
    tuning.actual_frequency = megahertz * 1e6;
    tuning.gain_tenths_db = gain;
    return tuning;
}

class history_save_test : public easy_test {
protected:
    static constexpr int64_t RING = 4 << 20;
    temporary_directory directory;
    std::filesystem::path previous_directory;

    void SetUp() override
    {
        easy_test::SetUp();
        previous_directory = std::filesystem::current_path();
        std::filesystem::current_path(directory.path);
        iq_buffer = {};
        easy_memory_allocate(&iq_buffer.pointer, RING);
        iq_buffer.size = RING;
        history_timeline_initialize(RING, 4096, RATE);
    }
    void TearDown() override
    {
        history_timeline_terminate();
        easy_memory_allocate(&iq_buffer.pointer, 0);
        iq_buffer = {};
        std::filesystem::current_path(previous_directory);
        easy_test::TearDown();
    }

    // Writes n more pattern bytes as the radio thread does, in blocks, each stamped with the time
    // it would have been received at: START_WALL plus its position over the byte rate. With
    // at_once, the whole write happens under one hold of the lock, as fast as memory allows.
    static void receive(int64_t n) { receive_bytes(pattern_bytes(iq_buffer.written, iq_buffer.written + n), false); }
    // The same with the pattern bytes made beforehand (they must continue at iq_buffer.written).
    static void receive_bytes(const std::string& bytes, bool at_once)
    {
        const int64_t start = iq_buffer.written;
        const int64_t n = static_cast<int64_t>(bytes.size());
        if (at_once) easy_mutex_lock(&iq_buffer_mutex);
        for (int64_t done = 0; done < n;) {
            const int64_t block = std::min<int64_t>(n - done, 65536);
            if (!at_once) easy_mutex_lock(&iq_buffer_mutex);
            radio_write_iq_history(reinterpret_cast<const uint8_t*>(bytes.data() + done), static_cast<uint64_t>(block));
            if (!at_once) easy_mutex_unlock(&iq_buffer_mutex);
            done += block;
            const double time = START_WALL + static_cast<double>(start + done) / (2.0 * RATE);
            history_timeline_wrote(start + done, time, time);
        }
        if (at_once) easy_mutex_unlock(&iq_buffer_mutex);
    }

    static std::vector<std::string> saved_files()
    {
        std::vector<std::string> names;
        if (!std::filesystem::exists("recordings/iq")) return names;
        for (const auto& entry : std::filesystem::directory_iterator("recordings/iq")) names.push_back(entry.path());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// [SECTION] Where a save begins

TEST(history_save_start_position, is_the_last_seconds_when_live_or_not_demodulating_else_the_playback_position)
{
    constexpr int64_t SECOND = 2 * RATE;
    const struct {
        const char* name;
        int64_t playback, written, oldest;
        bool demodulating;
        double seconds;
        int64_t expected;
    } cases[] = {
        {"live: the last minute", 100 * SECOND, 100 * SECOND, 0, true, 60, 40 * SECOND},
        {"0.4 s behind is still live", 100 * SECOND - 4 * SECOND / 10, 100 * SECOND, 0, true, 60, 40 * SECOND},
        {"0.6 s behind is the past", 100 * SECOND - 6 * SECOND / 10, 100 * SECOND, 0, true, 60,
         100 * SECOND - 6 * SECOND / 10},
        {"in the past: from the playback position", 30 * SECOND, 100 * SECOND, 0, true, 60, 30 * SECOND},
        {"not demodulating: the last seconds whatever the position", 30 * SECOND, 100 * SECOND, 0, false, 10,
         90 * SECOND},
        {"no further back than the ring holds", 100 * SECOND, 100 * SECOND, 70 * SECOND, true, 60, 70 * SECOND},
        {"nor before the start", 5 * SECOND, 5 * SECOND, -3 * SECOND, true, 60, 0},
        {"an odd result moves to the next pair", 1001, 1001, 0, false, 1000.0 / SECOND, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(history_save_start_position(c.playback, c.written, c.oldest, c.demodulating, c.seconds, RATE),
                  c.expected)
            << c.name;
}

// [SECTION] The bytes and the files

// The ring has wrapped; the saved stretch crosses the ring's end. Every byte saved is the ring's
// byte at its position, the file is named and stamped by the time of its first byte.
TEST_F(history_save_test, saves_the_rings_bytes_from_the_start_to_now_byte_for_byte)
{
    history_timeline_tune(0, tuning_at(100.1), false);
    receive(RING + RING / 2 + 1234 * 2);
    const int64_t written = iq_buffer.written;
    const int64_t from = written - RING + 4096; // crosses the ring's end
    history_save_result result = history_save_run(from, written, RATE);
    EXPECT_EQ(result.saved_bytes, written - from);
    EXPECT_EQ(result.requested_bytes, written - from);
    EXPECT_EQ(result.files, 1);
    EXPECT_EQ(result.overtaken, 0);
    EXPECT_EQ(result.failed, 0);
    const std::vector<std::string> files = saved_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ("recordings/iq/" + std::filesystem::path(files[0]).filename().string(), result.first_file);
    long frames = 0;
    EXPECT_EQ(frames_by_python(files[0], &frames), hex_text(pattern_bytes(from, written)));
    EXPECT_EQ(frames, (written - from) / 2);
    EXPECT_NEAR(start_time_of(files[0]), START_WALL + static_cast<double>(from) / (2.0 * RATE), 0.002);
    EXPECT_TRUE(std::regex_search(files[0], std::regex(R"( 100\.1 MHz IQ\.wav$)"))) << files[0];

    char text[256];
    history_save_describe(result, RATE, text, sizeof text);
    char expected[256];
    snprintf(expected, sizeof expected, "Saved %.1f s to %s", static_cast<double>(written - from) / (2.0 * RATE),
             result.first_file);
    EXPECT_STREQ(text, expected);
}

// A move of the band between stretches gives one file per tuning; settling after a retune is not
// saved; a gain change alone keeps one file; a stretch never written saves nothing.
TEST_F(history_save_test, splits_at_a_move_of_the_band_and_leaves_settling_out)
{
    constexpr int64_t SETTLE = 2 * 24000; // HISTORY_SETTLE_SECONDS at RATE, in bytes
    struct tune {
        int64_t position;
        double megahertz;
        int32_t gain;
        bool settle;
    };
    struct stretch {
        int64_t from, to;
        const char* frequency; // as the name writes it
    };
    const struct {
        const char* name;
        std::vector<tune> tunes;
        int64_t from, to;
        std::vector<stretch> files;
    } cases[] = {
        {"one retune: two files, no settling",
         {{0, 100.1, 100, true}, {600000, 144.8, 100, true}},
         200000,
         1000000,
         {{200000, 600000, "100.1"}, {600000 + SETTLE, 1000000, "144.8"}}},
        {"a gain change alone: one file",
         {{0, 100.1, 100, true}, {600000, 100.1, 300, false}},
         200000,
         1000000,
         {{200000, 1000000, "100.1"}}},
        {"a retune and back: three files",
         {{0, 7.05, 100, false}, {300000, 14.2, 100, true}, {700000, 7.05, 100, true}},
         100000,
         1000000,
         {{100000, 300000, "7.05"}, {300000 + SETTLE, 700000, "14.2"}, {700000 + SETTLE, 1000000, "7.05"}}},
        {"from inside the settling", {{0, 100.1, 100, true}}, 10000, 400000, {{SETTLE, 400000, "100.1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::filesystem::remove_all("recordings");
        for (const tune& t : c.tunes) history_timeline_tune(t.position, tuning_at(t.megahertz, t.gain), t.settle);
        receive(1000000);
        const history_save_result result = history_save_run(c.from, c.to, RATE);
        int64_t total = 0;
        for (const stretch& f : c.files) total += f.to - f.from;
        EXPECT_EQ(result.saved_bytes, total);
        EXPECT_EQ(result.files, static_cast<int32_t>(c.files.size()));
        // Files are named by their first sample's time, so in name order they come in time order,
        // except that two in the same second sort by frequency: match each to its stretch by time.
        std::vector<std::string> files = saved_files();
        std::sort(files.begin(), files.end(),
                  [](const std::string& a, const std::string& b) { return start_time_of(a) < start_time_of(b); });
        ASSERT_EQ(files.size(), c.files.size());
        for (size_t i = 0; i < files.size(); i++) {
            SCOPED_TRACE(files[i]);
            long frames = 0;
            EXPECT_EQ(frames_by_python(files[i], &frames), hex_text(pattern_bytes(c.files[i].from, c.files[i].to)));
            EXPECT_NE(files[i].find(std::string(" ") + c.files[i].frequency + " MHz IQ"), std::string::npos);
            EXPECT_NEAR(start_time_of(files[i]), START_WALL + static_cast<double>(c.files[i].from) / (2.0 * RATE),
                        0.002);
        }
    }
}

TEST_F(history_save_test, a_stretch_with_no_data_saves_nothing_and_says_so)
{
    history_timeline_tune(0, tuning_at(100.1), false);
    receive(100000);
    // Beyond what was written, and before the start: nothing there was received.
    const history_save_result result = history_save_run(-4000, 0, RATE);
    EXPECT_EQ(result.files, 0);
    EXPECT_EQ(result.saved_bytes, 0);
    EXPECT_TRUE(saved_files().empty());
    char text[256];
    history_save_describe(result, RATE, text, sizeof text);
    EXPECT_STREQ(text, "Nothing saved: the history holds no received data there.");
}

// [SECTION] A writer that overtakes the saver

struct overtaking {
    std::atomic<bool> done{false};
    history_save_result result = {};
    int64_t from = 0, to = 0;
};

void* save_in_background(void* argument)
{
    auto* run = static_cast<overtaking*>(argument);
    run->result = history_save_run(run->from, run->to, RATE);
    run->done = true;
    return nullptr;
}

// The saver starts a little after the ring's oldest byte; as soon as its file holds samples, the
// writer writes a whole ring at once. The saver must stop at the first chunk it finds overwritten:
// the file holds only bytes the ring held at their positions, its sizes are true, and the notice
// says how much of how much was saved. Overtaking in the middle depends on the two threads'
// timing, so the run is repeated until it has happened; every run must leave a valid file.
TEST_F(history_save_test, a_writer_that_overtakes_the_saver_ends_the_file_cleanly_where_the_valid_bytes_end)
{
    history_timeline_tune(0, tuning_at(100.1), false);
    bool overtaken_midway = false;
    for (int attempt = 0; attempt < 20 && !overtaken_midway; attempt++) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        std::filesystem::remove_all("recordings");
        receive(RING);
        const std::string overwrite = pattern_bytes(iq_buffer.written, iq_buffer.written + RING);
        overtaking run;
        run.to = iq_buffer.written;
        run.from = run.to - RING + 65536;
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, save_in_background, &run), 0);
        // Wait, without sleeping, until the file holds samples; then overwrite the whole ring.
        const double give_up = monotonic_seconds() + 10;
        while (!run.done && monotonic_seconds() < give_up) {
            const std::vector<std::string> files = saved_files();
            struct stat status;
            if (!files.empty() && stat(files[0].c_str(), &status) == 0 && status.st_size > 300) break;
        }
        receive_bytes(overwrite, true);
        pthread_join(thread, nullptr);

        const history_save_result& result = run.result;
        EXPECT_EQ(result.failed, 0);
        const std::vector<std::string> files = saved_files();
        ASSERT_EQ(files.size(), 1u);
        long frames = 0;
        EXPECT_EQ(frames_by_python(files[0], &frames),
                  hex_text(pattern_bytes(run.from, run.from + result.saved_bytes)));
        EXPECT_EQ(frames, result.saved_bytes / 2);
        if (!result.overtaken) {
            EXPECT_EQ(result.saved_bytes, run.to - run.from);
            continue;
        }
        EXPECT_LT(result.saved_bytes, run.to - run.from);
        overtaken_midway = result.saved_bytes > 0;
        char text[256];
        history_save_describe(result, RATE, text, sizeof text);
        char expected[256];
        snprintf(expected, sizeof expected, "Saved %.1f s of %.1f s to %s; the rest was overwritten first",
                 static_cast<double>(result.saved_bytes) / (2.0 * RATE),
                 static_cast<double>(run.to - run.from) / (2.0 * RATE), result.first_file);
        EXPECT_STREQ(text, expected);
    }
    EXPECT_TRUE(overtaken_midway) << "the writer never overtook the saver in the middle of a save";
}

// [SECTION] The saver thread

// One save at a time: a second request while one runs is refused; its notice is taken once.
TEST_F(history_save_test, the_saver_thread_runs_one_save_at_a_time_and_hands_its_notice_over_once)
{
    history_timeline_tune(0, tuning_at(100.1), false);
    receive(RING / 2);
    const int64_t written = iq_buffer.written;
    bool refused = false;
    {
        // The saver cannot copy while the ring is locked, so it is still running at the second request.
        easy_mutex_scope(&iq_buffer_mutex);
        ASSERT_TRUE(history_save_start(0, written, RATE));
        EXPECT_TRUE(history_save_running());
        refused = !history_save_start(0, written, RATE);
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(wait_until([] { return !history_save_running(); }, 20));
    char text[256];
    ASSERT_TRUE(history_save_take_message(text, sizeof text));
    char expected[32];
    snprintf(expected, sizeof expected, "Saved %.1f s to ", static_cast<double>(written) / (2.0 * RATE));
    EXPECT_EQ(std::string(text).substr(0, std::strlen(expected)), expected) << text;
    EXPECT_FALSE(history_save_take_message(text, sizeof text));
    history_save_wait();
    EXPECT_EQ(saved_files().size(), 1u);
}

} // namespace
