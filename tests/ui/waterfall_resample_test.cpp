// The main waterfall's resampling to its texture: zoomed and panned rows, rows received at another
// centre than the view's, columns beyond the band edges, the ring squeezed or stretched to the
// texture height with rows and columns of no data, and the screen rows of the retune lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/option.h"
#include "foundation/easy.h"
#include "tests/support/easy_test.h"
#include "ui/user.h"
#include "ui/waterfall.h"
#include "ui/waterfall_texture.h"

namespace {

// The resampled row of bins for the view that zoom_factor and zoom_center give, as the texture
// update computes the span.
std::vector<float> resample(const std::vector<float>& bins, int width, double zoom_factor, double zoom_center)
{
    const int n = static_cast<int>(bins.size());
    const float visible = static_cast<float>(n / zoom_factor);
    const float offset = static_cast<float>((zoom_center + 0.5) * n) - visible / 2;
    std::vector<float> columns(width, -1);
    waterfall_resample_row(columns.data(), width, bins.data(), n, offset, visible);
    return columns;
}

TEST(waterfall_resample_row, averages_the_power_of_the_bins_a_column_covers)
{
    // Eight bins into four columns: each column is the root mean square of two bins.
    std::vector<float> bins = {3, 4, 0, 0, 1, 1, 6, 8};
    std::vector<float> columns = resample(bins, 4, 1, 0);
    EXPECT_NEAR(columns[0], std::sqrt((9 + 16) / 2.0), 1e-6);
    EXPECT_NEAR(columns[1], 0, 1e-6);
    EXPECT_NEAR(columns[2], 1, 1e-6);
    EXPECT_NEAR(columns[3], std::sqrt((36 + 64) / 2.0), 1e-6);
    // Three columns over eight bins: the middle one covers bins 2 and 5 by a third each.
    columns = resample(bins, 3, 1, 0);
    double middle = (0 * 1 / 3.0 + 0 + 1 + 1 * 1 / 3.0) / (8 / 3.0);
    EXPECT_NEAR(columns[1], std::sqrt(middle), 1e-6);
}

TEST(waterfall_resample_row, gives_each_column_of_a_widely_zoomed_bin_its_magnitude_unchanged)
{
    std::vector<float> bins(1024);
    for (int i = 0; i < 1024; i++) bins[i] = 0.001f * (i + 1);
    // 64 columns show 4 bins around the centre: 16 columns per bin.
    std::vector<float> columns = resample(bins, 64, 256, 0);
    for (int x = 0; x < 64; x++) EXPECT_FLOAT_EQ(columns[x], bins[510 + x / 16]) << x;
}

// Panned beyond an edge, the columns that show no bin hold no data.
TEST(waterfall_resample_row, marks_columns_beyond_the_band_edges_as_no_data)
{
    std::vector<float> bins(256, 0.5f);
    const struct {
        double zoom_center;
        int first_empty, last_empty;
    } cases[] = {{-0.5, 0, 49}, {0.5, 50, 99}, {0.75, 25, 99}, {-1.25, 0, 99}};
    for (const auto& c : cases) {
        std::vector<float> columns = resample(bins, 100, 1, c.zoom_center);
        for (int x = 0; x < 100; x++) {
            bool empty = x >= c.first_empty && x <= c.last_empty;
            if (empty)
                EXPECT_EQ(columns[x], WATERFALL_NO_DATA_LEVEL) << "centre " << c.zoom_center << " column " << x;
            else
                EXPECT_FLOAT_EQ(columns[x], 0.5f) << "centre " << c.zoom_center << " column " << x;
        }
    }
}

// A row received at another centre than the view's: its strong bin lands in the column that the
// view mapping (frequency_to_x) gives for the bin's own frequency, and the columns whose span
// (x_to_frequency) lies beyond the row's band hold no data, whichever way the view moved.
TEST(waterfall_resample_ring_row, draws_each_bin_at_its_own_frequency_in_the_view)
{
    constexpr int N = 1024, WIDTH = 512;
    const int32_t saved_width = option_main_fft_width, saved_rate = option_sample_rate;
    option_main_fft_width = N;
    option_sample_rate = 1024000; // 1 kHz buckets
    const double bucket = 1000, row_center = 100e6;
    const struct {
        double view_center;
        double zoom_factor, zoom_center;
        int tone_bin;
    } cases[] = {
        {100e6, 1, 0, 700},      // the view's own centre
        {100.1e6, 1, 0, 700},    // retuned 100 kHz up: the old row moves left
        {99.75e6, 1, 0, 300},    // retuned 250 kHz down: the old row moves right
        {100.0005e6, 1, 0, 513}, // half a bucket: the bin straddles two buckets
        {100.03e6, 4, 0.1, 650}, // zoomed in and panned: 2 columns per bin, the bin over 3
        {102e6, 1, 0, 1000},     // beyond the band: nothing of the row in view
    };
    output = {};
    for (const auto& c : cases) {
        zoom_factor = c.zoom_factor;
        zoom_center = c.zoom_center;
        output.actual_frequency = c.view_center;
        std::vector<float> bins(N, 0.01f);
        bins[c.tone_bin] = 1;
        std::vector<float> columns(WIDTH, 0);
        waterfall_resample_ring_row(columns.data(), WIDTH, bins.data(), N, {row_center, 0}, waterfall_main_view());

        // The row's band from the lower edge of bin 0 to the upper edge of bin N - 1.
        const double band_low = row_center - (N / 2 + 0.5) * bucket, band_high = row_center + (N / 2 - 0.5) * bucket;
        int data_columns = 0;
        for (int x = 0; x < WIDTH; x++) {
            const double low = x_to_frequency(static_cast<double>(x) / WIDTH);
            const double high = x_to_frequency(static_cast<double>(x + 1) / WIDTH);
            const bool outside = high <= band_low + 1e-3 * bucket || low >= band_high - 1e-3 * bucket;
            EXPECT_EQ(columns[x] == WATERFALL_NO_DATA_LEVEL, outside) << "view " << c.view_center << " column " << x;
            data_columns += !outside;
        }
        const double tone = row_center + (c.tone_bin - N / 2) * bucket;
        const double tone_x = frequency_to_x(tone) * WIDTH;
        if (tone_x < 0 || tone_x >= WIDTH) {
            EXPECT_EQ(data_columns, 0) << "view " << c.view_center;
            continue;
        }
        const int loudest = static_cast<int>(std::max_element(columns.begin(), columns.end()) - columns.begin());
        EXPECT_EQ(loudest, static_cast<int>(std::floor(tone_x))) << "view " << c.view_center;
        EXPECT_GT(columns[loudest], 0.5f) << "view " << c.view_center;
    }
    zoom_factor = 1;
    zoom_center = 0;
    output = {};
    option_main_fft_width = saved_width;
    option_sample_rate = saved_rate;
}

TEST(waterfall_resample_ring_row, draws_a_row_without_data_as_no_data_in_every_column)
{
    const struct waterfall_view view = {0, 256, 1e6, 1000}; // the whole band of 256 bins at 1 MHz
    const std::vector<float> bins(256, 0.5f);
    std::vector<float> columns(100, 0);
    waterfall_resample_ring_row(columns.data(), 100, bins.data(), 256, {1e6, WATERFALL_ROW_NO_DATA}, view);
    for (int x = 0; x < 100; x++) EXPECT_EQ(columns[x], WATERFALL_NO_DATA_LEVEL) << x;
    waterfall_resample_ring_row(columns.data(), 100, bins.data(), 256, {1e6, WATERFALL_ROW_RETUNE}, view);
    for (int x = 0; x < 100; x++) EXPECT_FLOAT_EQ(columns[x], 0.5f) << "a retune row has data, column " << x;
}

// Texture rows over ring rows with and without data: no data takes no weight, so a texture row
// keeps the level of the data it covers, and only one covering none holds no data.
TEST(waterfall_resample_rows, counts_only_the_rows_with_data)
{
    constexpr float NONE = WATERFALL_NO_DATA_LEVEL;
    // Three ring rows of two columns; column 1 has data in ring row 1 only.
    const float rows[] = {2, NONE, NONE, 3, 4, NONE};
    const struct {
        int y, height;
        float column0, column1;
    } cases[] = {
        {0, 1, std::sqrt((4 + 16) / 2.0f), 3}, // all three squeezed into one
        {0, 2, 2, 3},                          // ring row 0 and half of 1
        {1, 2, 4, 3},                          // half of ring row 1 and ring row 2
        {1, 3, NONE, 3},                       // ring row 1 alone
        {5, 6, 4, NONE},                       // the top half of ring row 2
    };
    for (const auto& c : cases) {
        float row[2] = {-2, -2};
        waterfall_resample_rows(row, 2, rows, 3, c.y, c.height);
        EXPECT_FLOAT_EQ(row[0], c.column0) << c.y << " of " << c.height;
        EXPECT_FLOAT_EQ(row[1], c.column1) << c.y << " of " << c.height;
    }
}

// Ring row y falls into the texture rows its span [y, y + 1) * height / ring_rows touches.
TEST(waterfall_texture_rows_of, covers_every_texture_row_a_ring_row_touches)
{
    const struct {
        int y, ring_rows, height, first, last;
    } cases[] = {
        {0, 2048, 384, 0, 0}, {5, 2048, 384, 0, 1},      {6, 2048, 384, 1, 1}, {2047, 2048, 384, 383, 383},
        {0, 256, 512, 0, 1},  {255, 256, 512, 510, 511}, {1, 3, 4, 1, 2},      {2, 3, 4, 2, 3},
    };
    for (const auto& c : cases) {
        int first = -1, last = -1;
        waterfall_texture_rows_of(c.y, c.ring_rows, c.height, &first, &last);
        EXPECT_EQ(first, c.first) << c.y << " of " << c.ring_rows << " into " << c.height;
        EXPECT_EQ(last, c.last) << c.y << " of " << c.ring_rows << " into " << c.height;
    }
}

TEST(waterfall_resample_rows, squeezes_and_stretches_the_ring_by_overlap)
{
    // Three ring rows of two columns each.
    const float rows[] = {1, 2, 3, 4, 5, 6};
    float row[2];
    // Squeezed into one texture row: the root mean square of all three.
    waterfall_resample_rows(row, 2, rows, 3, 0, 1);
    EXPECT_NEAR(row[0], std::sqrt((1 + 9 + 25) / 3.0), 1e-5);
    EXPECT_NEAR(row[1], std::sqrt((4 + 16 + 36) / 3.0), 1e-5);
    // Into two: the first covers ring rows 0 and half of 1.
    waterfall_resample_rows(row, 2, rows, 3, 0, 2);
    EXPECT_NEAR(row[0], std::sqrt((1 + 9 * 0.5) / 1.5), 1e-5);
    waterfall_resample_rows(row, 2, rows, 3, 1, 2);
    EXPECT_NEAR(row[1], std::sqrt((16 * 0.5 + 36) / 1.5), 1e-5);
    // Stretched to six: each ring row fills two texture rows unchanged.
    for (int y = 0; y < 6; y++) {
        waterfall_resample_rows(row, 2, rows, 3, y, 6);
        EXPECT_FLOAT_EQ(row[0], rows[2 * (y / 2)]) << y;
        EXPECT_FLOAT_EQ(row[1], rows[2 * (y / 2) + 1]) << y;
    }
}

// The retune line of ring row y lies on the texture row of its top edge, which the drawing puts
// (row - split) mod height above the bottom edge, split being where the ring is written next.
TEST(waterfall_retune_line_row, puts_the_line_on_the_top_edge_of_the_ring_row_where_it_is_drawn)
{
    const struct {
        int y, ring_rows, height, last_index, row;
    } cases[] = {
        {0, 64, 384, 0, 5},     // 6 pixels per ring row, the ring not yet turned
        {20, 64, 384, 40, 269}, // texture row 125, split at 240
        {39, 64, 384, 40, 383}, // the newest row's top edge is the top pixel
        {40, 64, 384, 40, 5},   // the oldest row lies at the bottom
        {0, 2048, 384, 0, 0},   // squeezed: ring rows 0 to 4 lie within pixel 0
        {5, 2048, 384, 0, 1},   // ring row 5 straddles pixels 0 and 1: its top is in 1
        {6, 2048, 384, 0, 1},   //
        {2047, 2048, 384, 1024, 191},
        {0, 3, 4, 2, 3}, // stretched: ring row 0 tops at texture row 1, split 2
        {1, 3, 4, 2, 0}, // ring row 1 tops at texture row 2, the split: the bottom
    };
    for (const auto& c : cases) {
        EXPECT_EQ(waterfall_retune_line_row(c.y, c.ring_rows, c.height, c.last_index), c.row)
            << c.y << " of " << c.ring_rows << " into " << c.height << " written at " << c.last_index;
    }
}

} // namespace

// [SECTION] The main waterfall's image against the straightforward computation

namespace {

// The main record with a ring of `rows` rows of `bins` magnitudes: a noise floor with stations and
// silent stretches, the older half received 150 kHz below today's centre, then a few rows without
// data, then rows at today's centre, the first one flagged as a retune.
// Run with AVX-512 allowed and not: on a processor that has it, the AVX2 build is checked too.
class waterfall_main_image : public easy_test, public testing::WithParamInterface<bool> {
protected:
    static constexpr int BINS = 1024, RING_ROWS = 300;
    static constexpr double CENTER = 100e6, OLD_CENTER = 99.85e6;

    void SetUp() override
    {
        easy_test::SetUp();
        waterfall_resample_allow_avx512(GetParam());
        option_main_fft_width = BINS;
        option_main_fft_height = RING_ROWS;
        option_sample_rate = 2880000;
        output = {};
        output.actual_frequency = CENTER;
        zoom_factor = 1;
        zoom_center = 0;
        color_offset = 0;
        main_fft = {};
        easy_memory_allocate(&main_fft.power_codes, int64_t{BINS} * RING_ROWS * int64_t{sizeof(uint16_t)});
        easy_memory_allocate(&main_fft.row_center, RING_ROWS * int64_t{sizeof(double)});
        easy_memory_allocate(&main_fft.row_flags, RING_ROWS);
        main_fft.initialized = 1;
        magnitudes.assign(static_cast<size_t>(BINS) * RING_ROWS, 0.0f);
        std::vector<float> row(BINS);
        for (int r = 0; r < RING_ROWS; r++) {
            fill_row(row.data(), r);
            const int after = r - RING_ROWS / 2; // rows since the retune
            const int flags = after < 0 ? 0 : after < 3 ? WATERFALL_ROW_NO_DATA : after == 3 ? WATERFALL_ROW_RETUNE : 0;
            append(row, {after < 0 ? OLD_CENTER : CENTER, flags});
        }
    }
    void TearDown() override
    {
        easy_memory_allocate(&main_fft.power_codes, 0);
        easy_memory_allocate(&main_fft.db_rs2, 0);
        for (uint8_t** p : {&main_fft.rgb_buffer, &main_fft.dirty_rs2, &main_fft.row_flags, &main_fft.flags_rs1})
            easy_memory_allocate(p, 0);
        easy_memory_allocate(&main_fft.row_center, 0);
        main_fft = {};
        waterfall_resample_allow_avx512(true);
        easy_test::TearDown();
    }

    // Ring row r's magnitudes: noise from about -60 to -30 dB, stations up to 0 dB that drift
    // with r, a silent stretch (0, black) every 37th row.
    static void fill_row(float* row, int r)
    {
        uint32_t state = 2654435761u * static_cast<uint32_t>(r + 1);
        for (int i = 0; i < BINS; i++) {
            state = state * 1664525u + 1013904223u;
            row[i] = r % 37 == 5 ? 0.0f : 0.001f + 0.03f * static_cast<float>(state >> 8) / 16777216.0f;
        }
        for (int station : {100 + r / 10, 333, 512, 700 - r / 7, 1000})
            for (int i = station - 2; i <= station + 2; i++) row[i] += 1.0f / (1 + 3 * std::abs(i - station));
    }

    // Appends a row through the radio thread's operation, keeping its magnitudes as they were
    // for the reference.
    void append(const std::vector<float>& row, const struct waterfall_row_tuning& tuning)
    {
        std::copy(row.begin(), row.end(), magnitudes.begin() + static_cast<ptrdiff_t>(main_fft.index) * BINS);
        user_main_waterfall_append(row.data(), tuning);
    }

    // The image straight from its definition, in double precision from the magnitudes appended:
    // pixel (x, y) is the mean power of the ring rows texture row y covers (weighted by overlap,
    // rows without data and rows with no bin in column x left out), each row's power in column x
    // the mean power of the row's bins that column covers (weighted by overlap) with the row's bins
    // shifted to where their frequencies lie in the view; coloured with the colour map.
    std::vector<uint8_t> reference_image(int width, int height) const
    {
        const struct waterfall_view view = waterfall_main_view();
        std::vector<double> sum(static_cast<size_t>(width)), count(static_cast<size_t>(width));
        std::vector<uint8_t> rgb(3 * static_cast<size_t>(width) * height);
        for (int y = 0; y < height; y++) {
            std::fill(sum.begin(), sum.end(), 0.0);
            std::fill(count.begin(), count.end(), 0.0);
            const double y1 = static_cast<double>(y) * RING_ROWS / height, y2 = (y + 1.0) * RING_ROWS / height;
            for (int r = static_cast<int>(y1); r < RING_ROWS && r < y2; r++) {
                const double row_weight = std::min(r + 1.0, y2) - std::max(static_cast<double>(r), y1);
                if (main_fft.row_flags[r] & WATERFALL_ROW_NO_DATA || row_weight <= 0) continue;
                const double shift = (main_fft.row_center[r] - view.center) / view.bucket_width;
                const float* bins = magnitudes.data() + static_cast<size_t>(r) * BINS;
                for (int x = 0; x < width; x++) {
                    const double x1 = view.bucket_offset - shift + x * view.visible_buckets / width;
                    const double x2 = view.bucket_offset - shift + (x + 1) * view.visible_buckets / width;
                    double power = 0, covered = 0;
                    for (int i = std::max(0, static_cast<int>(std::floor(x1))); i < BINS && i < x2; i++) {
                        const double part = std::min(i + 1.0, x2) - std::max(static_cast<double>(i), x1);
                        if (part <= 0) continue;
                        power += part * static_cast<double>(bins[i]) * bins[i];
                        covered += part;
                    }
                    if (covered <= 0) continue;
                    sum[static_cast<size_t>(x)] += row_weight * power / covered;
                    count[static_cast<size_t>(x)] += row_weight;
                }
            }
            for (int x = 0; x < width; x++) {
                uint8_t* pixel = rgb.data() + 3 * (static_cast<size_t>(y) * width + x);
                const double c = count[static_cast<size_t>(x)];
                if (c <= 0)
                    std::fill_n(pixel, 3, WATERFALL_NO_DATA_GREY);
                else
                    range_to_rgb_bytes(pixel, static_cast<float>(10 * std::log10(sum[static_cast<size_t>(x)] / c)),
                                       main_fft.color_low, main_fft.color_high);
            }
        }
        return rgb;
    }

    // Pixels of the record's image with a channel more than 2 levels from the reference's, and
    // the reference's "no data" pixels, each as a share of all pixels.
    struct comparison {
        double off;
        double no_data;
    };
    comparison compare(int width, int height) const
    {
        const std::vector<uint8_t> expected = reference_image(width, height);
        int64_t off = 0, grey = 0;
        for (size_t p = 0; p < expected.size(); p += 3) {
            bool differs = false;
            for (size_t c = 0; c < 3; c++)
                differs = differs || std::abs(expected[p + c] - main_fft.rgb_buffer[p + c]) > 2;
            off += differs;
            grey += expected[p] == WATERFALL_NO_DATA_GREY && expected[p + 1] == WATERFALL_NO_DATA_GREY;
        }
        const double pixels = static_cast<double>(expected.size() / 3);
        return {static_cast<double>(off) / pixels, static_cast<double>(grey) / pixels};
    }

    std::vector<float> magnitudes; // the ring's rows as appended, before they were coded
};

// Zooms, pans (also beyond the band's edges), sizes both below and above the ring's height, widths
// that are not a multiple of eight, and colour offsets, each reached from the one before as the user interface reaches it: the image
// matches the straightforward computation at 99.9 % of its pixels to 2 levels per channel, then
// again after new rows at a third centre arrive and after a colour offset change alone.
TEST_P(waterfall_main_image, matches_every_ring_row_resampled_at_its_own_center)
{
    struct view_case {
        int width, height;
        double zoom_factor, zoom_center;
        float color_offset;
    };
    const view_case cases[] = {
        {640, 170, 1, 0, 0},       {640, 170, 1.19, 0.02, 0}, {333, 450, 2.378, 0.1, 5},
        {900, 120, 16, -0.3, -10}, {1920, 300, 215, 0.2, 20}, {700, 299, 1, 0.35, 0},
        {512, 301, 4, -0.45, 0},   {117, 170, 1, 0, 0}, // about nine bins a column: more than eight taps each
    };
    int32_t last_index = 0;
    int width = 0, height = 0;
    for (const view_case& c : cases) {
        zoom_factor = c.zoom_factor;
        zoom_center = c.zoom_center;
        color_offset = c.color_offset;
        const int resized = c.width != width || c.height != height;
        width = c.width;
        height = c.height;
        waterfall_main_image_update(&main_fft, &last_index, width, height, resized, 1, nullptr);
        const comparison result = compare(width, height);
        EXPECT_LE(result.off, 0.001) << width << "x" << height << " zoom " << c.zoom_factor << " at " << c.zoom_center;
        if (c.zoom_factor < 2) {
            EXPECT_GT(result.no_data, 0.005) << "the older rows' shift shows no data";
        }
    }

    // New rows at a third centre overwrite the oldest ones; only the texture rows they touch are
    // redone.
    std::vector<float> row(BINS);
    int uploaded = 0;
    for (int r = 0; r < 40; r++) {
        fill_row(row.data(), 1000 + r);
        append(row, {CENTER + 40e3, r == 0 ? WATERFALL_ROW_RETUNE : 0});
    }
    output.actual_frequency = CENTER + 40e3;
    waterfall_main_image_update(&main_fft, &last_index, width, height, 0, 1, nullptr);
    EXPECT_LE(compare(width, height).off, 0.001) << "after a retune";
    for (int r = 0; r < 5; r++) {
        fill_row(row.data(), 2000 + r);
        append(row, {CENTER + 40e3, 0});
    }
    static int* counter;
    counter = &uploaded;
    waterfall_main_image_update(&main_fft, &last_index, width, height, 0, 0,
                                [](int32_t, int32_t, const uint8_t*) { *counter += 1; });
    EXPECT_LE(compare(width, height).off, 0.001) << "after new rows";
    EXPECT_GE(uploaded, 1);
    EXPECT_LE(uploaded, 5 * height / RING_ROWS + 4) << "only the texture rows of the new ring rows";

    color_offset = -7;
    waterfall_main_image_update(&main_fft, &last_index, width, height, 0, 0, nullptr);
    EXPECT_LE(compare(width, height).off, 0.001) << "after a colour offset change";

    // A retune far away (a converter switched off, a typed frequency): every row's band lies
    // wholly outside the view, and the whole image is "no data".
    output.actual_frequency = CENTER + 7e6;
    waterfall_main_image_update(&main_fft, &last_index, width, height, 0, 1, nullptr);
    const comparison far = compare(width, height);
    EXPECT_LE(far.off, 0.001) << "after a retune far away";
    EXPECT_EQ(far.no_data, 1.0) << "rows received far from the view show nothing but no data";
}

INSTANTIATE_TEST_SUITE_P(vector_widths, waterfall_main_image, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "avx512_allowed" : "avx512_off";
                         });

// The ring's 16-bit codes give a power back to 1 part in 1024 above 2^-64 up to 2^64, in order;
// below that (also 0, a negative power or not a number) they give 0, above it the largest code.
TEST(waterfall_power_code, keeps_a_power_to_one_part_in_1024_over_its_range)
{
    uint16_t previous = 0;
    for (double exponent = -63.998; exponent < 63.999; exponent += 0.0013) {
        const float power = static_cast<float>(std::exp2(exponent));
        const uint16_t code = waterfall_power_code(power);
        ASSERT_NEAR(waterfall_code_power(code) / power, 1.0, 1.0 / 1024) << "2^" << exponent;
        ASSERT_GE(code, previous) << "2^" << exponent;
        previous = code;
    }
    const struct {
        const char* name;
        float power;
        float expected;
    } edges[] = {
        {"zero", 0.0f, 0.0f},
        {"below the range", 0x1p-70f, 0.0f},
        {"the range's low end", 0x1p-64f, 0.0f},
        {"negative", -1.0f, 0.0f},
        {"not a number", std::nanf(""), 0.0f},
        {"above the range", 0x1p70f, waterfall_code_power(65535)},
        {"infinity", std::numeric_limits<float>::infinity(), waterfall_code_power(65535)},
    };
    for (const auto& e : edges) EXPECT_EQ(waterfall_code_power(waterfall_power_code(e.power)), e.expected) << e.name;
    EXPECT_NEAR(waterfall_code_power(65535), 0x1p64f, 0x1p64f / 512);
}

// The colour table stands for the colour map over any range: every level from far below black to
// far above white in steps finer than the table's, and the levels a power cannot be, coloured
// from powers.
TEST(waterfall_color_powers, colors_as_the_color_map_over_a_range_within_3_levels)
{
    std::vector<float> powers;
    for (float db = -130; db <= 30; db += 0.0071f) powers.push_back(std::pow(10.0f, db / 10));
    powers.push_back(0);
    powers.push_back(std::nanf(""));
    powers.push_back(std::numeric_limits<float>::infinity());
    powers.push_back(WATERFALL_NO_DATA_LEVEL);
    const struct {
        float low, high;
    } ranges[] = {{-96, 0}, {-108.5f, -12.5f}, {-66, -30}, {-20, 25}};
    constexpr uint8_t GUARD = 0xa5; // the bytes after the row, which no width may write
    for (const auto& range : ranges) {
        // Every remainder of the width by four: the pixels are written four at a time, then one by one.
        for (size_t width = powers.size() - 3; width <= powers.size(); width++) {
            std::vector<uint8_t> rgb(3 * width + 8, GUARD);
            waterfall_color_powers(rgb.data(), powers.data(), static_cast<int32_t>(width), range.low, range.high);
            for (size_t i = 0; i < width; i++) {
                uint8_t expected[3];
                if (powers[i] < 0)
                    std::fill_n(expected, 3, WATERFALL_NO_DATA_GREY);
                else
                    range_to_rgb_bytes(expected, 10 * std::log10(powers[i]), range.low, range.high);
                for (int c = 0; c < 3; c++)
                    ASSERT_NEAR(rgb[3 * i + c], expected[c], 3) << "power " << powers[i] << " range " << range.low;
            }
            for (size_t b = 3 * width; b < rgb.size(); b++) ASSERT_EQ(rgb[b], GUARD) << "width " << width;
        }
    }
}

} // namespace
