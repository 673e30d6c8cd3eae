// Saving the IQ history (Ctrl+S): how fast the saver copies the ring into IQ files, and how long a
// save of the default 60 s at 3,072,000 samples/s takes from the request to the file finished
// (the goal: under 2 s), while a writer goes on filling the ring at the real-time rate as the
// radio thread does.
//
// The ring holds 64 s at 3,072,000 samples/s (393 MB), every byte written as the radio thread
// writes it, with a tuning timeline and a time line. The files go to a folder made in the working
// directory (run it on the disk the recordings go to) and are removed after each iteration, out of
// the timing. Bytes per second are the IQ bytes saved.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "foundation/easy.h"
#include "radio/history_save.h"
#include "radio/history_timeline.h"
#include "radio/iq_history.h"
#include "radio/radio.h"

namespace {

constexpr int32_t RATE = 3072000;
constexpr int64_t BYTE_RATE = 2 * int64_t{RATE};
constexpr int64_t RING = 64 * BYTE_RATE;
constexpr int64_t SAVED = 60 * BYTE_RATE;
constexpr int64_t BLOCK = 65536; // the radio thread's read size

std::vector<uint8_t> block_bytes()
{
    std::vector<uint8_t> bytes(BLOCK);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1664525 + 1013904223) >> 24);
    return bytes;
}

// Writes n bytes into the ring as the radio thread does, block by block, with the time line.
void receive(const std::vector<uint8_t>& block, int64_t n)
{
    for (int64_t done = 0; done < n; done += BLOCK) {
        int64_t written;
        {
            easy_mutex_scope(&iq_buffer_mutex);
            radio_write_iq_history(block.data(), BLOCK);
            written = iq_buffer.written;
        }
        history_timeline_wrote(written, easy_time(), easy_wall_time());
    }
}

// The ring filled for one benchmark, the files' folder made and made current; all undone after.
struct saved_history {
    std::vector<uint8_t> block = block_bytes();
    std::filesystem::path previous = std::filesystem::current_path();
    saved_history()
    {
        easy_memory_allocate(&iq_buffer.pointer, RING);
        iq_buffer.size = RING;
        history_timeline_initialize(RING, 1 << 20, RATE);
        struct history_tuning tuning = {};
        tuning.actual_frequency = 100e6;
        history_timeline_tune(0, tuning, false);
        receive(block, RING);
        std::filesystem::create_directories("history_save_bench.tmp");
        std::filesystem::current_path("history_save_bench.tmp");
    }
    ~saved_history()
    {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all("history_save_bench.tmp");
        history_timeline_terminate();
        easy_memory_allocate(&iq_buffer.pointer, 0);
    }
};

void remove_files(benchmark::State& state)
{
    state.PauseTiming();
    std::filesystem::remove_all("recordings");
    state.ResumeTiming();
}

// The saver alone on the calling thread: its throughput copying the ring into a file.
void BM_save_run_60_seconds(benchmark::State& state)
{
    const saved_history history;
    int64_t saved = 0;
    for (auto _ : state) {
        const int64_t written = iq_buffer.written;
        const history_save_result result = history_save_run(written - SAVED, written, RATE);
        saved += result.saved_bytes;
        if (result.saved_bytes != SAVED) state.SkipWithError("the save did not save everything");
        remove_files(state);
    }
    state.SetBytesProcessed(saved);
}
BENCHMARK(BM_save_run_60_seconds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Ctrl+S as the program does it: a request to the saver thread, timed until the save is finished
// (its files closed), while a writer adds 3,072,000 samples a second to the ring.
void BM_ctrl_s_60_seconds_beside_the_writer(benchmark::State& state)
{
    const saved_history history;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        double next = easy_time();
        while (!stop) {
            receive(history.block, BLOCK);
            next += static_cast<double>(BLOCK) / static_cast<double>(BYTE_RATE);
            easy_sleep(next - easy_time());
        }
    });
    int64_t saved = 0;
    for (auto _ : state) {
        const int64_t written = radio_history_position(1.0);
        if (!history_save_start(written - SAVED, written, RATE)) state.SkipWithError("a save was still running");
        while (history_save_running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        saved += SAVED;
        state.PauseTiming();
        char text[256];
        history_save_take_message(text, sizeof text);
        history_save_wait();
        state.ResumeTiming();
        remove_files(state);
    }
    stop = true;
    writer.join();
    state.SetBytesProcessed(saved);
}
BENCHMARK(BM_ctrl_s_60_seconds_beside_the_writer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
