// Parses its own command line with the program's option code and prints every setting, one
// "name=value" line each, on standard output, so tests can see what the parser stored.
// Real numbers are printed with 17 significant digits: exactly the stored double.
#include <cstdio>

#include "app/option.h"
#include "app/option_parse.h"
#include "audio/audio.h"
#include "foundation/easy.h"

// Settings travel from the command line to the output through the global option_ variables:
// option_parse fills them and the printf calls read them back. A refused command line never
// reaches the printing, so its standard output stays empty and the exit status is 1.
// option_values_test.cpp compares the whole output as one string, so adding, renaming or moving a
// line here needs the same change in its list of defaults.
int main(int argc, char** argv)
{
    easy_initialize();
    option_parse(argc, argv);
    printf("option_rtl_tcp_address=%s\n", option_rtl_tcp_address);
    printf("option_rtl_tcp_port=%s\n", option_rtl_tcp_port);
    // A null pointer must not reach %s, which is undefined behaviour; the test expects exactly
    // "(none)" here, but "(null)" for the history file.
    printf("option_iq_file=%s\n", option_iq_file != nullptr ? option_iq_file : "(none)");
    printf("option_sample_rate=%d\n", option_sample_rate);
    printf("option_center_frequency=%d\n", option_center_frequency);
    printf("option_tuned_frequency=%d\n", option_tuned_frequency);
    printf("option_demodulator_enable=%d\n", option_demodulator_enable);
    printf("option_demodulator_mode=%d\n", option_demodulator_mode);
    printf("option_filter_index=%d\n", option_filter_index);
    printf("option_upconverter_enable=%d\n", option_upconverter_enable);
    printf("option_upconverter_frequency=%d\n", option_upconverter_frequency);
    // The test formats its expected doubles with the same %.17g, so 0.1 appears as
    // 0.10000000000000001 on both sides while 3 stays "3".
    printf("option_hardware_radio_ppm=%.17g\n", option_hardware_radio_ppm);
    printf("option_correction_method=%d\n", option_correction_method);
    printf("option_gain_db=%d\n", option_gain_db);
    printf("option_gain_auto=%d\n", option_gain_auto);
    printf("option_waterfall_minutes=%.17g\n", option_waterfall_minutes);
    printf("option_history_file=%s\n", option_history_file ? option_history_file : "(null)");
    // This follows the sample rate unless narrowed: --rate 240 gives 240000 here too, and
    // --bandwidth 3000000 is cut to the default rate, 2880000.
    printf("option_waterfall_bandwidth=%d\n", option_waterfall_bandwidth);
    printf("option_main_fft_width=%d\n", option_main_fft_width);
    printf("option_main_fft_height=%d\n", option_main_fft_height);
    printf("option_main_fft_undersample=%d\n", option_main_fft_undersample);
    printf("option_signal_fft=%d\n", option_signal_fft);
    printf("option_audio_fft=%d\n", option_audio_fft);
    printf("option_lamegpu=%d\n", option_lamegpu);
    printf("option_show_portaudio_stderr=%d\n", option_show_portaudio_stderr);
    printf("option_portaudio_device=%d\n", option_portaudio_device);
    printf("option_deemphasis_us=%d\n", option_deemphasis_us);
    printf("option_mono=%d\n", option_mono);
    printf("option_save_seconds=%.17g\n", option_save_seconds);
    printf("option_window_width=%d\n", option_window_width);
    printf("option_window_height=%d\n", option_window_height);
    printf("option_no_help=%d\n", option_no_help);
    audio_terminate();
    easy_terminate();
    return 0;
}
