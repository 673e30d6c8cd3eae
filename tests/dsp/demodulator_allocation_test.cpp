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
#include <functional>
#include <string>
#include <vector>

#include "dsp/demodulator.h"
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

class demod_allocation : public demod_test {
protected:
    std::vector<float> stereo = std::vector<float>(2 * 4096);

    // One call's worth of history written, then the allocations of one sound callback.
    long callback(iq_generator& generator, int frames)
    {
        write_history(generator, samples_per_call(frames));
        return allocations_during([&] { radio_demodulate(stereo.data(), frames); });
    }
};

TEST_F(demod_allocation, a_call_allocates_only_when_it_asks_for_more_frames_than_ever)
{
    const int32_t rate = 2880000;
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

} // namespace
