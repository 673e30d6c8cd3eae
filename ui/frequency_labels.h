// Frequency labels: bands, parts of bands, channels and single frequencies read from the plain-text
// files of the directory "frequencies" (relative to the working directory), drawn as coloured bars
// with their codes in the strip above the main waterfall; a click on a channel's bar tunes to it.
//
// Entry points for the rest of the user interface (all on the main thread):
//   reload_frequency_info()                 user_initialize (before the window opens) and F5
//   free_frequency_info()                   user_terminate
//   draw_frequency_labels(event, &index)    process_events_and_render, after the meters: with an
//                                           event it hit-tests the channel bars (and tunes on a
//                                           click), without one it draws the strip
// reload_frequency_info() sets info_gap_size to 64 once any label has been loaded; the frame loop
// needs to do nothing else for the strip's height.
//
// File format, one entry per line (keywords and mode words in any case, "#" starts a comment
// line; frequencies in MHz, bandwidths in kHz):
//   band LOWER UPPER LABEL...            part LOWER UPPER LABEL...
//   channel FREQUENCY MODE BANDWIDTH CODE TEXT...   (MODE: lsb, usb, am, fm)
//   frequency FREQUENCY CODE TEXT...
#pragma once

#include <cstdint>

#include "window/glfw.h"

// One label. The names follow the file format: `type` 0 band, 1 part, 2 channel, 3 frequency.
struct info {
    int32_t type;         // 0 band, 1 part of a band, 2 channel, 3 single frequency
    int32_t mode;         // a channel's demodulation_mode (app/option.h); else 0
    double lower;         // lower edge, Hz
    double tune;          // the frequency to tune to, Hz
    double upper;         // upper edge, Hz
    double size;          // upper - lower, Hz
    int32_t audio_filter; // a channel's filter_index (0 to 3); else 0
    char* label_code;     // the short code drawn on the bar; a tracked block, never null
    char* label_text;     // the description; a tracked block, never null
};

// The labels, ordered by size (largest first), then type, then tuning frequency, so that narrow
// entries are drawn over the wide ones. Write `struct info` where the type is meant.
extern struct info* info;  // info_count records in one tracked block, or null
extern int32_t info_count; // number of labels

// Frees the present labels and loads every regular file of "frequencies" again, in the byte order
// of the file names; sorts. A missing directory is reported as "Non-Fatal Error: opendir(...)
// returned ..."; each bad line as "Failed to parse FILE:LINE: ..." and skipped. Files that cannot
// be opened, and entries that are not regular files (directories, links, pipes), are skipped.
void reload_frequency_info();
// Frees every label's texts and the array: info becomes null and info_count 0.
void free_frequency_info();
// The label strip at x 256 to the window's right edge, y waterfall_height + USER_SCALE_HEIGHT (above
// the frequency scale) up by info_gap_size. Without an event draws the bars and codes of the labels in view. With an event,
// hit-tests a clickable area 32 pixels high over each channel in view; a completed click prints
// "Clicked on CODE", tunes `input` to the channel (frequency, mode, filter; scanning off,
// demodulator on), moves playback to "now" and returns 1. Returns 0 otherwise. Each channel in
// view takes the next widget index (*index advances the same way with and without an event);
// channels past the last index (MAX_WIDGETS), or tuned beyond what `demodulator_frequency` can
// hold, are drawn but not clickable.
int draw_frequency_labels(const event_data* event, int32_t* index);

// One label's code as the strip would place it, for user_label_layout.
struct label_place {
    int32_t row;     // the text row: the label's type (each type writes its codes on a row of its own)
    double x1, x2;   // the bar's ends, strip pixels
    int32_t length;  // characters of the code
    double distance; // Hz between the label's frequencies and the tuned one (0: the label holds it)
    double size;     // the label's width in Hz
};
constexpr double LABEL_TEXT_GAP = 4; // pixels kept free between two codes on a row
// Decides which codes are written and where, so that no two on a row come closer than
// LABEL_TEXT_GAP: text_x[i] is the left edge of code i (centred on its bar, moved inside the bar
// where the strip's edges at 0 and width would cut it), or not a number when it is left out (its
// bar is still drawn). Codes are placed in order of priority: the label nearest the tuned
// frequency first, then the narrower, then the earlier; one that would come too close to a code
// already placed is left out.
void user_label_layout(const label_place* places, int32_t count, double width, double* text_x);
