// Sizing of the IQ history ring and the rule for writing received bytes into it (radio side only).
//
// The ring is sized so that the main waterfall's full height covers it exactly: one pixel row is
// waterfall_pixel_byte_interval bytes, made of vertical_oversample_factor FFTs that start
// waterfall_fft_byte_interval bytes apart.
#pragma once

#include <cstdint>

// The IQ bytes as the receiver sends them: unsigned, with 127.5 as the ideal zero; times
// IQ_BYTE_SCALE, full scale is ±1.
constexpr float IQ_BYTE_ZERO = 127.5f;
constexpr float IQ_BYTE_SCALE = 1 / IQ_BYTE_ZERO;
// The slow DC tracker of the IQ bytes, a one-pole average over about a million samples that
// follows the converter's drift: dc = dc × IQ_DC_KEEP + byte × IQ_DC_TAKE, in double precision.
constexpr double IQ_DC_KEEP = 0.999999;
constexpr double IQ_DC_TAKE = 0.000001;

struct iq_history_sizing {
    uint64_t desired_sample_count;          // samples in the requested minutes
    int32_t vertical_oversample_factor;     // FFTs per waterfall row
    uint64_t waterfall_fft_byte_interval;   // IQ bytes between two FFT starts; even
    uint64_t waterfall_pixel_byte_interval; // IQ bytes per waterfall row; even
    uint64_t size;                          // ring bytes: pixel interval x rows
};

// The sizing for minutes of history at sample_rate with a width x height main waterfall. Unless
// undersample is set, enough FFTs go into each row that the FFTs cover every sample at least 1.5
// times on average.
iq_history_sizing radio_size_iq_history(double minutes, int32_t sample_rate, int32_t width, int32_t height,
                                        int undersample);
// Appends count bytes at iq_buffer.write_offset, wrapping at the end of the ring, and counts them
// in iq_buffer.written. A playback
// position that the write runs over moves to the oldest sample; one at "now" is never moved.
// The caller holds iq_buffer_mutex. Fatal unless count < iq_buffer.size.
void radio_write_iq_history(const uint8_t* data, uint64_t count);
// Copies history positions (radio/history_timeline.h) from .. from + n - 1 out of the ring into
// out; false, copying nothing, when the writer has overwritten any of them or not written them
// yet. Takes iq_buffer_mutex for the copy only: callers copy in chunks of a few hundred KiB at
// most, so the sound callback and the radio thread are not held up; a history in a file has its
// pages read in before the lock is taken.
bool radio_read_iq_history(int64_t from, int64_t n, uint8_t* out);
