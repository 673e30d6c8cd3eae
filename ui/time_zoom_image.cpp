// The zoomed main waterfall's image: one row per screen row, computed again from the IQ history
// on a worker thread, turned into a texture on the user interface thread.
//
// The user interface asks for a stretch (a job: the view and the number of rows) whenever the view
// or the waterfall's height changes; the worker computes its rows from the oldest up and hands
// each over as it is finished, giving a job up as soon as a newer one is asked for. Each frame the
// user interface takes only the rows finished since the last frame, so a frame never waits for the
// whole stretch: rows still being computed are drawn as "no data" for the moment. Rows are kept as
// codes of the bins' powers, as the ring of stored rows is, and go through the same resampling
// (waterfall_texture_row_powers) and colouring, so the frequency zoom, rows received at another
// tuning, "no data" and the retune lines come out as in the unzoomed waterfall.
//
// Index:
//   [SECTION] Shared state
//   [SECTION] Worker
//   [SECTION] Image

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/option.h"
#include "foundation/easy.h"
#include "radio/history_rows.h"
#include "ui/time_zoom.h"
#include "ui/user.h"
#include "ui/waterfall_texture.h"
#include "window/opengl.h"

// [SECTION] Shared state

namespace {

// A row computed again takes at most this many transforms, evenly spread over it: rows far wider
// than the finest zoom (a slight zoom of a long history) would otherwise cost as much as the
// stored rows did to make.
constexpr int32_t MOST_TRANSFORMS = 16;

// What the worker is asked to compute.
struct zoom_job {
    int32_t generation;    // changes with every new job
    struct time_view view; // the stretch
    int32_t rows;          // its rows, bottom (oldest) first
};

// Guarded by zoom_mutex: the job and the rows computed for it.
pthread_mutex_t zoom_mutex = PTHREAD_MUTEX_INITIALIZER;
struct zoom_job job;
int32_t capacity;      // rows the arrays below hold
uint16_t* power_codes; // capacity rows of option_main_fft_width bin powers as codes (waterfall_power_code)
double* row_center;    // per row, its antenna centre frequency, Hz
uint8_t* row_flags;    // per row, WATERFALL_ROW_* flags
uint8_t* finished;     // per row, 1 once the worker has finished it and the image has not taken it yet

easy_thread_state worker;
sem_t wake; // posted for every new job and to stop
int32_t worker_running;

// The history positions row r of a job covers: from .. to - 1.
void row_span(const struct zoom_job& j, int32_t r, int64_t* from, int64_t* to)
{
    const double span = j.view.newest - j.view.oldest;
    *from = static_cast<int64_t>(std::floor(j.view.oldest + span * r / j.rows));
    *to = static_cast<int64_t>(std::floor(j.view.oldest + span * (r + 1) / j.rows));
}

// [SECTION] Worker

// Computes job j's rows from the oldest up; false when a newer job came in the meantime.
bool compute_job(struct history_rows_work* work, const struct zoom_job& j)
{
    const int32_t width = option_main_fft_width;
    history_rows_restart(work);
    for (int32_t r = 0; r < j.rows; r++) {
        if (easy_thread_get_exit_flag(&worker)) return false;
        int64_t from, to;
        row_span(j, r, &from, &to);
        const struct waterfall_row_tuning tuning =
            history_row(work, from, std::max(to, from + 1), iq_buffer.waterfall_fft_byte_interval, MOST_TRANSFORMS);
        easy_mutex_scope(&zoom_mutex);
        if (job.generation != j.generation) return false;
        uint16_t* codes = power_codes + static_cast<size_t>(r) * width;
        for (int32_t i = 0; i < width; i++) codes[i] = waterfall_power_code(work->row.merged[i] * work->row.merged[i]);
        row_center[r] = tuning.center;
        row_flags[r] = static_cast<uint8_t>(tuning.flags);
        finished[r] = 1;
    }
    return true;
}

void* worker_thread(void*)
{
    struct history_rows_work work;
    history_rows_create(&work, option_main_fft_width);
    easy_thread_set_init_flag(&worker);
    int32_t done_generation = -1;
    for (;;) {
        easy_sem_wait(&wake);
        if (easy_thread_get_exit_flag(&worker)) break;
        struct zoom_job j;
        {
            easy_mutex_scope(&zoom_mutex);
            j = job;
        }
        if (j.generation == done_generation) continue; // several wakes for one job
        if (compute_job(&work, j)) done_generation = j.generation;
    }
    history_rows_free(&work);
    return nullptr;
}

// [SECTION] Image

// What the texture was last made for, on the user interface thread.
struct {
    GLuint texture;
    int32_t width;               // texture size: the waterfall's rectangle
    int32_t height;              //
    struct zoom_job job;         // the job its rows come from
    struct waterfall_view view;  // the frequency view its rows were resampled for
    float color_low, color_high; // and coloured with: the main waterfall's colour range, dB
    int64_t overwritten;         // rows whose start the ring has overwritten, drawn as "no data"
    std::vector<float> powers;   // one texture row's mean powers
    std::vector<uint8_t> rgb;    // the image, rows of width pixels, bottom row first
    std::vector<uint8_t> dirty;  // per row, 1 when it must be resampled and uploaded
    struct waterfall_row_work row_work;
} image;

bool same_view(const struct waterfall_view& a, const struct waterfall_view& b)
{
    return a.bucket_offset == b.bucket_offset && a.visible_buckets == b.visible_buckets && a.center == b.center &&
           a.bucket_width == b.bucket_width;
}

// Asks the worker for view at height rows, starting it first when it does not run yet. Every row
// is "no data" until the worker has finished it.
void ask_for(const struct time_view& view, int32_t rows)
{
    {
        easy_mutex_scope(&zoom_mutex);
        if (rows > capacity) {
            easy_memory_allocate(&power_codes, int64_t{rows} * option_main_fft_width * int64_t{sizeof(uint16_t)});
            easy_memory_allocate(&row_center, rows * int64_t{sizeof(double)});
            easy_memory_allocate(&row_flags, rows);
            easy_memory_allocate(&finished, rows);
            capacity = rows;
        }
        job.generation += 1;
        job.view = view;
        job.rows = rows;
        std::fill_n(row_center, rows, 0.0);
        std::fill_n(row_flags, rows, static_cast<uint8_t>(WATERFALL_ROW_NO_DATA));
        std::fill_n(finished, rows, static_cast<uint8_t>(0));
        image.job = job;
    }
    image.overwritten = 0;
    std::fill(image.dirty.begin(), image.dirty.end(), static_cast<uint8_t>(1));
    if (!worker_running) {
        easy_sem_init(&wake, 0, 0);
        easy_thread_fork(&worker, worker_thread, nullptr);
        easy_thread_wait_init_flag(&worker);
        worker_running = 1;
    }
    easy_sem_post(&wake);
}

// Brings the image up to date: the rows finished since the last frame, every row after a change of
// the frequency view or the colour offset, and the rows the ring has overwritten since.
void update_image(int32_t width, int32_t height)
{
    if (!image.texture) glGenTextures(1, &image.texture);
    glBindTexture(GL_TEXTURE_2D, image.texture);
    const bool resized = width != image.width || height != image.height;
    if (resized) {
        image.width = width;
        image.height = height;
        image.rgb.assign(3 * static_cast<size_t>(width) * height, 0);
        image.dirty.assign(static_cast<size_t>(height), 1);
        image.powers.resize(static_cast<size_t>(width));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
    if (resized || image.job.rows != height || image.job.view.oldest != time_zoom_view.oldest ||
        image.job.view.newest != time_zoom_view.newest)
        ask_for(time_zoom_view, height);
    const struct waterfall_view view = waterfall_main_view();
    // Coloured as the whole history's image was this frame, so that zooming changes no colour.
    if (!same_view(view, image.view) || image.color_low != main_fft.color_low ||
        image.color_high != main_fft.color_high) {
        std::fill(image.dirty.begin(), image.dirty.end(), static_cast<uint8_t>(1));
        image.view = view;
        image.color_low = main_fft.color_low;
        image.color_high = main_fft.color_high;
    }
    const double oldest_kept = user_time_history().oldest;
    int32_t first = height, last = -1;
    easy_mutex_scope(&zoom_mutex);
    // The rows whose bytes the ring has overwritten since they were computed.
    while (image.overwritten < height) {
        int64_t from, to;
        row_span(image.job, static_cast<int32_t>(image.overwritten), &from, &to);
        if (static_cast<double>(from) >= oldest_kept) break;
        row_flags[image.overwritten] = WATERFALL_ROW_NO_DATA;
        image.dirty[static_cast<size_t>(image.overwritten)] = 1;
        image.overwritten += 1;
    }
    const struct waterfall_ring ring = {power_codes, row_center, row_flags, option_main_fft_width, height};
    for (int32_t r = 0; r < height; r++) {
        if (finished[r]) {
            finished[r] = 0;
            image.dirty[static_cast<size_t>(r)] = 1;
            if (r < image.overwritten) row_flags[r] = WATERFALL_ROW_NO_DATA;
        }
        if (!image.dirty[static_cast<size_t>(r)]) continue;
        image.dirty[static_cast<size_t>(r)] = 0;
        waterfall_texture_row_powers(image.powers.data(), width, ring, view, r, height, &image.row_work);
        waterfall_color_powers(image.rgb.data() + 3 * static_cast<size_t>(r) * width, image.powers.data(), width,
                               image.color_low, image.color_high);
        first = std::min(first, r);
        last = std::max(last, r);
    }
    if (resized) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, image.rgb.data());
    } else if (last >= first) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, width, last - first + 1, GL_RGB, GL_UNSIGNED_BYTE,
                        image.rgb.data() + 3 * static_cast<size_t>(first) * width);
    }
}

} // namespace

void draw_time_zoom_image(int32_t x, int32_t y, int32_t width, int32_t height)
{
    update_image(width, height);
    const float left = static_cast<float>(x), right = left + static_cast<float>(width);
    const float bottom = static_cast<float>(y), top = bottom + static_cast<float>(height);
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2d(0, 0);
    glVertex2f(left, bottom);
    glTexCoord2d(1, 0);
    glVertex2f(right, bottom);
    glTexCoord2d(1, 1);
    glVertex2f(right, top);
    glTexCoord2d(0, 1);
    glVertex2f(left, top);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    // A line at the top edge of every row received first after a retune, as in the unzoomed view.
    glColor3ubv(WATERFALL_RETUNE_LINE_RGB);
    glBegin(GL_QUADS);
    {
        easy_mutex_scope(&zoom_mutex);
        for (int32_t r = 0; r < std::min(height, image.job.rows); r++) {
            if (!(row_flags[r] & WATERFALL_ROW_RETUNE) || r < image.overwritten) continue;
            const float row = bottom + static_cast<float>(r);
            glVertex2f(left, row);
            glVertex2f(right, row);
            glVertex2f(right, row + 1);
            glVertex2f(left, row + 1);
        }
    }
    glEnd();
    glColor3f(1, 1, 1);
}

void user_time_zoom_stop()
{
    if (worker_running) {
        easy_thread_set_exit_flag(&worker);
        easy_sem_post(&wake);
        easy_thread_join(&worker);
        easy_sem_destroy(&wake);
        worker_running = 0;
    }
    easy_mutex_scope(&zoom_mutex);
    easy_memory_allocate(&power_codes, 0);
    easy_memory_allocate(&row_center, 0);
    easy_memory_allocate(&row_flags, 0);
    easy_memory_allocate(&finished, 0);
    capacity = 0;
    job = {};
    if (image.texture) glDeleteTextures(1, &image.texture);
    image.texture = 0;
    image.width = image.height = 0;
    image.job = {};
}
