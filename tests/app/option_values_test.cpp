// What the option parser stores for accepted command lines. option_dump runs the program's own
// parser on its arguments and prints every setting, so each case checks the whole set: the
// settings it should change and, just as much, the ones it must leave at their defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace {

using setting_list = std::vector<std::pair<std::string, std::string>>;

// Every setting with the value it has when no option changes it, in option_dump's order.
const setting_list defaults = {
    {"option_rtl_tcp_address", "127.0.0.1"},
    {"option_rtl_tcp_port", "1234"},
    {"option_iq_file", "(none)"},
    {"option_sample_rate", "2880000"},
    {"option_center_frequency", "132000000"},
    {"option_tuned_frequency", "100000000"},
    {"option_demodulator_enable", "0"},
    {"option_demodulator_mode", "2"},
    {"option_filter_index", "1"},
    {"option_upconverter_enable", "0"},
    {"option_upconverter_frequency", "125000000"},
    {"option_hardware_radio_ppm", "0"},
    {"option_correction_method", "0"},
    {"option_gain_db", "50"},
    {"option_gain_auto", "0"},
    {"option_waterfall_minutes", "3"},
    {"option_history_file", "(null)"},
    {"option_waterfall_bandwidth", "2880000"},
    {"option_main_fft_width", "8192"},
    {"option_main_fft_height", "2048"},
    {"option_main_fft_undersample", "0"},
    {"option_signal_fft", "1"},
    {"option_audio_fft", "1"},
    {"option_lamegpu", "0"},
    {"option_show_portaudio_stderr", "0"},
    {"option_portaudio_device", "-1"},
    {"option_deemphasis_us", "50"},
    {"option_mono", "0"},
    {"option_save_seconds", "60"},
    {"option_window_width", "0"},
    {"option_window_height", "0"},
    {"option_no_help", "0"},
};

// A double as option_dump prints it: every digit of the stored value.
std::string real(double value)
{
    char text[64];
    snprintf(text, sizeof text, "%.17g", value);
    return text;
}

struct accepted_case {
    std::vector<std::string> arguments;
    setting_list changed; // the settings that differ from the defaults
    std::string err;      // expected standard error
};

std::string joined(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments) text += " '" + argument + "'";
    return text;
}

process_result run_dump(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {OPTION_DUMP_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv);
}

// option_dump's output for the defaults with changed applied.
std::string expected_dump(const setting_list& changed)
{
    setting_list all = defaults;
    for (const auto& [name, value] : changed) {
        auto setting = std::find_if(all.begin(), all.end(), [&](const auto& entry) { return entry.first == name; });
        if (setting == all.end())
            ADD_FAILURE() << "no setting named " << name;
        else
            setting->second = value;
    }
    std::string text;
    for (const auto& [name, value] : all) text += name + "=" + value + "\n";
    return text;
}

void expect_accepted(const accepted_case& c)
{
    SCOPED_TRACE("arguments:" + joined(c.arguments));
    process_result result = run_dump(c.arguments);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, expected_dump(c.changed));
}

// The rates rtl_tcp may deliver, from the rule: 48000 x 2^a x 3^b x 5^c within two bands.
std::set<int> network_rates_by_rule()
{
    std::set<int> rates;
    for (int a = 0, two = 1; a <= 6; a++, two *= 2)
        for (int b = 0, three = 1; b <= 3; b++, three *= 3)
            for (int c = 0, five = 1; c <= 2; c++, five *= 5) {
                int rate = 48000 * two * three * five;
                if ((rate >= 225001 && rate <= 300000) || (rate >= 900001 && rate <= 3200000 && a >= 2))
                    rates.insert(rate);
            }
    return rates;
}

TEST(option_values, accepted_values_are_stored_and_nothing_else_changes)
{
    const std::vector<accepted_case> cases = {
        {{}, {}, ""},
        // Strings are taken verbatim, even when they look like options.
        {{"--server", "radio.example", "--port", "rtl"},
         {{"option_rtl_tcp_address", "radio.example"}, {"option_rtl_tcp_port", "rtl"}},
         ""},
        {{"--server", "--port"}, {{"option_rtl_tcp_address", "--port"}}, ""},
        {{"--input", "capture.iq"}, {{"option_iq_file", "capture.iq"}}, ""},
        // Tuning: below 1770 the value is MHz, from 1770 on it is Hz.
        {{"--tune", "100.1"}, {{"option_tuned_frequency", "100100000"}, {"option_demodulator_enable", "1"}}, ""},
        {{"--tune", "1770"}, {{"option_tuned_frequency", "1770"}, {"option_demodulator_enable", "1"}}, ""},
        {{"--tune", "1769.5"}, {{"option_tuned_frequency", "1769500000"}, {"option_demodulator_enable", "1"}}, ""},
        {{"--tune", "1770000000"}, {{"option_tuned_frequency", "1770000000"}, {"option_demodulator_enable", "1"}}, ""},
        {{"--tune", "0"}, {{"option_tuned_frequency", "0"}, {"option_demodulator_enable", "1"}}, ""},
        {{"--tune", "145825000.9"}, {{"option_tuned_frequency", "145825000"}, {"option_demodulator_enable", "1"}}, ""},
        // 1.001 MHz is 1000999.9999999999 Hz as a double; the user means 1001000 Hz.
        {{"--tune", "1.001"}, {{"option_tuned_frequency", "1001000"}, {"option_demodulator_enable", "1"}}, ""},
        {{"--center", "145.5"}, {{"option_center_frequency", "145500000"}}, ""},
        // strtod reads hexadecimal as well.
        {{"--center", "0x1000"}, {{"option_center_frequency", "4096"}}, ""},
        // The converter offset is MHz below a magnitude of 2400 on either side of zero.
        {{"--offset", "-5"}, {{"option_upconverter_enable", "1"}, {"option_upconverter_frequency", "-5000000"}}, ""},
        {{"--offset", "125000000"},
         {{"option_upconverter_enable", "1"}, {"option_upconverter_frequency", "125000000"}},
         ""},
        {{"--offset", "2400"}, {{"option_upconverter_enable", "1"}, {"option_upconverter_frequency", "2400"}}, ""},
        {{"--offset", "-2400"}, {{"option_upconverter_enable", "1"}, {"option_upconverter_frequency", "-2400"}}, ""},
        {{"--offset", "2147.483647"},
         {{"option_upconverter_enable", "1"}, {"option_upconverter_frequency", "2147483647"}},
         ""},
        {{"--offset", "-2147483648"},
         {{"option_upconverter_enable", "1"}, {"option_upconverter_frequency", "-2147483648"}},
         ""},
        // Rates below 24000 are kHz.
        {{"--rate", "240"}, {{"option_sample_rate", "240000"}, {"option_waterfall_bandwidth", "240000"}}, ""},
        {{"--rate", "2304"}, {{"option_sample_rate", "2304000"}, {"option_waterfall_bandwidth", "2304000"}}, ""},
        // A replayed file takes any multiple of 48000 that the setting holds and the demodulator
        // can bring down to 48 kHz: 48000 x 2^a x 3^b x 5^c with a, b, c up to 6.
        {{"--input", "f.iq", "--rate", "96000"},
         {{"option_iq_file", "f.iq"}, {"option_sample_rate", "96000"}, {"option_waterfall_bandwidth", "96000"}},
         ""},
        {{"--input", "f.iq", "--rate", "48"},
         {{"option_iq_file", "f.iq"}, {"option_sample_rate", "48000"}, {"option_waterfall_bandwidth", "48000"}},
         ""},
        {{"--input", "f.iq", "--rate", "2073600000"}, // 48000 x 2^6 x 3^3 x 5^2, the largest
         {{"option_iq_file", "f.iq"},
          {"option_sample_rate", "2073600000"},
          {"option_waterfall_bandwidth", "2073600000"}},
         ""},
        {{"--input", "f.iq", "--rate", "34992000"}, // 48000 x 3^6
         {{"option_iq_file", "f.iq"}, {"option_sample_rate", "34992000"}, {"option_waterfall_bandwidth", "34992000"}},
         ""},
        {{"--method", "2"}, {{"option_correction_method", "2"}}, ""},
        {{"--method", "0x1"}, {{"option_correction_method", "1"}}, ""},
        {{"--method", "02"}, {{"option_correction_method", "2"}}, ""},
        {{"--gain", "49.9"}, {{"option_gain_db", "49"}}, ""},
        {{"--gain", "0"}, {{"option_gain_db", "0"}}, ""},
        {{"--ppm", "-12.5"}, {{"option_hardware_radio_ppm", real(-12.5)}}, ""},
        {{"--ppm", "1000"}, {{"option_hardware_radio_ppm", real(1000)}}, ""},
        {{"--ppm", "-1000"}, {{"option_hardware_radio_ppm", real(-1000)}}, ""},
        // 0.009 passes although the message names 0.01 as the lower limit.
        {{"--minutes", "0.009"}, {{"option_waterfall_minutes", real(0.009)}}, ""},
        {{"--minutes", "1440"}, {{"option_waterfall_minutes", real(1440)}}, ""},
        {{"--minutes", "2.5"}, {{"option_waterfall_minutes", real(2.5)}}, ""},
        // The path is taken as it is: no expansion, no format.
        {{"--history-file", "/tmp/a b/%s $HOME"}, {{"option_history_file", "/tmp/a b/%s $HOME"}}, ""},
        // The bandwidth: MHz below 48000; narrower than the rate is announced, wider is cut silently.
        {{"--bandwidth", "1.5"},
         {{"option_waterfall_bandwidth", "1500000"}},
         "Will show only 1500000 Hz of the 2880000 Hz bandwidth.\n"},
        {{"--bandwidth", "3000000"}, {}, ""},
        {{"--bandwidth", "2.88"}, {}, ""},
        {{"--rate", "240000", "--bandwidth", "48000"},
         {{"option_sample_rate", "240000"}, {"option_waterfall_bandwidth", "48000"}},
         "Will show only 48000 Hz of the 240000 Hz bandwidth.\n"},
        {{"--bandwidth", "4", "--rate", "3072000"},
         {{"option_sample_rate", "3072000"}, {"option_waterfall_bandwidth", "3072000"}},
         ""},
        {{"--fft-size", "4096X1024"}, {{"option_main_fft_width", "4096"}, {"option_main_fft_height", "1024"}}, ""},
        {{"--fft-size", "16x16"}, {{"option_main_fft_width", "16"}, {"option_main_fft_height", "16"}}, ""},
        {{"--fft-size", "65536x65536"}, {{"option_main_fft_width", "65536"}, {"option_main_fft_height", "65536"}}, ""},
        {{"--fft-size", "1024x1000"}, {{"option_main_fft_width", "1024"}, {"option_main_fft_height", "1000"}}, ""},
        {{"--undersample"}, {{"option_main_fft_undersample", "1"}}, ""},
        {{"--less"}, {{"option_signal_fft", "0"}, {"option_audio_fft", "0"}}, ""},
        {{"--lamegpu"}, {{"option_lamegpu", "1"}}, ""},
        {{"--deemphasis", "75"}, {{"option_deemphasis_us", "75"}}, ""},
        {{"--deemphasis", "0"}, {{"option_deemphasis_us", "0"}}, ""},
        {{"--deemphasis", "0", "--deemphasis", "50"}, {}, ""}, // the last one wins
        {{"--mono"}, {{"option_mono", "1"}}, ""},
        {{"--save-seconds", "12.5"}, {{"option_save_seconds", real(12.5)}}, ""},
        {{"--save-seconds", "0.1"}, {{"option_save_seconds", real(0.1)}}, ""},
        {{"--save-seconds", "86400"}, {{"option_save_seconds", real(86400)}}, ""},
        {{"--lamecpu"},
         {{"option_main_fft_undersample", "1"}, {"option_main_fft_width", "1024"}, {"option_main_fft_height", "768"}},
         ""},
        {{"--lamecpu", "--fft-size", "2048x512"},
         {{"option_main_fft_undersample", "1"}, {"option_main_fft_width", "2048"}, {"option_main_fft_height", "512"}},
         ""},
        {{"--pa-init-stderr"}, {{"option_show_portaudio_stderr", "1"}}, ""},
        {{"--window", "768x464"}, {{"option_window_width", "768"}, {"option_window_height", "464"}}, ""},
        {{"--window", "1920X1080", "--window", "1024x700"},
         {{"option_window_width", "1024"}, {"option_window_height", "700"}},
         ""},
        {{"--no-help"}, {{"option_no_help", "1"}}, ""},
        {{"--device", "0"}, {{"option_portaudio_device", "0"}}, ""},
        {{"--device", "3"}, {{"option_portaudio_device", "3"}}, ""},
        // Modes choose the start-up mode and its filter; they never switch demodulation on.
        {{"--usb"}, {{"option_demodulator_mode", "0"}, {"option_filter_index", "0"}}, ""},
        {{"--lsb"}, {{"option_demodulator_mode", "1"}, {"option_filter_index", "0"}}, ""},
        {{"--am"}, {}, ""},
        {{"--fm12"}, {{"option_demodulator_mode", "3"}, {"option_filter_index", "0"}}, ""},
        {{"--fm25"}, {{"option_demodulator_mode", "4"}, {"option_filter_index", "0"}}, ""},
        {{"--fm200"}, {{"option_demodulator_mode", "5"}, {"option_filter_index", "2"}}, ""},
        {{"--fm200", "--am"}, {}, ""},
        // Broadcast FM needs a multiple of 192000.
        {{"--rate", "288000", "--fm200", "--am"},
         {{"option_sample_rate", "288000"}, {"option_waterfall_bandwidth", "288000"}},
         ""},
        {{"--input", "f.iq", "--rate", "192000", "--fm200"},
         {{"option_iq_file", "f.iq"},
          {"option_sample_rate", "192000"},
          {"option_waterfall_bandwidth", "192000"},
          {"option_demodulator_mode", "5"},
          {"option_filter_index", "2"}},
         ""},
        // Later options win.
        {{"--gain", "10", "--gain", "20"}, {{"option_gain_db", "20"}}, ""},
        {{"--fm12", "--tune", "7.1", "--usb"},
         {{"option_demodulator_mode", "0"},
          {"option_filter_index", "0"},
          {"option_tuned_frequency", "7100000"},
          {"option_demodulator_enable", "1"}},
         ""},
    };
    for (const accepted_case& c : cases) expect_accepted(c);
}

// Every multiple of 48000 up to just past the highest network rate: exactly the rule's rates are
// accepted from rtl_tcp, and each of them is stored.
TEST(option_values, network_rates_are_exactly_those_of_the_rule)
{
    const std::set<int> rates = network_rates_by_rule();
    ASSERT_EQ(rates.size(), 10u);
    for (int rate = 48000; rate <= 3264000; rate += 48000) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        process_result result = run_dump({"--rate", std::to_string(rate)});
        if (rates.count(rate) != 0) {
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.out, expected_dump({{"option_sample_rate", std::to_string(rate)},
                                                 {"option_waterfall_bandwidth", std::to_string(rate)}}));
        } else {
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_NE(result.err.find("\nThe sample rate you requested is not available.\n"), std::string::npos);
        }
    }
}

// [SECTION] WAV input

std::string le16(uint32_t v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string le32(uint32_t v)
{
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// A WAV file as the IQ recordings are written: "fmt " (PCM), optionally a LIST/INFO chunk with
// the comment, and four sample bytes.
std::string wav_file(uint32_t rate, int channels, int bits, const std::string& comment)
{
    const int align = channels * bits / 8;
    std::string chunks = "fmt " + le32(16) + le16(1) + le16(static_cast<uint32_t>(channels)) + le32(rate) +
                         le32(rate * static_cast<uint32_t>(align)) + le16(static_cast<uint32_t>(align)) +
                         le16(static_cast<uint32_t>(bits));
    if (!comment.empty()) {
        std::string text = comment + '\0';
        if (text.size() & 1) text += '\0';
        const std::string list = "INFO" + std::string("ICMT") + le32(static_cast<uint32_t>(comment.size() + 1)) + text;
        chunks += "LIST" + le32(static_cast<uint32_t>(list.size())) + list;
    }
    chunks += "data" + le32(4) + "\x80\x80\x81\x7f";
    return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// A WAV given to --input sets the rate from its header and the centre from its INFO chunk, unless
// --center or --tune says otherwise; a --rate that agrees is accepted, one that disagrees, a
// format that cannot be replayed and a malformed header are refused with status 1.
TEST(option_values, a_wav_input_gives_the_rate_and_the_center_and_is_refused_when_it_cannot_be_replayed)
{
    temporary_directory directory;
    const std::string labelled = directory.path + "/labelled.wav";
    const std::string plain = directory.path + "/plain.wav";
    const std::string audio = directory.path + "/audio.wav";
    const std::string cut = directory.path + "/cut.wav";
    write_file(labelled, wav_file(960000, 2, 8, "center_frequency=145500000; converter_offset=0; ppm=0"));
    write_file(plain, wav_file(1152000, 2, 8, ""));
    write_file(audio, wav_file(48000, 2, 16, ""));
    const std::string whole = wav_file(960000, 2, 8, "");
    write_file(cut, whole.substr(0, whole.size() - 2)); // the data chunk claims 4 bytes, 2 follow

    const std::vector<accepted_case> accepted = {
        {{"--input", labelled},
         {{"option_iq_file", labelled},
          {"option_sample_rate", "960000"},
          {"option_waterfall_bandwidth", "960000"},
          {"option_center_frequency", "145500000"}},
         ""},
        {{"--input", labelled, "--rate", "960000"},
         {{"option_iq_file", labelled},
          {"option_sample_rate", "960000"},
          {"option_waterfall_bandwidth", "960000"},
          {"option_center_frequency", "145500000"}},
         ""},
        {{"--center", "100", "--input", labelled},
         {{"option_iq_file", labelled},
          {"option_sample_rate", "960000"},
          {"option_waterfall_bandwidth", "960000"},
          {"option_center_frequency", "100000000"}},
         ""},
        {{"--input", labelled, "--tune", "145.4"},
         {{"option_iq_file", labelled},
          {"option_sample_rate", "960000"},
          {"option_waterfall_bandwidth", "960000"},
          {"option_tuned_frequency", "145400000"},
          {"option_demodulator_enable", "1"}},
         ""},
        {{"--input", plain},
         {{"option_iq_file", plain}, {"option_sample_rate", "1152000"}, {"option_waterfall_bandwidth", "1152000"}},
         ""},
    };
    for (const accepted_case& c : accepted) expect_accepted(c);

    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } refused[] = {
        {{"--input", labelled, "--rate", "2880000"},
         "\nOption --rate: 2880000 Hz disagrees with the 960000 Hz that " + labelled + " was recorded at.\n"},
        {{"--rate", "1152000", "--input", labelled},
         "\nOption --rate: 1152000 Hz disagrees with the 960000 Hz that " + labelled + " was recorded at.\n"},
        {{"--input", audio},
         "\nOption --input: " + audio + " holds 16-bit samples in 2 channel(s) (format 1); only 8-bit unsigned\n"},
        {{"--input", cut},
         "\nOption --input: " + cut +
             " is not a readable WAV file: its \"data\" chunk at byte 36 claims 4 bytes, but only 2 follow.\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE("arguments:" + joined(c.arguments));
        process_result result = run_dump(c.arguments);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err.substr(0, c.message.size()), c.message);
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
