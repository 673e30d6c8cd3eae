// The radio thread's intake set up without the thread and at little cost, for tests and fuzzing
// that feed it bytes directly: an IQ history of ring_size bytes and the smallest main waterfall
// (a 16-point transform every 2048 samples, no row averaging, no waterfall record to append to),
// so the transforms run but cost little. The caller sets option_sample_rate.
#pragma once

#include <cstdint>

#include "app/option.h"
#include "foundation/easy.h"
#include "radio/radio.h"
#include "radio/waterfall_rows.h"

inline void small_intake_set_up(uint64_t ring_size)
{
    option_main_fft_width = 16;
    option_main_fft_height = 16;
    option_main_fft_undersample = 1;
    iq_buffer.waterfall_fft_byte_interval = 4096;
    iq_buffer.waterfall_pixel_byte_interval = 4096;
    vertical_oversample_factor = 1;
    horizontal_oversample_factor = 1;
    easy_memory_allocate(&iq_buffer.pointer, static_cast<int64_t>(ring_size));
    iq_buffer.size = ring_size;
    radio_waterfall_initialize();
}
