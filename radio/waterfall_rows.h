// The spectrum rows of the three waterfalls, computed on the radio thread.
//
// The main waterfall's rows come from the IQ stream: one windowed transform every
// waterfall_fft_byte_interval IQ bytes, vertical_oversample_factor transforms averaged (root mean
// square) into one row, so each row stands for waterfall_pixel_byte_interval IQ bytes of the
// history. The small waterfalls' rows come from the demodulator's baseband and audio feeds. Every
// finished row goes to the user interface's append operations (ui/waterfall.h). While scanning,
// every main transform may move the demodulator to the strongest column of the scan range.
//
// Thread: the radio thread alone, between radio_waterfall_initialize and radio_waterfall_terminate.
// Accumulations carry on across calls, so a row may be made of transforms from several blocks.
#pragma once

#include <complex>

#include "dsp/fft.h"
#include "foundation/easy_buffer.h"
#include "radio/radio.h"
#include "ui/waterfall.h"

// Builds the window tables, the three transform plans and the work buffers for the options, and
// starts every accumulation afresh.
void radio_waterfall_initialize();
// Frees what radio_waterfall_initialize built.
void radio_waterfall_terminate();

// [SECTION] The main transform and row
//
// One windowed transform and one row made of such transforms, as the radio thread makes the main
// waterfall's rows; radio/history_rows.h makes rows of any stretch of the history with the same
// pieces. Each user keeps its own records, so the two threads never share a buffer.

// A main-waterfall transform: the exact Blackman window, the plan and its buffers.
struct main_transform {
    int32_t width;               // points
    float* window;               // width points of the exact Blackman window
    fft_data plan;               // forward, width points
    std::complex<float>* input;  // windowed samples
    std::complex<float>* output; // their transform
    float* magnitudes;           // the latest transform's magnitudes, lowest frequency first
};
// Sets up a transform of width points (a power of two).
void main_transform_create(struct main_transform* transform, int32_t width);
void main_transform_free(struct main_transform* transform);
// Windows width samples, transforms them and leaves the magnitudes in transform->magnitudes, the
// halves swapped so the lowest frequency comes first and the tuned centre lands in column width/2.
void main_transform_run(struct main_transform* transform, const std::complex<float>* samples);
// Whether a transform over the width samples from history position `from` counts, and the antenna
// centre and direct sampling its bytes were received with: bytes that settled or were never
// received do not count. Without a timeline every transform counts, at the tuning in radio_state.
// Any thread.
bool main_transform_tuning(int64_t from, int32_t width, double* center, int32_t* direct_sampling);

// A row being made of transforms. A transform at another centre than those before it in the row
// starts the row afresh, so when the band moves within a row only the transforms after the move
// make it.
struct main_row {
    int32_t width;           // columns
    float* merged;           // the sum of the transforms' powers, then the finished row
    int32_t used;            // transforms in the row so far
    double center;           // their antenna centre frequency, Hz
    int32_t direct_sampling; // and their direct sampling
    bool last_known;         // a row with data was finished before
    double last_center;      // that row's centre
    int32_t last_direct_sampling;
};
void main_row_create(struct main_row* row, int32_t width);
void main_row_free(struct main_row* row);
// Adds one transform's magnitudes, received at center with direct_sampling.
void main_row_add(struct main_row* row, const float* magnitudes, double center, int32_t direct_sampling);
// Finishes the row in row->merged: the root mean square of the transforms added, or zeros flagged
// WATERFALL_ROW_NO_DATA (at the last row's centre) when none was. The first row with data at
// another centre than the row with data before it is flagged WATERFALL_ROW_RETUNE. The next row
// starts empty.
struct waterfall_row_tuning main_row_finish(struct main_row* row);

// [SECTION] The radio thread's rows

// Main waterfall: walks through samples (complex floats, 8 bytes each) with radio_main_queue_move,
// a transform every waterfall_fft_byte_interval / 2 samples, and appends every finished row. The
// samples between two transforms are discarded as they come, so the queue keeps no more than one
// transform's samples between calls. snapshot is the pass's copy of the settings (scan_enable and
// the scan range).
void radio_main_waterfall_rows(easy_buffer* samples, const struct radio_input& snapshot);

// The main waterfall's walk through its sample queue, counted in queue bytes (8 per sample, 4 per
// IQ byte) and in 64 bits: one undersampled row may span more than 2^31 queue bytes (a 1024 x 16
// waterfall over 25 minutes steps 2.16 GB from one transform to the next).
struct main_queue_walk {
    int64_t skip; // queued bytes in front of the next transform's start, still to be discarded
};
struct main_queue_move {
    int64_t discard; // bytes to discard from the front of the queue now (at most what is queued)
    int transform;   // 1: after the discard a transform reads the width samples at the front
};
// One move over a queue of queued bytes: discards what is queued of the skip; once the skip is
// used up and width samples are queued, a transform starts at the front and the skip becomes the
// step to the next start, fft_byte_interval IQ bytes on. Repeat until a move makes no transform.
// A zero-filled walk starts with a transform at the first sample.
main_queue_move radio_main_queue_move(main_queue_walk* walk, int64_t queued, int32_t width, uint64_t fft_byte_interval);
// Signal waterfall: drains signal_fft_buffer (under its lock) into rows, as long as it holds data
// for a transform.
void radio_signal_waterfall_rows();
// Audio waterfall: the same from audio_fft_buffer.
void radio_audio_waterfall_rows();

// The scan's choice for the transform magnitudes waterfall (option_main_fft_width of them, lowest
// frequency first), given the column chosen before: the strongest column of [range_a, range_b),
// the first of equal maxima, when it is more than twice as strong as the previous choice (that
// choice counts as 0 outside the range); otherwise -1, keep the previous choice.
int32_t radio_scan_choice(const float* waterfall, int32_t range_a, int32_t range_b, int32_t previous);
// The demodulator frequency for scan column i: the bin's centre at the tuner's actual frequency,
// less the converter offset, truncated to whole Hz.
int32_t radio_scan_frequency(int32_t column, double actual_frequency, double upconverter_frequency);
