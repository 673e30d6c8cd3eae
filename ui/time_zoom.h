// Zooming the main waterfall in time: Ctrl + wheel over it zooms about the pointer, PageUp and
// PageDown pan the zoomed view by half its height, Ctrl+Home shows the whole history again.
//
// Unzoomed, the main waterfall shows the whole history, its top edge "now", and moves on with it.
// A zoomed view is pinned to history positions (radio/history_timeline.h: bytes written since the
// start): it keeps showing the stretch it was zoomed to while new data arrives above it (PageDown
// catches up), and the part of it the ring has overwritten since shows "no data". Its rows are
// computed again from the IQ history (ui/time_zoom_image.cpp), one per screen row.
//
// Every mapping between a screen row of the main waterfall and a moment of the history goes
// through user_time_view: the time scale, the pointer readout, the click and the playback marker
// follow the zoom alike.
//
// Thread: the user interface's.
#pragma once

#include <cstdint>

// [SECTION] Views (pure computations)

// A stretch of the history as the main waterfall shows it, in history positions (fractions of a
// byte kept, so that zooming in and out again comes back to where it started).
struct time_view {
    double oldest; // the position at the waterfall's bottom edge
    double newest; // the position at its top edge
};
// The finest zoom: this many seconds of history per screen row, whatever the history's length.
constexpr double TIME_ZOOM_FINEST_ROW_SECONDS = 0.1;
// Each wheel notch zooms by this factor.
constexpr double TIME_ZOOM_NOTCH_FACTOR = 2;

// The position at fraction y of the view's height, 0 its bottom edge and 1 its top edge.
double time_view_position(const struct time_view& view, double y);
// The inverse: the fraction of the view's height at which position lies; outside 0 .. 1 out of view.
double time_view_fraction(const struct time_view& view, double position);
// The span of finest_row_seconds per row over rows screen rows, in history bytes (2 a sample).
double time_view_finest_span(int32_t rows, int32_t sample_rate, double finest_row_seconds);
// view zoomed in by factor (below 1: out) about fraction y of its height: the position there stays
// there, the span shrinks to at least finest_span and grows to at most history's span, and the
// view is then moved back inside history where it would leave it.
struct time_view time_view_zoom(const struct time_view& view, double y, double factor, const struct time_view& history,
                                double finest_span);
// view moved by halves half-heights towards now (negative: towards the past), kept inside history.
struct time_view time_view_pan(const struct time_view& view, double halves, const struct time_view& history);

// [SECTION] The main waterfall's view (user interface thread)

extern int32_t time_zoomed;             // 1 while the main waterfall shows a zoomed stretch
extern struct time_view time_zoom_view; // that stretch, while time_zoomed

// The whole history now: from the oldest position the ring can hold (below 0 while it has not been
// filled yet) to the write position.
struct time_view user_time_history();
// What the main waterfall shows now: the zoomed stretch, or the whole history.
struct time_view user_time_view();
// Ctrl + wheel at fraction y of the waterfall's height: notches of TIME_ZOOM_NOTCH_FACTOR, in for
// positive notches, never finer than TIME_ZOOM_FINEST_ROW_SECONDS per row of rows screen rows.
// Zoomed out to the whole history, the view is unzoomed again and moves on with now.
void user_time_zoom(double y, double notches, int32_t rows);
// PageUp (halves -1) and PageDown (+1): the zoomed view moves by half its height, within the
// history. Nothing happens unzoomed.
void user_time_pan(double halves);
// Ctrl+Home: back to the whole history.
void user_time_unzoom();
// A click at fraction y of the waterfall's height: playback from the moment drawn there.
void user_time_play_at(double y);
// Where the playback position lies in the view, as a fraction of its height; outside 0 .. 1 when
// it is out of view.
double user_time_playback_fraction();

// [SECTION] The zoomed image (ui/time_zoom_image.cpp)

// Draws the zoomed stretch into the main waterfall's rectangle, newest row at the top, computing
// its rows on a worker thread: rows not computed yet stay as they were. Starts the worker on first
// use. Needs the main window's context.
void draw_time_zoom_image(int32_t x, int32_t y, int32_t width, int32_t height);
// Stops the worker (it reads the IQ history: call before the radio side frees it) and frees the
// image. Safe without a worker.
void user_time_zoom_stop();
