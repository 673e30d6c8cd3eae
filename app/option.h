// The program's settings, taken from the command line.
//
// option_parse (app/option_parse.h) fills them once at start-up, before any other thread exists;
// after that they are read everywhere and stay constant, except that the radio start-up may move
// option_center_frequency around a --tune frequency and may switch option_correction_method off
// for a replayed file. Frequencies and rates are whole Hz.
#pragma once

#include <cstdint>

#include "foundation/easy_memory.h"

// The demodulation modes: the values of radio_input::demodulator_mode and option_demodulator_mode.
enum demodulation_mode : int32_t {
    MODE_USB = 0,   // upper sideband
    MODE_LSB = 1,   // lower sideband
    MODE_AM = 2,    // amplitude modulation
    MODE_FM12 = 3,  // narrow FM in a 12 kHz channel
    MODE_FM25 = 4,  // narrow FM in a 25 kHz channel
    MODE_FM200 = 5, // broadcast FM: de-emphasis, stereo, RDS
    MODE_COUNT = 6, // how many there are
};

extern const char* option_rtl_tcp_address;   // rtl_tcp host name or address (--server), "127.0.0.1"
extern const char* option_rtl_tcp_port;      // rtl_tcp port number or service name (--port), "1234"
extern const char* option_iq_file;           // raw IQ file replayed instead of rtl_tcp (--input); null: network
extern int32_t option_sample_rate;           // IQ samples per second (--rate), 2880000
extern int32_t option_center_frequency;      // centre of the received band (--center), 132000000
extern int32_t option_tuned_frequency;       // frequency demodulated at start-up (--tune), 100000000
extern int option_demodulator_enable;        // 1: demodulate from the start (--tune), 0
extern int32_t option_demodulator_mode;      // a demodulation_mode (above; mode options), MODE_AM
extern int32_t option_filter_index;          // bandwidth choice 0 to 3 within the mode (mode options), 1
extern int option_upconverter_enable;        // 1: a converter sits in front of the receiver (--offset), 0
extern int32_t option_upconverter_frequency; // converter oscillator, negative for down-converters (--offset), 125000000
extern double option_hardware_radio_ppm;     // tuner crystal error in parts per million (--ppm), 0
extern int32_t option_correction_method;     // 0 none, 1 older, 2 newer rule for the tuner's step (--method), 0
extern int32_t option_gain_db;               // tuner gain in dB (--gain), 50
extern int option_gain_auto;                 // 1: automatic gain; --gain sets 0, 0
extern double option_waterfall_minutes;      // minutes of IQ history and waterfall (--minutes), 3.0
extern const char* option_history_file;      // file that holds the IQ history (--history-file); null: memory
extern int32_t option_waterfall_bandwidth;   // widest span the main waterfall shows (--bandwidth), the sample rate
extern int32_t option_main_fft_width;        // main waterfall FFT size (--fft-size, --lamecpu), 8192
extern int32_t option_main_fft_height;       // main waterfall rows (--fft-size, --lamecpu), 2048
extern int option_main_fft_undersample;      // 1: one FFT per waterfall row (--undersample, --lamecpu), 0
extern int option_signal_fft;                // 1: small signal waterfall shown; --less sets 0, 1
extern int option_audio_fft;                 // 1: small audio waterfall shown; --less sets 0, 1
extern int option_lamegpu;                   // 1: at most 10 frames per second, plain drawing (--lamegpu), 0
extern int option_show_portaudio_stderr;     // 1: show PortAudio's captured start-up output (--pa-init-stderr), 0
extern int32_t option_portaudio_device;      // PortAudio output device index (--device N); -1: its default
extern int32_t option_deemphasis_us;         // broadcast FM de-emphasis in µs: 50, 75 or 0 for none (--deemphasis), 50
extern int option_mono;                      // 1: broadcast FM in mono whatever the pilot (--mono), 0
extern double option_save_seconds;           // seconds of history Ctrl+S saves while live (--save-seconds), 60
extern int32_t option_window_width;  // main window size to open at (--window WxH); 0: remembered or first-start size
extern int32_t option_window_height; //
extern int option_no_help;           // 1: no help screen at start-up (--no-help), 0

// The largest side --window accepts: X11 keeps window sizes in 16 bits. The smallest size is the
// main window's (USER_MINIMUM_WIDTH x USER_MINIMUM_HEIGHT).
constexpr int32_t OPTION_WINDOW_LARGEST = 32767;

// Ends the process as a refused option does: the message (printf's format and arguments), then the
// pointer to --help, on standard error, status 1.
[[noreturn]] EASY_PRINTF(1, 2) void option_fail(const char* format, ...);
// option_fail with "\nOption OPTION: REQUIREMENT\n": the usual complaint, also for checks of the
// settings made after option_parse.
[[noreturn]] void option_refuse(const char* option, const char* requirement);
