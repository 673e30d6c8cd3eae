// Tuning: magic numbers, the tuner's real frequency, the --tune centre, the range the tuner can be
// sent, and the tuning step.
//
// Index:
//   [SECTION] Magic numbers and the tuner's frequency choice
//   [SECTION] Start-up centre and the tuner's range
//   [SECTION] Tuning step

#include "radio/radio_tuning.h"

#include <climits>
#include <cmath>

#include "app/option.h"
#include "foundation/easy.h"
#include "radio/network.h"
#include "radio/radio.h"

namespace {

// rtl_tcp command numbers.
constexpr int COMMAND_CENTER_FREQUENCY = 1;
constexpr int COMMAND_SAMPLE_RATE = 2;
constexpr int COMMAND_AGC_DISABLE = 3;
constexpr int COMMAND_GAIN = 4;
constexpr int COMMAND_GAIN_STAGE = 6;
constexpr int COMMAND_AGC_CORRECTION = 8;
constexpr int COMMAND_DIRECT_SAMPLING = 9;

// A last-sent value that no setting can produce, so the setting goes out on the next step.
constexpr int32_t STALE = INT32_MIN;

// The settings as last sent to rtl_tcp (radio thread only).
struct rtl_tcp previous_state;

} // namespace

// [SECTION] Magic numbers and the tuner's frequency choice

bool radio_find_magic_number(int32_t sample_rate, int32_t* magic)
{
    struct rate_magic {
        int32_t sample_rate;
        int32_t magic_number;
    };
    static constexpr rate_magic TABLE[] = {
        {240000, 2125000},  {288000, 2125000},  {960000, 1700000},  {1152000, 1700000},
        {1200000, 1700000}, {1296000, 1575000}, {1440000, 1575000}, {1536000, 1525000},
        {1728000, 1750000}, {1920000, 1675000}, {2160000, 1940000}, {2304000, 1865000},
        {2400000, 1815000}, {2592000, 3570000}, {2880000, 3570000}, {3072000, 3570000},
    };
    for (const rate_magic& entry : TABLE) {
        if (entry.sample_rate == sample_rate) {
            *magic = entry.magic_number;
            return true;
        }
    }
    return false;
}

// The R820T synthesiser divides the oscillator (requested + magic number, in kHz) by the largest
// power of two that keeps it below 1.77 GHz, then sets a fractional divider of the 28.8 MHz
// crystal in steps of 1/65536. Method 2 rounds that fraction to nearest; method 1 reproduces the
// older driver's bit-by-bit approximation. Undoing the steps gives the frequency really tuned.
double calculate_actual_frequency(int64_t requested)
{
    if (option_correction_method == 0) return static_cast<double>(requested);
    constexpr int64_t VCO_MAX_KHZ = 1770000;
    constexpr int64_t CRYSTAL_HZ = 28800000;
    int64_t f_hz = requested + magic_number;
    int64_t f_khz = (f_hz + 500) / 1000;
    if (f_khz * 128 <= VCO_MAX_KHZ) return static_cast<double>(requested);
    int64_t d = 0;
    for (int64_t candidate = 64; candidate >= 1; candidate /= 2) {
        if (f_khz * candidate <= VCO_MAX_KHZ) {
            d = candidate;
            break;
        }
    }
    if (d == 0) return static_cast<double>(requested);
    int64_t f = d * f_hz;
    int64_t q;
    if (option_correction_method == 2) {
        q = (f * 65536 + CRYSTAL_HZ / 2) / CRYSTAL_HZ;
    } else {
        static constexpr int64_t STEPS[][2] = {
            {28800, 32768}, {14400, 16384}, {7200, 8192}, {3600, 4096}, {1800, 2048},
            {900, 1024},    {450, 512},     {225, 256},   {112, 128},   {56, 64},
            {28, 32},       {14, 16},       {7, 8},       {3, 4},       {1, 2},
        };
        int64_t n = f / CRYSTAL_HZ;
        int64_t t = (f - n * CRYSTAL_HZ) / 500;
        int64_t s = 0;
        for (const auto& step : STEPS) {
            if (t > step[0]) {
                t -= step[0];
                s += step[1];
            }
        }
        q = n * 65536 + s;
    }
    return static_cast<double>((q * CRYSTAL_HZ) / 65536 / d - magic_number);
}

// [SECTION] Start-up centre and the tuner's range

bool radio_tuner_frequency(double waterfall_frequency, double upconverter, int32_t* tuner)
{
    const double sum = waterfall_frequency + upconverter;
    if (!(sum >= 0 && sum <= INT32_MAX)) return false;
    *tuner = static_cast<int32_t>(sum);
    return true;
}

int32_t radio_start_up_center()
{
    if (!option_demodulator_enable) return option_center_frequency;
    return radio_center_for_tuned_frequency(option_tuned_frequency, option_center_frequency, option_sample_rate);
}

void radio_check_start_up_tuning()
{
    const double upconverter = option_upconverter_enable ? option_upconverter_frequency : 0;
    int32_t tuner;
    if (!radio_tuner_frequency(radio_start_up_center(), upconverter, &tuner))
        option_refuse("--offset", "requires a centre frequency plus converter offset from 0 to 2147483647 Hz.");
}

int32_t radio_center_for_tuned_frequency(int32_t tuned, int32_t center, int32_t sample_rate)
{
    int64_t half = sample_rate / 2;
    if (tuned >= center - half && tuned <= center + half) return center;
    int64_t step = 1000000;
    if (sample_rate < 1000000) {
        step = 1;
        while (step * 10 <= sample_rate) step *= 10;
    }
    int64_t rounded = int64_t{tuned} + step / 2;
    return static_cast<int32_t>(rounded - rounded % step);
}

// [SECTION] Tuning step

namespace {

void mark_stale(struct rtl_tcp& p)
{
    p.center_frequency = STALE;
    p.sample_rate = STALE;
    p.agc_disable = STALE;
    p.gain_tenths_db = STALE;
    for (int32_t& stage : p.gain_array) stage = STALE;
    p.test_mode = STALE;
    p.agc_correction = STALE;
    p.direct_sampling = STALE;
}

// Tenths of a dB, rounded to nearest with ties to even (the default rounding mode).
int32_t tenths_of_db(float db)
{
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(db) * 10.0));
}

// Sends what differs between c and p, in the order rtl_tcp expects, and records it in p.
void send_changed_settings(const struct rtl_tcp& c, struct rtl_tcp& p, const struct radio_input& input)
{
    if (p.agc_correction != 0) {
        network_send_packet(COMMAND_AGC_CORRECTION, 0);
        p.agc_correction = 0;
    }
    if (c.center_frequency != p.center_frequency) {
        network_send_packet(COMMAND_CENTER_FREQUENCY, c.center_frequency);
        p.center_frequency = c.center_frequency;
    }
    if (c.sample_rate != p.sample_rate) {
        network_send_packet(COMMAND_SAMPLE_RATE, c.sample_rate);
        p.sample_rate = c.sample_rate;
    }
    if (c.agc_disable != p.agc_disable) {
        network_send_packet(COMMAND_AGC_DISABLE, c.agc_disable);
        p.agc_disable = c.agc_disable;
        p.gain_tenths_db = STALE; // a change of gain mode makes the tuner forget the gain
    }
    if (input.gain_auto != 1) {
        if (input.use_gain_array) {
            for (int32_t stage = 0; stage < 16; stage++) {
                if (c.gain_array[stage] == p.gain_array[stage]) continue;
                network_send_packet(COMMAND_GAIN_STAGE, stage * 65536 + (c.gain_array[stage] & 0xFFFF));
                p.gain_array[stage] = c.gain_array[stage];
                p.gain_tenths_db = STALE;
            }
        } else if (c.gain_tenths_db != p.gain_tenths_db) {
            network_send_packet(COMMAND_GAIN, c.gain_tenths_db);
            p.gain_tenths_db = c.gain_tenths_db;
            for (int32_t& stage : p.gain_array) stage = STALE;
        }
    }
    if (c.direct_sampling != p.direct_sampling) {
        // Switching direct sampling resets the tuner: everything else must go out again.
        mark_stale(p);
        network_send_packet(COMMAND_DIRECT_SAMPLING, c.direct_sampling);
        p.direct_sampling = c.direct_sampling;
    }
}

} // namespace

void radio_tuning_mark_stale()
{
    mark_stale(previous_state);
}

void radio_tuning_step(struct radio_input* current_input)
{
    struct radio_state last;
    {
        easy_mutex_scope(&radio_input_mutex);
        *current_input = radio_input;
    }
    {
        easy_mutex_scope(&radio_state_mutex);
        last = radio_state;
    }
    const struct radio_input& input = *current_input;

    // A centre and converter the tuner cannot be sent leave the previous step's in place.
    struct rtl_tcp c = last.rtl_tcp;
    double upconverter = input.upconverter_enable ? input.upconverter_frequency : 0;
    if (!radio_tuner_frequency(input.waterfall_frequency, upconverter, &c.center_frequency))
        upconverter = last.upconverter_frequency;

    // The previous step's centre is what the tuner is on now.
    double tuned = calculate_actual_frequency(last.rtl_tcp.center_frequency);
    double actual_frequency = tuned * (1 + input.hardware_radio_ppm * 0.000001);
    double offset_frequency = input.demodulator_frequency - actual_frequency + upconverter;

    c.sample_rate = option_sample_rate;
    c.agc_disable = input.gain_auto == 1 ? 0 : 1;
    c.gain_tenths_db = tenths_of_db(input.gain_db);
    if (input.use_gain_array) {
        for (int32_t stage = 0; stage < 16; stage++) c.gain_array[stage] = tenths_of_db(input.gain_array[stage]);
    }
    c.agc_correction = 0;
    c.direct_sampling = input.direct_sampling;

    if (!option_iq_file) send_changed_settings(c, previous_state, input);

    {
        easy_mutex_scope(&radio_state_mutex);
        radio_state.rtl_tcp = c;
        radio_state.actual_frequency = actual_frequency;
        radio_state.offset_frequency = offset_frequency;
        radio_state.upconverter_frequency = upconverter;
    }
    {
        easy_mutex_scope(&radio_output_mutex);
        radio_output.actual_frequency = actual_frequency;
        radio_output.upconverter_frequency = upconverter;
        radio_output.offset_frequency = offset_frequency;
    }
}
