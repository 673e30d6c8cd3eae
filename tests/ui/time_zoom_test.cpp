// Zooming the main waterfall in time: the mapping between screen rows and history positions, the
// zoom about the pointer, the pans and their clamps, the finest zoom, and the view's state as the
// commands leave it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/option.h"
#include "radio/radio.h"
#include "tests/support/easy_test.h"
#include "ui/time_zoom.h"

namespace {

constexpr int32_t RATE = 2400000;
constexpr double BYTES_PER_SECOND = 2.0 * RATE;

// A history of minutes, written for as long, its write position at `newest`.
struct time_view history_of(double minutes, double newest = 1e12)
{
    return {newest - minutes * 60 * BYTES_PER_SECOND, newest};
}

double span(const struct time_view& v)
{
    return v.newest - v.oldest;
}

TEST(time_view, rows_and_positions_map_both_ways)
{
    const struct time_view view = {1000, 5000};
    const struct {
        double y, position;
    } cases[] = {{0, 1000}, {1, 5000}, {0.25, 2000}, {0.5, 3000}, {-0.5, -1000}, {1.5, 7000}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(time_view_position(view, c.y), c.position) << c.y;
        EXPECT_DOUBLE_EQ(time_view_fraction(view, c.position), c.y) << c.position;
    }
}

// Away from the history's ends, the moment under the pointer stays under it and each notch
// halves (or doubles) the span.
TEST(time_view, zooms_about_the_pointer)
{
    const struct time_view history = history_of(30);
    const struct time_view middle = {history.oldest + 0.4 * span(history), history.oldest + 0.6 * span(history)};
    for (double y : {0.0, 0.1, 0.5, 0.9, 1.0}) {
        for (double factor : {2.0, 0.5}) {
            SCOPED_TRACE("y " + std::to_string(y) + ", factor " + std::to_string(factor));
            const struct time_view zoomed = time_view_zoom(middle, y, factor, history, 0);
            EXPECT_NEAR(time_view_position(zoomed, y), time_view_position(middle, y), 1e-3);
            EXPECT_NEAR(span(zoomed), span(middle) / factor, 1e-3);
        }
    }
}

// Near an end the view slides back into the history, its span kept; it never grows beyond the
// whole history.
TEST(time_view, zooming_out_stays_inside_the_history)
{
    const struct time_view history = history_of(10);
    const double whole = span(history);
    const struct {
        const char* name;
        struct time_view view;
        double y, factor;
        struct time_view expected;
    } cases[] = {
        {"out near now",
         {history.newest - 0.1 * whole, history.newest},
         0.2,
         0.5,
         {history.newest - 0.2 * whole, history.newest}},
        {"out near the oldest",
         {history.oldest, history.oldest + 0.1 * whole},
         0.8,
         0.5,
         {history.oldest, history.oldest + 0.2 * whole}},
        {"out beyond the whole", {history.oldest + 0.3 * whole, history.oldest + 0.9 * whole}, 0.5, 0.25, history},
    };
    for (const auto& c : cases) {
        const struct time_view zoomed = time_view_zoom(c.view, c.y, c.factor, history, 0);
        EXPECT_NEAR(zoomed.oldest, c.expected.oldest, 1e-3) << c.name;
        EXPECT_NEAR(zoomed.newest, c.expected.newest, 1e-3) << c.name;
    }
}

// However long the history, zooming in stops at TIME_ZOOM_FINEST_ROW_SECONDS per screen row (a
// history shorter than that over the rows is shown whole).
TEST(time_view, the_finest_zoom_is_a_tenth_of_a_second_per_row_whatever_the_history)
{
    for (double minutes : {0.5, 3.0, 30.0, 240.0}) {
        for (int32_t rows : {300, 700}) {
            SCOPED_TRACE(std::to_string(minutes) + " minutes, " + std::to_string(rows) + " rows");
            const struct time_view history = history_of(minutes);
            const double finest = time_view_finest_span(rows, RATE, TIME_ZOOM_FINEST_ROW_SECONDS);
            struct time_view view = history;
            for (int notch = 0; notch < 40; notch++) view = time_view_zoom(view, 0.3, 2, history, finest);
            // Half a minute over 700 rows is finer than that already: nothing to zoom.
            const double expected = std::min(0.1, minutes * 60 / rows);
            EXPECT_NEAR(span(view) / rows / BYTES_PER_SECOND, expected, 1e-9);
            EXPECT_GE(view.oldest, history.oldest);
            EXPECT_LE(view.newest, history.newest);
        }
    }
    // A history shorter than the finest zoom cannot be zoomed at all.
    const struct time_view short_history = {0, 1000};
    EXPECT_DOUBLE_EQ(span(time_view_zoom(short_history, 0.5, 2, short_history, 1e9)), 1000);
}

// A pan moves by half the view's height, clamped at both ends of the history.
TEST(time_view, pans_by_half_its_height_within_the_history)
{
    const struct time_view history = {0, 10000};
    const struct {
        const char* name;
        struct time_view view;
        double halves;
        struct time_view expected;
    } cases[] = {
        {"towards the past", {4000, 6000}, -1, {3000, 5000}},  {"towards now", {4000, 6000}, 1, {5000, 7000}},
        {"stopped by the oldest", {500, 2500}, -1, {0, 2000}}, {"at the oldest already", {0, 2000}, -1, {0, 2000}},
        {"stopped by now", {7500, 9500}, 1, {8000, 10000}},
    };
    for (const auto& c : cases) {
        const struct time_view panned = time_view_pan(c.view, c.halves, history);
        EXPECT_DOUBLE_EQ(panned.oldest, c.expected.oldest) << c.name;
        EXPECT_DOUBLE_EQ(panned.newest, c.expected.newest) << c.name;
    }
}

// The commands against a ring: a zoomed view is pinned while the ring is written on, zooming all
// the way out (or Ctrl+Home) follows now again, and a pan unzoomed does nothing.
class time_zoom_commands : public easy_test {
protected:
    void SetUp() override
    {
        easy_test::SetUp();
        option_sample_rate = RATE;
        saved = iq_buffer;
        iq_buffer = {};
        iq_buffer.size = static_cast<uint64_t>(10 * 60 * BYTES_PER_SECOND);
        iq_buffer.written = 3 * static_cast<int64_t>(iq_buffer.size);
        time_zoomed = 0;
    }
    void TearDown() override
    {
        iq_buffer = saved;
        time_zoomed = 0;
        easy_test::TearDown();
    }
    struct iq_buffer saved;
};

TEST_F(time_zoom_commands, a_zoomed_view_is_pinned_and_zooming_out_follows_now_again)
{
    const struct time_view whole = user_time_view();
    EXPECT_DOUBLE_EQ(whole.newest, static_cast<double>(iq_buffer.written));
    EXPECT_DOUBLE_EQ(span(whole), static_cast<double>(iq_buffer.size));

    user_time_pan(-1);
    EXPECT_EQ(time_zoomed, 0) << "nothing to pan unzoomed";
    user_time_zoom(0.5, 3, 600);
    ASSERT_EQ(time_zoomed, 1);
    const struct time_view zoomed = user_time_view();
    EXPECT_NEAR(span(zoomed), span(whole) / 8, 1);
    EXPECT_NEAR(time_view_position(zoomed, 0.5), time_view_position(whole, 0.5), 1);

    iq_buffer.written += 1000000; // new data arrives: the zoomed view stays where it was
    EXPECT_DOUBLE_EQ(user_time_view().oldest, zoomed.oldest);
    EXPECT_DOUBLE_EQ(user_time_view().newest, zoomed.newest);
    user_time_pan(1);
    EXPECT_DOUBLE_EQ(user_time_view().oldest, zoomed.oldest + span(zoomed) / 2);

    user_time_zoom(0.5, -3, 600);
    EXPECT_EQ(time_zoomed, 0) << "zoomed out to the whole history";
    EXPECT_DOUBLE_EQ(user_time_view().newest, static_cast<double>(iq_buffer.written));

    user_time_zoom(0.7, 1, 600);
    ASSERT_EQ(time_zoomed, 1);
    user_time_unzoom();
    EXPECT_EQ(time_zoomed, 0);
}

// A click in a zoomed view plays from the moment drawn under the pointer, and the playback marker
// is placed by the same mapping, or left out when the moment lies outside the stretch shown.
TEST_F(time_zoom_commands, a_click_plays_the_moment_under_the_pointer_and_the_marker_follows)
{
    iq_buffer.write_offset = static_cast<uint64_t>(iq_buffer.written) % iq_buffer.size;
    iq_buffer.playback_offset = iq_buffer.write_offset;
    user_time_zoom(0.25, 4, 600);
    ASSERT_EQ(time_zoomed, 1);
    const struct time_view view = user_time_view();
    for (double y : {0.1, 0.5, 0.95}) {
        SCOPED_TRACE("y " + std::to_string(y));
        user_time_play_at(y);
        EXPECT_NEAR(static_cast<double>(radio_playback_position()), time_view_position(view, y), 2);
        EXPECT_NEAR(user_time_playback_fraction(), y, 1e-6);
    }
    radio_set_time_offset(1.0); // now lies above the stretch shown
    EXPECT_GT(user_time_playback_fraction(), 1);
    user_time_unzoom();
    EXPECT_DOUBLE_EQ(user_time_playback_fraction(), 1.0);
}

} // namespace
