// The command-line parser on arbitrary argument lists.
//
// The input is split at zero bytes into the arguments after the program name. option_parse ends
// the process on a refused argument; here the link wraps exit (-Wl,--wrap=exit), and while the
// parser runs the wrapper jumps back with the status instead, so a refusal is an expected outcome
// and the settings are put back for the next input. A refusal must end with status 1 (a request
// for the help or the version with 0); an accepted command line must leave settings within the
// ranges the rest of the program relies on.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/option.h"
#include "app/option_parse.h"
#include "dsp/demodulator_rates.h"
#include "foundation/easy.h"

extern "C" [[noreturn]] void __real_exit(int status);

namespace {

// Every setting option_parse may write, so that each input starts from the defaults.
// clang-format off
#define EVERY_SETTING(X)                                                                                     \
    X(option_rtl_tcp_address) X(option_rtl_tcp_port) X(option_iq_file) X(option_sample_rate)                  \
    X(option_center_frequency) X(option_tuned_frequency) X(option_demodulator_enable)                         \
    X(option_demodulator_mode) X(option_filter_index) X(option_upconverter_enable)                            \
    X(option_upconverter_frequency) X(option_hardware_radio_ppm) X(option_correction_method)                  \
    X(option_gain_db) X(option_gain_auto) X(option_waterfall_minutes) X(option_waterfall_bandwidth)           \
    X(option_main_fft_width) X(option_main_fft_height) X(option_main_fft_undersample) X(option_signal_fft)    \
    X(option_audio_fft) X(option_lamegpu) X(option_show_portaudio_stderr) X(option_portaudio_device)
// clang-format on

struct settings {
#define FIELD(name) decltype(name) name##_value;
    EVERY_SETTING(FIELD)
#undef FIELD
};

settings capture()
{
    settings s;
#define SAVE(name) s.name##_value = name;
    EVERY_SETTING(SAVE)
#undef SAVE
    return s;
}

void restore(const settings& s)
{
#define LOAD(name) name = s.name##_value;
    EVERY_SETTING(LOAD)
#undef LOAD
}

settings defaults;
jmp_buf parser_exit;
bool parser_running = false;

constexpr int32_t NETWORK_RATES[] = {240000,  288000,  960000,  1152000, 1536000,
                                     1728000, 1920000, 2304000, 2880000, 3072000};

bool is_network_rate(int32_t rate)
{
    for (int32_t r : NETWORK_RATES)
        if (r == rate) return true;
    return false;
}

bool in(double value, double low, double high)
{
    return value >= low && value <= high;
}

// What the program relies on once the command line was accepted.
void check_accepted()
{
    if (option_iq_file == nullptr ? !is_network_rate(option_sample_rate)
                                  : option_sample_rate <= 0 || option_sample_rate % 48000 != 0)
        abort();
    if (option_waterfall_bandwidth <= 0 || option_waterfall_bandwidth > option_sample_rate) abort();
    const int32_t width = option_main_fft_width;
    if (!in(width, 16, 65536) || (width & (width - 1)) != 0 || !in(option_main_fft_height, 16, 65536)) abort();
    if (!in(option_gain_db, 0, 50) || !in(option_hardware_radio_ppm, -1000, 1000)) abort();
    if (!in(option_waterfall_minutes, 0.009, 1440) || !in(option_correction_method, 0, 2)) abort();
    if (!in(option_demodulator_mode, 0, 5) || !in(option_filter_index, 0, 3)) abort();
    if (!in(option_tuned_frequency, 0, 1770000000) || !in(option_center_frequency, 0, 1770000000)) abort();
    if (option_demodulator_mode == MODE_FM200 && !rd_rate_supported(option_sample_rate, MODE_FM200)) abort();
    if (option_portaudio_device < -1 || option_rtl_tcp_address == nullptr || option_rtl_tcp_port == nullptr) abort();
}

} // namespace

// Inside the parser a call of exit returns to the fuzz target with the status; anywhere else
// (libFuzzer itself) it is the real exit.
extern "C" void __wrap_exit(int status)
{
    if (parser_running) longjmp(parser_exit, status + 1);
    __real_exit(status);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    easy_initialize();
    defaults = capture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words(1, "vireon");
    const char* text = reinterpret_cast<const char*>(data);
    for (size_t start = 0; start <= size;) {
        const void* zero = memchr(text + start, 0, size - start);
        size_t end = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
        words.emplace_back(text + start, end - start);
        start = end + 1;
    }
    // --device as the last argument lists the sound devices through PortAudio: not the parser's
    // business, and far too slow for fuzzing.
    if (words.back() == "--device") return -1;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    restore(defaults);
    const int outcome = setjmp(parser_exit);
    if (outcome == 0) {
        parser_running = true;
        option_parse(static_cast<int>(words.size()), argv.data());
        parser_running = false;
        check_accepted();
    } else {
        parser_running = false;
        // A refusal ends with status 1; only a request for the help or the version with 0.
        const int status = outcome - 1;
        const bool asks = std::any_of(words.begin() + 1, words.end(), [](const std::string& word) {
            return word == "--help" || word == "-h" || word == "--version";
        });
        if (status != 1 && !(status == 0 && asks)) abort();
    }
    restore(defaults);
    return 0;
}
