// The four dial meters of the strip above the main waterfall.
//
// Index:
//   [SECTION] Needle angles
//   [SECTION] Readings
//   [SECTION] Drawing helpers
//   [SECTION] Dials
//   [SECTION] Dial clicks
//   [SECTION] The meter strip

#include "ui/meters.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "app/option.h"
#include "dsp/demodulator_rates.h"
#include "radio/network.h"
#include "ui/commands.h"
#include "ui/main_window.h"
#include "ui/user.h"
#include "ui/waterfall.h"
#include "window/gui.h"

namespace {

constexpr float PI = 3.14159265358979f;

// Every dial's centre sits this far below the window's top; its texts are drawn on the centre's
// line and one text line above it.
constexpr float DIAL_DROP = 72;
constexpr float VALUE_RISE = 16;
constexpr float SCALE_INNER = 60; // scale lines run from this radius
constexpr float SCALE_LONG = 56;  // (the signal-to-noise dial's tens start further in)
constexpr float SCALE_OUTER = 64; // to this one
constexpr float NEEDLE_LENGTH = 58;
constexpr float NEEDLE_RED[3] = {1, 0.2f, 0.2f};

// A value limited to low .. high; a value that is not a number counts as low, where a needle rests
// without signal.
float limit(float value, float low, float high)
{
    return !(value > low) ? low : value > high ? high : value;
}

} // namespace

// [SECTION] Needle angles

float meter_peak_angle(float db)
{
    return 30 + 2.5f * -limit(db, -48, 0);
}

float meter_noise_angle(float db)
{
    return 150 - 4.0f / 3.0f * (limit(db, -10, 80) + 10);
}

float meter_strength_angle(float db)
{
    return 30 + 1.5f * -limit(db, -80, 0);
}

float meter_carrier_angle(float hertz)
{
    if (std::isnan(hertz)) return 0;
    return 12 * limit(hertz, -5000, 5000) / 1000;
}

// [SECTION] Readings

float meter_input_peak_db(int32_t connected, float peak_db)
{
    return connected ? peak_db : NAN;
}

bool meter_signal_measured(int32_t demodulator_enable, double demodulator_frequency, double band_center,
                           int32_t sample_rate)
{
    return demodulator_enable && std::fabs(demodulator_frequency - band_center) < 0.5 * sample_rate;
}

int meter_reading_text(char* text, size_t size, const char* number_format, int width, double value, const char* unit)
{
    const int length = std::isfinite(value) ? std::snprintf(text, size, number_format, value)
                                            : std::snprintf(text, size, "%*s", width, "-");
    if (length < 0 || static_cast<size_t>(length) >= size) return length;
    return length + std::snprintf(text + length, size - static_cast<size_t>(length), "%s", unit);
}

namespace {

// [SECTION] Drawing helpers

// One line between two radii at angle degrees (counter-clockwise from the positive x axis) around
// (x, y), inside a GL_LINES block, in the current colour.
void radial_line(float x, float y, float degrees, float from, float to)
{
    const float c = std::cos(degrees * PI / 180), s = std::sin(degrees * PI / 180);
    glVertex2f(x + from * c, y + from * s);
    glVertex2f(x + to * c, y + to * s);
}

void scale_line(float x, float y, float degrees)
{
    radial_line(x, y, degrees, SCALE_INNER, SCALE_OUTER);
}

void needle(float x, float y, float degrees)
{
    glColor3f(NEEDLE_RED[0], NEEDLE_RED[1], NEEDLE_RED[2]);
    radial_line(x, y, degrees, 0, NEEDLE_LENGTH);
}

void level_color(float db)
{
    float r, g, b;
    db_to_rgb(&r, &g, &b, db);
    glColor3f(r, g, b);
}

// Every dial's lines are drawn smoothed, a little wider than one pixel, unless the GPU is weak.
void dial_begin(float width)
{
    smooth(1);
    if (!option_lamegpu) glLineWidth(width);
    glBegin(GL_LINES);
}

void dial_end()
{
    glEnd();
    if (!option_lamegpu) glLineWidth(1);
    smooth(0);
}

// A dB reading five characters wide at (x, y) in white; "-" stands for a level that is not a number.
void db_reading(float x, float y, const char* number_format, float db)
{
    char text[32];
    meter_reading_text(text, sizeof text, number_format, 5, db, " dB");
    user_white_text(nullptr, x, y, "%s", text);
}

// [SECTION] Dials

// A level scale from 0 dB down to bottom dB: lines coloured as the waterfall colours the level
// plus shift, every step tenths of a dB (ten times as far apart with option_lamegpu), and white
// lines every 10 dB from 0 down to white_bottom.
struct level_scale {
    float bottom;
    float (*angle)(float db);
    int32_t step;
    float shift;
    int32_t white_bottom;
};

void level_scale_lines(float x, float y, const level_scale& scale)
{
    const int32_t step = option_lamegpu ? 10 * scale.step : scale.step;
    for (int32_t tenths = 0; tenths <= static_cast<int32_t>(-10 * scale.bottom); tenths += step) {
        const float db = static_cast<float>(-tenths) / 10;
        level_color(db + scale.shift);
        scale_line(x, y, scale.angle(db));
    }
    glColor3f(1, 1, 1);
    for (int32_t db = 0; db >= scale.white_bottom; db -= 10) scale_line(x, y, scale.angle(static_cast<float>(db)));
}

// What the demodulator's dials show: what it measured while it demodulates inside the band; not a
// number (the needles rest, the readings say "-") while it is off or tuned outside the band, where
// the last values would otherwise stay as if still measured.
struct signal_reading {
    float slow_db;
    float carrier_offset;
};

signal_reading present_signal()
{
    if (meter_signal_measured(input.demodulator_enable, input.demodulator_frequency,
                              output.actual_frequency - output.upconverter_frequency, option_sample_rate))
        return {output.signal_slow_db, output.carrier_offset};
    return {NAN, NAN};
}

// The input's peak level, its scale coloured as the waterfall would colour the level 24 dB lower.
void peak_dial(float top)
{
    const float x = 320, y = top - DIAL_DROP;
    const float peak = meter_input_peak_db(network_is_connection_active(), output.iq_peak_db);
    dial_begin(1.5f);
    level_scale_lines(x, y, {-48, meter_peak_angle, 2, -24, -40});
    needle(x, y, meter_peak_angle(peak));
    dial_end();
    user_white_text(nullptr, 292, y, "Peak IQ");
    db_reading(284, y + VALUE_RISE, "%+5.1f", peak);
}

// The signal over the noise floor taken with "Click to Zero"; until then it offers that click.
void noise_dial(float width, float top)
{
    const float x = width - 64, y = top - DIAL_DROP;
    dial_begin(1.5f);
    for (int32_t db = -10; db <= 90; db += 5) {
        const float degrees = meter_noise_angle(static_cast<float>(db)); // the lines above 80 dB pile up at 30
        if (db == 0)
            glColor3f(NEEDLE_RED[0], NEEDLE_RED[1], NEEDLE_RED[2]);
        else
            glColor3f(1, 1, 1);
        radial_line(x, y, degrees, db % 10 == 0 ? SCALE_LONG : SCALE_INNER, SCALE_OUTER);
    }
    const float ratio = present_signal().slow_db - noise_level;
    needle(x, y, meter_noise_angle(ratio));
    dial_end();
    user_white_text(nullptr, width - 124, y, "Signal-to-Noise");
    if (noise_level < 0)
        db_reading(width - 100, y + VALUE_RISE, "%5.1f", ratio);
    else
        user_white_text(nullptr, width - 116, y + VALUE_RISE, "Click to Zero");
}

// The demodulated signal's slow level, its scale coloured as the waterfall colours that level.
void strength_dial(float width, float top)
{
    const float x = width - 192, y = top - DIAL_DROP;
    dial_begin(1.5f);
    level_scale_lines(x, y, {-80, meter_strength_angle, 5, color_offset, -80});
    const float strength = present_signal().slow_db;
    needle(x, y, meter_strength_angle(strength));
    dial_end();
    user_white_text(nullptr, width - 252, y, "Signal Strength");
    db_reading(width - 224, y + VALUE_RISE, "%5.1f", strength);
}

// The measured carrier's offset from the demodulator, with the carrier's frequency in MHz centred
// over the dial. Its angles count clockwise from straight up.
void carrier_dial(float width, float top)
{
    const float x = width - 320, y = top - DIAL_DROP;
    dial_begin(2);
    glColor3f(1, 1, 1);
    for (int32_t degrees = -60; degrees <= 60; degrees += 12) scale_line(x, y, 90.0f - static_cast<float>(degrees));
    const float offset = present_signal().carrier_offset;
    needle(x, y, 90 - meter_carrier_angle(offset));
    dial_end();
    char text[32];
    const int length = meter_reading_text(text, sizeof text, "%0.6f", 0,
                                          (input.demodulator_frequency + static_cast<double>(offset)) * 1e-6, "");
    glColor3f(1, 1, 1);
    gui_text(nullptr, x - 4.0f * static_cast<float>(length), y + VALUE_RISE, text);
    user_white_text(nullptr, width - 376, y, "Carrier Offset");
}

// [SECTION] Dial clicks

void dial_clicks(const event_data* event, int32_t* index, float width, float top)
{
    if (gui_clickable_area(event, (*index)++, width - 128, top - DIAL_DROP, width, top)) user_zero_noise_level();
    // Before the first measurement the offset is not a number, and the demodulator stays put. The
    // sum is taken in double precision: a float holds frequencies above 16.7 MHz only to several Hz
    // (128 Hz at 1.7 GHz) and would miss the carrier it is meant to land on.
    if (gui_clickable_area(event, (*index)++, width - 384, top - DIAL_DROP, width - 256, top) &&
        std::isfinite(output.carrier_offset))
        input.demodulator_frequency =
            static_cast<int32_t>(std::round(input.demodulator_frequency + static_cast<double>(output.carrier_offset)));
}

} // namespace

// [SECTION] The meter strip

void draw_panel_meters(const event_data* event, int32_t* index)
{
    const float width = static_cast<float>(window->width), top = static_cast<float>(window->height);
    dial_clicks(event, index, width, top);
    if (event) return;
    peak_dial(top);
    noise_dial(width, top);
    strength_dial(width, top);
    if (input.demodulator_mode != MODE_FM200) carrier_dial(width, top);
}
