// Zooming the main waterfall in time: the views and the commands that change them.
//
// Index:
//   [SECTION] Views
//   [SECTION] The main waterfall's view

#include "ui/time_zoom.h"

#include <algorithm>
#include <cmath>

#include "app/option.h"
#include "radio/radio.h"

// [SECTION] Views

double time_view_position(const struct time_view& view, double y)
{
    return view.oldest + y * (view.newest - view.oldest);
}

double time_view_fraction(const struct time_view& view, double position)
{
    return (position - view.oldest) / (view.newest - view.oldest);
}

double time_view_finest_span(int32_t rows, int32_t sample_rate, double finest_row_seconds)
{
    return finest_row_seconds * 2.0 * sample_rate * rows;
}

namespace {

// view with its span moved, not changed, to lie inside history (as much of it as fits).
struct time_view inside(struct time_view view, const struct time_view& history)
{
    if (view.newest > history.newest) {
        view.oldest -= view.newest - history.newest;
        view.newest = history.newest;
    }
    if (view.oldest < history.oldest) {
        view.newest += history.oldest - view.oldest;
        view.oldest = history.oldest;
    }
    return view;
}

} // namespace

struct time_view time_view_zoom(const struct time_view& view, double y, double factor, const struct time_view& history,
                                double finest_span)
{
    const double whole = history.newest - history.oldest;
    const double span = std::clamp((view.newest - view.oldest) / factor, std::min(finest_span, whole), whole);
    const double anchor = time_view_position(view, y);
    return inside({anchor - y * span, anchor + (1 - y) * span}, history);
}

struct time_view time_view_pan(const struct time_view& view, double halves, const struct time_view& history)
{
    const double step = halves * (view.newest - view.oldest) / 2;
    return inside({view.oldest + step, view.newest + step}, history);
}

// [SECTION] The main waterfall's view

int32_t time_zoomed;
struct time_view time_zoom_view;

struct time_view user_time_history()
{
    return {static_cast<double>(radio_history_position(0.0)), static_cast<double>(radio_history_position(1.0))};
}

struct time_view user_time_view()
{
    return time_zoomed ? time_zoom_view : user_time_history();
}

void user_time_zoom(double y, double notches, int32_t rows)
{
    const struct time_view history = user_time_history();
    const double finest = time_view_finest_span(rows, option_sample_rate, TIME_ZOOM_FINEST_ROW_SECONDS);
    const struct time_view view =
        time_view_zoom(user_time_view(), y, std::pow(TIME_ZOOM_NOTCH_FACTOR, notches), history, finest);
    // Zoomed out to the whole history: the view follows now again.
    time_zoomed = view.newest - view.oldest < history.newest - history.oldest;
    if (time_zoomed) time_zoom_view = view;
}

void user_time_pan(double halves)
{
    if (time_zoomed) time_zoom_view = time_view_pan(time_zoom_view, halves, user_time_history());
}

void user_time_unzoom()
{
    time_zoomed = 0;
}

void user_time_play_at(double y)
{
    if (!time_zoomed) {
        radio_set_time_offset(y);
        return;
    }
    // The moment under the pointer as a fraction of the whole history, where playback is set.
    radio_set_time_offset(time_view_fraction(user_time_history(), time_view_position(time_zoom_view, y)));
}

double user_time_playback_fraction()
{
    if (!time_zoomed) return radio_get_time_offset();
    return time_view_fraction(time_zoom_view, static_cast<double>(radio_playback_position()));
}
