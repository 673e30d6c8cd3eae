// The texture side of the waterfalls (user interface thread): setting the records up, bringing
// their textures up to date with the rows the radio thread appended, and drawing them.
//
// The main waterfall's texture always has the size of its screen rectangle: the program does its
// own resampling, so the texture is drawn with nearest-neighbour sampling. Each texture pixel is
// the root mean square of the ring's magnitudes it covers, weighted by overlap: each ring row is
// read for the visible span at the row's own centre frequency, so a row received at another centre
// than today's is shifted to where its frequencies lie in today's view and the columns it does not
// cover hold "no data", and the ring is squeezed or stretched to the texture height counting only
// the parts with data. Only texture rows touched by new ring rows are recomputed and uploaded,
// everything only after a zoom, pan or retune or a resize (which waits until the size has been
// still for a second, so dragging a window edge does not reallocate on every frame); a colour
// offset change recolours every row from the kept powers. "No data" is drawn in a dark neutral
// grey, and a thin line marks each retune.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/waterfall.h"

// [SECTION] Constants

// The level the resampled rows and images (db_rs2) hold where there is no data: a magnitude is never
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
// every ring row flagged WATERFALL_ROW_RETUNE. While the waterfall is zoomed in time
// (ui/time_zoom.h) the texture is still brought up to date, but the zoomed stretch is drawn instead.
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
// redoes every texture row; view_moved (zoom, pan or the view's centre frequency changed): redoes
// every texture row. Under main_fft_mutex, takes the ring rows appended since *last_index and
// recomputes the texture rows they touch from the ring (waterfall_texture_row_powers); then
// colours those rows (all of them after a change of the colour range: color_range_ends of the
// record's range with color_offset and color_span), handing each to upload_row unless it is null.
void waterfall_main_image_update(struct waterfall* record, int32_t* last_index, int32_t width, int32_t height,
                                 int rebuild, int view_moved, waterfall_row_upload upload_row);

// [SECTION] Resampling of the main waterfall (pure computations)
//
// The straightforward computation, a row or a texture row at a time: what the texture rows
// computed straight from the ring (below) must equal, and the definition of the image.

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

// [SECTION] The main waterfall's texture rows straight from the ring (pure computations)
//
// What waterfall_resample_ring_row, waterfall_resample_rows and db_to_rgb_bytes give, computed
// without a resampled copy of every ring row: the ring rows a texture row covers are summed in
// power first when they were received at one centre (the column sums are linear, so this is the
// same as resampling each and averaging), and each column then sums its bins once. The results are
// mean powers (squared levels), so the colouring needs no square root.

// Where the columns of one view fall in the bins of a row: column x covers bin first[x] by
// first_fraction[x], the whole bins after it and bin last[x] by last_fraction[x] (when last[x] >
// first[x]); inverse_count[x] is 1 over the bins it covers in all, 0 when it covers none. Its mean
// power is the sum over k < taps of weights[x * taps + k] times the power of bin first[x] + k: the
// weights are the fractions over the count, 0 past last[x] (and everywhere for a column covering
// no bin), so every column reads the same number of bins in a loop the compiler vectorizes.
struct waterfall_column_spans {
    int32_t width;         // what the spans were made for
    int32_t bin_count;     //
    float bucket_offset;   //
    float visible_buckets; //
    std::vector<int32_t> first;
    std::vector<int32_t> last;
    std::vector<float> first_fraction;
    std::vector<float> last_fraction;
    std::vector<float> inverse_count;
    int32_t taps;               // bins each column reads: a multiple of 8, at least its widest span
    std::vector<float> weights; // width rows of taps weights
    int32_t bin_low;            // the bins any column covers: bin_low .. bin_high - 1
    int32_t bin_high;           //
};
// The spans of width columns showing the bins from bucket_offset to bucket_offset +
// visible_buckets of a row of bin_count bins, with waterfall_resample_row's arithmetic.
void waterfall_column_spans_make(struct waterfall_column_spans* spans, int32_t width, int32_t bin_count,
                                 float bucket_offset, float visible_buckets);
// The ring as the radio thread fills it (the main record's power_codes, row_center, row_flags).
struct waterfall_ring {
    const uint16_t* codes; // rows of bin_count bin powers as codes (waterfall_power_code)
    const double* center;  // per row, its centre frequency, Hz
    const uint8_t* flags;  // per row, WATERFALL_ROW_* flags
    int32_t bin_count;     // bins per row
    int32_t rows;          // rows in the ring
};
// Work arrays of waterfall_texture_row_powers, kept between calls: the column spans of the last two
// centres seen, and sums the size of a row and of a texture row.
struct waterfall_row_work {
    struct waterfall_column_spans spans[2];
    int32_t next_spans; // the entry replaced next
    std::vector<float> bins;
    std::vector<float> sum;
    std::vector<float> count;
    std::vector<float> powers;         // one row's column powers
    std::vector<const uint16_t*> rows; // the rows summed and their weights
    std::vector<float> weights;        //
    int32_t carry_row = -1;            // the ring row whose powers carry holds; -1: none
    int32_t carry_low = 0;             // the bins of it carry holds: carry_low .. carry_high - 1
    int32_t carry_high = 0;            //
    std::vector<float> carry;          // indexed as the row's bins
    std::vector<float> next_carry;     //
};
// Texture row y of height rows, width columns wide, of the ring seen in view: the mean power
// (the square of what waterfall_resample_rows gives from the rows of waterfall_resample_ring_row),
// WATERFALL_NO_DATA_LEVEL where no covered row has data.
void waterfall_texture_row_powers(float* powers, int32_t width, const struct waterfall_ring& ring,
                                  const struct waterfall_view& view, int32_t y, int32_t height,
                                  struct waterfall_row_work* work);
// The texture rows y of height with dirty[y] set (every row when dirty is null) as
// waterfall_texture_row_powers gives them, row y at image + y * width: a ring row two texture rows
// share is read once. The ring must not change during the call.
void waterfall_texture_powers(float* image, int32_t width, const struct waterfall_ring& ring,
                              const struct waterfall_view& view, int32_t height, const uint8_t* dirty,
                              struct waterfall_row_work* work);

// Whether the computations above may use AVX-512 where the processor has it (they do unless told
// otherwise); tests switch it off to check the AVX2 build on a processor that has both.
void waterfall_resample_allow_avx512(bool allowed);

// [SECTION] Colour table

// Colours width mean powers into red, green, blue bytes with the ramp over low .. high dB (high
// above low): the nearest table entry to (dB - low) / (high - low) of the way along, with dB that
// of the power rounded to 1 part in 512 (0.008 dB), so range_to_rgb_bytes within a few levels;
// black at low and below, white at high and above; WATERFALL_NO_DATA_GREY below 0 (no data), black
// for a power that is not a number. Each pixel is one load from a lookup by the power's float bits
// (1 MiB per thread that colours), made again for each new low and high.
void waterfall_color_powers(uint8_t* rgb, const float* powers, int32_t width, float low, float high);

// [SECTION] Retune lines (pure computation)

// The screen row, counted up from the main waterfall's bottom edge, of the retune line of ring row
// y of ring_rows drawn into height rows while the radio thread writes ring row last_index next:
// the texture row holding the ring row's top edge, where draw_main_waterfall shows it.
int32_t waterfall_retune_line_row(int32_t y, int32_t ring_rows, int32_t height, int32_t last_index);
