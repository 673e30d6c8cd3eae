// The radio thread's work on received bytes at the defaults (2,880,000 samples/s, an 8192 x 2048
// main waterfall over 3 minutes): header, pair alignment, the write into the IQ history, the DC
// and level conversion, the input peak and the main waterfall's rows, fed as rtl_tcp delivers
// them. The real-time factor is seconds of signal taken in per second of CPU; the thread must keep
// up beside the sound callback and the user interface on a small machine.
//
// The replay: the radio thread itself, started as the program starts it, replaying one second of
// the same scene from a file at the highest rate while one spinning thread per core keeps the
// machine busy. Its share of real time is the IQ bytes that reach the history per second of wall
// time over the bytes the rate asks for: below 1, listening at "now" runs dry.
//
// The history is the full ring of the defaults (about 989 MiB), filled with silence first as the
// program does, so the writes land in resident memory as they do in the program. The bytes are a
// realistic scene generated once: a few carriers of different strengths in noise, with the small
// DC offset of a real tuner, as u8 pairs. Each iteration takes one second of it in chunks of the
// sizes a TCP socket returns (some odd, so a byte is carried between calls), the stream header
// first in the first chunk of the run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "app/option.h"
#include "dsp/demodulator.h"
#include "foundation/easy.h"
#include "radio/iq_history.h"
#include "radio/radio.h"
#include "radio/radio_thread.h"
#include "radio/waterfall_rows.h"
#include "ui/waterfall.h"

namespace {

// What recv() hands over from a loopback or LAN connection, cycled through.
constexpr int32_t CHUNK_SIZES[] = {65536, 14480, 32768, 4097, 65536, 28959, 16384};

// One second of the scene at rate as u8 I/Q pairs.
std::vector<uint8_t> scene(int32_t rate)
{
    struct carrier {
        double frequency; // Hz from the centre
        double amplitude; // full scale is 1
    };
    const carrier carriers[] = {{300000, 0.25}, {-450000, 0.1}, {1000000, 0.02}, {-1200000, 0.05}};
    std::vector<uint8_t> bytes(2 * static_cast<size_t>(rate));
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 0.06);
    const double dc[2] = {0.015, -0.01}; // a tuner's DC offset, fraction of full scale
    for (int32_t k = 0; k < rate; k++) {
        const double t = static_cast<double>(k) / rate;
        double parts[2] = {dc[0] + noise(random), dc[1] + noise(random)};
        for (const carrier& c : carriers) {
            const double phase = 2 * M_PI * c.frequency * t;
            parts[0] += c.amplitude * std::cos(phase);
            parts[1] += c.amplitude * std::sin(phase);
        }
        for (int p = 0; p < 2; p++)
            bytes[2 * static_cast<size_t>(k) + p] =
                static_cast<uint8_t>(std::clamp(std::lround(127.5 + 127.5 * parts[p]), 0L, 255L));
    }
    return bytes;
}

// The rtl_tcp stream header: "RTL0", tuner type 5 (R820T), 29 gain steps, big-endian.
constexpr uint8_t HEADER[12] = {'R', 'T', 'L', '0', 0, 0, 0, 5, 0, 0, 0, 29};

void radio_ingest(benchmark::State& state)
{
    // The records as radio_initialize and the user interface set them up at the defaults.
    const iq_history_sizing sizing = radio_size_iq_history(option_waterfall_minutes, option_sample_rate,
                                                           option_main_fft_width, option_main_fft_height, 0);
    vertical_oversample_factor = sizing.vertical_oversample_factor;
    iq_buffer.waterfall_fft_byte_interval = sizing.waterfall_fft_byte_interval;
    iq_buffer.waterfall_pixel_byte_interval = sizing.waterfall_pixel_byte_interval;
    iq_buffer.size = sizing.size;
    easy_memory_allocate(&iq_buffer.pointer, static_cast<int64_t>(iq_buffer.size));
    std::memset(iq_buffer.pointer, 128, iq_buffer.size);
    iq_buffer.write_offset = 0;
    iq_buffer.playback_offset = 0;
    const int64_t ring_values = int64_t{option_main_fft_width} * option_main_fft_height;
    easy_memory_allocate(&main_fft.power_codes, ring_values * int64_t{sizeof(uint16_t)});
    std::memset(main_fft.power_codes, 0, static_cast<size_t>(ring_values) * sizeof(uint16_t));
    // Each row remembers the tuning it was received with.
    easy_memory_allocate(&main_fft.row_center, option_main_fft_height * int64_t{sizeof(double)});
    easy_memory_allocate(&main_fft.row_flags, option_main_fft_height);
    main_fft.index = 0;
    main_fft.initialized = 1;
    radio_waterfall_initialize();

    static const std::vector<uint8_t> bytes = scene(option_sample_rate); // the same for every repetition
    struct radio_input snapshot = {};
    radio_ingest_new_stream();
    radio_ingest_received(HEADER, sizeof HEADER, snapshot);
    size_t chunk = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min(bytes.size() - at, static_cast<size_t>(CHUNK_SIZES[chunk]));
            chunk = (chunk + 1) % std::size(CHUNK_SIZES);
            radio_ingest_received(bytes.data() + at, static_cast<int32_t>(n), snapshot);
            at += n;
        }
    }
    const double seconds_of_signal = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * option_sample_rate);
    state.counters["real_time_factor"] = benchmark::Counter(seconds_of_signal, benchmark::Counter::kIsRate);

    radio_ingest_release();
    radio_waterfall_terminate();
    main_fft.initialized = 0;
    easy_memory_allocate(&main_fft.power_codes, 0);
    easy_memory_allocate(&main_fft.row_center, 0);
    easy_memory_allocate(&main_fft.row_flags, 0);
    easy_memory_allocate(&iq_buffer.pointer, 0);
}

// A busy machine: one spinning thread per core beside the radio thread, at the same priority.
struct busy_machine {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    busy_machine()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; i++) {
            threads.emplace_back([this] {
                volatile uint64_t spins = 0;
                while (!stop.load(std::memory_order_relaxed)) spins = spins + 1;
            });
        }
    }
    ~busy_machine()
    {
        stop = true;
        for (std::thread& t : threads) t.join();
    }
};

// The bytes the radio thread has written to the history since it started, and when it last wrote:
// follows the write offset closely enough (every 0.2 ms, while one block is at most 64 KiB of a
// ring of megabytes) to count each wrap of the ring.
struct write_count {
    uint64_t offset = 0; // the write offset last seen
    double total = 0;    // bytes written up to it
    double time = 0;     // when it was seen to move
};
// Waits for the next write and brings count up to it.
void next_write(write_count* count)
{
    for (;;) {
        easy_sleep(0.0002);
        uint64_t offset, size;
        {
            easy_mutex_scope(&iq_buffer_mutex);
            offset = iq_buffer.write_offset;
            size = iq_buffer.size;
        }
        if (offset == count->offset) continue;
        count->total += static_cast<double>((offset + size - count->offset) % size);
        count->offset = offset;
        count->time = easy_time();
        return;
    }
}

// The share is the pace once the replay has caught up the time its start took (the replay clock
// starts before the history is filled, which takes a while on a busy machine): from the first
// write at which the history holds all but 50 ms of what the clock asked for since the start (or
// after 8 s at the latest), the bytes written over 2 s of wall time over the bytes the clock asks
// for in them.
void replay_real_time(benchmark::State& state)
{
    const int32_t rate = static_cast<int32_t>(state.range(0));
    char path[] = "/tmp/vireon_replay_bench_XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0) {
        state.SkipWithError("cannot create the replay file");
        return;
    }
    const std::vector<uint8_t> bytes = scene(rate);
    const bool written = write(descriptor, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(descriptor);
    if (!written) {
        unlink(path);
        state.SkipWithError("cannot write the replay file");
        return;
    }
    const char* const saved_file = option_iq_file;
    const int32_t saved_rate = option_sample_rate;
    const double saved_minutes = option_waterfall_minutes;
    option_iq_file = path;
    option_sample_rate = rate;
    option_waterfall_minutes = 0.05; // a short history: quickly filled at the start
    {
        busy_machine busy;
        const double start = easy_time();
        radio_initialize();
        const double bytes_per_second = 2.0 * rate;
        write_count count;
        do {
            next_write(&count);
        } while (count.total < bytes_per_second * (count.time - start - 0.05) && count.time < start + 8);
        double window_bytes = 0, seconds = 0;
        for (auto _ : state) {
            const write_count from = count;
            easy_sleep(2);
            next_write(&count);
            window_bytes += count.total - from.total;
            seconds += count.time - from.time;
        }
        radio_terminate();
        rd_terminate();
        state.SetItemsProcessed(static_cast<int64_t>(window_bytes / 2));
        state.counters["real_time_share"] = window_bytes / (bytes_per_second * seconds);
    }
    option_iq_file = saved_file;
    option_sample_rate = saved_rate;
    option_waterfall_minutes = saved_minutes;
    unlink(path);
}

} // namespace

BENCHMARK(radio_ingest)->Unit(benchmark::kMillisecond);
BENCHMARK(replay_real_time)->Arg(3072000)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
