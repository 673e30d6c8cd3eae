// Test surroundings of the demodulation chain: the real IQ history ring and shared records set up
// as the radio side and the user interface would, a generator of IQ bytes, and the measurements a
// radio engineer takes of the audio (tone frequency and level by FFT, filter gains from the tables).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dsp/fir_filter.h"
#include "radio/radio.h"
#include "tests/support/easy_test.h"

// [SECTION] IQ bytes

// A carrier, plain or modulated by one tone. Frequencies are relative to the centre of the band.
struct test_signal {
    double frequency;        // carrier, Hz from the centre of the received band
    double amplitude;        // carrier amplitude; 1 is full scale (127.5 steps of the bytes)
    double am_depth = 0;     // AM modulation depth, 0 … 1
    double fm_deviation = 0; // FM peak deviation, Hz
    double tone = 1000;      // modulating tone, Hz
};

// Unsigned 8-bit I/Q bytes of a signal, continuous from call to call, with triangular dither of
// ±1 step so that the quantisation error is noise rather than spurs at the carrier's harmonics.
class iq_generator {
public:
    iq_generator(const test_signal& signal, int32_t sample_rate);
    void generate(uint8_t* bytes, int64_t samples);

private:
    test_signal signal_;
    double sample_rate_;
    int64_t n_ = 0;
    uint32_t seed_ = 12345;
    float dither();
};

// [SECTION] The chain's surroundings

constexpr int DEEMPHASIS_US = 50; // broadcast FM de-emphasis the tests listen with, the program's default

// Each test gets a fresh foundation library, a ring of IQ history and the records the chain reads;
// the demodulator is taken down and everything freed at the end.
class demod_test : public easy_test {
protected:
    static constexpr int FRAMES = 2048; // what the sound callback asks for

    void TearDown() override;

    // Starts the chain afresh (rd_terminate), sets the sample rate, switches both small waterfalls
    // on and empties them, makes a silent ring of ring_bytes with playback at "now", and sets
    // radio_input as the program starts it, with the demodulator on, mode and filter index as
    // given, volume 0 dB (1.0), tuned to offset_frequency, broadcast FM in stereo with DEEMPHASIS_US.
    void start(int32_t sample_rate, int32_t mode, int32_t filter_index, double offset_frequency,
               uint64_t ring_bytes = 4u << 20);
    // Changes the settings as the user interface does: the whole record under its lock.
    void change_input(const std::function<void(struct radio_input&)>& change);
    void set_offset_frequency(double offset_frequency);
    // Appends the bytes of samples IQ samples to the history as the radio thread does.
    void write_history(iq_generator& generator, int64_t samples);
    void write_bytes(const uint8_t* bytes, uint64_t count);
    void write_silence(int64_t samples); // bytes of 128
    // One sound callback: returns the left channel, checking that the right one is the same.
    std::vector<float> call(int frames = FRAMES);
    // calls rounds of: one call's worth of samples into the history, then one call. Returns the audio.
    std::vector<float> listen(iq_generator& generator, int calls, int frames = FRAMES);
    // IQ samples that one call takes.
    int64_t samples_per_call(int frames = FRAMES) const;
    uint64_t playback_offset();
    struct radio_output output(); // a copy, as the user interface takes it

    void empty_waterfall_feeds();

    int32_t sample_rate_ = 0;
};

// [SECTION] Measurements

// A tone found in audio at 48000 samples per second.
struct tone_measurement {
    double frequency; // Hz, energy centroid of the strongest peak
    double amplitude; // peak amplitude of the tone
    double sinad_db;  // the tone against everything else above 20 Hz
};

// Measures the strongest tone in samples [start, start + n) (n a power of two), Hann window.
tone_measurement measure_tone(const std::vector<float>& audio, int start, int n);
// The amplitude of whatever lies in the main lobe (±2 bins) at frequency, in the same window.
double amplitude_at(const std::vector<float>& audio, int start, int n, double frequency);
// The magnitude of a table's frequency response at frequency for the given input rate.
double table_gain(const fir_filter& table, double frequency, double sample_rate);
// The amplitude the chain should give the tone of signal (demodulated in mode with filter_index
// at sample rate rate): full modulation maps to ±1 (AM: the depth), SSB's automatic gain makes
// ±0.5, and the filters weigh it by their gains from the tables (and broadcast FM's de-emphasis
// by the one-pole 1 / (1 + jωτ)).
double nominal_level(int32_t rate, int32_t mode, int32_t filter_index, const test_signal& signal);
