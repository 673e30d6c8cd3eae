// The texture side of the waterfalls (user interface thread): setting the records up, bringing
// their textures up to date with the rows the radio thread appended, and drawing them.
//
// The main waterfall's texture always has the size of its screen rectangle: the program does its
// own resampling, so the texture is drawn with nearest-neighbour sampling. Each ring row is first
// resampled to the texture width for the visible span (a root mean square over the bins each
// column covers, weighted by overlap), then the ring is squeezed or stretched to the texture height
// the same way; only rows touched by new data are recomputed and uploaded, everything only after a
// zoom or pan, a colour offset change or a resize (which waits until the size has been still for a
// second, so dragging a window edge does not reallocate on every frame).
#pragma once

#include <cstdint>

#include "ui/waterfall.h"

// [SECTION] Records

// Sizes the main record's ring and creates its texture name; for each small waterfall whose option
// is set, creates its 256 x 256 texture from a black image with every level at -192 dB. Each record
// is set up under its lock and marked initialized. Needs the main window's context.
void user_waterfalls_create();
// Frees every array of the three records under their locks and clears `initialized`, so that a
// late append does nothing. Texture names end with the context.
void user_waterfalls_free();

// [SECTION] Drawing (textures brought up to date first)

// The main waterfall into the rectangle from (waterfall_x, waterfall_y), newest row at the top.
void draw_main_waterfall(int32_t waterfall_x, int32_t waterfall_y, int32_t waterfall_width, int32_t waterfall_height);
// The signal waterfall, 256 x 256 pixels with its bottom edge at signal_y, newest row at the top.
void draw_signal_waterfall(int32_t signal_y);
// The audio waterfall on its side: frequency upward from audio_y over 256 pixels, time to the
// right with the newest row at x = 192 (the oldest 64 rows lie left of the window's edge).
void draw_audio_waterfall(int32_t audio_y);

// [SECTION] The main waterfall's image (no OpenGL: drawing uploads what this computes)

// Receives texture row y of the image, width pixels of red, green, blue bytes.
typedef void (*waterfall_row_upload)(int32_t y, int32_t width, const uint8_t* rgb);
// Brings record's image (rgb_buffer) up to date for a width x height texture. rebuild: resizes the
// texture and its work arrays first and redoes every ring row; view_moved (zoom or pan changed):
// redoes every ring row. Takes the ring rows appended since *last_index under main_fft_mutex,
// resamples every ring row due to the texture width, then recomputes and colours the texture rows
// they touch (all of them after a change of color_offset), handing each to upload_row unless it
// is null.
void waterfall_main_image_update(struct waterfall* record, int32_t* last_index, int32_t width, int32_t height,
                                 int rebuild, int view_moved, waterfall_row_upload upload_row);

// [SECTION] Resampling of the main waterfall (pure computations)

// One ring row of bin_count magnitudes resampled to width columns showing the bins from
// bucket_offset to bucket_offset + visible_buckets: each column is the root mean square of the bins
// it covers, weighted by how much of each it covers, or 0 where it covers none (beyond the band
// edges).
void waterfall_resample_row(float* columns, int32_t width, const float* bins, int32_t bin_count, float bucket_offset,
                            float visible_buckets);
// Texture row y of height rows, resampled from ring_rows rows of width values each (row after
// row in rows) the same way: it covers the ring rows from y * ring_rows / height to
// (y + 1) * ring_rows / height.
void waterfall_resample_rows(float* row, int32_t width, const float* rows, int32_t ring_rows, int32_t y,
                             int32_t height);
// The texture rows first .. last (inclusive) of height rows that ring row y of ring_rows falls into.
void waterfall_texture_rows_of(int32_t y, int32_t ring_rows, int32_t height, int32_t* first, int32_t* last);
