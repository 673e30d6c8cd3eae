// Main-waterfall rows of any stretch of the IQ history, computed again from the history's bytes:
// what the main waterfall shows when a stretch is viewed finer than its stored rows.
//
// A row is made as the radio thread makes its rows (radio/waterfall_rows.h: the same transform,
// the same accumulation, the same tuning rules): transforms start at the multiples of the stored
// rows' transform interval, so a row over a stored row's bytes is that stored row again. A row
// shorter than the interval, with no multiple in it, takes one transform at its start instead; a
// row with more transforms than the caller allows takes every k-th of them, evenly spread. The
// radio thread removes a slowly tracked DC level from the bytes; here the ring's midpoint 127.5
// stands for it, which only the few columns around the centre could tell apart.
//
// Thread: any, with the ring and the timeline set up; each thread uses its own work record. The
// ring is read a transform at a time (radio_read_iq_history), so the radio thread and the sound
// callback are never held up for long.
#pragma once

#include <complex>
#include <cstdint>

#include "radio/waterfall_rows.h"

// The transform, the row and the byte buffers of one computing thread.
struct history_rows_work {
    struct main_transform transform;
    struct main_row row;
    uint8_t* bytes;               // one transform's IQ bytes copied from the ring
    std::complex<float>* samples; // and as samples
};
// Sets work up for rows of width columns (option_main_fft_width).
void history_rows_create(struct history_rows_work* work, int32_t width);
void history_rows_free(struct history_rows_work* work);
// Forgets the rows made so far: the next row with data is not compared with them for a retune.
void history_rows_restart(struct history_rows_work* work);
// The row of history positions from .. to - 1, in work->row.merged (linear magnitudes, lowest
// frequency first), with what it was received with: transforms at the multiples of fft_byte_interval
// (IQ bytes) in the stretch, at most most_transforms of them; a transform whose bytes are not all
// in the ring, or that settled, does not count, and a row without one is flagged
// WATERFALL_ROW_NO_DATA. Rows made one after another with one work record are flagged
// WATERFALL_ROW_RETUNE as the radio thread flags them.
struct waterfall_row_tuning history_row(struct history_rows_work* work, int64_t from, int64_t to,
                                        uint64_t fft_byte_interval, int32_t most_transforms);
