// The user interface's start, its frame loop and its stop.
//
// Index:
//   [SECTION] Module state
//   [SECTION] Start-up
//   [SECTION] Frame loop
//   [SECTION] Shut-down

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/option.h"
#include "audio/audio.h"
#include "radio/record_writer.h"
#include "ui/commands.h"
#include "ui/frequency_labels.h"
#include "ui/main_window.h"
#include "ui/time_zoom.h"
#include "ui/user.h"
#include "ui/waterfall_texture.h"
#include "window/gui.h"

// [SECTION] Module state

glfw_window* window;
struct radio_input input;
struct radio_output output;
double now;
int32_t waterfall_width;
int32_t waterfall_height;
int32_t info_gap_size;
easy_string_array help;
int32_t help_longest;

namespace {

constexpr int DEFAULT_REFRESH_RATE = 60; // Hz, when the display does not say
constexpr double LAMEGPU_FRAME_SECONDS = 0.1;

int refresh_rate;       // the display's refresh rate in Hz, as the frame loop paces itself
double last_frame_time; // start of the previous frame, with option_lamegpu

// With VIREON_FRAME_STATS: each frame's start on the monotonic clock and its work time.
struct frame_record {
    double start; // seconds
    float work;   // milliseconds from the start to the return of the buffer swap
};
struct frame_record* frame_records;
int64_t frame_record_count;
int64_t frame_record_capacity;

// [SECTION] Start-up

// The primary monitor's refresh rate; DEFAULT_REFRESH_RATE when there is none or it says 0.
int display_refresh_rate()
{
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    return mode && mode->refreshRate > 0 ? mode->refreshRate : DEFAULT_REFRESH_RATE;
}

// Splits the help text into its lines; the final line feed ends the last line, it does not start
// another.
void build_help_lines()
{
    easy_string text = {};
    text.const_buffer = user_help_text;
    text.length = static_cast<int32_t>(std::strlen(user_help_text)) - 1;
    easy_string divisor = {};
    divisor.const_buffer = "\n";
    divisor.length = 1;
    easy_string_split(&help, &text, &divisor);
    for (int32_t i = 0; i < help.count; i++) {
        if (help.string[i].length > help_longest) help_longest = help.string[i].length;
    }
}

} // namespace

void user_initialize()
{
    reload_frequency_info();
    window = glfw_open_window_sized(USER_MINIMUM_WIDTH, USER_MINIMUM_HEIGHT, option_window_width, option_window_height,
                                    "Vireon SDR",
                                    WINDOW_RESIZABLE | WINDOW_REMEMBER_SIZE | WINDOW_REMEMBER_POSITION |
                                        WINDOW_SMALLEST_SIZE | WINDOW_LARGE_AT_FIRST);
    if (!window) easy_fatal(1, "Failed to open display window.");
    // The help greets a first start; a mark of its own beside the window positions remembers that
    // it was shown, so that later starts open on the waterfall.
    show_help = !option_no_help && !glfw_mark_once(USER_HELP_SHOWN_MARK);
    // Waterfall rows are 3-byte pixels of any width: they are uploaded tightly packed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    user_waterfalls_create();
    build_help_lines();
    refresh_rate = display_refresh_rate();
}

// [SECTION] Frame loop

double user_frame_pause(double frame_start, double frame_end, double period)
{
    double rest = frame_start + period - frame_end;
    if (!(rest > 0)) return 0;
    return std::ceil(rest * 1000) / 1000;
}

namespace {

// This frame's copies of the radio side's records. The clip flag counts frames: each frame takes
// one off the shared record, so a clip stays visible for a dozen frames.
void copy_radio_records(struct radio_input* original)
{
    {
        easy_mutex_scope(&radio_output_mutex);
        std::memcpy(&output, &radio_output, sizeof output);
        if (radio_output.audio_clip_flag) radio_output.audio_clip_flag -= 1;
    }
    easy_mutex_scope(&radio_input_mutex);
    std::memcpy(&input, &radio_input, sizeof input);
    std::memcpy(original, &radio_input, sizeof *original);
}

// Every queued event goes through the whole drawing code, hit-tested against the widgets exactly
// as they are drawn, then one more pass without an event draws what is shown. The queue is filled
// by the window layer's callbacks inside glfwPollEvents, on this same thread, so it needs no lock.
void handle_events_and_draw()
{
    for (;;) {
        event_data event;
        event.type = 0;
        if (window->event.size >= static_cast<int32_t>(sizeof event))
            easy_buffer_remove(&window->event, &event, sizeof event);
        if (event.type == 0) break;
        process_events_and_render(&event);
    }
    process_events_and_render(nullptr);
}

// The FFT bins of the main spectrum that are in view: the range the radio thread scans.
void set_scan_range()
{
    const double n = option_main_fft_width;
    auto bin = [n](double edge) {
        double value = std::trunc((zoom_center + 0.5 + edge) * n);
        return static_cast<int32_t>(value < 0 ? 0 : value > n ? n : value);
    };
    input.scan_range_a = bin(-0.5 / zoom_factor);
    input.scan_range_b = bin(0.5 / zoom_factor);
}

// What the sound callback and the recording writer could not say themselves: the underflows the
// callback counted (printed here, off the audio thread) and a recording that ended because the
// disk did not keep up (a notice in the window; the writer has printed it already).
void report_background_problems()
{
    audio_report_stream_problems();
    char text[USER_NOTICE_SIZE];
    if (record_writer_take_message(text, sizeof text)) user_notice(text);
}

// Runs one frame and returns its work time in seconds: from its start (after the pause
// option_lamegpu asks for) to the return of its buffer swap.
double run_frame()
{
    if (option_lamegpu) {
        if (last_frame_time != 0) easy_sleep(last_frame_time + LAMEGPU_FRAME_SECONDS - easy_time());
        last_frame_time = easy_time();
    }
    const double work_start = easy_time();
    waterfall_width = window->width - USER_PANEL_WIDTH;
    waterfall_height = window->height - info_gap_size - USER_CONTROL_HEIGHT - USER_SCALE_HEIGHT;
    gui_begin_frame(window->width, window->height);
    glfwPollEvents();
    struct radio_input original;
    copy_radio_records(&original);
    now = easy_time();
    user_history_save_frame();
    report_background_problems();
    handle_events_and_draw();
    glfw_swap_buffers(window);
    const double work = easy_time() - work_start;
    user_station_data_frame();
    set_scan_range();
    user_keep_tuning_in_range(original);
    // Only the fields this frame changed: the radio thread's own writes since the copy stay.
    radio_publish_settings(original, input);
    return work;
}

void record_frame(double start, double work)
{
    if (frame_record_count == frame_record_capacity) {
        frame_record_capacity = std::max<int64_t>(1024, 2 * frame_record_capacity);
        easy_memory_allocate(&frame_records, frame_record_capacity * int64_t{sizeof(struct frame_record)});
    }
    frame_records[frame_record_count++] = {start, static_cast<float>(work * 1000)};
}

// The work-time lines of the frame statistics; frees the records.
void print_frame_work(int each_frame)
{
    float* work = nullptr;
    easy_memory_allocate(&work, std::max<int64_t>(1, frame_record_count) * int64_t{sizeof(float)});
    for (int64_t i = 0; i < frame_record_count; i++) {
        if (each_frame) {
            fprintf(stderr, "frame loop: frame at %.6f s worked %.3f ms\n", frame_records[i].start,
                    frame_records[i].work);
        }
        work[i] = frame_records[i].work;
    }
    float summary[3];
    user_frame_work_summary(work, frame_record_count, summary);
    fprintf(stderr, "frame loop: work time median %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n", summary[0],
            summary[1], summary[2]);
    easy_memory_allocate(&work, 0);
    easy_memory_allocate(&frame_records, 0);
    frame_record_count = frame_record_capacity = 0;
}

} // namespace

void user_frame_work_summary(float* values, int64_t count, float result[3])
{
    result[0] = result[1] = result[2] = 0;
    if (count <= 0) return;
    std::sort(values, values + count);
    // Nearest rank: the value at rank ceil(share * count), counted from 1.
    auto rank = [&](double share) {
        const int64_t r = static_cast<int64_t>(std::ceil(share * static_cast<double>(count)));
        return values[std::max<int64_t>(1, r) - 1];
    };
    result[0] = rank(0.5);
    result[1] = rank(0.99);
    result[2] = values[count - 1];
}

void user_interface()
{
    const double period = 1.0 / refresh_rate;
    const double loop_start = easy_time();
    const char* stats = getenv("VIREON_FRAME_STATS");
    int64_t frames = 0;
    while (!window->close) {
        double frame_start = easy_time();
        const double work = run_frame();
        if (stats && *stats) record_frame(frame_start, work);
        frames += 1;
        // On the monotonic clock, so that a start-up measurement can subtract the time of exec.
        if (frames == 1 && stats && *stats) fprintf(stderr, "frame loop: first frame swapped at %.6f s\n", easy_time());
        // Where the buffer swap does not wait for the display (software rendering, a virtual X
        // server, a driver that ignores the swap interval) the loop would spin: a frame that took
        // less than one refresh period sleeps for the rest. Where the swap waits, a frame already
        // takes a whole period and this sleeps not at all.
        easy_sleep(user_frame_pause(frame_start, easy_time(), period));
    }
    // The zoomed image's worker reads the IQ history, which the radio side frees once this returns.
    user_time_zoom_stop();
    if (stats && *stats) {
        const double seconds = easy_time() - loop_start;
        print_frame_work(std::strcmp(stats, "frames") == 0);
        fprintf(stderr, "frame loop: %lld frames in %.3f seconds, refresh rate %d Hz\n", static_cast<long long>(frames),
                seconds, refresh_rate);
    }
}

// [SECTION] Shut-down

void user_terminate()
{
    glfw_close_window(window);
    window = nullptr;
    user_waterfalls_free();
    easy_string_array_free(&help);
    free_frequency_info();
}
