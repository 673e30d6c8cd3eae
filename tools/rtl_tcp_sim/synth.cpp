// The simulated tuner's sample synthesis.
//
// [SECTION] Tables and noise generator
// [SECTION] Stream state and schedules
// [SECTION] Station kernels
// [SECTION] Public: start, render, skip

#include "tools/rtl_tcp_sim/synth.h"

#include "tools/rtl_tcp_sim/rds_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// [SECTION] Tables and noise generator

constexpr int TABLE_BITS = 16;
constexpr int TABLE_SIZE = 1 << TABLE_BITS;
constexpr uint32_t QUARTER_TURN = 0x40000000u;
constexpr double TURN = 4294967296.0; // one full cycle of a 32-bit phase accumulator

// One cycle of the cosine, indexed by the top 16 bits of a phase: the truncation spurs lie below
// -90 dBc, far under the 48 dB that 8-bit samples can show.
std::array<float, TABLE_SIZE> cos_table;
// The standard normal distribution at the centres of 65536 equal-probability slices, so one
// 16-bit random index draws a Gaussian value (tails end at about 4.3 sigma).
std::array<float, TABLE_SIZE> gauss_table;

inline float cos_at(uint32_t phase)
{
    return cos_table[phase >> (32 - TABLE_BITS)];
}
inline float sin_at(uint32_t phase)
{
    return cos_table[(phase - QUARTER_TURN) >> (32 - TABLE_BITS)];
}

// Inverse of the normal distribution for p below 0.5: Abramowitz and Stegun 26.2.23, absolute
// error under 4.5e-4, a hundredth of one output step at any sensible noise level.
double normal_quantile_low(double p)
{
    double t = std::sqrt(-2 * std::log(p));
    return -(t - (2.515517 + 0.802853 * t + 0.010328 * t * t) /
                     (1 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t));
}

void build_tables()
{
    static bool built = false;
    if (built) return;
    for (int i = 0; i < TABLE_SIZE; i++) cos_table[i] = static_cast<float>(std::cos(2 * M_PI * i / TABLE_SIZE));
    for (int i = 0; i < TABLE_SIZE / 2; i++) {
        double x = normal_quantile_low((i + 0.5) / TABLE_SIZE);
        gauss_table[i] = static_cast<float>(x);
        gauss_table[TABLE_SIZE - 1 - i] = static_cast<float>(-x);
    }
    built = true;
}

uint64_t rng_state;

// splitmix64 (Steele, Lea, Flood 2014): fast, full-period, and one output feeds four table draws.
inline uint64_t rng_next()
{
    uint64_t z = (rng_state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// [SECTION] Stream state and schedules

constexpr int MAX_TONES = 8;
constexpr double MAX_GAIN_DB = 200;

// Broadcast FM stereo multiplex, in shares of the full deviation: the audio (L+R and L−R) takes
// 90 %, the 19 kHz pilot 9 %.
constexpr float MULTIPLEX_AUDIO = 0.9f;
constexpr float MULTIPLEX_PILOT = 0.09f;
constexpr double PILOT_HZ = 19000;

// The tones of one audio channel of a broadcast station: each an equal share of the channel, and,
// with pre-emphasis, weighted and shifted by 1 + jωτ at its frequency (scaled so that the station's
// most emphasised tone keeps its full share and both channels stay within ±1).
struct channel_tones {
    int count = 0;
    uint32_t phase[MAX_TONES] = {};
    uint32_t step[MAX_TONES] = {};  // per block, for the current rate
    float weight[MAX_TONES] = {};   // share × pre-emphasis gain
    uint32_t shift[MAX_TONES] = {}; // pre-emphasis phase lead, as a phase word
};

struct station_state {
    station config;
    uint32_t carrier_phase = 0;
    uint32_t tone_phase[MAX_TONES] = {};
    // Per block: increments for the current tuning and rate.
    bool in_band = false;
    uint32_t carrier_step = 0;
    uint32_t tone_step[MAX_TONES] = {};
    rds_encoder rds = rds_encoder{};
    // Broadcast stereo only: the two channels and the pilot.
    channel_tones left;
    channel_tones right;
    uint32_t pilot_phase = 0;
    uint32_t pilot_step = 0;
};

scene current_scene;
std::vector<station_state> stations;
uint64_t samples_done;      // samples rendered or skipped since the stream started
uint64_t samples_at_rebase; // sample count at the last change of sample rate
double seconds_at_rebase;   // stream time at that moment
uint32_t rate_since_rebase; // the sample rate since then; 0 before the first block

float block_i[SYNTH_BLOCK];
float block_q[SYNTH_BLOCK];
float block_modulation[SYNTH_BLOCK];
double block_start_seconds; // stream time of the block's first sample
float block_left[SYNTH_BLOCK];
float block_right[SYNTH_BLOCK];

// Stream time at the start of the next block. The rate may change between blocks, so time is
// counted from the last change rather than as samples / rate.
double stream_seconds(uint32_t rate)
{
    if (rate != rate_since_rebase) {
        if (rate_since_rebase != 0)
            seconds_at_rebase += static_cast<double>(samples_done - samples_at_rebase) / rate_since_rebase;
        samples_at_rebase = samples_done;
        rate_since_rebase = rate;
    }
    return seconds_at_rebase + static_cast<double>(samples_done - samples_at_rebase) / rate;
}

// Calls on_air(begin, end) for each run of samples of the block starting at stream time t0 during
// which the station is on the air, in ascending order.
template <typename F>
void for_each_on_air_run(const station& s, double t0, double rate, F&& on_air)
{
    auto sample_at = [&](double t) {
        return static_cast<int>(std::clamp(std::ceil((t - t0) * rate), 0.0, static_cast<double>(SYNTH_BLOCK)));
    };
    double t1 = t0 + SYNTH_BLOCK / rate;
    double cycle = s.every > 0 ? std::max(0.0, std::floor((t0 - s.on) / s.every) - 1) : 0;
    for (;; cycle++) {
        double shift = cycle * s.every;
        if (s.on + shift >= t1) break;
        int begin = sample_at(s.on + shift), end = sample_at(s.off + shift);
        if (begin < end) on_air(begin, end);
        if (s.every <= 0) break;
    }
}

// [SECTION] Station kernels

// Moves every phase of a station on by count samples without producing anything.
void advance(station_state& st, uint32_t count)
{
    st.carrier_phase += st.carrier_step * count;
    for (size_t j = 0; j < st.config.tones.size(); j++) st.tone_phase[j] += st.tone_step[j] * count;
    for (channel_tones* channel : {&st.left, &st.right})
        for (int j = 0; j < channel->count; j++) channel->phase[j] += channel->step[j] * count;
    st.pilot_phase += st.pilot_step * count;
}

// Sets up a channel's tones with their shares and pre-emphasis (time constant tau seconds);
// largest is the greatest pre-emphasis gain among the station's tones of both channels.
void set_up_channel(channel_tones& channel, const std::vector<double>& tones, double tau, double largest)
{
    channel.count = static_cast<int>(tones.size());
    for (int j = 0; j < channel.count; j++) {
        const double emphasis = 2 * M_PI * tones[j] * tau;
        channel.weight[j] = static_cast<float>(std::hypot(1.0, emphasis) / largest / channel.count);
        channel.shift[j] = static_cast<uint32_t>(std::llround(std::atan(emphasis) / (2 * M_PI) * TURN));
    }
}

// Writes count samples of a channel's audio, -1 to 1, to out.
void fill_channel(channel_tones& channel, float* out, int count)
{
    std::fill(out, out + count, 0.0f);
    for (int j = 0; j < channel.count; j++) {
        uint32_t phase = channel.phase[j];
        for (int k = 0; k < count; k++, phase += channel.step[j])
            out[k] += channel.weight[j] * cos_at(phase + channel.shift[j]);
        channel.phase[j] = phase;
    }
}

// The stereo multiplex of a broadcast station into block_modulation, -1 to 1 (full deviation):
//   m = 0.9·[(L+R)/2 + (L−R)/2·sin(2·φ)] + 0.09·sin(φ),   φ the pilot's phase at 19 kHz,
// so that the 38 kHz subcarrier crosses zero with the pilot. Every component of the multiplex is
// composed here; a further subcarrier (57 kHz, three times the pilot's phase) belongs here too.
void compose_multiplex(station_state& st, int count)
{
    fill_channel(st.left, block_left, count);
    fill_channel(st.right, block_right, count);
    uint32_t pilot = st.pilot_phase;
    for (int k = 0; k < count; k++, pilot += st.pilot_step) {
        const float sum = 0.5f * (block_left[k] + block_right[k]);
        const float difference = 0.5f * (block_left[k] - block_right[k]);
        block_modulation[k] =
            MULTIPLEX_AUDIO * (sum + difference * sin_at(2 * pilot)) + MULTIPLEX_PILOT * sin_at(pilot);
    }
    st.pilot_phase = pilot;
}

// The modulating signal, -1 to 1: the station's tones summed in equal shares.
void fill_modulation(station_state& st, int count)
{
    std::fill(block_modulation, block_modulation + count, 0.0f);
    float share = 1.0f / static_cast<float>(st.config.tones.size());
    for (size_t j = 0; j < st.config.tones.size(); j++) {
        uint32_t phase = st.tone_phase[j];
        for (int k = 0; k < count; k++, phase += st.tone_step[j]) block_modulation[k] += share * cos_at(phase);
        st.tone_phase[j] = phase;
    }
}

// Adds count samples of the station, from sample first of the block on, at linear amplitude a.
void render_station(station_state& st, int first, int count, float a, double rate)
{
    float* out_i = block_i + first;
    float* out_q = block_q + first;
    uint32_t phase = st.carrier_phase;
    switch (st.config.kind) {
    case STATION_CARRIER:
        for (int k = 0; k < count; k++, phase += st.carrier_step) {
            out_i[k] += a * cos_at(phase);
            out_q[k] += a * sin_at(phase);
        }
        break;
    case STATION_AM: {
        fill_modulation(st, count);
        float depth = static_cast<float>(st.config.depth);
        for (int k = 0; k < count; k++, phase += st.carrier_step) {
            float envelope = a * (1 + depth * block_modulation[k]);
            out_i[k] += envelope * cos_at(phase);
            out_q[k] += envelope * sin_at(phase);
        }
        break;
    }
    case STATION_NFM:
    case STATION_WFM: {
        // The phase accumulator integrates the instantaneous frequency, carrier plus deviation.
        // A mono broadcast station is its tones alone (one channel, with its pre-emphasis).
        if (st.config.stereo())
            compose_multiplex(st, count);
        else if (st.config.preemphasis_us > 0)
            fill_channel(st.left, block_modulation, count);
        else
            fill_modulation(st, count);
        if (st.config.rds.on)
            rds_encoder_add(&st.rds, st.config.rds, block_modulation, count, block_start_seconds + first / rate, rate,
                            static_cast<float>(st.config.rds.deviation / st.config.deviation));
        float deviation_step = static_cast<float>(st.config.deviation / rate * TURN);
        for (int k = 0; k < count; k++) {
            out_i[k] += a * cos_at(phase);
            out_q[k] += a * sin_at(phase);
            phase +=
                st.carrier_step + static_cast<uint32_t>(static_cast<int64_t>(deviation_step * block_modulation[k]));
        }
        break;
    }
    case STATION_USB:
    case STATION_LSB: {
        // Each tone is its own line at carrier + tone (USB) or carrier - tone (LSB): the analytic
        // signal of the tones, so the opposite sideband is absent altogether.
        float share = a / static_cast<float>(st.config.tones.size());
        bool upper = st.config.kind == STATION_USB;
        for (size_t j = 0; j < st.config.tones.size(); j++) {
            uint32_t tone = st.tone_phase[j];
            uint32_t step = upper ? st.carrier_step + st.tone_step[j] : st.carrier_step - st.tone_step[j];
            uint32_t line = upper ? phase + tone : phase - tone;
            for (int k = 0; k < count; k++, line += step) {
                out_i[k] += share * cos_at(line);
                out_q[k] += share * sin_at(line);
            }
            st.tone_phase[j] = tone + st.tone_step[j] * static_cast<uint32_t>(count);
        }
        phase += st.carrier_step * static_cast<uint32_t>(count);
        break;
    }
    }
    st.carrier_phase = phase;
}

// The phase increment per sample of a frequency in Hz (negative ones wrap, as they should).
uint32_t phase_step(double frequency, double rate)
{
    double cycles = frequency / rate;
    return static_cast<uint32_t>(std::llround((cycles - std::floor(cycles)) * TURN));
}

// The tones of a broadcast station's left or right channel. A mono station with pre-emphasis keeps
// its tones in the left channel's slots (and leaves the right one empty).
const std::vector<double>& channel_of(const station& s, bool left)
{
    static const std::vector<double> none;
    if (s.kind != STATION_WFM) return none;
    if (s.stereo()) return left ? s.left : s.right;
    return left && s.preemphasis_us > 0 ? s.tones : none;
}

// Sets the per-sample increments of every station for the present tuning and rate. The tuner's
// oscillator runs ppm fast, so a station at F lands at F - centre * (1 + ppm / 1e6).
void set_steps(const synth_settings& settings)
{
    double oscillator = settings.center_frequency * (1 + current_scene.ppm * 1e-6);
    for (station_state& st : stations) {
        double offset = st.config.frequency - oscillator;
        // A real tuner's filters pass only the band; a station whose frequency lies outside it is
        // not rendered at all (rendering it would alias it into the band).
        st.in_band = std::fabs(offset) < settings.sample_rate / 2.0;
        st.carrier_step = phase_step(offset, settings.sample_rate);
        for (size_t j = 0; j < st.config.tones.size(); j++)
            st.tone_step[j] = phase_step(st.config.tones[j], settings.sample_rate);
        const std::vector<double>& left = channel_of(st.config, true);
        const std::vector<double>& right = channel_of(st.config, false);
        for (int j = 0; j < st.left.count; j++) st.left.step[j] = phase_step(left[j], settings.sample_rate);
        for (int j = 0; j < st.right.count; j++) st.right.step[j] = phase_step(right[j], settings.sample_rate);
        st.pilot_step = st.config.stereo() ? phase_step(PILOT_HZ, settings.sample_rate) : 0;
    }
}

} // namespace

// [SECTION] Public: start, render, skip

void synth_start(const scene& s, uint64_t seed)
{
    build_tables();
    current_scene = s;
    stations.clear();
    for (const station& config : s.stations) {
        station_state st;
        st.config = config;
        const double tau = config.preemphasis_us * 1e-6;
        double largest = 1;
        for (bool left : {true, false})
            for (double tone : channel_of(config, left))
                largest = std::max(largest, std::hypot(1.0, 2 * M_PI * tone * tau));
        set_up_channel(st.left, channel_of(config, true), tau, largest);
        set_up_channel(st.right, channel_of(config, false), tau, largest);
        stations.push_back(st);
    }
    if (s.converter_frequency > 0) {
        station leakage;
        leakage.frequency = s.converter_frequency;
        leakage.level_db = s.converter_level_db;
        station_state st;
        st.config = leakage;
        stations.push_back(st);
    }
    rng_state = seed;
    samples_done = 0;
    samples_at_rebase = 0;
    seconds_at_rebase = 0;
    rate_since_rebase = 0;
}

double synth_gain_db(const synth_settings& settings)
{
    if (!settings.agc_disable) return current_scene.reference_gain_db;
    int tenths = settings.gain_tenths_db;
    if (settings.stage_gains_active) {
        tenths = 0;
        for (int g : settings.stage_gain_tenths_db) tenths += g;
    }
    // Any 32-bit argument is accepted; far beyond a tuner's range it is clamped so the scaling
    // stays finite (an infinite factor times a zero sample would be NaN).
    return std::clamp(tenths / 10.0, -MAX_GAIN_DB, MAX_GAIN_DB);
}

void synth_render(const synth_settings& settings, uint8_t* out)
{
    double rate = settings.sample_rate;
    double t0 = stream_seconds(settings.sample_rate);
    block_start_seconds = t0;
    set_steps(settings);
    std::fill(std::begin(block_i), std::end(block_i), 0.0f);
    std::fill(std::begin(block_q), std::end(block_q), 0.0f);
    for (station_state& st : stations) {
        if (!st.in_band) {
            advance(st, SYNTH_BLOCK);
            continue;
        }
        float amplitude = static_cast<float>(std::pow(10.0, st.config.level_db / 20));
        int done = 0;
        for_each_on_air_run(st.config, t0, rate, [&](int begin, int end) {
            advance(st, static_cast<uint32_t>(begin - done));
            render_station(st, begin, end - begin, amplitude, rate);
            done = end;
        });
        advance(st, static_cast<uint32_t>(SYNTH_BLOCK - done));
    }
    // Noise: each 64-bit draw gives the I and Q of two samples.
    float sigma = static_cast<float>(std::pow(10.0, current_scene.noise_db / 20) / std::sqrt(2.0));
    for (int k = 0; k < SYNTH_BLOCK; k += 2) {
        uint64_t r = rng_next();
        block_i[k] += sigma * gauss_table[r & 0xffff];
        block_q[k] += sigma * gauss_table[(r >> 16) & 0xffff];
        block_i[k + 1] += sigma * gauss_table[(r >> 32) & 0xffff];
        block_q[k + 1] += sigma * gauss_table[r >> 48];
    }
    // Full scale is an amplitude of 1 = 128 steps; 128 is zero; the converter clips at 0 and 255.
    float scale =
        static_cast<float>(128 * std::pow(10.0, (synth_gain_db(settings) - current_scene.reference_gain_db) / 20));
    for (int k = 0; k < SYNTH_BLOCK; k++) {
        float vi = std::clamp(128.5f + scale * block_i[k], 0.0f, 255.5f);
        float vq = std::clamp(128.5f + scale * block_q[k], 0.0f, 255.5f);
        out[2 * k] = static_cast<uint8_t>(std::min(static_cast<int>(vi), 255));
        out[2 * k + 1] = static_cast<uint8_t>(std::min(static_cast<int>(vq), 255));
    }
    samples_done += SYNTH_BLOCK;
}

void synth_skip(const synth_settings& settings, int blocks)
{
    stream_seconds(settings.sample_rate);
    set_steps(settings);
    for (station_state& st : stations) advance(st, static_cast<uint32_t>(SYNTH_BLOCK) * static_cast<uint32_t>(blocks));
    samples_done += static_cast<uint64_t>(SYNTH_BLOCK) * blocks;
}
