// Test surroundings of the demodulation chain; see demod_harness.h.

#include "tests/dsp/demod_harness.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "app/option.h"
#include "dsp/demodulator.h"
#include "dsp/fft.h"
#include "foundation/easy.h"
#include "radio/history_timeline.h"
#include "radio/iq_history.h"

// [SECTION] IQ bytes

iq_generator::iq_generator(const test_signal& signal, int32_t sample_rate) : signal_(signal), sample_rate_(sample_rate)
{}

// Adds two uniform draws from [0, 1) and takes away 1, which gives the triangular distribution
// from -1 up to, but not including, 1. The seed belongs to the generator and runs on from call to
// call, so a new generator repeats the same noise and test results are reproducible.
float iq_generator::dither()
{
    auto uniform = [this] {
        seed_ = seed_ * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly, so the quotient stays
        // below 1 and is never rounded up to it.
        return static_cast<float>(seed_ >> 8) / 16777216.0f;
    };
    return uniform() + uniform() - 1.0f;
}

void iq_generator::generate(uint8_t* bytes, int64_t samples)
{
    const double two_pi = 2 * M_PI;
    for (int64_t k = 0; k < samples; k++, n_++) {
        // Phases from the sample number, not accumulated: no drift however long a test runs.
        const double n = static_cast<double>(n_);
        const double tone_phase = two_pi * std::fmod(signal_.tone * n, sample_rate_) / sample_rate_;
        double phase = two_pi * std::fmod(signal_.frequency * n, sample_rate_) / sample_rate_;
        // The phase is the integral of the frequency swing, so the instantaneous offset is
        // fm_deviation times the cosine of the tone phase. A deviation of 2500 Hz with a 1000 Hz
        // tone swings the phase by 2.5 radians. The tone must not be zero here.
        if (signal_.fm_deviation != 0) phase += signal_.fm_deviation / signal_.tone * std::sin(tone_phase);
        const double envelope = signal_.amplitude * (1 + signal_.am_depth * std::cos(tone_phase));
        const double parts[2] = {envelope * std::cos(phase), envelope * std::sin(phase)};
        for (int p = 0; p < 2; p++) {
            // The centre of the scale is 127.5, and the extra 0.5 turns floor into rounding.
            // Without a signal the sum lies in [127, 129), so the bytes are 127 or 128 and average
            // 127.5. At full scale the dither can carry the value to 256 or -1, hence the clamp
            // before the cast.
            const double value = std::floor(128.0 + 127.5 * parts[p] + dither());
            bytes[2 * k + p] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
        }
    }
}

// [SECTION] The chain's surroundings

void demod_test::TearDown()
{
    // The chain is taken down before the ring it plays from is freed, and the foundation library
    // goes last because the releases in between still use it.
    rd_terminate();
    history_timeline_terminate();
    {
        easy_mutex_scope(&iq_buffer_mutex);
        easy_memory_allocate(&iq_buffer.pointer, 0);
        iq_buffer = {};
    }
    empty_waterfall_feeds();
    easy_test::TearDown();
}

// Each feed is released under its own mutex, and the inner block gives up the first before the
// second is taken, so the two are never held together.
void demod_test::empty_waterfall_feeds()
{
    {
        easy_mutex_scope(&signal_fft_buffer_mutex);
        easy_buffer_release(&signal_fft_buffer);
    }
    easy_mutex_scope(&audio_fft_buffer_mutex);
    easy_buffer_release(&audio_fft_buffer);
}

void demod_test::start(int32_t sample_rate, int32_t mode, int32_t filter_index, double offset_frequency,
                       uint64_t ring_bytes)
{
    rd_terminate();
    sample_rate_ = sample_rate;
    option_sample_rate = sample_rate;
    option_signal_fft = 1;
    option_audio_fft = 1;
    {
        easy_mutex_scope(&iq_buffer_mutex);
        // The pointer outlives the reset so that the allocation below resizes the block of an
        // earlier start instead of losing it. The other fields, the write position and playback
        // offset among them, go back to zero. The default 4 MiB holds 2097152 IQ samples, about
        // 0.73 s at 2880000 per second.
        uint8_t* ring = iq_buffer.pointer;
        iq_buffer = {};
        iq_buffer.pointer = ring;
        easy_memory_allocate(&iq_buffer.pointer, static_cast<int64_t>(ring_bytes));
        memset(iq_buffer.pointer, 128, ring_bytes);
        iq_buffer.size = ring_bytes;
    }
    empty_waterfall_feeds();
    change_input([&](struct radio_input& input) {
        input = {};
        input.demodulator_enable = 1;
        input.demodulator_mode = mode;
        input.filter_index = filter_index;
        input.volume_db = 0;
        // Levels are stored twice, in dB and as the factor 10^(dB/20), and the two must agree: 0
        // dB is 1, -80 dB is 0.0001 and -36 dB about 0.0158.
        input.volume_v = 1;
        input.squelch_db = -80;
        input.squelch_v = std::pow(10.0f, -80.0f / 20);
        input.static_db = -36;
        input.static_v = std::pow(10.0f, -36.0f / 20);
        input.deemphasis_us = DEEMPHASIS_US;
        input.stereo_enable = 1;
    });
    set_offset_frequency(offset_frequency);
    easy_mutex_scope(&radio_output_mutex);
    // Cleared so that output() cannot return results left by an earlier start.
    radio_output = {};
}

void demod_test::change_input(const std::function<void(struct radio_input&)>& change)
{
    easy_mutex_scope(&radio_input_mutex);
    change(radio_input);
}

void demod_test::set_offset_frequency(double offset_frequency)
{
    easy_mutex_scope(&radio_state_mutex);
    radio_state.offset_frequency = offset_frequency;
}

void demod_test::write_history(iq_generator& generator, int64_t samples)
{
    std::vector<uint8_t> bytes(2 * samples);
    generator.generate(bytes.data(), samples);
    write_bytes(bytes.data(), bytes.size());
}

void demod_test::write_bytes(const uint8_t* bytes, uint64_t count)
{
    // Taken under the lock but passed on after its release, so the timeline gets the position of
    // this very write without being called with iq_buffer_mutex held.
    int64_t written;
    {
        easy_mutex_scope(&iq_buffer_mutex);
        radio_write_iq_history(bytes, count);
        written = iq_buffer.written;
    }
    // Tells the tuning timeline, when a test keeps one, as the radio thread does.
    history_timeline_wrote(written, 0, 0);
}

void demod_test::write_silence(int64_t samples)
{
    std::vector<uint8_t> bytes(2 * samples, 128);
    write_bytes(bytes.data(), bytes.size());
}

std::vector<float> demod_test::call(int frames)
{
    std::vector<float> stereo(2 * frames);
    radio_demodulate(stereo.data(), frames);
    std::vector<float> left(frames);
    int differing = 0;
    for (int i = 0; i < frames; i++) {
        left[i] = stereo[2 * i];
        // Compares bit patterns, not values: equal NaNs count as the same, while 0 and -0 count as
        // different.
        if (std::memcmp(&stereo[2 * i], &stereo[2 * i + 1], sizeof(float)) != 0) differing++;
    }
    EXPECT_EQ(differing, 0) << "frames whose right channel differs from the left";
    return left;
}

std::vector<float> demod_test::listen(iq_generator& generator, int calls, int frames)
{
    std::vector<float> audio;
    for (int c = 0; c < calls; c++) {
        // Writing just what the next call takes keeps the distance between writer and playback
        // steady. For 2048 frames at 2880000 samples per second that is 122880 samples, or 245760
        // bytes.
        write_history(generator, samples_per_call(frames));
        std::vector<float> block = call(frames);
        audio.insert(audio.end(), block.begin(), block.end());
    }
    return audio;
}

int64_t demod_test::samples_per_call(int frames) const
{
    // The integer division is exact only for multiples of 48000: 60 at 2880000, 64 at 3072000 and
    // 5 at 240000.
    return static_cast<int64_t>(frames) * (sample_rate_ / 48000);
}

uint64_t demod_test::playback_offset()
{
    easy_mutex_scope(&iq_buffer_mutex);
    return iq_buffer.playback_offset;
}

struct radio_output demod_test::output()
{
    easy_mutex_scope(&radio_output_mutex);
    return radio_output;
}

// [SECTION] Measurements

namespace {

constexpr int LOBE = 4; // bins on each side that hold a Hann-windowed tone's energy, leakage included

// The Hann-windowed spectrum of samples [start, start + n), scaled by 1/n.
std::vector<std::complex<float>> spectrum(const std::vector<float>& audio, int start, int n)
{
    EXPECT_LE(static_cast<size_t>(start + n), audio.size());
    std::vector<std::complex<float>> input(n), result(n);
    for (int i = 0; i < n; i++)
        input[i] = static_cast<float>(0.5 * (1 - std::cos(2 * M_PI * i / n))) * audio[start + i];
    fft_data plan = {};
    fft_init(&plan, n, 0);
    fft_faster(&plan, result.data(), input.data());
    fft_free(&plan);
    return result;
}

// Both ends are inclusive, and the range is cut to bins 0 to n/2 - 1, so callers may pass limits
// that reach over either edge.
double energy(const std::vector<std::complex<float>>& bins, int from, int to)
{
    double sum = 0;
    for (int k = std::max(from, 0); k <= to && k < static_cast<int>(bins.size()) / 2; k++) sum += std::norm(bins[k]);
    return sum;
}

// A cosine of amplitude A puts 3A²/32 into the positive half of the Hann-windowed, 1/n-scaled
// spectrum (A²/2 times the window's mean square 3/8, half of it at positive frequencies).
double amplitude_of(double tone_energy)
{
    return std::sqrt(tone_energy * 32 / 3);
}

} // namespace

tone_measurement measure_tone(const std::vector<float>& audio, int start, int n)
{
    const std::vector<std::complex<float>> bins = spectrum(audio, start, n);
    const double bin_hz = 48000.0 / n;
    // Starting a full lobe above 20 Hz keeps the lobe of any peak clear of DC. With n = 4096 a bin
    // is 11.72 Hz, so the search starts at bin 6, about 70 Hz, while the rest is summed from bin
    // 2.
    const int lowest = static_cast<int>(std::ceil(20 / bin_hz)) + LOBE;
    int peak = lowest;
    for (int k = lowest; k < n / 2; k++)
        if (std::norm(bins[k]) > std::norm(bins[peak])) peak = k;
    double tone = 0, moment = 0;
    for (int k = peak - LOBE; k <= peak + LOBE; k++) {
        tone += std::norm(bins[k]);
        // The energy-weighted mean bin resolves tones between bins: 1000 Hz at n = 4096 lies at
        // 85.33, though the peak is bin 85.
        moment += k * static_cast<double>(std::norm(bins[k]));
    }
    const double rest = energy(bins, lowest - LOBE, n / 2) - tone;
    return {moment / tone * bin_hz, amplitude_of(tone), 10 * std::log10(tone / rest)};
}

double amplitude_at(const std::vector<float>& audio, int start, int n, double frequency)
{
    const std::vector<std::complex<float>> bins = spectrum(audio, start, n);
    // The main lobe only: a weak tone's level is then least disturbed by the noise around it.
    const int k = static_cast<int>(std::lround(frequency * n / 48000.0));
    return amplitude_of(energy(bins, k - 2, k + 2));
}

// Evaluates the Fourier sum of the coefficients directly at one frequency, so it is not tied to
// FFT bins. At 0 Hz it is the magnitude of their plain sum.
double table_gain(const fir_filter& table, double frequency, double sample_rate)
{
    std::complex<double> sum = 0;
    for (int j = 0; j < table.size; j++)
        sum += static_cast<double>(table.array[j]) * std::polar(1.0, -2 * M_PI * frequency / sample_rate * j);
    return std::abs(sum);
}

namespace {

// These values go into demodulator_mode as numbers, so their order matters.
enum { USB, LSB, AM, FM12, FM25, FM200 };

// The last stage of the cascade at the rates the tests use (48 kHz working rate), and the rate it
// runs at.
struct cascade_stage {
    const fir_filter* table;
    double input_rate;
};

// Both results end at 48 kHz, by a division by 2 from 96000 or by 5 from 240000. Another rate
// fails the test but still gets the tables for 240000.
cascade_stage last_stage(int32_t rate, int32_t filter_index)
{
    const bool wide = filter_index == 3;
    if (rate == 3072000) return {wide ? &fir_filter_2c : &fir_filter_2b, 96000};
    EXPECT_TRUE(rate == 2880000 || rate == 240000) << rate;
    return {wide ? &fir_filter_5c : &fir_filter_5b, 240000};
}

} // namespace

double nominal_level(int32_t rate, int32_t mode, int32_t filter_index, const test_signal& signal)
{
    const fir_filter& audio = fir_filter_audio[filter_index];
    const double audio_gain = table_gain(audio, signal.tone, 48000);
    switch (mode) {
    case USB:
    case LSB: return 0.5;
    case AM: { // the cascade's last stage and the channel filter weigh the sidebands against the carrier
        const cascade_stage last = last_stage(rate, filter_index);
        const double cascade =
            table_gain(*last.table, signal.tone, last.input_rate) / table_gain(*last.table, 0, last.input_rate);
        // The gain at 0 Hz stands for the carrier, which is tuned to zero. One audio_gain divided
        // by it is the channel filter's effect, the other is the same table applied to the
        // demodulated audio.
        return signal.am_depth * cascade * audio_gain * audio_gain / table_gain(audio, 0, 48000);
    }
    case FM200: { // demodulated at 192 kHz, de-emphasised, decimated to 48 kHz by the two ÷2 tables
        // At 1000 Hz and 50 µs, ωτ is 0.314 and the gain about 0.954.
        const double deemphasis = 1 / std::hypot(1.0, 2 * M_PI * signal.tone * DEEMPHASIS_US * 1e-6);
        return table_gain(fir_filter_fm_200a, signal.tone, 192000) *
               table_gain(fir_filter_fm_200b, signal.tone, 96000) * deemphasis * audio_gain;
    }
    // Narrow FM is weighed by the audio table alone. The signal's deviation does not enter, so the
    // level holds only for a tone at the mode's full deviation.
    default: return audio_gain;
    }
}
