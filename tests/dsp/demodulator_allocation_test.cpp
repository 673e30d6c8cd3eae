// The demodulation chain runs in the sound callback, where a heap allocation can stall the audio:
// after the first call with a given frame count it must allocate nothing.
//
// This test program replaces the C library's malloc, calloc and realloc with counting wrappers
// over glibc's own entry points. Tracked blocks, the waterfall feeds' pages and anything the C++
// library allocates all arrive there, so nothing can slip past the count. Built with AddressSanitizer
// or ThreadSanitizer, whose allocator serves malloc and must not be replaced, the count comes from
// that allocator's hook instead, which sees every block it hands out.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/option.h"
#include "dsp/demodulator.h"
#include "radio/waterfall_rows.h"
#include "tests/dsp/demod_harness.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNT_WITH_SANITIZER_HOOK 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#else
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
}
#endif

namespace {

thread_local bool counting = false; // only the thread under test counts
std::atomic<long> allocations{0};

long allocations_during(const std::function<void()>& work)
{
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations;
}

#ifdef COUNT_WITH_SANITIZER_HOOK
void count_allocation(const volatile void*, size_t)
{
    if (counting) allocations++;
}

void ignore_release(const volatile void*) {} // the allocator takes a pair of hooks or none

[[maybe_unused]] const int hook_installed = __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_release);
#endif

} // namespace

#ifndef COUNT_WITH_SANITIZER_HOOK
extern "C" void* malloc(size_t size) noexcept
{
    if (counting) allocations++;
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) noexcept
{
    if (counting) allocations++;
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, size_t size) noexcept
{
    if (counting) allocations++;
    return __libc_realloc(pointer, size);
}
#endif

namespace {

enum { USB, LSB, AM, FM12, FM25, FM200 };

// The small waterfalls' feeds are drained by the radio thread's own row makers, as often as the
// radio thread runs them: after every sound callback. With --undersample they take 4096-byte
// steps and leave a feed empty after each callback; otherwise 1024-byte steps leave 1024 to 2047
// bytes and the queued bytes creep through the block.
class demod_allocation : public demod_test {
protected:
    std::vector<float> stereo = std::vector<float>(2 * 4096);

    void SetUp() override
    {
        demod_test::SetUp();
        radio_waterfall_initialize();
    }
    void TearDown() override
    {
        radio_waterfall_terminate();
        option_main_fft_undersample = 0;
        demod_test::TearDown();
    }

    // One call's worth of history written, then the allocations of one sound callback, then the
    // radio thread's drain of the feeds (unless the reader is held back).
    long callback(iq_generator& generator, int frames, bool drain = true)
    {
        write_history(generator, samples_per_call(frames));
        long count = allocations_during([&] { radio_demodulate(stereo.data(), frames); });
        if (drain) {
            radio_signal_waterfall_rows();
            radio_audio_waterfall_rows();
        }
        return count;
    }
    // Enough calls of frames to move twice the feeds' 2 MiB block through the signal feed.
    static int calls_through_the_feeds(int frames) { return 2 * 2097152 / (8 * frames) + 8; }
};

TEST_F(demod_allocation, a_call_allocates_only_when_it_asks_for_more_frames_than_ever)
{
    const int32_t rate = 2880000;
    for (int undersample : {0, 1}) {
        SCOPED_TRACE("undersample " + std::to_string(undersample));
        option_main_fft_undersample = undersample;
        start(rate, AM, 1, 300000.3);
        iq_generator generator({300000.3, 0.5, 0.5}, rate);
        // The first call sizes the buffers, builds the filters' delay lines and the feeds' pages;
        // it also shows that the count sees the chain's allocations.
        EXPECT_GT(callback(generator, 2048), 0);
        for (int mode : {USB, LSB, AM, FM12, FM25, FM200}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            change_input([&](struct radio_input& input) { input.demodulator_mode = mode; });
            callback(generator, 2048); // may rebuild delay lines for the mode's tables, once
            for (int i = 0; i < 4; i++) EXPECT_EQ(callback(generator, 2048), 0);
        }
        EXPECT_GT(callback(generator, 4096), 0); // more frames than ever: the buffers grow
        for (int frames : {1024, 2048, 4096}) EXPECT_EQ(callback(generator, frames), 0) << frames << " frames";

        change_input([](struct radio_input& input) { input.pause_flag = 1; });
        EXPECT_EQ(callback(generator, 2048), 0) << "paused";
        change_input([](struct radio_input& input) { input.demodulator_enable = 0; });
        EXPECT_EQ(callback(generator, 2048), 0) << "demodulator off";
    }
}

// Long listening in a mode that feeds both small waterfalls: the feeds' pages are taken once and
// kept, however many bytes pass through them and however the drain leaves them.
TEST_F(demod_allocation, feeds_keep_their_pages_through_long_listening)
{
    const int32_t rate = 240000; // the lowest common rate: the feeds see 48 kHz at any rate
    for (int undersample : {0, 1}) {
        SCOPED_TRACE("undersample " + std::to_string(undersample));
        option_main_fft_undersample = undersample;
        start(rate, FM12, 1, 30000.3);
        iq_generator generator({30000.3, 0.5, 0, 2500}, rate);
        callback(generator, 2048);
        long allocations_after_the_first = 0;
        const int calls = calls_through_the_feeds(2048);
        for (int i = 0; i < calls; i++) allocations_after_the_first += callback(generator, 2048);
        EXPECT_EQ(allocations_after_the_first, 0) << "in " << calls << " calls";
    }
}

// A reader that falls behind: the audio feed keeps its block and holds the newest audio, the
// oldest bytes having made way. The audio of each call is what it queued (volume 1: the output
// is the fed audio unchanged).
TEST_F(demod_allocation, a_reader_that_falls_behind_keeps_the_feeds_from_growing)
{
    const int32_t rate = 240000; // the lowest common rate: the feeds see 48 kHz at any rate
    start(rate, AM, 1, 30000.3);
    iq_generator generator({30000.3, 0.5, 0.5}, rate);
    std::vector<float> played;
    callback(generator, 2048, false);
    const int32_t block = audio_fft_buffer.memory_size;
    const uint8_t* pages = audio_fft_buffer.memory_pointer;
    ASSERT_GT(block, 0);
    played.insert(played.end(), stereo.begin(), stereo.begin() + 2 * 2048);
    long allocations_after_the_first = 0;
    const int calls = calls_through_the_feeds(2048);
    for (int i = 0; i < calls; i++) {
        allocations_after_the_first += callback(generator, 2048, false);
        played.insert(played.end(), stereo.begin(), stereo.begin() + 2 * 2048);
    }
    EXPECT_EQ(allocations_after_the_first, 0) << "in " << calls << " calls";
    EXPECT_EQ(audio_fft_buffer.memory_pointer, pages);
    EXPECT_EQ(audio_fft_buffer.memory_size, block);
    EXPECT_EQ(signal_fft_buffer.memory_size, block);
    EXPECT_LE(signal_fft_buffer.size, signal_fft_buffer.memory_size);

    // The queued audio is the tail of everything played, left channel of each frame.
    const size_t queued = static_cast<size_t>(audio_fft_buffer.size) / sizeof(float);
    const size_t frames = played.size() / 2;
    ASSERT_GT(queued, static_cast<size_t>(block) / sizeof(float) - 4096);
    ASSERT_LE(queued, frames);
    const float* feed = reinterpret_cast<const float*>(audio_fft_buffer.pointer);
    size_t differing = 0;
    for (size_t i = 0; i < queued; i++) {
        if (std::memcmp(&feed[i], &played[2 * (frames - queued + i)], sizeof(float)) != 0) differing++;
    }
    EXPECT_EQ(differing, 0u) << "of " << queued << " queued samples";
}

} // namespace
