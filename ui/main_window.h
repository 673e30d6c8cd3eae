// The pieces of the main window that process_events_and_render runs in turn, each in its own file:
// the control panel, the small waterfalls with their scales, the playback marker and the message
// box. All of them run on the user interface thread and work on its copies `input` and `output`.
#pragma once

#include <cstdint>

#include "foundation/easy.h"
#include "window/glfw.h"

constexpr int32_t USER_PANEL_HEIGHT = 298; // the control panel's rows at the top of the left column
// In broadcast FM the panel goes on below with its own rows (de-emphasis, stereo or mono and the
// STEREO sign) and room for three lines of station data under them; the small waterfalls share
// what is left. At 768 x 464 the audio waterfall keeps 74 pixels.
constexpr int32_t USER_BROADCAST_HEIGHT = 92;
// The lines of station data start this far below the window's top (16 pixels a line).
constexpr int32_t USER_BROADCAST_DATA_TOP = USER_PANEL_HEIGHT + 44;

// [SECTION] Control panel (ui/control_panel.cpp)

// The panel's rows of texts, radio buttons and sliders, placed from the window's top. With an
// event the widgets hit-test it and change `input` (and color_offset); with none they draw. Every
// widget takes the next number of *index. Each call also brings volume_v, static_v and squelch_v
// of `input` in line with their dB values. In broadcast FM two more rows follow below the panel:
// "De-emphasis:" 50 / 75 / Off µs (deemphasis_us) and Stereo / Mono (stereo_enable), with STEREO
// shown while the stereo blend in `output` is at least one half.
void user_control_panel(const event_data* event, int32_t* index);

// Draws printf-formatted text in white at (x, y) in the draw pass (event null); does nothing
// with an event. Texts are short: one that does not fit 127 characters is cut.
EASY_PRINTF(4, 5) void user_white_text(const event_data* event, float x, float y, const char* format, ...);

// [SECTION] Station data (ui/station_data.cpp)

// The station data of broadcast FM fills the whole 256-pixel column from x 0: 32 characters a line.
constexpr int32_t USER_STATION_COLUMNS = 32;
constexpr int32_t USER_STATION_TEXT_LINES = 2; // the radio text's lines, under the name's line

// The radio text as drawn: at most USER_STATION_TEXT_LINES lines of at most USER_STATION_COLUMNS
// characters each, zero-terminated.
struct station_text_lines {
    int32_t count;
    char line[USER_STATION_TEXT_LINES][USER_STATION_COLUMNS + 1];
};
// Splits text into lines for the column: trailing spaces go; lines break after whole words (the
// spaces at a break go too, a word longer than a line is cut); a text whose words do not fit
// the lines is cut into full lines instead, character by character, and one that does not fit
// even so ends in the three-dot glyph (code 127) on the last line. An empty text has no lines.
void user_wrap_station_text(const char* text, station_text_lines* lines);

// Draws, in the draw pass of broadcast FM, what RDS received from the station being heard, from
// USER_BROADCAST_DATA_TOP down: the station name and the programme type's name on the first line,
// the radio text wrapped on the two below. Nothing before the station's PI code is confirmed.
void draw_station_data();
// Once per frame: prints the RDS lines due (`RDS PS "..."`, `RDS RT "..."`) on standard output and
// flushes it, and selects the North American programme-type names while the de-emphasis is 75 µs
// (the European ones at 50 µs; Off keeps the table).
void user_station_data_frame();

// [SECTION] Small waterfalls (ui/small_waterfalls.cpp)

// Which small waterfalls fit below the panel and where. The audio waterfall always sits at the
// bottom (y 0); the signal waterfall is 256 pixels high with a 28-pixel scale above it.
struct small_waterfall_layout {
    int32_t audio;      // 1: the audio waterfall is drawn
    int32_t audio_clip; // 1: it does not fit and is clipped to the space below the panel
    int32_t signal;     // 1: the signal waterfall is drawn (after the audio waterfall, over it)
    int32_t signal_y;   // its bottom edge; below 0 it slides under the window's edge, its scale in view
};
// The layout for space pixels below the panel, with signal and audio telling which waterfalls are
// wanted. Below 64 pixels nothing is drawn.
small_waterfall_layout user_small_waterfall_layout(int32_t space, int32_t signal, int32_t audio);
// Draws the wanted small waterfalls with their scales: the audio waterfall when option_audio_fft
// is set, the signal waterfall when option_signal_fft is set and the mode is not broadcast FM. In
// broadcast FM their space is what the broadcast rows leave.
void draw_small_waterfalls();

// [SECTION] Playback marker (ui/playback_marker.cpp)

// A white triangle with a black outline whose tip points at the frequency being demodulated and
// the moment of the history being played; nothing when that frequency is out of view, or that
// moment (zoomed in time, ui/time_zoom.h).
void draw_playback_marker();

// [SECTION] Recording badge (ui/recording_badge.cpp)

constexpr int32_t USER_RECORDING_STREAMS = 3; // IQ, baseband (the signal), audio: the badge's lines

// One stream's running recording as the badge counts it; zero-filled while it is off.
struct user_recording_stream {
    int32_t on;            // 1 while its record flag is on
    double started;        // frame time (`now`) at which the flag went on
    char filename[128];    // the file whose size is bytes_current; empty before one opened
    int64_t bytes_current; // that file's size when last read
    int64_t bytes_before;  // what the files before it (continued past the size bound) held
};
// Brings self in line with the stream's record flag and the name of its open file (empty: none)
// at frame time `time`. read_size: read the file's size from the disk now (the caller spaces
// these reads out). A change of name adds the last size read to bytes_before. Main thread.
void user_recording_update(user_recording_stream* self, int32_t flag, const char* filename, double time,
                           bool read_size);
// The badge's line for a stream: "REC <what> <m:ss or h:mm:ss> <size>", size in kB below one MB,
// in MB with one decimal below one GB, in GB with two decimals above; padded to fixed columns.
void user_recording_text(char* text, size_t size, const char* what, double seconds, int64_t bytes);
// Draws one line for each stream whose record flag is on (IQ, baseband, audio from the top) on a
// dark strip along the bottom of the left column; nothing while none is on.
void draw_recording_badge();

// [SECTION] Message box (ui/message_box.cpp)

enum : int32_t {
    MESSAGE_BOX_NONE = 0,     // no box
    MESSAGE_BOX_LEFT = 1,     // the lines are left-aligned (the help screen)
    MESSAGE_BOX_CENTERED = 2, // each line is centred
};
// Shows text (one line, cut at 127 characters) in the message box for the next five seconds of
// frame time (`now`), over every other box, and writes it as a line to standard error: the reason
// a command changed nothing. A later notice replaces an earlier one; null takes it away.
void user_notice(const char* text);
// The same for news that needs no attention (a save finished): the window is not dimmed behind it.
void user_notice_quiet(const char* text);
constexpr int32_t USER_NOTICE_SIZE = 128;       // bytes of a notice, terminator included
extern char user_notice_text[USER_NOTICE_SIZE]; // the present notice, zero-terminated; empty: none
extern double user_notice_until;                // the frame time (`now`) at which it goes
// The notice of a mode key or a label that asks for broadcast FM at a sample rate the chain
// cannot bring down to its working rate.
constexpr const char* USER_NO_BROADCAST_FM = "Broadcast FM is not available at this sample rate.";
// Appends the box's lines to lines and tells how they are aligned. The first case that applies:
// a notice (user_notice) less than five seconds old; no connection (connection_active 0; with the
// cause of the last failed attempt, network_connection_failure, once there is one); rtl_tcp has
// sent at most 99,999 bytes; the help screen; a centre frequency is being typed; otherwise no box
// and no lines. Recordings show in their badge instead, never here.
int32_t user_message_box_lines(easy_string_array* lines, int32_t connection_active);

struct message_box_geometry {
    int32_t x0;     // bottom-left corner
    int32_t y0;     //
    int32_t width;  // 8 pixels per character of the longest line (at least 36) + 32
    int32_t height; // 16 pixels per line + 32
};
// The box for the lines, centred in a window of the given size.
message_box_geometry user_message_box_geometry(const easy_string_array* lines, int32_t window_width,
                                               int32_t window_height);
// Dims the window (not behind a quiet notice) and draws the box with its lines, when there is one.
void draw_message_box();
