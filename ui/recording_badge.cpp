// The recording badge: one line per running recording at the bottom of the left column, over the
// oldest rows of the small waterfalls, saying what is recorded, for how long and how big it has
// grown ("REC IQ           0:42 121.5 MB"). It leaves the main waterfall and the rest of the window
// as they are, so the user keeps watching and typing while recording.
//
// Time and size are kept here, from what the main thread sees: a stream's time runs from the frame
// its record flag went on, its size is what its files hold on disk (a file continued past the size
// bound adds to the bytes of those before it). The files are looked at twice a second, not every
// frame.

#include <sys/stat.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/main_window.h"
#include "ui/user.h"
#include "window/font.h"
#include "window/gui.h"

namespace {

// How often the files' sizes are read from the disk, in seconds of frame time.
constexpr double SIZE_INTERVAL = 0.5;
constexpr int32_t BADGE_MARGIN = 4; // between the badge's text and its background's edge

// What is shown for each stream, in the order of the lines from the top.
constexpr const char* STREAM_NAMES[USER_RECORDING_STREAMS] = {"IQ", "baseband", "audio"};

user_recording_stream streams[USER_RECORDING_STREAMS];
double sizes_read_at = -1e300;

int64_t file_bytes(const char* name)
{
    struct stat status;
    if (name[0] == 0 || stat(name, &status) != 0) return 0;
    return static_cast<int64_t>(status.st_size);
}

} // namespace

void user_recording_update(user_recording_stream* self, int32_t flag, const char* filename, double time, bool read_size)
{
    if (!flag) {
        *self = {};
        return;
    }
    if (!self->on) {
        *self = {};
        self->on = 1;
        self->started = time;
    }
    if (!read_size) return;
    if (std::strcmp(self->filename, filename) != 0) {
        // A new file took over (or the first one opened): what the last one held stays counted.
        self->bytes_before += self->bytes_current;
        self->bytes_current = 0;
        snprintf(self->filename, sizeof self->filename, "%s", filename);
    }
    self->bytes_current = file_bytes(self->filename);
}

void user_recording_text(char* text, size_t size, const char* what, double seconds, int64_t bytes)
{
    const int64_t whole = seconds > 0 ? static_cast<int64_t>(std::floor(seconds)) : 0;
    char elapsed[24];
    if (whole >= 3600) {
        snprintf(elapsed, sizeof elapsed, "%" PRId64 ":%02d:%02d", whole / 3600, static_cast<int>(whole / 60 % 60),
                 static_cast<int>(whole % 60));
    } else {
        snprintf(elapsed, sizeof elapsed, "%d:%02d", static_cast<int>(whole / 60), static_cast<int>(whole % 60));
    }
    const double megabytes = static_cast<double>(bytes) / 1e6;
    char amount[24];
    if (bytes < 1000000)
        snprintf(amount, sizeof amount, "%" PRId64 " kB", bytes / 1000);
    else if (megabytes < 1000)
        snprintf(amount, sizeof amount, "%.1f MB", megabytes);
    else
        snprintf(amount, sizeof amount, "%.2f GB", megabytes / 1000);
    snprintf(text, size, "REC %-8s %8s %8s", what, elapsed, amount);
}

void draw_recording_badge()
{
    const int32_t flags[USER_RECORDING_STREAMS] = {input.iq_record_flag, input.signal_record_flag,
                                                   input.audio_record_flag};
    const char* const names[USER_RECORDING_STREAMS] = {output.iq_filename, output.signal_filename,
                                                       output.audio_filename};
    const bool read_size = now - sizes_read_at >= SIZE_INTERVAL || now < sizes_read_at;
    if (read_size) sizes_read_at = now;
    int32_t lines = 0;
    for (int32_t i = 0; i < USER_RECORDING_STREAMS; i++) {
        user_recording_update(&streams[i], flags[i], names[i], now, read_size);
        lines += streams[i].on;
    }
    if (lines == 0) return;

    const float height = static_cast<float>(lines * FONT_CELL_HEIGHT + 2 * BADGE_MARGIN);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0.1f, 0.1f, 0.1f, 0.85f);
    glBegin(GL_QUADS);
    glVertex2f(0, 0);
    glVertex2f(USER_PANEL_WIDTH, 0);
    glVertex2f(USER_PANEL_WIDTH, height);
    glVertex2f(0, height);
    glEnd();
    glDisable(GL_BLEND);

    int32_t line = lines - 1;
    for (int32_t i = 0; i < USER_RECORDING_STREAMS; i++) {
        if (!streams[i].on) continue;
        char text[64];
        user_recording_text(text, sizeof text, STREAM_NAMES[i], now - streams[i].started,
                            streams[i].bytes_before + streams[i].bytes_current);
        const float y = static_cast<float>(BADGE_MARGIN + line * FONT_CELL_HEIGHT);
        // A red dot before each line, as recording devices show.
        glColor3f(1, 0.15f, 0.15f);
        glBegin(GL_QUADS);
        glVertex2f(BADGE_MARGIN + 1, y + 4);
        glVertex2f(BADGE_MARGIN + 7, y + 4);
        glVertex2f(BADGE_MARGIN + 7, y + 10);
        glVertex2f(BADGE_MARGIN + 1, y + 10);
        glEnd();
        glColor3f(1, 1, 1);
        gui_text(nullptr, BADGE_MARGIN + FONT_CELL_WIDTH + 2, y, text);
        line--;
    }
}
