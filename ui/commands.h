// The keyboard and mouse commands of the main window: what one queued input event does when it is
// a key, a typed character, or a pointer action over the main waterfall.
//
// Commands change the user interface's working copy `input` of the settings (published by the
// frame loop at the end of the frame), the view of the main waterfall (zoom_factor, zoom_center,
// zoom_index), the playback position (radio_set_time_offset, which acts at once) or the user
// interface's own state (the help screen, the typed frequency). Clicks on the control panel's
// widgets, on frequency labels and on the meters are handled by those elements, not here.
//
// Everything here runs on the user interface thread, called from process_events_and_render.
#pragma once

#include <cstdint>

#include "window/glfw.h"

// [SECTION] Frequency entry
//
// Typing digits and "." outside any text field starts a new centre frequency in MHz, at most 4
// digits before and 6 after the point; a leading zero is ignored. Enter tunes the centre and the
// demodulator there and jumps to "now"; Escape, or Backspace over the last character, drops it.

constexpr int32_t NEW_FREQUENCY_SIZE = 16;            // bytes of the typed text, terminator included
extern char new_frequency_buffer[NEW_FREQUENCY_SIZE]; // the typed text, always zero-terminated
extern int32_t new_frequency_index;                   // characters typed; 0: no entry in progress

// [SECTION] Meter state the commands set

// The signal level (dB) the signal-to-noise meter takes as its noise floor: 0 until the z key (or
// the meter's "Click to Zero") takes the present slow signal level.
extern float noise_level;
// z and the signal-to-noise dial's "Click to Zero": the present slow signal level of `output`
// becomes noise_level. Without a level (not a finite number: nothing is being demodulated)
// nothing changes and the message box says so (user_notice).
void user_zero_noise_level();

// [SECTION] Saving the history
//
// Ctrl+S saves the history from the playback position to now as IQ files (radio/history_save.h):
// the last option_save_seconds while listening live or with the demodulator off. A second Ctrl+S
// while a save runs only says so.

// Once per frame: shows the notice of a finished save (user_notice_quiet: the window stays
// undimmed), which also goes to standard error.
void user_history_save_frame();

// [SECTION] The command step

// Handles one input event as a command: keys (press, and for the moving and stepping keys also
// repeat), typed characters, and every event whose pointer lies over the main waterfall (x at
// least USER_PANEL_WIDTH, y below waterfall_height): left press tunes in frequency and time and
// starts a drag that keeps tuning, right press stops the demodulator, the middle button pans (with
// a modifier: recentres the band), the wheel zooms about the pointer (with Control: in time,
// ui/time_zoom.h; PageUp and PageDown pan a view zoomed in time, Control+Home unzooms it, Home
// alone listens to now). A left-button release anywhere ends a drag. Reads zoom_base, waterfall_x, waterfall_width, waterfall_height, `now` and
// the frame's `output` snapshot. Ctrl+S saves the history (above).
void user_command(const event_data* event);
