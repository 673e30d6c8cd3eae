// The command-line parser: checks every option and stores it in the settings (app/option.h).
//
// [SECTION] Numbers and frequencies
// [SECTION] Sample rates
// [SECTION] WAV input
// [SECTION] Sizes: the FFT's and the window's
// [SECTION] Parser
#include "app/option_parse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "app/option.h"
#include "audio/audio.h"
#include "dsp/demodulator_rates.h"
#include "foundation/easy.h"
#include "radio/wav_input.h"
#include "ui/user.h"

namespace {

// [SECTION] Numbers and frequencies

// Reads the whole text as a real number. strtod also accepts "nan" and "inf": no option can use
// them, and NaN would pass every range check below, since every comparison with it is false.
bool read_real(const char* text, double* value)
{
    char* end;
    *value = strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(*value);
}

// Reads the whole text as an integer: decimal, 0x hexadecimal or 0 octal.
bool read_integer(const char* text, long* value)
{
    char* end;
    *value = strtol(text, &end, 0);
    return end != text && *end == '\0';
}

// How a frequency option reads its value: small values are megahertz, the rest hertz.
struct frequency_rule {
    double mhz_below; // values of smaller magnitude are MHz
    double lowest;    // accepted range in Hz, inclusive
    double highest;
};

constexpr frequency_rule tuning_rule = {1770, 0, 1770000000};
constexpr frequency_rule bandwidth_rule = {48000, 48000, 4000000};
constexpr frequency_rule offset_rule = {2400, -2400000000.0, 2400000000.0};

// A value given in Hz loses its fraction. A value given in MHz is rounded to the nearest Hz
// instead: 1.001 MHz is 1000999.9999999999 Hz in binary and means 1001000 Hz.
double whole_hz(double hz, bool scaled)
{
    return scaled ? std::round(hz) : std::trunc(hz);
}

// Reads a frequency by the rule into a 32-bit setting; false when the text is no number or the
// frequency lies outside the rule's range or beyond what the setting holds.
bool read_frequency(const char* text, const frequency_rule& rule, int32_t* frequency)
{
    double value;
    if (!read_real(text, &value)) return false;
    bool scaled = std::fabs(value) < rule.mhz_below;
    double hz = scaled ? value * 1e6 : value;
    if (hz < rule.lowest || hz > rule.highest) return false;
    hz = whole_hz(hz, scaled);
    if (hz < INT32_MIN || hz > INT32_MAX) return false;
    *frequency = static_cast<int32_t>(hz);
    return true;
}

// [SECTION] Sample rates

// The rates the tuner can deliver that the demodulator decimates cheaply: 48000 x 2^a x 3^b x 5^c
// (a up to 6, b up to 3, c up to 2) from 225,001 to 300,000 Hz, or from 900,001 to 3,200,000 Hz
// with a at least 2.
constexpr int32_t network_rates[] = {240000,  288000,  960000,  1152000, 1536000,
                                     1728000, 1920000, 2304000, 2880000, 3072000};

// A replayed file may have any multiple of the audio rate that the 32-bit setting holds; of those,
// only the ones the decimation cascade brings down to the audio rate can be played.
constexpr int64_t replay_rate_step = 48000;
constexpr int64_t largest_replay_rate = INT32_MAX / replay_rate_step * replay_rate_step;

// The playable replay rate nearest to multiple x 48000, looking from there in steps of one
// multiple in the direction of step (+1 up, -1 down); 0 when there is none on that side.
int64_t playable_replay_rate(int64_t multiple, int64_t step)
{
    for (; multiple >= 1 && multiple * replay_rate_step <= largest_replay_rate; multiple += step) {
        if (rd_cascade_can_decimate(multiple * replay_rate_step, RD_AUDIO_RATE)) return multiple * replay_rate_step;
    }
    return 0;
}

// The accepted rates next to a refused request; 0 where there is none on that side.
struct rate_neighbours {
    int64_t higher;
    int64_t lower;
};

// Whether rate can be used: from rtl_tcp one of the network rates, from a file (--input given
// before --rate) a multiple of 48000. When it cannot, around receives the nearest rates that can
// be used: for a file, the nearest multiples that the cascade can also play.
bool rate_accepted(int64_t rate, rate_neighbours* around)
{
    *around = {0, 0};
    if (option_iq_file != nullptr) {
        if (rate % replay_rate_step == 0 && rate <= largest_replay_rate) return true;
        const int64_t below = std::min(rate, largest_replay_rate) / replay_rate_step;
        around->higher = playable_replay_rate(rate / replay_rate_step + 1, 1);
        around->lower = playable_replay_rate(below, -1);
        return false;
    }
    for (int32_t candidate : network_rates) {
        if (candidate == rate) return true;
        if (candidate > rate && around->higher == 0) around->higher = candidate;
        if (candidate < rate) around->lower = candidate;
    }
    return false;
}

// Checks a --rate value and stores it, or explains which rates would do and ends the process.
void parse_rate(const char* text)
{
    double value;
    if (!read_real(text, &value)) option_fail("\nOption --rate requires a frequency value in Hz or kHz.\n");
    bool scaled = value < 24000; // kHz
    double hz = scaled ? value * 1000 : value;
    if (hz < 2400 || hz > 2400000000.0) option_fail("\nOption --rate requires a frequency value in Hz or kHz.\n");
    int64_t rate = static_cast<int64_t>(whole_hz(hz, scaled));
    rate_neighbours around;
    if (rate_accepted(rate, &around)) {
        // Every network rate decimates to 48 kHz; a replayed file's rate may not.
        if (!rd_cascade_can_decimate(rate, RD_AUDIO_RATE))
            option_refuse("--rate",
                          "requires a replay rate of 48000 Hz times 2^a x 3^b x 5^c with a, b and c from 0 to 6.");
        option_sample_rate = static_cast<int32_t>(rate);
        return;
    }
    fprintf(stderr, "\nThe sample rate you requested is not available.\n");
    if (around.higher != 0) fprintf(stderr, "The nearest higher rate is %d.\n", static_cast<int>(around.higher));
    if (around.lower != 0) fprintf(stderr, "The nearest lower rate is %d.\n", static_cast<int>(around.lower));
    fprintf(stderr, "\n");
    exit(1);
}

// [SECTION] WAV input

// Options given on the command line that a WAV given to --input would otherwise set.
bool rate_given = false;
bool center_given = false;

// Takes the sample rate and the centre frequency from the header of a WAV given to --input. Only
// regular files are looked at: opening a named pipe here would wait for its writer.
void apply_wav_input()
{
    struct stat status;
    if (stat(option_iq_file, &status) != 0 || !S_ISREG(status.st_mode)) return;
    FILE* file = fopen(option_iq_file, "rb");
    if (!file) return; // the replay reports it when it opens the file
    wav_input_info info;
    char reason[160] = "";
    const wav_input_kind kind = wav_input_read(file, &info, reason, sizeof reason);
    fclose(file);
    if (kind == WAV_INPUT_RAW) return;
    if (kind == WAV_INPUT_MALFORMED)
        option_fail("\nOption --input: %s is not a readable WAV file: %s.\n", option_iq_file, reason);
    if (!wav_input_replayable(info))
        option_fail("\nOption --input: %s holds %d-bit samples in %d channel(s) (format %d); only 8-bit unsigned\n"
                    "2-channel PCM (I and Q, as the IQ recordings are) can be replayed.\n",
                    option_iq_file, info.bits_per_sample, info.channels, info.format);
    if (rate_given && info.sample_rate != option_sample_rate)
        option_fail("\nOption --rate: %d Hz disagrees with the %lld Hz that %s was recorded at.\n", option_sample_rate,
                    static_cast<long long>(info.sample_rate), option_iq_file);
    if (info.sample_rate % replay_rate_step != 0 || info.sample_rate > largest_replay_rate ||
        !rd_cascade_can_decimate(info.sample_rate, RD_AUDIO_RATE))
        option_fail("\nOption --input: %s was recorded at %lld Hz, which cannot be replayed: the rate must be\n"
                    "48000 Hz times 2^a x 3^b x 5^c.\n",
                    option_iq_file, static_cast<long long>(info.sample_rate));
    option_sample_rate = static_cast<int32_t>(info.sample_rate);
    const double center = std::round(info.center_frequency);
    if (info.has_center && !center_given && !option_demodulator_enable && center >= tuning_rule.lowest &&
        center <= tuning_rule.highest)
        option_center_frequency = static_cast<int32_t>(center);
}

// [SECTION] Sizes: the FFT's and the window's

// Reads WIDTHxHEIGHT (or WIDTHXHEIGHT) as two positive numbers; false when the text is not that.
bool read_size(const char* text, long* width, long* height)
{
    char* end;
    *width = strtol(text, &end, 0);
    bool digits = end != text;
    *height = 0;
    if (digits && (*end == 'x' || *end == 'X')) {
        const char* height_text = end + 1;
        *height = strtol(height_text, &end, 0);
        digits = end != height_text;
    }
    return digits && *end == '\0' && *width > 0 && *height > 0;
}

// Reads WIDTHxHEIGHT (or WIDTHXHEIGHT): width a power of two, both from 16 to 65536.
void parse_fft_size(const char* text)
{
    long width, height;
    if (!read_size(text, &width, &height)) option_refuse("--fft-size", "requires a size like 4096x2048.");
    if (width < 16 || width > 65536 || (width & (width - 1)) != 0) {
        fprintf(stderr, "The FFT width must be a power of two between 16 and 65536.\n");
        exit(1);
    }
    if (height < 16 || height > 65536) {
        fprintf(stderr, "The FFT height must be between 16 and 65536.\n");
        exit(1);
    }
    option_main_fft_width = static_cast<int32_t>(width);
    option_main_fft_height = static_cast<int32_t>(height);
}

// Reads --window's WIDTHxHEIGHT in screen pixels: at least the main window's smallest size, and
// at most what a window system can make.
void parse_window_size(const char* text)
{
    long width, height;
    if (!read_size(text, &width, &height) || width > OPTION_WINDOW_LARGEST || height > OPTION_WINDOW_LARGEST)
        option_refuse("--window", "requires a size in pixels like 1280x800.");
    if (width < USER_MINIMUM_WIDTH || height < USER_MINIMUM_HEIGHT)
        option_fail("\nOption --window: the window is at least %dx%d pixels.\n", USER_MINIMUM_WIDTH,
                    USER_MINIMUM_HEIGHT);
    option_window_width = static_cast<int32_t>(width);
    option_window_height = static_cast<int32_t>(height);
}

// [SECTION] Parser

struct mode_option {
    const char* name;
    int32_t mode;
    int32_t filter_index;
};

// Start-up mode and the filter each mode starts with; demodulation itself stays off.
constexpr mode_option mode_options[] = {
    {"--am", MODE_AM, 1},     {"--lsb", MODE_LSB, 0},   {"--usb", MODE_USB, 0},
    {"--fm12", MODE_FM12, 0}, {"--fm25", MODE_FM25, 0}, {"--fm200", MODE_FM200, 2},
};

// Walks argv; value() hands out the argument after the current option.
struct argument_cursor {
    int argc;
    char** argv;
    int index;

    const char* option() const { return argv[index]; }
    bool at_last() const { return index + 1 >= argc; }
    const char* value()
    {
        if (at_last() || argv[index + 1][0] == '\0') option_fail("\nOption %s requires an argument.\n", option());
        return argv[++index];
    }
};

// --device: an index, or as the very last argument a request for the device list.
void parse_device(argument_cursor& cursor)
{
    if (cursor.at_last()) {
        audio_preinit();
        audio_flush_preinit_output(option_show_portaudio_stderr);
        audio_list_devices();
        audio_terminate();
        exit(0);
    }
    long index;
    if (!read_integer(cursor.value(), &index) || index < 0 || index > INT32_MAX)
        option_refuse("--device", "requires a PortAudio device index.\n"
                                  "Use --device with nothing after it to list the available devices.");
    option_portaudio_device = static_cast<int32_t>(index);
}

// Compares the option at the cursor with name.
bool is(const argument_cursor& cursor, const char* name)
{
    return strcmp(cursor.option(), name) == 0;
}

// Handles one option (and its value); false when it is not one of the options.
bool parse_one(argument_cursor& cursor)
{
    const char* name = cursor.option();
    double real;
    long integer;
    if (is(cursor, "--help") || is(cursor, "-h")) {
        // Asked for, so not an error: on standard output, where a pager or grep finds it.
        printf("%s", option_help_text);
        exit(0);
    } else if (is(cursor, "--version")) {
        printf("%s\n", option_version_text);
        exit(0);
    } else if (is(cursor, "--window")) {
        parse_window_size(cursor.value());
    } else if (is(cursor, "--no-help")) {
        option_no_help = 1;
    } else if (is(cursor, "--server")) {
        option_rtl_tcp_address = cursor.value();
    } else if (is(cursor, "--port")) {
        option_rtl_tcp_port = cursor.value();
    } else if (is(cursor, "--offset")) {
        if (!read_frequency(cursor.value(), offset_rule, &option_upconverter_frequency))
            option_refuse(name, "requires a frequency value in Hz or MHz.");
        option_upconverter_enable = 1;
    } else if (is(cursor, "--rate")) {
        parse_rate(cursor.value());
        rate_given = true;
    } else if (is(cursor, "--method")) {
        if (!read_integer(cursor.value(), &integer) || integer < 0 || integer > 2)
            option_refuse(name, "requires an integer from 0 to 2.");
        option_correction_method = static_cast<int32_t>(integer);
    } else if (is(cursor, "--gain")) {
        if (!read_real(cursor.value(), &real) || real < 0 || real > 50)
            option_refuse(name, "requires a number from 0 to 50.");
        option_gain_auto = 0;
        option_gain_db = static_cast<int32_t>(real);
    } else if (is(cursor, "--tune")) {
        if (!read_frequency(cursor.value(), tuning_rule, &option_tuned_frequency))
            option_refuse(name, "requires a frequency value in Hz or MHz.");
        option_demodulator_enable = 1;
    } else if (is(cursor, "--center")) {
        if (!read_frequency(cursor.value(), tuning_rule, &option_center_frequency))
            option_refuse(name, "requires a frequency value in Hz or MHz.");
        center_given = true;
    } else if (is(cursor, "--bandwidth")) {
        if (!read_frequency(cursor.value(), bandwidth_rule, &option_waterfall_bandwidth))
            option_refuse(name, "requires a frequency value in Hz or MHz.");
    } else if (is(cursor, "--ppm")) {
        if (!read_real(cursor.value(), &real) || real < -1000 || real > 1000)
            option_refuse(name, "requires a number in parts per million.");
        option_hardware_radio_ppm = real;
    } else if (is(cursor, "--minutes")) {
        // Down to 0.009 is accepted, although the message names 0.01.
        if (!read_real(cursor.value(), &real) || real < 0.009 || real > 1440)
            option_refuse(name, "requires an number in the range from 0.01 to 1440.");
        option_waterfall_minutes = real;
    } else if (is(cursor, "--history-file")) {
        option_history_file = cursor.value();
    } else if (is(cursor, "--fft-size")) {
        parse_fft_size(cursor.value());
    } else if (is(cursor, "--undersample")) {
        option_main_fft_undersample = 1;
    } else if (is(cursor, "--less")) {
        option_signal_fft = 0;
        option_audio_fft = 0;
    } else if (is(cursor, "--lamegpu")) {
        option_lamegpu = 1;
    } else if (is(cursor, "--lamecpu")) {
        option_main_fft_undersample = 1;
        option_main_fft_width = 1024;
        option_main_fft_height = 768;
    } else if (is(cursor, "--pa-init-stderr")) {
        option_show_portaudio_stderr = 1;
    } else if (is(cursor, "--device")) {
        parse_device(cursor);
    } else if (is(cursor, "--input")) {
        option_iq_file = cursor.value();
    } else if (is(cursor, "--deemphasis")) {
        // The two time constants in use on air, and none for a signal without pre-emphasis.
        if (!read_integer(cursor.value(), &integer) || (integer != 50 && integer != 75 && integer != 0))
            option_refuse(name, "requires 50, 75 or 0 (microseconds).");
        option_deemphasis_us = static_cast<int32_t>(integer);
    } else if (is(cursor, "--mono")) {
        option_mono = 1;
    } else if (is(cursor, "--save-seconds")) {
        if (!read_real(cursor.value(), &real) || real < 0.1 || real > 86400)
            option_refuse(name, "requires a number of seconds from 0.1 to 86400.");
        option_save_seconds = real;
    } else {
        for (const mode_option& mode : mode_options) {
            if (!is(cursor, mode.name)) continue;
            option_demodulator_mode = mode.mode;
            option_filter_index = mode.filter_index;
            return true;
        }
        return false;
    }
    return true;
}

} // namespace

void option_parse(int argc, char** argv)
{
    for (argument_cursor cursor = {argc, argv, 1}; cursor.index < argc; cursor.index++) {
        if (!parse_one(cursor)) option_fail("\nUnrecognized option '%s'\n", cursor.option());
    }
    if (option_iq_file) apply_wav_input();
    // Checked once every option is read, since --rate may come before or after --fm200.
    if (option_demodulator_mode == MODE_FM200 && !rd_rate_supported(option_sample_rate, MODE_FM200))
        option_refuse("--fm200", "requires a sample rate that is a multiple of 192000.");
    if (option_waterfall_bandwidth <= 0 || option_waterfall_bandwidth > option_sample_rate) {
        option_waterfall_bandwidth = option_sample_rate;
    } else if (option_waterfall_bandwidth < option_sample_rate) {
        fprintf(stderr, "Will show only %d Hz of the %d Hz bandwidth.\n", option_waterfall_bandwidth,
                option_sample_rate);
    }
}
