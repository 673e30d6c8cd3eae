// The radio thread's tuning step and the tuner frequency arithmetic (radio side only).
//
// rtl_tcp does not tune exactly to the requested frequency. For R820T/R820T2 tuners the program
// reproduces the tuner's choice (--method 1 or 2) from a per-sample-rate constant, the magic
// number, and then applies the user's ppm correction. The tuning step sends a setting only when
// it differs from the value last sent; "stale" fields force a resend.
#pragma once

#include <cstdint>

struct radio_input;

// The magic number for sample_rate (exact match) in *magic; false when the rate has none.
bool radio_find_magic_number(int32_t sample_rate, int32_t* magic);
// The frequency in Hz the tuner really tunes to when requested was sent with command 1, for
// option_correction_method and magic_number; requested itself with method 0.
double calculate_actual_frequency(int64_t requested);
// The waterfall centre for a --tune frequency: center itself when tuned lies within
// center +- sample_rate / 2, else tuned rounded to a whole step (1 MHz, or the largest power of
// ten not above sample_rate when that is below 1 MHz), halves upward.
int32_t radio_center_for_tuned_frequency(int32_t tuned, int32_t center, int32_t sample_rate);
// The frequency the tuner is sent for a waterfall centre and the converter offset in use (0 when
// the converter is off): their sum in *tuner when it lies from 0 to INT32_MAX Hz, all that the
// tuner's command carries; false, *tuner unchanged, when it lies outside or is not a number.
bool radio_tuner_frequency(double waterfall_frequency, double upconverter, int32_t* tuner);
// The waterfall centre the program starts on: option_center_frequency, moved around the --tune
// frequency (radio_center_for_tuned_frequency) when one is given.
int32_t radio_start_up_center();
// Ends the process with an option message and status 1 when the start-up centre plus the --offset
// converter would put the tuner outside what radio_tuner_frequency accepts. Call right after
// option_parse, before anything starts.
void radio_check_start_up_tuning();
// Marks every field of the last-sent settings stale, so that all go out on the next step.
void radio_tuning_mark_stale();
// One tuning step: snapshots radio_input into *current_input, sends the settings that changed
// (nothing in replay mode), and updates radio_state and the frequencies in radio_output. A centre
// and converter that radio_tuner_frequency refuses are not used: the tuner keeps the last centre
// and converter offset of a step, and nothing out of range is sent.
void radio_tuning_step(struct radio_input* current_input);
