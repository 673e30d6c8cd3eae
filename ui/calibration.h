// Calibration of the two frequency errors of a receiving chain with a converter in front: the
// receiver's crystal error in parts per million (hardware_radio_ppm) and the converter's
// oscillator frequency (upconverter_frequency).
//
// Three procedures, started from the control panel's "PPMs:" row:
// - "Quick" (or the q key): retunes the receiver, without the converter, to the converter's
//   nominal oscillator frequency, measures the oscillator's own leakage with the AM demodulator's
//   carrier-offset meter, and keeps the measured frequency as the converter frequency.
// - "Mysterious": measures the leakage twelve times at different places in the band, alternating
//   sides, and solves for the crystal error and the oscillator frequency together.
// - "Carrier Offset" (when no converter is in use): takes the demodulator's frequency as the exact
//   frequency of the carrier being received and works out the crystal error from the measured
//   offset.
// The two leakage procedures save the user's settings, change the working copy `input` for their
// measurements (muted, AM, widest filter, no gain, no crystal correction) and put the settings
// back, with the new values, when they end; the frame loop publishes each change as usual. Each
// takes one step per call of process_events_and_render, so the window stays live meanwhile. While
// one runs, neither can be started again, and "Carrier Offset" does nothing either: its result
// would change the crystal correction under the running measurement and be thrown away with the
// restored settings.
//
// A converter frequency measured from the leakage keeps the sign of the frequency the procedure
// retuned from, so a down-converter (a negative offset) stays one.
//
// Results go to the standard output ("Upconverter frequency is ...", "Calculated SDR radio PPM:
// ...", "Calculated PPM value is ..."), the full procedure's table of measurements to the
// standard error. A measurement that is not a number (no samples arrived) changes nothing and is
// reported on the standard error instead.
//
// Everything here runs on the user interface thread.
#pragma once

#include <cstdint>

#include "window/glfw.h"

// [SECTION] State

extern double upconverter_ppm_start; // easy_time() when the quick calibration started; 0: not running
extern double advanced_ppm_start;    // easy_time() when the full calibration started; 0: not running
extern int32_t did_a_quickie;        // 1 once the quick calibration was started (stops "Quick" blinking)
extern int32_t ppm_disable;          // 1 while either calibration runs; set by user_calibration_check

// [SECTION] Arithmetic

constexpr int32_t CALIBRATION_POINTS = 12; // measurements of the full calibration

// One measurement of the full calibration, as the radio side reported it.
struct calibration_measurement {
    double center_frequency; // actual_frequency: where the tuner was really tuned, Hz
    double offset_frequency; // offset_frequency: where the demodulator sat from there, Hz
    double carrier_offset;   // the leakage's measured offset from the demodulator, Hz
};

struct calibration_result {
    double ppm;                   // the receiver's crystal error, parts per million
    double upconverter_frequency; // the oscillator's frequency, Hz
};

// Seconds a measurement needs to settle after a retune: 240000 / sample_rate + 1.
double calibration_settle_time(int32_t sample_rate);
// The oscillator's offset from the band centre for measurement point (0 to 11), in Hz: (0.25 +
// (point / 2) / 24) of the sample rate, truncated, negative for odd points.
int32_t calibration_test_offset(int32_t point, int32_t sample_rate);
// The crystal error and oscillator frequency that explain the measurements best: for every ppm from
// -100 to 99.999 in steps of 0.001, each measurement gives the oscillator's frequency as
// centre x (1 + ppm / 10^6) + offset + carrier; the ppm whose twelve frequencies scatter least
// (the first on a tie) wins, with their mean as the frequency. Both not a number when any
// measurement is not a finite number.
calibration_result calibration_solve(const calibration_measurement data[CALIBRATION_POINTS]);

// The crystal error from a carrier received at exactly desired Hz.
struct crystal_error {
    double actual;   // the tuned centre without the present correction: actual_frequency / (1 + ppm / 10^6)
    double apparent; // where the carrier appears from there: actual + offset + carrier offset
    double ppm;      // (desired - apparent) x 10^6 / actual; not finite when nothing was measured
};
crystal_error calibration_crystal_error(double desired, double actual_frequency, double hardware_radio_ppm,
                                        double offset_frequency, double carrier_offset);

// [SECTION] Frame steps (process_events_and_render)

// First in every call: ppm_disable = 1 while either calibration runs, else 0.
void user_calibration_check();
// The calibration buttons of the "PPMs:" row at height y, each with the next number of *index:
// with the converter enabled "Quick" at x 108 (blinking orange and yellow until first used) and
// "Mysterious" at x 164, otherwise "Carrier Offset" at x 108. Brown while they do nothing.
void user_calibration_buttons(const event_data* event, int32_t* index, float y);
// In every call: one step of the quick calibration while it runs, then one of the full one.
void user_calibration_step();
// The q key: starts the quick calibration as "Quick" does, unless a calibration runs; whether the
// converter is enabled or not.
void user_calibration_quick_start();
