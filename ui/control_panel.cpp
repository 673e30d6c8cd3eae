// The control panel: rows of settings in the top 298 pixels of the column left of the main
// waterfall.
//
// Each row is a white text at x = 4 followed by its controls, its y counted from the window's top,
// so the panel stays put when the window grows. The radio buttons and sliders work directly on the
// user interface's working copy of the settings (`input`); the frame loop publishes it at the end
// of the frame.
//
// Index:
//   [SECTION] Texts
//   [SECTION] Rows
//   [SECTION] White text (also the meters')
//   [SECTION] The panel

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "app/option.h"
#include "dsp/demodulator_rates.h"
#include "radio/network.h"
#include "ui/calibration.h"
#include "ui/main_window.h"
#include "ui/meters.h"
#include "ui/user.h"
#include "ui/waterfall.h"
#include "window/gui.h"

namespace {

constexpr float TEXT_X = 4;
constexpr float VALUE_CENTER_X = 152; // slider values are printed centred on this column
constexpr float SLIDER_HEIGHT = 16;
constexpr float LISTENING_X = 200;  // the listening readout, right of the scan row's button
constexpr float MARK_GREY = 0.793f; // the present signal level on the static and squelch sliders

// The audio filter each mode button selects: USB, LSB, AM, FM 12 kHz, FM 25 kHz, broadcast FM.
constexpr int32_t MODE_FILTER_INDEX[MODE_COUNT] = {0, 0, 1, 0, 0, 2}; // by demodulation_mode

// [SECTION] Texts

// A slider's value as "%0.1f dB", centred on VALUE_CENTER_X over the slider.
void value_text(const event_data* event, float y, float db)
{
    if (event) return;
    char text[32];
    int length = snprintf(text, sizeof text, "%0.1f dB", db);
    glColor3f(1, 1, 1);
    gui_text(nullptr, VALUE_CENTER_X - 4.0f * length, y, text);
}

// The grey mark of the present signal level over a slider's height at column x.
void level_mark(const event_data* event, float x, float y)
{
    if (event) return;
    glColor3f(MARK_GREY, MARK_GREY, MARK_GREY);
    glBegin(GL_LINES);
    glVertex2f(x, y + 1);
    glVertex2f(x, y + 15);
    glEnd();
}

float db_to_linear(float db)
{
    return std::pow(10.0f, db / 20);
}

// [SECTION] Rows

void frequency_rows(const event_data* event, float top)
{
    user_white_text(event, TEXT_X, top - 20, "Center Frequency: %0.6f MHz", input.waterfall_frequency * 1e-6);
    if (input.demodulator_enable)
        user_white_text(event, TEXT_X, top - 36, "Tuned Frequency: %0.6f MHz", input.demodulator_frequency * 1e-6);
    else
        user_white_text(event, TEXT_X, top - 36, "Click the waterfall to tune.");
}

void tuner_rows(const event_data* event, int32_t* index, float top)
{
    float y = top - 54;
    user_white_text(event, TEXT_X, y, "Direct Sampling: ");
    gui_radio(event, (*index)++, 148, y, "Off", &input.direct_sampling, 0);
    gui_radio(event, (*index)++, 188, y, "I", &input.direct_sampling, 1);
    gui_radio(event, (*index)++, 212, y, "Q", &input.direct_sampling, 2);

    y = top - 74;
    user_white_text(event, TEXT_X, y, "Up/Down Converter: ");
    gui_radio(event, (*index)++, 164, y, "On", &input.upconverter_enable, 1);
    gui_radio(event, (*index)++, 196, y, "Off", &input.upconverter_enable, 0);

    y = top - 94;
    user_white_text(event, TEXT_X, y, "Auto Gain Type: ");
    gui_radio(event, (*index)++, 140, y, "Off", &input.gain_auto, 0);
    gui_radio(event, (*index)++, 180, y, "HW", &input.gain_auto, 1);
    gui_radio(event, (*index)++, 212, y, "SW", &input.gain_auto, 2);
}

// The gain slider's colour warns of an input level close to the converter's full scale.
void gain_row(const event_data* event, int32_t* index, float y)
{
    user_white_text(event, TEXT_X, y, "Gain: ");
    // Without a connection there is no level: no warning either (not a number counts as green).
    const float peak = meter_input_peak_db(network_is_connection_active(), output.iq_peak_db);
    const int32_t scheme = !(peak > -6) ? SCHEME_GREEN
                           : peak <= -4 ? SCHEME_YELLOW
                           : peak <= -2 ? SCHEME_ORANGE
                                        : SCHEME_RED;
    // The tuner's own automatic gain has no value to show: the slider then starts at the top in
    // every call, and moving it switches to manual gain at the chosen value.
    float automatic = 50;
    float* value = input.gain_auto == 1 ? &automatic : &input.gain_db;
    if (gui_slider(event, (*index)++, 52, y, 200, SLIDER_HEIGHT, 0, 50, value, scheme)) {
        input.gain_db = std::round(*value);
        input.gain_auto = 0;
    }
    if (input.gain_auto == 1)
        user_white_text(event, 116, y, "Automatic");
    else
        value_text(event, y, input.gain_db);
}

// A level centred over the slider from x, width wide: "-62 dB", or "-" while there is none.
void end_text(const event_data* event, float x, float width, float y, bool known, float db)
{
    if (event) return;
    char text[32];
    const int length = known ? snprintf(text, sizeof text, "%0.0f dB", db) : snprintf(text, sizeof text, "-");
    glColor3f(1, 1, 1);
    gui_text(nullptr, x + width / 2 - 4.0f * static_cast<float>(length), y, text);
}

// Two sliders over the main waterfall's automatic colour range: Color moves it (an offset added
// to every level) and shows its black end, Range widens or narrows it and shows its white end.
void color_row(const event_data* event, int32_t* index, float y)
{
    constexpr float COLOR_X = 52, COLOR_WIDTH = 98, RANGE_X = 154, RANGE_WIDTH = 98;
    user_white_text(event, TEXT_X, y, "Color:");
    if (gui_slider(event, (*index)++, COLOR_X, y, COLOR_WIDTH, SLIDER_HEIGHT, -48, 48, &color_offset, SCHEME_GREEN))
        color_offset = std::round(color_offset);
    if (gui_slider(event, (*index)++, RANGE_X, y, RANGE_WIDTH, SLIDER_HEIGHT, -30, 30, &color_span, SCHEME_GREEN))
        color_span = std::round(color_span);
    const bool known = main_fft.initialized && main_fft.color_high > main_fft.color_low;
    end_text(event, COLOR_X, COLOR_WIDTH, y, known, main_fft.color_low);
    end_text(event, RANGE_X, RANGE_WIDTH, y, known, main_fft.color_high);
}

// Volume, static floor and squelch: sliders over shifted dB values, their linear twins kept in
// line, each with its value in dB written on it.
void level_rows(const event_data* event, int32_t* index, float top)
{
    float y = top - 154;
    user_white_text(event, TEXT_X, y, "Volume:");
    float volume = input.volume_db + 48;
    if (gui_slider(event, (*index)++, 68, y, 184, SLIDER_HEIGHT, 0, 48, &volume,
                   output.audio_clip_flag ? SCHEME_RED : SCHEME_GREEN))
        input.volume_db = volume - 48;
    input.volume_v = db_to_linear(input.volume_db);
    value_text(event, y, input.volume_db);

    // The static slider runs from 0 dB on the left to -72 dB on the right.
    y = top - 174;
    user_white_text(event, TEXT_X, y, "Static:");
    float depth = -input.static_db;
    if (gui_slider(event, (*index)++, 68, y, 184, SLIDER_HEIGHT, 0, 72, &depth, SCHEME_GREEN)) input.static_db = -depth;
    input.static_v = db_to_linear(input.static_db);
    level_mark(event, 68 - 184 * std::clamp(output.signal_slow_db, -72.0f, 0.0f) / 72, y);
    value_text(event, y, input.static_db);

    y = top - 194;
    user_white_text(event, TEXT_X, y, "Squelch:");
    float squelch = input.squelch_db + 80;
    if (gui_slider(event, (*index)++, 76, y, 176, SLIDER_HEIGHT, 0, 80, &squelch, SCHEME_GREEN))
        input.squelch_db = squelch - 80;
    input.squelch_v = db_to_linear(input.squelch_db);
    level_mark(event, 76 + 176 * (std::clamp(output.signal_slow_db, -80.0f, 0.0f) + 80) / 80, y);
    value_text(event, y, input.squelch_db);
}

// Choosing a mode with these buttons also chooses that mode's usual audio filter.
void mode_rows(const event_data* event, int32_t* index, float top)
{
    int changed = 0;
    float y = top - 214;
    changed |= gui_radio(event, (*index)++, 20, y, "  LSB  ", &input.demodulator_mode, MODE_LSB);
    changed |= gui_radio(event, (*index)++, 100, y, "  AM  ", &input.demodulator_mode, MODE_AM);
    changed |= gui_radio(event, (*index)++, 172, y, "  USB  ", &input.demodulator_mode, MODE_USB);

    y = top - 234;
    user_white_text(event, TEXT_X, y, "FM: ");
    changed |= gui_radio(event, (*index)++, 44, y, "12 kHz", &input.demodulator_mode, MODE_FM12);
    changed |= gui_radio(event, (*index)++, 108, y, "25 kHz", &input.demodulator_mode, MODE_FM25);
    // Broadcast FM needs a sample rate the decimation chain can bring down to its working rate.
    if (rd_rate_supported(option_sample_rate, MODE_FM200))
        changed |= gui_radio(event, (*index)++, 172, y, "200 kHz", &input.demodulator_mode, MODE_FM200);
    if (changed) input.filter_index = MODE_FILTER_INDEX[input.demodulator_mode];

    y = top - 254;
    user_white_text(event, TEXT_X, y, "Audio Filter:              kHz");
    gui_radio(event, (*index)++, 116, y, "3", &input.filter_index, 0);
    gui_radio(event, (*index)++, 140, y, "5", &input.filter_index, 1);
    gui_radio(event, (*index)++, 164, y, "15", &input.filter_index, 2);
    gui_radio(event, (*index)++, 196, y, "24", &input.filter_index, 3);
}

// Where the demodulator listens (LIVE, the age played, PAUSED) at the end of the scan row, while
// it is on: seven characters fit between the Enable button and the panel's edge.
void listening_row(const event_data* event, float y)
{
    if (event || !input.demodulator_enable) return;
    char text[32];
    float rgb[3];
    user_listening_text(text, sizeof text, rgb);
    glColor3fv(rgb);
    gui_text(nullptr, LISTENING_X, y, text);
}

void button_rows(const event_data* event, int32_t* index, float top)
{
    float y = top - 274;
    user_white_text(event, TEXT_X, y, "Lame Scan Mode: ");
    if (gui_radio(event, (*index)++, 140, y, "Enable", nullptr, SCHEME_BLUE)) {
        input.scan_enable = 1;
        input.demodulator_enable = 1;
        radio_set_time_offset(1.0);
    }
    listening_row(event, y);

    // "Reset" goes back to the converter frequency and crystal correction of the command line.
    y = top - 294;
    user_white_text(event, TEXT_X, y, "PPMs:");
    if (gui_radio(event, (*index)++, 52, y, "Reset", nullptr, SCHEME_BLUE)) {
        input.upconverter_frequency = option_upconverter_frequency;
        input.hardware_radio_ppm = option_hardware_radio_ppm;
    }
    user_calibration_buttons(event, index, y);
}

// Broadcast FM's rows below the panel, changed while listening.
void broadcast_rows(const event_data* event, int32_t* index, float top)
{
    float y = top - 314;
    user_white_text(event, TEXT_X, y, "De-emphasis:              us");
    gui_radio(event, (*index)++, 108, y, "50", &input.deemphasis_us, 50);
    gui_radio(event, (*index)++, 140, y, "75", &input.deemphasis_us, 75);
    gui_radio(event, (*index)++, 172, y, "Off", &input.deemphasis_us, 0);

    y = top - 334;
    gui_radio(event, (*index)++, 20, y, "Stereo", &input.stereo_enable, 1);
    gui_radio(event, (*index)++, 92, y, "Mono", &input.stereo_enable, 0);
    if (output.stereo_blend >= 0.5f) {
        if (event) return;
        glColor3f(1.0f, 0.25f, 0.25f);
        gui_text(nullptr, 180, y, "STEREO");
    }
}

} // namespace

// [SECTION] White text (also the meters')

void user_white_text(const event_data* event, float x, float y, const char* format, ...)
{
    if (event) return;
    char text[128];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    glColor3f(1, 1, 1);
    gui_text(nullptr, x, y, text);
}

// [SECTION] The panel

void user_control_panel(const event_data* event, int32_t* index)
{
    const float top = static_cast<float>(window->height);
    frequency_rows(event, top);
    tuner_rows(event, index, top);
    gain_row(event, index, top - 114);
    color_row(event, index, top - 134);
    level_rows(event, index, top);
    mode_rows(event, index, top);
    button_rows(event, index, top);
    if (input.demodulator_mode != MODE_FM200) return;
    broadcast_rows(event, index, top);
    if (!event) draw_station_data();
}
