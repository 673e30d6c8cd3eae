// What RDS received from the broadcast FM station being heard: drawn below the broadcast rows of
// the control panel and printed on standard output as it becomes complete.
//
// Index:
//   [SECTION] Wrapping
//   [SECTION] Drawing
//   [SECTION] Printing and the programme-type table

#include <cstdio>
#include <cstring>

#include "dsp/rds.h"
#include "ui/main_window.h"
#include "ui/user.h"
#include "window/gui.h"

// [SECTION] Wrapping

namespace {

constexpr char ELLIPSIS = 127; // the font's three-dot glyph

// Length of text without its trailing spaces.
int trimmed_length(const char* text)
{
    int length = static_cast<int>(std::strlen(text));
    while (length > 0 && text[length - 1] == ' ') length--;
    return length;
}

void add_line(station_text_lines* lines, const char* from, int length)
{
    char* line = lines->line[lines->count++];
    std::memcpy(line, from, static_cast<size_t>(length));
    line[length] = 0;
}

// Breaks after whole words; false when the words need more lines than there are.
bool wrap_words(const char* text, int length, station_text_lines* lines)
{
    int at = 0;
    while (at < length) {
        if (lines->count == USER_STATION_TEXT_LINES) return false;
        int end = length;
        if (length - at > USER_STATION_COLUMNS) {
            // The last space that leaves a line of at most the column's width before it.
            end = at + USER_STATION_COLUMNS;
            while (end > at && text[end] != ' ') end--;
            if (end == at) end = at + USER_STATION_COLUMNS; // one word wider than the line
        }
        int line_end = end;
        while (line_end > at && text[line_end - 1] == ' ') line_end--;
        add_line(lines, text + at, line_end - at);
        at = end;
        while (at < length && text[at] == ' ') at++;
    }
    return true;
}

} // namespace

void user_wrap_station_text(const char* text, station_text_lines* lines)
{
    lines->count = 0;
    const int length = trimmed_length(text);
    if (wrap_words(text, length, lines)) return;
    // Full lines keep every character that fits.
    lines->count = 0;
    for (int at = 0; at < length && lines->count < USER_STATION_TEXT_LINES; at += USER_STATION_COLUMNS) {
        const int rest = length - at;
        add_line(lines, text + at, rest < USER_STATION_COLUMNS ? rest : USER_STATION_COLUMNS);
    }
    if (length > USER_STATION_TEXT_LINES * USER_STATION_COLUMNS)
        lines->line[USER_STATION_TEXT_LINES - 1][USER_STATION_COLUMNS - 1] = ELLIPSIS;
}

// [SECTION] Drawing

void draw_station_data()
{
    rds_snapshot snapshot;
    rds_get_snapshot(&snapshot);
    if (!snapshot.pi_valid) return;
    constexpr float LINE_HEIGHT = 16;
    float y = static_cast<float>(window->height - USER_BROADCAST_DATA_TOP) - LINE_HEIGHT;
    // A name of eight characters, two spaces and the longest programme-type name (21) fit.
    user_white_text(nullptr, 0, y, "%s  %s", snapshot.ps, snapshot.pty_name);
    station_text_lines text;
    user_wrap_station_text(snapshot.rt, &text);
    for (int i = 0; i < text.count; i++) {
        y -= LINE_HEIGHT;
        user_white_text(nullptr, 0, y, "%s", text.line[i]);
    }
}

// [SECTION] Printing and the programme-type table

namespace {

int32_t deemphasis_followed = -1; // the de-emphasis the table was last chosen for; -1 none yet

} // namespace

void user_station_data_frame()
{
    if (input.deemphasis_us != deemphasis_followed) {
        if (input.deemphasis_us == 75 || input.deemphasis_us == 50) rds_set_rbds(input.deemphasis_us == 75);
        deemphasis_followed = input.deemphasis_us;
    }
    rds_print_lines lines;
    rds_take_print_lines(&lines);
    for (int i = 0; i < lines.count; i++) printf("%s\n", lines.line[i]);
    if (lines.count > 0) fflush(stdout); // often read through a pipe, as it happens
}
