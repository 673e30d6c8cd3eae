// The waterfall textures: set-up and take-down of the records, texture updates and drawing.
//
// Index:
//   [SECTION] Records
//   [SECTION] Small waterfalls
//   [SECTION] Main waterfall

#include "ui/waterfall_texture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "app/option.h"
#include "foundation/easy.h"
#include "ui/time_zoom.h"
#include "ui/user.h"
#include "window/opengl.h"

// [SECTION] Records

namespace {

constexpr int32_t SMALL_SIZE = 256;    // the small waterfalls' texture width and height
constexpr float SMALL_FLOOR_DB = -192; // the level of a small waterfall's rows before any arrived

// What each texture holds already.
int32_t main_last_index;   // main ring rows up to here are in the texture
int32_t signal_last_index; // signal ring rows up to here are in the texture
int32_t audio_last_index;  // audio ring rows up to here are in the texture
int32_t last_new_width;    // the main waterfall's screen size as last seen
int32_t last_new_height;   //
double last_new_time;      // when that size last changed
int32_t last_zoom;         // the zoom_index the main texture was built for
double last_center;        // the zoom_center the main texture was built for
double last_view_center;   // the view's centre frequency the main texture was built for, Hz

// A new texture name bound to GL_TEXTURE_2D, sampled nearest both ways.
GLuint create_texture()
{
    GLuint name;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    return name;
}

void create_small(struct waterfall* record, pthread_mutex_t* mutex)
{
    easy_mutex_scope(mutex);
    *record = {};
    record->texture_width = SMALL_SIZE;
    record->texture_height = SMALL_SIZE;
    easy_memory_allocate(&record->rgb_buffer, 3 * SMALL_SIZE * SMALL_SIZE);
    std::memset(record->rgb_buffer, 0, 3 * SMALL_SIZE * SMALL_SIZE);
    easy_memory_allocate(&record->db_buffer, SMALL_SIZE * SMALL_SIZE * int64_t{sizeof(float)});
    std::fill_n(record->db_buffer, SMALL_SIZE * SMALL_SIZE, SMALL_FLOOR_DB);
    record->texture_number = static_cast<int32_t>(create_texture());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, SMALL_SIZE, SMALL_SIZE, 0, GL_RGB, GL_UNSIGNED_BYTE, record->rgb_buffer);
    record->initialized = 1;
}

void free_record(struct waterfall* record, pthread_mutex_t* mutex)
{
    easy_mutex_scope(mutex);
    easy_memory_allocate(&record->rgb_buffer, 0);
    easy_memory_allocate(&record->db_buffer, 0);
    easy_memory_allocate(&record->power_codes, 0);
    easy_memory_allocate(&record->db_rs2, 0);
    easy_memory_allocate(&record->dirty_rs2, 0);
    easy_memory_allocate(&record->row_center, 0);
    easy_memory_allocate(&record->row_flags, 0);
    easy_memory_allocate(&record->flags_rs1, 0);
    *record = {}; // not initialized
}

} // namespace

void user_waterfalls_create()
{
    user_waterfall_locks_initialize();
    {
        easy_mutex_scope(&main_fft_mutex);
        main_fft = {};
        int64_t rows = option_main_fft_height;
        // Rows the radio thread has not written yet are flagged below and drawn as "no data"
        // without their values being read, so the ring is not cleared: 32 MiB at the default FFT
        // size, whose pages would all be touched before the first frame. They are touched as the
        // radio thread writes the rows instead.
        easy_memory_allocate(&main_fft.power_codes, int64_t{option_main_fft_width} * rows * int64_t{sizeof(uint16_t)});
        // Until the radio thread writes them, rows hold nothing that was received.
        easy_memory_allocate(&main_fft.row_center, rows * int64_t{sizeof(double)});
        easy_memory_allocate(&main_fft.row_flags, rows);
        std::fill_n(main_fft.row_center, rows, 0.0);
        std::memset(main_fft.row_flags, WATERFALL_ROW_NO_DATA, static_cast<size_t>(rows));
        main_fft.texture_number = static_cast<int32_t>(create_texture());
        main_fft.initialized = 1;
    }
    if (option_signal_fft) create_small(&signal_fft, &signal_fft_mutex);
    if (option_audio_fft) create_small(&audio_fft, &audio_fft_mutex);
    main_last_index = signal_last_index = audio_last_index = 0;
    last_new_width = last_new_height = 0;
    last_zoom = 0;
    last_center = 0;
    last_view_center = 0;
}

void user_waterfalls_free()
{
    free_record(&main_fft, &main_fft_mutex);
    free_record(&signal_fft, &signal_fft_mutex);
    free_record(&audio_fft, &audio_fft_mutex);
}

// [SECTION] Small waterfalls

namespace {

// Uploads the rows appended since *last_index; after a change of the colour offset, recolours the
// whole image from the stored levels first. Called with the record's lock held and its texture
// bound.
void update_texture(struct waterfall* record, int32_t* last_index)
{
    const int32_t width = record->texture_width, height = record->texture_height;
    if (record->color_offset == color_offset) {
        while (*last_index != record->index) {
            const uint8_t* row = record->rgb_buffer + 3 * static_cast<size_t>(*last_index) * width;
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, *last_index, width, 1, GL_RGB, GL_UNSIGNED_BYTE, row);
            *last_index += 1;
            if (*last_index == height) *last_index = 0;
        }
        return;
    }
    for (int32_t i = 0; i < width * height; i++)
        db_to_rgb_bytes(record->rgb_buffer + 3 * i, record->db_buffer[i] + color_offset);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, record->rgb_buffer);
    record->color_offset = color_offset;
    *last_index = record->index;
}

// Brings a small texture up to date and returns the ring index up to which it now holds rows; -1
// when the record is not set up.
int32_t update_small(struct waterfall* record, pthread_mutex_t* mutex, int32_t* last_index)
{
    easy_mutex_scope(mutex);
    if (!record->initialized) return -1;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(record->texture_number));
    update_texture(record, last_index);
    return *last_index;
}

// One textured quad: texture corners (s, t) in the order given go to the vertices in that order.
void textured_quad(const double (&s)[4], const double (&t)[4], const float (&x)[4], const float (&y)[4])
{
    for (int i = 0; i < 4; i++) {
        glTexCoord2d(s[i], t[i]);
        glVertex2f(x[i], y[i]);
    }
}

} // namespace

void draw_signal_waterfall(int32_t signal_y)
{
    int32_t last = update_small(&signal_fft, &signal_fft_mutex, &signal_last_index);
    if (last < 0) return;
    const float size = SMALL_SIZE, l = static_cast<float>(last), bottom = static_cast<float>(signal_y);
    const double ty = l / size;
    const float split = bottom + size - l; // the newest row lies just below the top edge
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    textured_quad({0, 1, 1, 0}, {0, 0, ty, ty}, {0, size, size, 0}, {split, split, bottom + size, bottom + size});
    if (ty < 1) textured_quad({0, 1, 1, 0}, {ty, ty, 1, 1}, {0, size, size, 0}, {bottom, bottom, split, split});
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

void draw_audio_waterfall(int32_t audio_y)
{
    int32_t last = update_small(&audio_fft, &audio_fft_mutex, &audio_last_index);
    if (last < 0) return;
    constexpr float NEWEST_X = 192; // the right quarter of the 256 pixels stays free for the scale
    const float size = SMALL_SIZE, l = static_cast<float>(last), bottom = static_cast<float>(audio_y);
    const double ty = l / size;
    const float split = NEWEST_X - l, top = bottom + size;
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    textured_quad({0, 1, 1, 0}, {0, 0, ty, ty}, {split, split, NEWEST_X, NEWEST_X}, {bottom, top, top, bottom});
    if (ty < 1) {
        textured_quad({0, 1, 1, 0}, {ty, ty, 1, 1}, {NEWEST_X - size, NEWEST_X - size, split, split},
                      {bottom, top, top, bottom});
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

// [SECTION] Main waterfall

namespace {

// The work arrays of the texture rows' computation, kept between updates.
struct waterfall_row_work main_row_work;

// Resizes the texture and its work arrays to the screen size (kept when it has not changed); every
// texture row must then be redone.
void rebuild_main_texture(struct waterfall* record, int32_t width, int32_t height)
{
    if (record->texture_width != width || record->texture_height != height || !record->rgb_buffer) {
        record->texture_width = width;
        record->texture_height = height;
        easy_memory_allocate(&record->rgb_buffer, 3 * int64_t{width} * height);
        easy_memory_allocate(&record->db_rs2, int64_t{width} * height * int64_t{sizeof(float)});
        easy_memory_allocate(&record->dirty_rs2, height);
        easy_memory_allocate(&record->flags_rs1, option_main_fft_height);
    }
    std::memset(record->dirty_rs2, 1, static_cast<size_t>(height));
}

// Marks the texture rows the ring rows appended since *last_index fall into, then recomputes the
// marked texture rows' mean powers straight from the ring, each ring row at its own centre, and
// keeps the flags the image is now made of. Runs under main_fft_mutex: it is the only reader of
// power_codes, row_center and row_flags.
void powers_pass(struct waterfall* record, int32_t* last_index)
{
    const int32_t ring_rows = option_main_fft_height;
    const int32_t width = record->texture_width, height = record->texture_height;
    while (*last_index != record->index) {
        int32_t first, last;
        waterfall_texture_rows_of(*last_index, ring_rows, height, &first, &last);
        std::memset(record->dirty_rs2 + first, 1, static_cast<size_t>(last - first + 1));
        *last_index = (*last_index + 1) % ring_rows;
    }
    std::memcpy(record->flags_rs1, record->row_flags, static_cast<size_t>(ring_rows));
    const struct waterfall_view view = waterfall_main_view();
    const struct waterfall_ring ring = {record->power_codes, record->row_center, record->row_flags,
                                        option_main_fft_width, ring_rows};
    waterfall_texture_powers(record->db_rs2, width, ring, view, height, record->dirty_rs2, &main_row_work);
}

// Colours the marked texture rows (every row after a change of the colour range, which its dead
// band keeps rare) and hands each to upload_row when there is one. range: the record's automatic
// range, copied under the lock.
void color_pass(struct waterfall* record, const struct color_range& range, waterfall_row_upload upload_row)
{
    const int32_t width = record->texture_width, height = record->texture_height;
    float low, high;
    color_range_ends(&range, color_offset, color_span, &low, &high);
    if (record->color_low != low || record->color_high != high) {
        std::memset(record->dirty_rs2, 1, static_cast<size_t>(height));
        record->color_low = low;
        record->color_high = high;
    }
    for (int32_t y = 0; y < height; y++) {
        if (!record->dirty_rs2[y]) continue;
        uint8_t* rgb = record->rgb_buffer + 3 * static_cast<size_t>(y) * width;
        waterfall_color_powers(rgb, record->db_rs2 + static_cast<size_t>(y) * width, width, low, high);
        if (upload_row) upload_row(y, width, rgb);
        record->dirty_rs2[y] = 0;
    }
}

// The band of texture rows coloured during this update, uploaded in one call after it: one call
// for a whole redrawn image costs a driver far less than a call per row.
int32_t upload_first; // the first row of the band
int32_t upload_last;  // its last row; below upload_first when nothing was coloured

// Widens the band to texture row y.
void note_main_row(int32_t y, int32_t, const uint8_t*)
{
    upload_first = std::min(upload_first, y);
    upload_last = std::max(upload_last, y);
}

// Brings the main texture (bound) up to date for a screen rectangle of width x height.
void update_main_fft_texture(struct waterfall* record, int32_t* last_index, int32_t width, int32_t height)
{
    if (width != last_new_width || height != last_new_height) {
        last_new_width = width;
        last_new_height = height;
        last_new_time = easy_time();
    }
    int rebuilt =
        record->texture_width == 0 || record->texture_height == 0 ||
        ((record->texture_width != width || record->texture_height != height) && easy_time() - last_new_time > 1.0);
    // A retune moves the view's centre: every row already drawn then lies elsewhere in the view.
    const double view_center = waterfall_main_view().center;
    int view_moved = zoom_index != last_zoom || zoom_center != last_center || view_center != last_view_center;
    last_zoom = zoom_index;
    last_center = zoom_center;
    last_view_center = view_center;
    // After a rebuild the whole image goes up at once instead of row by row.
    upload_first = INT32_MAX;
    upload_last = -1;
    waterfall_main_image_update(record, last_index, width, height, rebuilt, view_moved,
                                rebuilt ? nullptr : note_main_row);
    if (rebuilt) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, record->rgb_buffer);
    } else if (upload_last >= upload_first) {
        // Rows inside the band that were not recoloured go up unchanged from rgb_buffer.
        const int32_t texture_width = record->texture_width;
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, upload_first, texture_width, upload_last - upload_first + 1, GL_RGB,
                        GL_UNSIGNED_BYTE, record->rgb_buffer + 3 * static_cast<size_t>(upload_first) * texture_width);
    }
}

// A 1-pixel line across the waterfall at the top edge of every ring row the texture holds with the
// retune flag: one pass over the flags the image was made with, so the lines match the image.
void draw_retune_lines(const struct waterfall* record, int32_t last_index, float left, float right, int32_t bottom,
                       int32_t height)
{
    const int32_t ring_rows = option_main_fft_height;
    glColor3ubv(WATERFALL_RETUNE_LINE_RGB);
    glBegin(GL_QUADS);
    for (int32_t y = 0; y < ring_rows; y++) {
        if (!(record->flags_rs1[y] & WATERFALL_ROW_RETUNE)) continue;
        const float row = static_cast<float>(bottom + waterfall_retune_line_row(y, ring_rows, height, last_index));
        glVertex2f(left, row);
        glVertex2f(right, row);
        glVertex2f(right, row + 1);
        glVertex2f(left, row + 1);
    }
    glEnd();
    glColor3f(1, 1, 1); // as the texture left it for what is drawn next
}

} // namespace

struct waterfall_view waterfall_main_view()
{
    const double bins = option_main_fft_width;
    struct waterfall_view view;
    view.visible_buckets = bins / zoom_factor;
    view.bucket_offset = (zoom_center + 0.5) * bins - view.visible_buckets / 2;
    view.center = output.actual_frequency - output.upconverter_frequency;
    view.bucket_width = option_sample_rate / bins;
    return view;
}

void waterfall_main_image_update(struct waterfall* record, int32_t* last_index, int32_t width, int32_t height,
                                 int rebuild, int view_moved, waterfall_row_upload upload_row)
{
    if (rebuild) rebuild_main_texture(record, width, height);
    if (view_moved) std::memset(record->dirty_rs2, 1, static_cast<size_t>(record->texture_height));
    struct color_range range;
    {
        easy_mutex_scope(&main_fft_mutex);
        powers_pass(record, last_index);
        range = record->range;
    }
    color_pass(record, range, upload_row);
}

void draw_main_waterfall(int32_t waterfall_x, int32_t waterfall_y, int32_t waterfall_width, int32_t waterfall_height)
{
    if (!main_fft.initialized || waterfall_width <= 0 || waterfall_height <= 0) return;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(main_fft.texture_number));
    update_main_fft_texture(&main_fft, &main_last_index, waterfall_width, waterfall_height);
    // The texture of the whole history is kept up to date while a zoomed stretch is shown instead,
    // so that unzooming shows it at once.
    if (time_zoomed) {
        draw_time_zoom_image(waterfall_x, waterfall_y, waterfall_width, waterfall_height);
        return;
    }

    // The ring's write position, snapped to whole screen pixels: rows above it are the newest.
    const float h = static_cast<float>(waterfall_height);
    const int64_t split_row = int64_t{main_last_index} * waterfall_height / option_main_fft_height;
    const double t = static_cast<double>(split_row) / waterfall_height;
    const float left = static_cast<float>(waterfall_x), right = left + static_cast<float>(waterfall_width);
    const float bottom = static_cast<float>(waterfall_y), split = bottom + static_cast<float>((1 - t) * h);
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    textured_quad({0, 1, 1, 0}, {0, 0, t, t}, {left, right, right, left}, {split, split, bottom + h, bottom + h});
    if (t < 1) textured_quad({0, 1, 1, 0}, {t, t, 1, 1}, {left, right, right, left}, {bottom, bottom, split, split});
    glEnd();
    glDisable(GL_TEXTURE_2D);
    draw_retune_lines(&main_fft, main_last_index, left, right, waterfall_y, waterfall_height);
}
