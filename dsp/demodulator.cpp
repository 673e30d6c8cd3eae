// The demodulation chain's frame: one call of the sound callback from settings to audio.
//
// [SECTION] Working state
// [SECTION] Small-waterfall feeds
// [SECTION] Demodulation
// [SECTION] Priming a new mode
// [SECTION] Demodulation of one call
// [SECTION] Quiet paths
// [SECTION] Output and measurements
// [SECTION] Frame
// [SECTION] Take-down

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/option.h"
#include "dsp/demodulator.h"
#include "dsp/demodulator_rates.h"
#include "dsp/demodulator_state.h"
#include "dsp/fm_stereo.h"
#include "dsp/rds.h"
#include "foundation/easy.h"
#include "radio/history_timeline.h"
#include "radio/record.h"
#include "radio/record_writer.h"

// [SECTION] Working state

rd_buffer rd;
struct fir_filter_state fir_filter_state[5][6];

namespace {

// Grows the buffers for audio_sample_count frames; they never shrink, so the sound callback
// allocates only when it first asks for more frames than ever before.
void size_buffers(int audio_sample_count, int iq_samples_per_audio_sample)
{
    if (rd.allocated_count >= audio_sample_count) return;
    const int64_t iq_samples = static_cast<int64_t>(audio_sample_count) * iq_samples_per_audio_sample;
    const int64_t iq_bytes = iq_samples * static_cast<int64_t>(sizeof(std::complex<float>));
    const int64_t audio_bytes = 8 * static_cast<int64_t>(audio_sample_count) * static_cast<int64_t>(sizeof(float));
    easy_memory_allocate(&rd.raw_data, 2 * iq_samples);
    easy_memory_allocate(&rd.iq_flip, iq_bytes);
    easy_memory_allocate(&rd.iq_flop, iq_bytes);
    easy_memory_allocate(&rd.audio_flip, audio_bytes);
    easy_memory_allocate(&rd.audio_flop, audio_bytes);
    rd.allocated_count = audio_sample_count;
}

// What the RDS decoder's station name and text belong to: the mode, the frequency tuned and where
// it lies in the received band (which a retune of the centre moves).
struct rds_station {
    int32_t mode;
    int32_t frequency;
    double offset_frequency;
};
constexpr rds_station NO_RDS_STATION = {-1, 0, 0.0};
rds_station rds_station_heard = NO_RDS_STATION;

// Makes the RDS decoder forget what it received when the station or the moment it hears changes
// (another mode, frequency or centre, or a jump of the playback position), so no character of one
// is ever shown with another's.
void follow_rds_station(const struct radio_input& snapshot, double offset_frequency, bool jumped)
{
    const rds_station now = {snapshot.demodulator_mode, snapshot.demodulator_frequency, offset_frequency};
    if (jumped || now.mode != rds_station_heard.mode || now.frequency != rds_station_heard.frequency ||
        now.offset_frequency != rds_station_heard.offset_frequency)
        rds_reset();
    rds_station_heard = now;
}

// What the sound of one call came from; a call that differs from the one before in any of these
// is a break in the sound, which the output fades across.
struct sound_source {
    bool demodulating; // false: the call played silence
    int32_t mode;
    int32_t frequency;
    int32_t filter_index;
    double offset_frequency;
};
sound_source source_heard = {false, -1, 0, -1, 0.0};

// True when this call demodulates in another mode than the call before, which demodulated too.
bool mode_changed(const struct radio_input& snapshot, bool demodulating)
{
    return demodulating && source_heard.demodulating && snapshot.demodulator_mode != source_heard.mode;
}

// Where this call's sound stops going on from the last one's, in frames from its start, or -1:
// at once where silence began or ended or the mode changed (the new mode starts from its own
// state, see start_mode, so its first frames are its own: what was played, the old mode's, fades
// out over the frames still held); latency frames in where, demodulating on, the frequency,
// filter or centre changed or the read jumped (a click in time, Home, the writer overtaking the
// playback position).
int sound_break(const struct radio_input& snapshot, double offset_frequency, bool demodulating, bool jumped,
                int latency)
{
    const sound_source now = {demodulating, snapshot.demodulator_mode, snapshot.demodulator_frequency,
                              snapshot.filter_index, offset_frequency};
    const sound_source before = source_heard;
    source_heard = now;
    if (now.demodulating != before.demodulating || (demodulating && now.mode != before.mode)) return 0;
    if (!demodulating) return -1;
    const bool changed = jumped || now.frequency != before.frequency || now.filter_index != before.filter_index ||
                         now.offset_frequency != before.offset_frequency;
    return changed ? latency : -1;
}

// A change of mode empties the filters and detectors that come after the cascade. Each mode's
// filters would otherwise start from what another mode left in them (a sideband filter's delay
// line holding the other sideband, an audio filter holding AM's last samples) and play that as a
// burst. The new mode is then run over the latest baseband (prime_mode) before it is heard.
void start_mode()
{
    for (int row : {3, 4})
        for (struct fir_filter_state& state : fir_filter_state[row]) fir_filter_state_free(&state);
    rd_ssb_reset();
    rd_am_reset();
    rd_fm_reset();
}

// The band the samples heard last came from: its antenna centre, or NaN after samples with no
// data (settling, never received). When the samples come from another band, or again after a
// stretch without data, the carrier offset meter starts afresh: its readings of the other band,
// or of nothing, say nothing about the carrier heard now.
double band_heard = std::numeric_limits<double>::quiet_NaN();

void follow_band(bool data, double center)
{
    const double now = data ? center : std::numeric_limits<double>::quiet_NaN();
    // The first 10 ms after the change are the filters letting out what they held from before.
    if (data && !(now == band_heard)) rd_restart_carrier_offset(RD_AUDIO_RATE / 100);
    band_heard = now;
}

// [SECTION] Small-waterfall feeds

// Each feed keeps one block of this size from its first use on (5.5 s of baseband, 11 s of
// audio): the radio thread drains it to a few kilobytes many times a second, so the block is never
// short, and the sound callback never allocates for it again.
constexpr int32_t FEED_BYTES = 2097152;
// What is dropped when the radio thread has fallen so far behind that the block is full goes in
// multiples of this: whole samples of either feed and whole steps of either transform spacing.
constexpr int32_t FEED_DROP_STEP = 4096;

// Queues bytes on a feed within its kept block. When they do not fit, the oldest bytes go: the
// small waterfalls should show what is being heard, and a reader that catches up then starts on
// the newest samples rather than on seconds-old ones while the newest are thrown away.
void feed_waterfall(easy_buffer* feed, const void* samples, int32_t bytes)
{
    if (!feed->keep) easy_buffer_keep(feed, FEED_BYTES);
    const int32_t excess = feed->size + bytes - feed->memory_size;
    if (excess > 0) {
        const int32_t drop = (excess + FEED_DROP_STEP - 1) / FEED_DROP_STEP * FEED_DROP_STEP;
        easy_buffer_free(feed, std::min(drop, feed->size));
    }
    easy_buffer_append(feed, samples, bytes);
}

// count complex floats of the 48 kHz baseband for the signal waterfall.
void feed_signal_waterfall(const std::complex<float>* samples, int count)
{
    if (!option_signal_fft) return;
    easy_mutex_scope(&signal_fft_buffer_mutex);
    feed_waterfall(&signal_fft_buffer, samples, count * static_cast<int32_t>(sizeof(std::complex<float>)));
}

// count floats of the 48 kHz audio for the audio waterfall.
void feed_audio_waterfall(const float* samples, int count)
{
    if (!option_audio_fft) return;
    easy_mutex_scope(&audio_fft_buffer_mutex);
    feed_waterfall(&audio_fft_buffer, samples, count * static_cast<int32_t>(sizeof(float)));
}

// [SECTION] Demodulation

// Runs the channel filter over the 48 kHz baseband; the demodulator then reads the result.
void channel_filter(int count, const fir_filter* table)
{
    fir_filter_complex(rd.iq_flop, rd.iq_flip, count, 1, table, &fir_filter_state[3][5]);
    rd_swap_iq();
}

// The baseband of one mode at the working rate in iq_flip (count samples) becomes
// audio_sample_count samples of filtered audio in audio_flip, per channel. Returns the number of
// channels: 2 for broadcast FM (left, then right), else 1. Adds to *latency the delay of the
// mode's own filters. Only while listening does it feed the signal waterfall and the carrier
// offset meter.
int demodulate_baseband(const struct radio_input& snapshot, int count, int audio_sample_count, int* latency,
                        bool listening)
{
    const int32_t mode = snapshot.demodulator_mode;
    const int32_t filter_index = snapshot.filter_index;
    if (listening && mode != MODE_FM200) feed_signal_waterfall(rd.iq_flip, count);
    switch (mode) {
    case MODE_FM200:
        *latency += static_cast<int>(rd_broadcast_fm(count, audio_sample_count, &snapshot) * RD_AUDIO_RATE);
        break;
    case MODE_USB:
    case MODE_LSB:
        rd_demodulate_ssb(count, audio_sample_count, &snapshot);
        *latency += fir_filter_ssb[filter_index].size / 2 - fir_filter_audio[filter_index].size / 2;
        break;
    case MODE_AM:
        channel_filter(count, &fir_filter_audio[filter_index]);
        rd_demodulate_am(count, audio_sample_count, &snapshot);
        *latency += fir_filter_audio[filter_index].size / 2 + RD_AM_LOOKAHEAD;
        break;
    case MODE_FM12:
    case MODE_FM25:
        channel_filter(count, mode == MODE_FM12 ? &fir_filter_fm_12 : &fir_filter_fm_25);
        *latency += (mode == MODE_FM12 ? fir_filter_fm_12 : fir_filter_fm_25).size / 2;
        rd_demodulate_fm(count, audio_sample_count, &snapshot);
        break;
    default: easy_fatal(1, "No signal filter for selected demodulation mode.");
    }
    // The meter's window is half a second of 48 kHz readings; broadcast FM keeps the last reading.
    if (listening && mode != MODE_FM200) rd_measure_carrier_offset(count, RD_AUDIO_RATE);
    const int channels = mode == MODE_FM200 ? 2 : 1;
    // The sideband filter already limits the SSB audio band.
    if (mode != MODE_USB && mode != MODE_LSB) {
        for (int c = 0; c < channels; c++) {
            const int at = c * audio_sample_count;
            fir_filter_real(rd.audio_flop + at, rd.audio_flip + at, audio_sample_count, 1,
                            &fir_filter_audio[filter_index], &fir_filter_state[4][c]);
        }
        rd_swap_audio();
    }
    return channels;
}

// [SECTION] Priming a new mode

// The newest 48 kHz baseband the cascade gave, kept so that a mode switched to can be run over it
// before its first call is heard: 21 ms, longer than the longest filter of a mode (509 taps) and
// AM's 10 ms of settling. From empty filters a mode would start with a transient (an FM channel
// filter filling up swings the phase of its output, which the discriminator plays as a crack).
constexpr int PRIME_SAMPLES = 1024;

struct baseband_history {
    std::complex<float> samples[PRIME_SAMPLES]; // oldest first, ending with the newest
    int filled;                                 // PRIME_SAMPLES once the history is whole
};
baseband_history recent = {{}, 0};

// Work space of a priming run, which leaves the chain's buffers (holding this call's samples) alone.
std::complex<float> prime_iq[2][PRIME_SAMPLES];
float prime_audio[2][PRIME_SAMPLES];

// Keeps the newest of the count baseband samples in iq_flip.
void keep_baseband(int count)
{
    const int taken = std::min(count, PRIME_SAMPLES);
    const int kept = std::min(PRIME_SAMPLES - taken, recent.filled);
    memmove(recent.samples + PRIME_SAMPLES - taken - kept, recent.samples + PRIME_SAMPLES - kept,
            static_cast<size_t>(kept) * sizeof(std::complex<float>));
    memcpy(recent.samples + PRIME_SAMPLES - taken, rd.iq_flip + count - taken,
           static_cast<size_t>(taken) * sizeof(std::complex<float>));
    recent.filled = kept + taken;
}

// Runs the mode of the snapshot over the kept baseband and drops its sound: its filters and
// detectors then hold what they would have held had the mode been on, and the call that follows
// goes on from there. Nothing to do without a whole history (the start, after silence or after
// broadcast FM, whose cascade ends at another rate), or for broadcast FM.
void prime_mode(const struct radio_input& snapshot)
{
    if (recent.filled < PRIME_SAMPLES || snapshot.demodulator_mode == MODE_FM200) return;
    const rd_buffer chain = rd;
    memcpy(static_cast<void*>(prime_iq[0]), recent.samples, sizeof(recent.samples));
    rd.iq_flip = prime_iq[0];
    rd.iq_flop = prime_iq[1];
    rd.audio_flip = prime_audio[0];
    rd.audio_flop = prime_audio[1];
    int latency = 0;
    demodulate_baseband(snapshot, PRIME_SAMPLES, PRIME_SAMPLES, &latency, false);
    rd.iq_flip = chain.iq_flip;
    rd.iq_flop = chain.iq_flop;
    rd.audio_flip = chain.audio_flip;
    rd.audio_flop = chain.audio_flop;
}

// [SECTION] Demodulation of one call

// Records the count samples of baseband in iq_flip, at working_rate, as the signal recording.
// Broadcast FM's are recorded at its working rate of 192 kHz, as they always were, brought down
// from the discriminator's rate through the multiplex filter (flat to ±60 kHz), in iq_flop.
void record_signal(const struct radio_input& snapshot, int count, int32_t working_rate)
{
    const std::complex<float>* baseband = rd.iq_flip;
    const int factor = working_rate / rd_working_rate(snapshot.demodulator_mode);
    if (factor > 1 && snapshot.signal_record_flag) {
        const fir_filter* down = &fir_filter_fm_200_down[rd_broadcast_table(factor)];
        fir_filter_complex(rd.iq_flop, rd.iq_flip, count, factor, down, &fir_filter_state[3][2]);
        baseband = rd.iq_flop;
    }
    record_writer_block(RECORDING_SIGNAL, baseband, count / factor, working_rate / factor, RECORD_TYPE_SIGNAL,
                        snapshot.signal_record_flag, &snapshot);
}

// The raw bytes of this call become audio_sample_count samples of filtered audio in audio_flip,
// per channel. Returns the number of channels: 2 for broadcast FM (left, then right), else 1.
// *latency is set to how many of those samples still come from the bytes of earlier calls. With
// new_mode the mode is first run over the kept baseband (prime_mode).
int demodulate(const struct radio_input& snapshot, double offset_frequency, int iq_sample_count, int audio_sample_count,
               bool new_mode, int* latency)
{
    const int32_t mode = snapshot.demodulator_mode;
    const int32_t filter_index = snapshot.filter_index;
    easy_assert(filter_index >= 0 && filter_index <= 3);
    // Broadcast FM is discriminated above its working rate, behind a cascade flat across the
    // station and a channel filter of its own.
    const bool broadcast = mode == MODE_FM200;
    const int32_t working_rate =
        broadcast ? rd_broadcast_discriminator_rate(option_sample_rate) : rd_working_rate(mode);
    rd_mix_to_baseband(iq_sample_count, offset_frequency, option_sample_rate);
    double cascade_delay;
    const int count = rd_decimate(iq_sample_count, option_sample_rate, working_rate,
                                  broadcast ? RD_CASCADE_BROADCAST : filter_index, &cascade_delay);
    // The frames of this call that still come from samples read before it: the delay of every
    // linear-phase filter on the way (broadcast FM leaves out its stereo decoder's) and of the AM
    // look-ahead.
    *latency = static_cast<int>(cascade_delay * RD_AUDIO_RATE) + fir_filter_audio[filter_index].size / 2;
    rd_set_level_constants(working_rate);
    record_signal(snapshot, count, working_rate);
    if (new_mode) prime_mode(snapshot);
    if (broadcast)
        recent.filled = 0;
    else
        keep_baseband(count);
    return demodulate_baseband(snapshot, count, audio_sample_count, latency, true);
}

// [SECTION] Quiet paths

// Silence instead of demodulation. With the demodulator off the meters empty and both small
// waterfalls scroll on with zeros; with the frequency outside the band they scroll with zeros
// and the meters hold; paused or without data nothing moves at all.
void go_quiet(int audio_sample_count, bool disabled, bool out_of_range)
{
    memset(rd.audio_flip, 0, static_cast<size_t>(audio_sample_count) * sizeof(float));
    if (disabled) {
        rd.strength_peak = 0;
        rd.strength_slow = 0;
        rd.strength_fast = 0;
        rd.offset = std::numeric_limits<float>::quiet_NaN();
    }
    if (disabled || out_of_range) {
        const size_t bytes = static_cast<size_t>(audio_sample_count) * sizeof(std::complex<float>);
        memset(static_cast<void*>(rd.iq_flip), 0, bytes);
        feed_signal_waterfall(rd.iq_flip, audio_sample_count);
    }
}

// [SECTION] Output and measurements

// The right channel's samples in audio_flip: after the left ones in stereo, the same ones in mono.
const float* right_channel(int channels, int audio_sample_count)
{
    return channels == 2 ? rd.audio_flip + audio_sample_count : rd.audio_flip;
}

// Writes the audio times the volume to the two output channels; returns whether any sample went
// past ±1. The values go out unclamped: the sound output clamps them.
bool write_output(float* output, int audio_sample_count, int channels, float volume_v)
{
    const float* right = right_channel(channels, audio_sample_count);
    bool clipped = false;
    for (int i = 0; i < audio_sample_count; i++) {
        const float l = rd.audio_flip[i] * volume_v;
        const float r = right[i] * volume_v;
        if (l > 1.0f || l < -1.0f || r > 1.0f || r < -1.0f) clipped = true;
        output[2 * i] = l;
        output[2 * i + 1] = r;
    }
    return clipped;
}

// The audio waterfall shows one channel: the audio itself, or in stereo the mid (L+R)/2, which
// is what a mono listener hears. The mid is made in audio_flop, free at this point.
void feed_audio(int audio_sample_count, int channels)
{
    if (channels == 1) {
        feed_audio_waterfall(rd.audio_flip, audio_sample_count);
        return;
    }
    const float* right = right_channel(channels, audio_sample_count);
    for (int i = 0; i < audio_sample_count; i++) rd.audio_flop[i] = 0.5f * (rd.audio_flip[i] + right[i]);
    feed_audio_waterfall(rd.audio_flop, audio_sample_count);
}

// Records the audio as heard before the volume: one channel, or left and right interleaved (made
// in audio_flop) for broadcast FM.
void record_audio(const struct radio_input& snapshot, int audio_sample_count, int channels)
{
    if (channels == 1) {
        record_writer_block(RECORDING_AUDIO, rd.audio_flip, audio_sample_count, RD_AUDIO_RATE, RECORD_TYPE_AUDIO,
                            snapshot.audio_record_flag, &snapshot);
        return;
    }
    const float* right = right_channel(channels, audio_sample_count);
    for (int i = 0; i < audio_sample_count; i++) {
        rd.audio_flop[2 * i] = rd.audio_flip[i];
        rd.audio_flop[2 * i + 1] = right[i];
    }
    record_writer_block(RECORDING_AUDIO, rd.audio_flop, audio_sample_count, RD_AUDIO_RATE, RECORD_TYPE_AUDIO_STEREO,
                        snapshot.audio_record_flag, &snapshot);
}

// The meters in dB (a zero envelope gives -infinity), the carrier offset and the stereo blend
// (0 unless broadcast FM is being decoded), for the user interface.
void publish(bool clipped, float stereo_blend)
{
    easy_mutex_scope(&radio_output_mutex);
    radio_output.signal_slow_db = 20 * std::log10(rd.strength_slow);
    radio_output.signal_peak_db = 20 * std::log10(rd.strength_peak);
    radio_output.signal_fast_db = 20 * std::log10(rd.strength_fast);
    radio_output.carrier_offset = rd.offset;
    radio_output.stereo_blend = stereo_blend;
    if (clipped) radio_output.audio_clip_flag = 12;
}

} // namespace

// [SECTION] Frame

void radio_demodulate(float* audio_output_buffer, int audio_sample_count)
{
    struct radio_input snapshot;
    {
        easy_mutex_scope(&radio_input_mutex);
        snapshot = radio_input;
    }
    double offset_frequency;
    {
        easy_mutex_scope(&radio_state_mutex);
        offset_frequency = radio_state.offset_frequency;
    }

    const bool disabled = snapshot.demodulator_enable == 0;
    bool silence = disabled || snapshot.pause_flag != 0;
    const int32_t sample_rate = option_sample_rate;
    const int iq_samples_per_audio_sample = sample_rate / RD_AUDIO_RATE;
    const int iq_sample_count = audio_sample_count * iq_samples_per_audio_sample;
    size_buffers(audio_sample_count, iq_samples_per_audio_sample);

    const uint64_t bytes_wanted = 2 * static_cast<uint64_t>(iq_sample_count);
    if (!silence && !rd_get_iq_data(rd.raw_data, bytes_wanted)) silence = true;
    // The bytes read were received with the tuning of their stretch of the history, which a
    // retune since has not changed: the tuned frequency is found in that band. Bytes received
    // while the tuner settled, or never received, are silent like a frequency outside the band.
    bool no_data = false;
    if (!silence) {
        const int64_t from = rd_read_position();
        struct history_tuning tuning;
        const history_state state = history_timeline_range(from, from + static_cast<int64_t>(bytes_wanted), &tuning);
        if (state == HISTORY_DATA) offset_frequency = snapshot.demodulator_frequency - history_antenna_center(tuning);
        no_data = state == HISTORY_SETTLING || state == HISTORY_NO_DATA;
        if (state != HISTORY_UNTRACKED) follow_band(state == HISTORY_DATA, history_antenna_center(tuning));
    }
    const bool jumped = !silence && rd_read_jumped();
    follow_rds_station(snapshot, offset_frequency, jumped);
    const double half_rate = sample_rate / 2;
    // A mode the cascade cannot serve at this rate (broadcast FM needs a multiple of 192000, and
    // the user interface can still switch to it) is silent like a frequency outside the band:
    // the history is consumed, so listening goes on in step with the sound card.
    const bool out_of_range = no_data || offset_frequency < -half_rate || offset_frequency > half_rate ||
                              !rd_rate_supported(sample_rate, snapshot.demodulator_mode);
    const bool demodulating = !silence && !out_of_range;
    int channels = 1;
    int latency = 0;
    const bool new_mode = mode_changed(snapshot, demodulating);
    if (new_mode) start_mode();
    if (demodulating) {
        channels = demodulate(snapshot, offset_frequency, iq_sample_count, audio_sample_count, new_mode, &latency);
    } else {
        go_quiet(audio_sample_count, disabled, out_of_range);
        recent.filled = 0;
    }

    // A jump, retune or change of mode shows in the sound only where the filters have let out what
    // they held from before it; silence begins or ends at once.
    rd_fade_audio(audio_sample_count, channels, sound_break(snapshot, offset_frequency, demodulating, jumped, latency));
    const bool clipped = write_output(audio_output_buffer, audio_sample_count, channels, snapshot.volume_v);
    publish(clipped, channels == 2 ? fm_stereo_blend() : 0.0f);
    if (demodulating || disabled || out_of_range) feed_audio(audio_sample_count, channels);
    if (snapshot.mute) memset(audio_output_buffer, 0, 2 * static_cast<size_t>(audio_sample_count) * sizeof(float));
    if (demodulating) record_audio(snapshot, audio_sample_count, channels);
}

// [SECTION] Take-down

void rd_terminate()
{
    easy_memory_allocate(&rd.raw_data, 0);
    easy_memory_allocate(&rd.iq_flip, 0);
    easy_memory_allocate(&rd.iq_flop, 0);
    easy_memory_allocate(&rd.audio_flip, 0);
    easy_memory_allocate(&rd.audio_flop, 0);
    rd = {};
    for (auto& row : fir_filter_state)
        for (struct fir_filter_state& state : row) fir_filter_state_free(&state);
    rd_input_reset();
    rd_levels_reset();
    rd_ssb_reset();
    rd_am_reset();
    rd_fm_reset();
    rds_station_heard = NO_RDS_STATION;
    band_heard = std::numeric_limits<double>::quiet_NaN();
    source_heard = {false, -1, 0, -1, 0.0};
    recent.filled = 0;
    rd_fade_reset();
}
