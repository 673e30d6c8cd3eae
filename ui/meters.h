// The four dial meters in the strip above the main waterfall: the peak level of the raw IQ input,
// the signal-to-noise ratio, the signal strength and the carrier offset of the demodulated signal.
//
// Each dial is a fan of short scale lines on a ring of radius 60 to 64 around a centre 72 pixels
// below the window's top, with a red needle from the centre to radius 58. Angles are degrees
// counter-clockwise from the positive x axis, except the carrier-offset dial's, which count
// clockwise from straight up. The angle functions below are what the needles show for a value;
// values that are not numbers rest the needle where no signal would put it.
//
// Everything here runs on the user interface thread, on the frame's `input` and `output`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "window/glfw.h"

// [SECTION] Needle angles

// "Peak IQ": 0 dB at 30 degrees to -48 dB at 150; the needle stays on the scale: at 150 below
// -48 dB, at 30 above 0 dB (it never swings over the dial's texts).
float meter_peak_angle(float db);
// "Signal-to-Noise": the ratio limited to -10 .. 80 dB, -10 dB at 150 degrees, 4/3 degree per dB.
float meter_noise_angle(float db);
// "Signal Strength": 0 dB at 30 degrees to -80 dB at 150; the needle stays at 150 below -80 dB
// and at 30 above 0 dB.
float meter_strength_angle(float db);
// "Carrier Offset": 12 degrees per 1000 Hz from straight up, positive to the right, limited to
// +-5000 Hz (+-60 degrees). An offset that was not measured (not a number) points straight up.
float meter_carrier_angle(float hertz);

// [SECTION] Readings

// The text under a dial into text (size bytes): value through number_format (one conversion of a
// double), then unit. A value that is not a finite number (nothing demodulated yet, a level of
// nothing) reads "-", right-aligned to width characters, in the number's place. Returns the
// length of the text, as snprintf does.
int meter_reading_text(char* text, size_t size, const char* number_format, int width, double value, const char* unit);

// The input's peak level to show: peak_db while connected (a replay always is), otherwise not a
// number: with nothing received there is nothing to measure and nothing to warn of.
float meter_input_peak_db(int32_t connected, float peak_db);
// Whether the demodulator's measurements stand for a signal now: it is on and its frequency lies
// within half the sample rate of the band's centre (antenna frequencies). Otherwise the strength,
// signal-to-noise and carrier dials rest their needles and read "-".
bool meter_signal_measured(int32_t demodulator_enable, double demodulator_frequency, double band_center,
                           int32_t sample_rate);

// [SECTION] The meter strip

// With an event, the dials' two clicks, each with the next number of *index: over the
// signal-to-noise dial ("Click to Zero") user_zero_noise_level (ui/commands.h); over
// the carrier-offset dial the demodulator moves onto the measured carrier (also in broadcast FM,
// where that dial is not drawn; an offset that is not a number moves nothing). Without an event,
// draws the dials, the carrier-offset dial only outside broadcast FM.
void draw_panel_meters(const event_data* event, int32_t* index);
