// Thirty minutes of history at 2,880,000 samples/s in a file (--history-file): the file is sparse,
// a click into the part of the history not yet written plays silence, a jump back into the past
// whose pages are no longer in memory plays the station of that moment without gaps, and the file
// is gone after a clean end.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/receiver_e2e.h"

namespace {

constexpr int RATE = 2880000, FFT_WIDTH = 1024;
constexpr double CENTER = 132e6, STATION = 132.05e6;
constexpr double BYTES_PER_SECOND = 2.0 * RATE;
// One station at one frequency, with a 700 Hz tone for the first 24 s of the stream and a 1100 Hz
// tone after that: the tone tells which moment is heard.
const char* const SCENE = "noise -45\n"
                          "am 132.05M -20 tones=700 depth=0.8 on=0 off=24\n"
                          "am 132.05M -20 tones=1100 depth=0.8 on=24\n";

class history_file_e2e : public receiver_e2e {
protected:
    temporary_directory files_;
    std::string path_ = files_.path + "/history.iq";

    struct stat status() const
    {
        struct stat status = {};
        EXPECT_EQ(stat(path_.c_str(), &status), 0) << path_;
        return status;
    }
};

// The share of the pages from `from` to `to` (file offsets) that are in the page cache.
double cached_share(const std::string& path, uint64_t from, uint64_t to)
{
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    from = from / page * page;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    void* map = mmap(nullptr, to - from, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(from));
    close(fd);
    if (map == MAP_FAILED) return -1;
    std::vector<unsigned char> in_memory((to - from + page - 1) / page);
    const int result = mincore(map, to - from, in_memory.data());
    munmap(map, to - from);
    if (result != 0) return -1;
    size_t cached = 0;
    for (unsigned char flag : in_memory) cached += flag & 1;
    return static_cast<double>(cached) / static_cast<double>(in_memory.size());
}

// Drops the pages of the file that are cached but not mapped by anyone.
bool drop_cache(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool dropped = fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    close(fd);
    return dropped;
}

TEST_F(history_file_e2e, plays_the_cold_past_from_a_sparse_file_and_removes_it_at_the_end)
{
    ASSERT_NO_FATAL_FAILURE(start(SCENE, {"--rate", std::to_string(RATE), "--minutes", "30", "--history-file", path_,
                                          "--fft-size", "1024x512", "--less", "--tune", "132.05"}));
    const auto started = std::chrono::steady_clock::now();
    const int station = waterfall_column(STATION, CENTER, RATE, FFT_WIDTH);
    const uint64_t at_least = 30ull * 60 * 2 * RATE;
    EXPECT_GE(static_cast<uint64_t>(status().st_size), at_least);

    // Near the top of the waterfall: 29 minutes ago, before anything was received.
    long before = played_frames();
    click(station, WATERFALL_TOP + 20);
    sound_measure unwritten = heard("unwritten", before, 0.5, 1.0);
    ASSERT_FALSE(unwritten.empty()) << "nothing played after the click\n" << log_text();
    EXPECT_EQ(unwritten["onset_seconds"], -1) << "the never written history is not silent";

    // Back to now until the second tone has been on the air for a while.
    keys({"Home"});
    std::this_thread::sleep_until(started + std::chrono::seconds(34));
    before = played_frames();
    sound_measure now = heard("now", before, 0.5, 1.0);
    EXPECT_TRUE(carries_tone(now, 1100)) << "tone " << now["tone_hz"] << " Hz\n" << log_text();

    // The bytes written so far are about the blocks the file holds (it fills from its start).
    const struct stat running = status();
    const uint64_t written = static_cast<uint64_t>(running.st_blocks) * 512;
    EXPECT_LT(written, at_least / 20) << "the file is not sparse";
    ASSERT_GT(written, static_cast<uint64_t>(32 * BYTES_PER_SECOND)) << "the stream fell behind";

    // Twenty seconds back lies in the first tone's time, well after the stream's first seconds. Its
    // pages are dropped from memory first.
    // The program lets go of pages a couple of seconds after writing them and the kernel writes them
    // back meanwhile; on a busy machine either may lag, so the drop is tried again for a moment.
    double cold = 1;
    for (int attempt = 0; attempt < 10 && !(cold >= 0 && cold < 0.05); attempt++) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(drop_cache(path_));
        cold = cached_share(path_, written - static_cast<uint64_t>(21 * BYTES_PER_SECOND),
                            written - static_cast<uint64_t>(17 * BYTES_PER_SECOND));
    }
    EXPECT_GE(cold, 0);
    EXPECT_LT(cold, 0.05) << "the past was not cold before the jump";
    before = played_frames();
    keys({"shift+Down", "shift+Down"});
    const long onset = first_sound_after(before);
    ASSERT_GE(onset, 0) << "no sound after the jump\n" << log_text();
    sound_measure past = heard("past", before, 0.8, 1.2);
    EXPECT_TRUE(carries_tone(past, 700)) << "tone " << past["tone_hz"] << " Hz, " << past["rest_db"]
                                         << " dB above the rest";
    EXPECT_EQ(past["gaps"], 0) << "from " << past["first_gap_seconds"] << " s";

    close_with_escape();
    EXPECT_EQ(access(path_.c_str(), F_OK), -1) << "the history file outlived a clean end";
}

} // namespace
