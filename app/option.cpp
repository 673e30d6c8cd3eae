// The settings with their defaults, and the messages that refuse a setting.
//
// [SECTION] Settings
// [SECTION] Messages
#include "app/option.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// [SECTION] Settings

const char* option_rtl_tcp_address = "127.0.0.1";
const char* option_rtl_tcp_port = "1234";
const char* option_iq_file = nullptr;
// 2880000 is 48000 x 60 and also 15 x 192000, so --fm200 is accepted without a --rate.
int32_t option_sample_rate = 2880000;
int32_t option_center_frequency = 132000000;
int32_t option_tuned_frequency = 100000000;
int option_demodulator_enable = 0;
int32_t option_demodulator_mode = MODE_AM;
// Matches the --am entry of mode_options, so giving --am alone leaves both defaults as they are.
int32_t option_filter_index = 1;
int option_upconverter_enable = 0;
int32_t option_upconverter_frequency = 125000000;
double option_hardware_radio_ppm = 0;
int32_t option_correction_method = 0;
int32_t option_gain_db = 50;
int option_gain_auto = 0;
double option_waterfall_minutes = 3.0;
const char* option_history_file = nullptr;
// Zero means no request: option_parse replaces it, like any value above the sample rate, with the
// final sample rate, 2880000 by default.
int32_t option_waterfall_bandwidth = 0;
int32_t option_main_fft_width = 8192;
int32_t option_main_fft_height = 2048;
int option_main_fft_undersample = 0;
int option_signal_fft = 1;
int option_audio_fft = 1;
int option_lamegpu = 0;
int option_show_portaudio_stderr = 0;
int32_t option_portaudio_device = -1;
int32_t option_deemphasis_us = 50;
int option_mono = 0;
double option_save_seconds = 60;
int32_t option_window_width = 0;
int32_t option_window_height = 0;
int option_no_help = 0;

// [SECTION] Messages

void option_fail(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputs("Use --help if you need more help.\n\n", stderr);
    // Must not return: callers such as parse_one go on to store the value they have just refused,
    // with no check of their own.
    exit(1);
}

void option_refuse(const char* option, const char* requirement)
{
    // The requirement goes in as an argument, not as part of the format, so a percent sign in it
    // prints literally.
    option_fail("\nOption %s: %s\n", option, requirement);
}
