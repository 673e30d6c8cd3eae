// The user interface: its start and stop, the frame loop, the state the drawing and command code
// share, and the mapping between positions in the main waterfall and radio frequencies.
//
// Everything here runs on the program's first thread, the one that called glfw_initialize. The
// frame loop copies the radio side's records in at the start of each frame (`input`, `output`),
// lets every queued input event and one final drawing pass work on the copies through
// process_events_and_render, swaps the buffers, and publishes the fields of the settings copy
// that the frame changed (radio_publish_settings). It never holds the radio side's locks while
// drawing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/easy.h"
#include "radio/radio.h"
#include "window/glfw.h"

// [SECTION] Layout

constexpr int32_t USER_MINIMUM_WIDTH = 768;  // the window cannot be made narrower
constexpr int32_t USER_MINIMUM_HEIGHT = 464; // nor lower
constexpr int32_t USER_PANEL_WIDTH = 256;    // the control panel on the left
constexpr int32_t USER_CONTROL_HEIGHT = 80;  // the strip above the main waterfall for the meters
constexpr int32_t USER_SCALE_HEIGHT = 16;    // the frequency scale between the label strip and the main waterfall

// [SECTION] State shared by the frame loop, the drawing and the commands

extern glfw_window* window;        // the main window
extern struct radio_input input;   // working copy of the settings; commands change it
extern struct radio_output output; // this frame's copy of the measurements
extern double now;                 // easy_time() taken once per frame, before any event
extern int32_t waterfall_width;    // main waterfall rectangle: window width - USER_PANEL_WIDTH
extern int32_t waterfall_height;   // window height - info_gap_size - USER_CONTROL_HEIGHT - USER_SCALE_HEIGHT
extern int32_t info_gap_size;      // height of the label strip above the main waterfall: 0 or 64
extern easy_string_array help;     // the lines of the built-in help screen
extern int32_t help_longest;       // characters in the longest help line

// View of the main waterfall, changed by the zoom, pan and colour commands.
extern double zoom_factor; // the visible span is the sample rate / zoom_factor wide; starts at 1
extern double zoom_center; // centre of the visible span from the band centre, in sample rates
extern int32_t zoom_index; // zoom step counter; a change (or one of zoom_center) redraws everything
extern float color_offset; // dB added to every level before colouring, whole dB from -48 to +48
extern float color_span;   // dB added to the main waterfall's automatic colour span, whole dB from -30 to +30

// The help screen's text as the program carries it (lines ending in line feeds), and the address
// of the manual it names.
extern const char user_help_text[];
extern const char user_manual_address[];

// [SECTION] Lifecycle (main thread)

// The mark (glfw_mark_once) in the application folder that the help screen was shown at a start.
constexpr const char* USER_HELP_SHOWN_MARK = "help_shown";

// Opens the main window (768 x 464 at least, resizable, its position and size remembered; at
// option_window_width x option_window_height when given; on a first start, with nothing
// remembered, at 80 % of the primary monitor's work area, centred), sets up the three waterfall
// records and their textures, and splits the help text into lines. Shows the help screen
// (show_help) unless option_no_help is set or the USER_HELP_SHOWN_MARK says it was shown before. Fatal
// "Failed to open display window." when the window cannot be opened. Call after gui_initialize and
// before radio_initialize.
void user_initialize();
// Runs frames until the main window's close flag is set. A frame that ends sooner than one refresh
// period of the display sleeps for the rest, so the loop cannot spin where buffer swaps do not
// wait; with option_lamegpu frames start at least 0.1 s apart. With the environment variable
// VIREON_FRAME_STATS set to a non-empty value, prints to standard error at the end
// "frame loop: work time median M ms, 99th percentile P ms, worst W ms" (a frame's work time runs
// from its start to the return of its buffer swap: the pause after it is left out), then
// "frame loop: N frames in S seconds, refresh rate R Hz"; with the value "frames", one line per
// frame before those, "frame loop: frame at T s worked M ms", T on the monotonic clock.
void user_interface();
// Closes the window and frees the waterfall records and the help lines. Call after the radio
// thread has been joined: a late append would find the records gone.
void user_terminate();

// [SECTION] Frame pieces

// Handles one input event, or, given null, draws the whole window. Called by the frame loop for
// every queued event and once more per frame.
void process_events_and_render(const event_data* event);
// Seconds to sleep after a frame that started at frame_start and ended at frame_end so that
// frames start at least period apart: the remainder rounded up to whole milliseconds (sleeps are
// taken in milliseconds, and rounding down would let frames come too often), or 0.
double user_frame_pause(double frame_start, double frame_end, double period);
// The median, the 99th percentile and the largest of count values (each the smallest value with at
// least that share of the values at or below it), in result[0 .. 2]; sorts values. All 0 when count is 0.
void user_frame_work_summary(float* values, int64_t count, float result[3]);

// [SECTION] Frequency mapping of the main waterfall

// The radio frequency in Hz at horizontal position x of the main waterfall, 0 its left edge and 1
// its right edge, for the current zoom and the tuned frequency in `output`. Frequencies are those
// at the antenna: the converter offset is taken out. Each FFT bin's centre frequency falls at the
// middle of the span the bin is drawn in.
double x_to_frequency(double x);
// The inverse: the position of a radio frequency, outside 0 .. 1 when it is out of view.
double frequency_to_x(double frequency);

// [SECTION] The tuner's range (ui/tuning_range.cpp)

// True when the settings' centre plus converter offset (when the converter is on) is a frequency
// the tuner can be sent (radio_tuner_frequency).
bool user_tuning_fits(const struct radio_input& settings);
// Called by the frame loop before it publishes `input`: when the commands of the frame left a
// tuning that does not fit, puts the centre, the demodulator frequency and the converter back to
// those of published (the settings as last published) and shows a notice that says why.
void user_keep_tuning_in_range(const struct radio_input& published);

// [SECTION] Scales and readouts of the main waterfall (draw pass only)

// The frequency scale in the USER_SCALE_HEIGHT rows above the main waterfall (y waterfall_height
// up): ticks at round steps of the view (ui/scale_ticks.h) with their MHz labels, over the band
// the demodulator passes shaded while it is on. (ui/frequency_scale.cpp)
void draw_frequency_scale();
// The time scale over the main waterfall's left edge: ticks at round ages counted back from `now`
// with their age labels, the time of day at the major ones, outlined in black; none where rows
// have no data. Each frame takes the time of every screen row once. (ui/time_scale.cpp)
void draw_time_scale();
// The time scale's ticks for a main waterfall of height rows, without drawing: each row's age
// from the history's time line (ui/scale_ticks.h: user_time_scale_ticks), the rows spread over
// the stretch the waterfall shows (user_time_view, ui/time_zoom.h).
void user_time_scale_compute(int32_t height, struct scale_ticks* ticks);
// Text in colour rgb with a one-pixel black outline at (x, y), readable over any colour of the
// waterfall.
void user_outlined_text(float x, float y, const char* text, const float rgb[3]);
constexpr float USER_WHITE[3] = {1, 1, 1};
// While the pointer is over the main waterfall: the frequency, age and time of day under it near
// the pointer ("132.4550 MHz  -43.2 s  14:05:09", "no data" for a row without), kept inside the
// waterfall. (ui/pointer_readout.cpp)
void draw_pointer_readout();
// Where the demodulator listens, as drawn beside the playback marker and in the control panel:
// "PAUSED" while input.pause_flag is set; "LIVE" when playback is within half a second of the
// write position; else the age of the playback position ("-43.2 s", user_age_text), or "no data".
// Writes the text and sets the colour to draw it in. (ui/listening_readout.cpp)
void user_listening_text(char* text, size_t size, float rgb[3]);

// [SECTION] Main window: layout state (ui/main_window.cpp)

extern int32_t show_help;   // 1 while the help screen is shown in the message box; user_initialize sets it
extern int32_t waterfall_x; // left edge of the main waterfall: window width - waterfall_width
extern double zoom_base;    // the widest view: option_sample_rate / option_waterfall_bandwidth
// Line smoothing switch for lines and triangles drawn over other content: a non-zero state turns
// on blending (source alpha, one minus source alpha) and line smoothing at the best quality; 0
// turns both off. With option_lamegpu both always stay off.
void smooth(int32_t state);
