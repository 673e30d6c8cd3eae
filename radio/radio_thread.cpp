// The radio thread: intake, header, pair alignment, ring write, conversion, peak, automatic gain,
// waterfall rows.
//
// Index:
//   [SECTION] Thread state
//   [SECTION] Reading a block
//   [SECTION] Level and automatic gain
//   [SECTION] One block
//   [SECTION] Tuning timeline
//   [SECTION] Replay pacing
//   [SECTION] Entry points for feeding bytes directly
//   [SECTION] Thread body

#include "radio/radio_thread.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/option.h"
#include "foundation/easy.h"
#include "radio/history_timeline.h"
#include "radio/iq_history.h"
#include "radio/network.h"
#include "radio/radio.h"
#include "radio/radio_tuning.h"
#include "radio/record.h"
#include "radio/record_writer.h"
#include "radio/waterfall_rows.h"
#include "radio/wav_input.h"

// [SECTION] Thread state

easy_thread_state radio_thread_state;
int radio_thread_policy = -1;

namespace {

constexpr int BLOCK_SIZE = RADIO_READ_BYTES;
constexpr int HEADER_SIZE = 12;

uint8_t data[BLOCK_SIZE]; // the block each read fills

// One byte carried over from the previous block so that I/Q pairs stay aligned.
struct {
    int32_t have; // 0 or 1
    int32_t byte;
} extra = {0, 0};

int32_t bytes_to_skip = HEADER_SIZE; // rtl_tcp header bytes of this connection still to come
uint8_t header[HEADER_SIZE];         // the header being collected
FILE* test_data_file = nullptr;      // the replay file while open
double dc_i = IQ_BYTE_ZERO;          // running DC level of the I bytes
double dc_q = IQ_BYTE_ZERO;          // running DC level of the Q bytes
float iq_peak = 0;                   // input peak: instant rise, 2 s decay
double last_auto_gain_time = 0;      // last automatic gain step, or the earliest next one
easy_buffer waterfall_buffer = {};   // DC-free samples as complex floats for the main waterfall

// [SECTION] Reading a block

int64_t replay_left = -1; // sample bytes of the replay file still to come in this loop; -1: up to its end

// Positions the newly opened replay file at its first sample: past the header of a WAV, whose
// data chunk alone is replayed (replay_left counts it down), or at the start of a raw file.
void open_replay_samples()
{
    wav_input_info info;
    char reason[160] = "";
    switch (wav_input_read(test_data_file, &info, reason, sizeof reason)) {
    case WAV_INPUT_RAW: replay_left = -1; break;
    case WAV_INPUT_MALFORMED: easy_fatal(1, "%s is not a readable WAV file: %s", option_iq_file, reason); break;
    case WAV_INPUT_WAV:
        if (!wav_input_replayable(info)) easy_fatal(1, "%s does not hold 8-bit I/Q pairs", option_iq_file);
        replay_left = info.data_bytes;
        break;
    }
    const long start = replay_left < 0 ? 0 : static_cast<long>(info.data_offset);
    if (fseek(test_data_file, start, SEEK_SET) != 0)
        easy_fatal(1, "Could not seek in %s: %s", option_iq_file, easy_error_string(errno));
}

// Replay mode: reads up to wanted bytes of the file's samples into data behind the carried byte
// (wanted leaves room for it). The file is opened when needed; when it opens afresh the replay
// starts over at its first sample, and a byte carried from the end of an odd-length file is
// dropped, since pairing it with the file's first byte would swap I and Q in every pair of the new
// loop. At the samples' end (the file's end, or a WAV's data chunk's) the file is closed and
// *ended set, so that the next read starts over.
int read_replay_file(int wanted, bool* ended)
{
    *ended = false;
    if (wanted <= 0) return 0;
    if (!test_data_file) {
        test_data_file = fopen(option_iq_file, "rb");
        if (!test_data_file) easy_fatal(1, "Could not open %s: %s", option_iq_file, easy_error_string(errno));
        extra.have = 0;
        open_replay_samples();
    }
    if (replay_left >= 0 && wanted > replay_left) wanted = static_cast<int>(replay_left);
    size_t bytes_read = fread(data + extra.have, 1, static_cast<size_t>(wanted), test_data_file);
    if (replay_left >= 0) replay_left -= static_cast<int64_t>(bytes_read);
    if (bytes_read < static_cast<size_t>(wanted) || replay_left == 0) {
        if (ferror(test_data_file)) {
            easy_fatal(1, "read() from %s returned %s", option_iq_file, easy_error_string(errno));
        }
        fclose(test_data_file);
        test_data_file = nullptr;
        *ended = true;
    }
    return static_cast<int>(bytes_read);
}

// Moves the header bytes at the front of the bytes_read new bytes into header and closes the gap.
// A read may hold only part of the header (or nothing at all); the rest comes with later reads.
void consume_header(int* bytes_read)
{
    if (bytes_to_skip == 0 || *bytes_read == 0) return;
    int n = std::min(*bytes_read, bytes_to_skip);
    uint8_t* fresh = data + extra.have;
    std::memcpy(header + HEADER_SIZE - bytes_to_skip, fresh, static_cast<size_t>(n));
    std::memmove(fresh, fresh + n, static_cast<size_t>(*bytes_read - n));
    *bytes_read -= n;
    bytes_to_skip -= n;
    if (bytes_to_skip > 0) return;
    uint32_t words[3];
    std::memcpy(words, header, sizeof words);
    printf("rtl_tcp header contains magic=%08x tuner_type=%d gain_type=%d\n", ntohl(words[0]),
           static_cast<int32_t>(ntohl(words[1])), static_cast<int32_t>(ntohl(words[2])));
}

// Puts the carried byte in front of the new bytes and keeps back a trailing odd byte; returns the
// even count of bytes at the start of data.
int align_pairs(int bytes_read)
{
    if (extra.have) {
        data[0] = static_cast<uint8_t>(extra.byte);
        bytes_read += 1;
        extra.have = 0;
    }
    if (bytes_read & 1) {
        bytes_read -= 1;
        extra.byte = data[bytes_read];
        extra.have = 1;
    }
    return bytes_read;
}

// [SECTION] Level and automatic gain

// Converts count bytes of data into complex floats at the end of waterfall_buffer, removing the
// slowly tracked DC level, and follows the input peak.
// The magnitude is the square root of the sum of squares: the parts lie within ±2, far from where
// hypot's care against overflow and underflow matters, and it is several times cheaper.
void convert_for_waterfall(int count)
{
    int32_t samples = count / 2;
    float* out = static_cast<float*>(easy_buffer_allocate(&waterfall_buffer, samples * 8));
    const float e = std::exp(-0.5f / static_cast<float>(option_sample_rate)); // 2 s time constant
    double level_i = dc_i, level_q = dc_q;
    float peak = iq_peak;
    for (int32_t k = 0; k < samples; k++) {
        uint8_t i = data[2 * k];
        uint8_t q = data[2 * k + 1];
        level_i = level_i * IQ_DC_KEEP + i * IQ_DC_TAKE;
        level_q = level_q * IQ_DC_KEEP + q * IQ_DC_TAKE;
        float re = (i - static_cast<float>(level_i)) * IQ_BYTE_SCALE;
        float im = (q - static_cast<float>(level_q)) * IQ_BYTE_SCALE;
        out[2 * k] = re;
        out[2 * k + 1] = im;
        float m = std::sqrt(re * re + im * im);
        peak = std::max(peak * e + m * (1 - e), m);
    }
    dc_i = level_i;
    dc_q = level_q;
    iq_peak = peak;
    waterfall_buffer.size += samples * 8;
}

} // namespace

float radio_auto_gain_change(float peak_db)
{
    if (peak_db > -11) return -11 - peak_db;
    if (peak_db < -13) return -13 - peak_db;
    return 0;
}

float radio_apply_gain_change(float gain_db, float change)
{
    return std::clamp(gain_db + change, 0.0f, 50.0f);
}

namespace {

// One gain step per interval while the program's automatic gain is on. While it is off the timer
// is held one interval ahead, so the first step after switching it on waits two intervals.
void automatic_gain(const struct radio_input& input, float peak_db)
{
    double interval = 240000.0 / option_sample_rate + 1;
    double now = easy_time();
    if (input.gain_auto != 2) {
        last_auto_gain_time = now + interval;
        return;
    }
    if (now - last_auto_gain_time < interval) return;
    float change = radio_auto_gain_change(peak_db);
    if (change == 0) return;
    {
        easy_mutex_scope(&radio_input_mutex);
        radio_input.gain_db = radio_apply_gain_change(radio_input.gain_db, change);
    }
    last_auto_gain_time = now;
}

// [SECTION] One block

// Everything after the read: the bytes_read new bytes sit in data behind the carried byte.
void process_block(int bytes_read, bool from_network, const struct radio_input& current_input)
{
    if (from_network) {
        {
            easy_mutex_scope(&radio_output_mutex);
            radio_output.bytes_received_so_far += static_cast<uint64_t>(bytes_read);
        }
        consume_header(&bytes_read);
    }
    int count = align_pairs(bytes_read);
    easy_assert(count % 2 == 0);
    record_writer_block(RECORDING_IQ, data, count / 2, option_sample_rate, RECORD_TYPE_IQ, current_input.iq_record_flag,
                        &current_input);

    int64_t written;
    {
        easy_mutex_scope(&iq_buffer_mutex);
        radio_write_iq_history(data, static_cast<uint64_t>(count));
        written = iq_buffer.written;
    }
    history_timeline_wrote(written, easy_time(), easy_wall_time());

    convert_for_waterfall(count);
    float peak_db = 20 * std::log10(iq_peak);
    {
        easy_mutex_scope(&radio_output_mutex);
        radio_output.iq_peak_db = peak_db;
    }
    automatic_gain(current_input, peak_db);

    radio_main_waterfall_rows(&waterfall_buffer, current_input);
}

void ingest_block(const struct radio_input& current_input)
{
    if (option_iq_file) {
        easy_sleep(0.01);
        radio_replay_pass(easy_time(), current_input);
    } else {
        process_block(network_receive_data(data + extra.have, BLOCK_SIZE - extra.have), true, current_input);
    }
}

// [SECTION] Tuning timeline

struct {
    bool known;                   // false until the first tuning is recorded, and after a new connection
    struct history_tuning tuning; // the tuning recorded last
    int32_t replay_center_sent;   // replay: the tuner frequency the file was recorded at
} timeline_tuning = {};

// The tuning the samples arriving after this step's commands are received with. A replay file
// has one tuning, that of the start: the centre keys then move the view, not the data.
struct history_tuning tuning_after_step(const struct radio_input& current_input)
{
    struct radio_state state;
    {
        easy_mutex_scope(&radio_state_mutex);
        state = radio_state;
    }
    struct history_tuning tuning = {};
    tuning.center_sent = state.rtl_tcp.center_frequency;
    tuning.direct_sampling = state.rtl_tcp.direct_sampling;
    if (option_iq_file) {
        if (!timeline_tuning.known) timeline_tuning.replay_center_sent = tuning.center_sent;
        tuning.center_sent = timeline_tuning.replay_center_sent;
        tuning.direct_sampling = 0;
    }
    tuning.ppm = current_input.hardware_radio_ppm;
    tuning.actual_frequency = calculate_actual_frequency(tuning.center_sent) * (1 + tuning.ppm * 0.000001);
    tuning.upconverter_frequency = state.upconverter_frequency;
    tuning.gain_tenths_db = state.rtl_tcp.agc_disable ? state.rtl_tcp.gain_tenths_db : -1;
    return tuning;
}

// Where in the history the samples of a command sent just now begin: after every byte already
// written, the carried byte, and the bytes that have arrived but not been read (those were taken
// before the server saw the command); header bytes among them are no samples.
int64_t command_takes_effect_at(int64_t written)
{
    const int64_t queued = std::max<int64_t>(network_queued_bytes() - bytes_to_skip, 0);
    const int64_t position = written + extra.have + queued;
    return position + (position & 1); // pairs start at even positions
}

// Records the tuning of the data to come when this step changed it. A new tuner frequency or
// direct sampling setting (or a new connection, which sets the tuner up afresh) begins with a
// settling stretch: the tuner's synthesiser needs a moment to lock, and the samples the server
// buffered around the change belong to neither tuning. A change of the ppm correction or of the
// gain alone sends the tuner nothing new to settle on and takes effect without one.
void record_tuning(const struct radio_input& current_input)
{
    const struct history_tuning tuning = tuning_after_step(current_input);
    const struct history_tuning& last = timeline_tuning.tuning;
    const bool known = timeline_tuning.known;
    if (known && !history_tuning_moves_band(last, tuning) && tuning.gain_tenths_db == last.gain_tenths_db) return;
    const bool retuned =
        !known || tuning.center_sent != last.center_sent || tuning.direct_sampling != last.direct_sampling;
    int64_t written;
    {
        easy_mutex_scope(&iq_buffer_mutex);
        written = iq_buffer.written;
    }
    history_timeline_tune(option_iq_file ? written : command_takes_effect_at(written), tuning,
                          retuned && !option_iq_file);
    timeline_tuning.known = true;
    timeline_tuning.tuning = tuning;
}

} // namespace

// [SECTION] Replay pacing

int64_t radio_replay_bytes_due(double now, double clock, int32_t sample_rate)
{
    const double due = 2.0 * sample_rate * (now - clock);
    if (!(due >= 1)) return 0;
    return static_cast<int64_t>(std::min(due, 2.0 * sample_rate));
}

int64_t radio_replay_pass(double now, const struct radio_input& current_input)
{
    const int64_t wanted = radio_replay_bytes_due(now, iq_file_time_offset, option_sample_rate);
    int64_t done = 0;
    bool ended = false;
    // One block at least, so a pass with nothing due still updates the level and the gain as the
    // network side does on every pass.
    do {
        int n = static_cast<int>(std::min(wanted - done, static_cast<int64_t>(BLOCK_SIZE - extra.have)));
        n = read_replay_file(n, &ended);
        done += n;
        process_block(n, false, current_input);
    } while (done < wanted && !ended);
    // Moved on once per pass rather than per block: fewer sums, fewer roundings of the clock.
    iq_file_time_offset += static_cast<double>(done) * 0.5 / option_sample_rate;
    return done;
}

// [SECTION] Entry points for feeding bytes directly

void radio_ingest_new_stream()
{
    bytes_to_skip = HEADER_SIZE;
    extra.have = 0;
    easy_mutex_scope(&radio_output_mutex);
    radio_output.bytes_received_so_far = 0;
}

void radio_ingest_received(const uint8_t* bytes, int32_t count, const struct radio_input& current_input)
{
    easy_assert(count >= 0);
    while (count > 0) {
        int32_t n = std::min(count, static_cast<int32_t>(BLOCK_SIZE) - extra.have);
        std::memcpy(data + extra.have, bytes, static_cast<size_t>(n));
        process_block(n, true, current_input);
        bytes += n;
        count -= n;
    }
}

void radio_ingest_release()
{
    easy_buffer_free(&waterfall_buffer, waterfall_buffer.size);
    if (test_data_file) fclose(test_data_file);
    test_data_file = nullptr;
}

// [SECTION] Thread body

void* radio_thread(void*)
{
    // The intake must keep pace with the tuner's stream whatever else the machine runs: starved,
    // it falls behind, and playback at "now" runs dry. Its work is a few per cent of one core.
    radio_thread_policy = easy_thread_request_real_time(0);
    easy_thread_set_init_flag(&radio_thread_state);
    radio_waterfall_initialize();
    radio_tuning_mark_stale();
    for (;;) {
        if (easy_thread_get_exit_flag(&radio_thread_state)) break;
        if (network_is_new_connection()) {
            // A fresh byte stream: its header comes first, the tuner needs every setting again,
            // and a byte carried from the old stream would pair with the wrong partner.
            radio_tuning_mark_stale();
            radio_ingest_new_stream();
            const int32_t replay_center_sent = timeline_tuning.replay_center_sent;
            timeline_tuning = {};
            timeline_tuning.replay_center_sent = replay_center_sent;
        }
        struct radio_input current_input;
        radio_tuning_step(&current_input);
        record_tuning(current_input);
        if (network_is_data_available()) {
            ingest_block(current_input);
        } else if (!network_is_connection_active()) {
            easy_sleep(0.01); // no connection yet: do not spin
        }
        if (option_signal_fft) radio_signal_waterfall_rows();
        if (option_audio_fft) radio_audio_waterfall_rows();
    }
    radio_ingest_release();
    radio_waterfall_terminate();
    return nullptr;
}
