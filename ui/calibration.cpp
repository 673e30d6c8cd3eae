// Calibration of the crystal error and of the converter's oscillator frequency.
//
// Index:
//   [SECTION] State
//   [SECTION] Arithmetic
//   [SECTION] Listening to the leakage
//   [SECTION] Quick converter calibration
//   [SECTION] Full calibration
//   [SECTION] Crystal error from a known carrier
//   [SECTION] Buttons and the q key
//   [SECTION] Frame steps

#include "ui/calibration.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/option.h"
#include "radio/radio.h"
#include "ui/main_window.h"
#include "ui/user.h"
#include "window/gui.h"

// [SECTION] State

double upconverter_ppm_start;
double advanced_ppm_start;
int32_t did_a_quickie;
int32_t ppm_disable;

namespace {

struct quick_calibration {
    int32_t step;              // 0 start, 1 measure, 2 restore
    struct radio_input backup; // the user's settings when it started
    float y;                   // the playback position when it started
};

struct full_calibration {
    int32_t step;                                     // 0 start, 1 retune, 2 measure, 3 solve, 4 restore
    struct radio_input backup;                        // the user's settings when it started
    float y;                                          // the playback position when it started
    int32_t test_offset;                              // the oscillator's present offset from the band centre, Hz
    calibration_measurement data[CALIBRATION_POINTS]; // the measurements so far
    int32_t point;                                    // the measurement in progress
};

quick_calibration quick;
full_calibration full;

constexpr int32_t WIDEST_FILTER = 3;
// The receiver sits this far below the oscillator for the quick measurement, so the leakage lies
// clear of the band centre's DC spike.
constexpr int32_t QUICK_CENTER_OFFSET = 48000;

} // namespace

// [SECTION] Arithmetic

double calibration_settle_time(int32_t sample_rate)
{
    return 240000.0 / sample_rate + 1;
}

int32_t calibration_test_offset(int32_t point, int32_t sample_rate)
{
    const int32_t side = point / 2;
    const int32_t offset = static_cast<int32_t>((0.25 + side / 24.0) * sample_rate);
    return point % 2 ? -offset : offset;
}

calibration_result calibration_solve(const calibration_measurement data[CALIBRATION_POINTS])
{
    for (int32_t i = 0; i < CALIBRATION_POINTS; i++) {
        if (!std::isfinite(data[i].center_frequency) || !std::isfinite(data[i].offset_frequency) ||
            !std::isfinite(data[i].carrier_offset))
            return {NAN, NAN};
    }
    calibration_result best = {NAN, NAN};
    double best_error = INFINITY;
    // The candidates are stepped by repeated addition, so each lies a rounding error away from its
    // exact thousandth; the three decimals the result is printed with do not show it.
    for (double ppm = -100; ppm <= 99.999; ppm += 0.001) {
        double f[CALIBRATION_POINTS];
        double sum = 0;
        for (int32_t i = 0; i < CALIBRATION_POINTS; i++) {
            f[i] = data[i].center_frequency * (1 + ppm * 1e-6) + data[i].offset_frequency + data[i].carrier_offset;
            sum += f[i];
        }
        const double average = sum / CALIBRATION_POINTS;
        double error = 0;
        for (double value : f) error += (value - average) * (value - average);
        if (error < best_error) {
            best_error = error;
            best = {ppm, average};
        }
    }
    return best;
}

crystal_error calibration_crystal_error(double desired, double actual_frequency, double hardware_radio_ppm,
                                        double offset_frequency, double carrier_offset)
{
    crystal_error result;
    result.actual = actual_frequency / (1 + hardware_radio_ppm * 1e-6);
    result.apparent = result.actual + offset_frequency + carrier_offset;
    result.ppm = (desired - result.apparent) * 1e6 / result.actual;
    return result;
}

namespace {

// [SECTION] Listening to the leakage

// Saves the settings and the playback position and sets the receiver up to hear the converter's
// oscillator directly: converter off, no crystal correction, AM with the widest filter, muted,
// no gain (the leakage is strong and close), at "now".
void listen_to_leakage(struct radio_input* backup, float* y)
{
    *y = static_cast<float>(radio_get_time_offset());
    *backup = input;
    input.mute = 1;
    input.demodulator_enable = 1;
    input.hardware_radio_ppm = 0;
    input.demodulator_mode = MODE_AM;
    input.upconverter_enable = 0;
    input.gain_auto = 0;
    input.gain_db = 0;
    input.direct_sampling = 0;
    input.scan_enable = 0;
    input.pause_flag = 0;
    input.filter_index = WIDEST_FILTER;
    radio_set_time_offset(1.0);
}

// The leakage is heard at the oscillator's frequency, always positive; a down-converter's offset
// is negative and stays so.
double with_sign_of(double measured, double configured)
{
    return configured < 0 ? -measured : measured;
}

// Whether a measured converter frequency can go into the settings put back after a calibration:
// not when the tuner could then not be sent their centre plus that offset, which the notice says.
bool converter_frequency_fits(const struct radio_input& backup, double frequency)
{
    struct radio_input trial = backup;
    trial.upconverter_frequency = frequency;
    if (user_tuning_fits(trial)) return true;
    user_notice("The measured converter frequency puts the tuner out of range; nothing changed.");
    return false;
}

void restore(const struct radio_input& backup, float y)
{
    input = backup;
    radio_set_time_offset(y);
}

// [SECTION] Quick converter calibration

void quick_step()
{
    const double t = now - upconverter_ppm_start;
    switch (quick.step) {
    case 0: {
        upconverter_ppm_start = now;
        listen_to_leakage(&quick.backup, &quick.y);
        const int64_t nominal = std::llabs(static_cast<int64_t>(option_upconverter_frequency));
        input.waterfall_frequency = static_cast<int32_t>(nominal + QUICK_CENTER_OFFSET);
        input.demodulator_frequency = static_cast<int32_t>(nominal);
        quick.step = 1;
        break;
    }
    case 1:
        if (t < calibration_settle_time(option_sample_rate)) break;
        if (std::isfinite(output.carrier_offset)) {
            const double measured = input.demodulator_frequency + static_cast<double>(output.carrier_offset);
            const double frequency = with_sign_of(measured, option_upconverter_frequency);
            printf("Upconverter frequency is %0.6f MHz\n", frequency * 1e-6);
            fflush(stdout); // read as it happens, often through a pipe
            if (converter_frequency_fits(quick.backup, frequency)) quick.backup.upconverter_frequency = frequency;
        } else {
            fputs("No carrier was measured; the upconverter frequency is unchanged.\n", stderr);
        }
        quick.step = 2;
        break;
    default:
        restore(quick.backup, quick.y);
        upconverter_ppm_start = 0;
        quick.step = 0;
        break;
    }
}

// [SECTION] Full calibration

void full_step()
{
    const double t = now - advanced_ppm_start;
    switch (full.step) {
    case 0:
        advanced_ppm_start = now;
        listen_to_leakage(&full.backup, &full.y);
        full.point = 0;
        full.step = 1;
        break;
    case 1: {
        // A down-converter's offset is negative; its oscillator still sits at the positive frequency.
        const double oscillator = std::fabs(input.upconverter_frequency);
        full.test_offset = calibration_test_offset(full.point, option_sample_rate);
        input.waterfall_frequency = static_cast<int32_t>(oscillator - full.test_offset);
        input.demodulator_frequency = static_cast<int32_t>(oscillator);
        full.step = 2;
        break;
    }
    case 2:
        if (t < calibration_settle_time(option_sample_rate) * (full.point + 1)) break;
        full.data[full.point] = {output.actual_frequency, output.offset_frequency, output.carrier_offset};
        if (full.point == 0) fputs("Table: center frequency, offset frequency, measured carrier\n", stderr);
        fprintf(stderr, "[%0.3f, %0.3f, %0.3f],\n", full.data[full.point].center_frequency,
                full.data[full.point].offset_frequency, full.data[full.point].carrier_offset);
        full.point += 1;
        full.step = full.point < CALIBRATION_POINTS ? 1 : 3;
        break;
    case 3: {
        const calibration_result result = calibration_solve(full.data);
        if (std::isfinite(result.ppm)) {
            const double frequency = with_sign_of(result.upconverter_frequency, full.backup.upconverter_frequency);
            printf("Calculated SDR radio PPM: %0.3f\n", result.ppm);
            printf("Calculated upconverter frequency: %0.3f\n", frequency);
            fflush(stdout);
            // The crystal error and the oscillator are solved together: both are taken, or neither.
            if (converter_frequency_fits(full.backup, frequency)) {
                full.backup.upconverter_frequency = frequency;
                full.backup.hardware_radio_ppm = result.ppm;
            }
        } else {
            fputs("No carrier was measured; the PPM and upconverter frequency are unchanged.\n", stderr);
        }
        full.step = 4;
        break;
    }
    default:
        restore(full.backup, full.y);
        advanced_ppm_start = 0;
        full.step = 0;
        break;
    }
}

// [SECTION] Crystal error from a known carrier

void carrier_offset_calibration()
{
    const crystal_error e =
        calibration_crystal_error(input.demodulator_frequency, output.actual_frequency, input.hardware_radio_ppm,
                                  output.offset_frequency, output.carrier_offset);
    output.actual_frequency = e.actual;
    printf("Apparent carrier frequency is %f\n", e.apparent);
    printf("Expected carrier frequency is %f\n", static_cast<double>(input.demodulator_frequency));
    if (std::isfinite(e.ppm)) {
        input.hardware_radio_ppm = e.ppm;
        printf("Calculated PPM value is %0.3f\n", e.ppm);
    } else {
        fputs("No carrier was measured; the PPM value is unchanged.\n", stderr);
    }
    fflush(stdout);
}

} // namespace

// [SECTION] Buttons and the q key

void user_calibration_quick_start()
{
    if (ppm_disable) return;
    // The calibration measures the converter in use: without one there is nothing to measure, and
    // its result would be a converter frequency stored while the converter is off.
    if (!input.upconverter_enable) {
        user_notice("Switch the up/down converter on before its quick calibration.");
        return;
    }
    upconverter_ppm_start = now;
    did_a_quickie = 1;
}

void user_calibration_buttons(const event_data* event, int32_t* index, float y)
{
    if (input.upconverter_enable) {
        int32_t quick_scheme = SCHEME_BLUE;
        if (ppm_disable)
            quick_scheme = SCHEME_BROWN;
        else if (!did_a_quickie)
            quick_scheme = time(nullptr) % 2 ? SCHEME_YELLOW : SCHEME_ORANGE; // blinks until first used
        if (gui_radio(event, (*index)++, 108, y, "Quick", nullptr, quick_scheme)) user_calibration_quick_start();
        if (gui_radio(event, (*index)++, 164, y, "Mysterious", nullptr, ppm_disable ? SCHEME_BROWN : SCHEME_BLUE) &&
            !ppm_disable)
            advanced_ppm_start = now;
    } else {
        const bool enabled = input.demodulator_enable && !ppm_disable;
        if (gui_radio(event, (*index)++, 108, y, "Carrier Offset", nullptr, enabled ? SCHEME_BLUE : SCHEME_BROWN) &&
            enabled)
            carrier_offset_calibration();
    }
}

// [SECTION] Frame steps

void user_calibration_check()
{
    ppm_disable = upconverter_ppm_start != 0 || advanced_ppm_start != 0;
}

void user_calibration_step()
{
    if (upconverter_ppm_start != 0) quick_step();
    if (advanced_ppm_start != 0) full_step();
}
