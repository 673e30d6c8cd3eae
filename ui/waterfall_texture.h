// The texture side of the waterfalls (user interface thread): setting the records up, bringing
// their textures up to date with the rows the radio thread appended, and drawing them.
//
// The main waterfall's texture always has the size of its screen rectangle: the program does its
// own resampling, so the texture is drawn with nearest-neighbour sampling. Each ring row is first
// resampled to the texture width for the visible span at the row's own centre frequency (a root
// mean square over the bins each column covers, weighted by overlap), so a row received at another
// centre than today's is shifted to where its frequencies lie in today's view, and the columns it
// does not cover hold "no data"; then the ring is squeezed or stretched to the texture height the
// same way, counting only the parts with data. Only rows touched by new data are recomputed and
// uploaded, everything only after a zoom, pan or retune, a colour offset change or a resize (which
// waits until the size has been still for a second, so dragging a window edge does not reallocate
// on every frame). "No data" is drawn in a dark neutral grey, and a thin line marks each retune.
#pragma once

#include <cstdint>

#include "ui/waterfall.h"

// [SECTION] Constants

// The level the resampled images (db_rs1, db_rs2) hold where there is no data: a magnitude is never
// negative, so any level below 0 means "no data".
constexpr float WATERFALL_NO_DATA_LEVEL = -1;
// The grey "no data" is drawn in, red = green = blue. The colour map's levels near the noise floor
// are dark purples and blues of the same lightness; at 64 the nearest of them is still 32 steps
// away (sRGB distance), where 48 would be only 18, and black stays the map's own (-96 dB and below).
constexpr uint8_t WATERFALL_NO_DATA_GREY = 64;
// The light yellow of the retune lines, drawn opaque: at least 57 steps from every colour of the map.
constexpr uint8_t WATERFALL_RETUNE_LINE_RGB[3] = {255, 255, 96};

// [SECTION] Records

// Sizes the main record's ring and creates its texture name; for each small waterfall whose option
// is set, creates its 256 x 256 texture from a black image with every level at -192 dB. Each record
// is set up under its lock and marked initialized. Needs the main window's context.
void user_waterfalls_create();
// Frees every array of the three records under their locks and clears `initialized`, so that a
// late append does nothing. Texture names end with the context.
void user_waterfalls_free();

// [SECTION] Drawing (textures brought up to date first)

// The main waterfall into the rectangle from (waterfall_x, waterfall_y), newest row at the top,
// with a 1-pixel line across it in WATERFALL_RETUNE_LINE_RGB at the top edge (the newer side) of
// every ring row flagged WATERFALL_ROW_RETUNE.
void draw_main_waterfall(int32_t waterfall_x, int32_t waterfall_y, int32_t waterfall_width, int32_t waterfall_height);
// The signal waterfall, 256 x 256 pixels with its bottom edge at signal_y, newest row at the top.
void draw_signal_waterfall(int32_t signal_y);
// The audio waterfall on its side: frequency upward from audio_y over 256 pixels, time to the
// right with the newest row at x = 192 (the oldest 64 rows lie left of the window's edge).
void draw_audio_waterfall(int32_t audio_y);

// [SECTION] The main waterfall's image (no OpenGL: drawing uploads what this computes)

// The main waterfall's view in FFT buckets of today's band: bucket b spans the frequencies of
// today's bin b (b = 0 .. bins, lowest first), so a row received at today's centre shows bin c
// at bucket c; beyond 0 and bins the view shows frequencies outside today's band.
struct waterfall_view {
    double bucket_offset;   // the bucket at the view's left edge
    double visible_buckets; // buckets across the view
    double center;          // antenna frequency of the middle of today's band, Hz (as x_to_frequency)
    double bucket_width;    // Hz per bucket: the sample rate over the bins
};
// The view that zoom_factor, zoom_center, the tuned frequency in `output`, option_sample_rate and
// option_main_fft_width give: the one x_to_frequency maps.
struct waterfall_view waterfall_main_view();
// Receives texture row y of the image, width pixels of red, green, blue bytes.
typedef void (*waterfall_row_upload)(int32_t y, int32_t width, const uint8_t* rgb);
// Brings record's image (rgb_buffer) up to date for a width x height texture and the view that
// waterfall_main_view() gives now. rebuild: resizes the texture and its work arrays first and
// redoes every ring row; view_moved (zoom, pan or the view's centre frequency changed): redoes
// every ring row. Takes the ring rows appended since *last_index under main_fft_mutex,
// resamples every ring row due to the texture width, then recomputes and colours the texture rows
// they touch (all of them after a change of color_offset), handing each to upload_row unless it
// is null.
void waterfall_main_image_update(struct waterfall* record, int32_t* last_index, int32_t width, int32_t height,
                                 int rebuild, int view_moved, waterfall_row_upload upload_row);

// [SECTION] Resampling of the main waterfall (pure computations)

// One ring row of bin_count magnitudes resampled to width columns showing the bins from
// bucket_offset to bucket_offset + visible_buckets: each column is the root mean square of the bins
// it covers, weighted by how much of each it covers, or WATERFALL_NO_DATA_LEVEL where it covers
// none (beyond the band edges).
void waterfall_resample_row(float* columns, int32_t width, const float* bins, int32_t bin_count, float bucket_offset,
                            float visible_buckets);
// One ring row received with `row` resampled to width columns of view: its bins are shifted by
// (row.center - view.center) / view.bucket_width buckets from today's, so each lands in the
// columns of its own frequency. A row flagged WATERFALL_ROW_NO_DATA is no data in every column.
void waterfall_resample_ring_row(float* columns, int32_t width, const float* bins, int32_t bin_count,
                                 const struct waterfall_row_tuning& row, const struct waterfall_view& view);
// Texture row y of height rows, resampled from ring_rows rows of width values each (row after
// row in rows) the same way: it covers the ring rows from y * ring_rows / height to
// (y + 1) * ring_rows / height, and each column counts only the rows with data there (no data
// when none has).
void waterfall_resample_rows(float* row, int32_t width, const float* rows, int32_t ring_rows, int32_t y,
                             int32_t height);
// The texture rows first .. last (inclusive) of height rows that ring row y of ring_rows falls into.
void waterfall_texture_rows_of(int32_t y, int32_t ring_rows, int32_t height, int32_t* first, int32_t* last);

// [SECTION] Retune lines (pure computation)

// The screen row, counted up from the main waterfall's bottom edge, of the retune line of ring row
// y of ring_rows drawn into height rows while the radio thread writes ring row last_index next:
// the texture row holding the ring row's top edge, where draw_main_waterfall shows it.
int32_t waterfall_retune_line_row(int32_t y, int32_t ring_rows, int32_t height, int32_t last_index);
