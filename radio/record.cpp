// WAV recordings of the IQ stream, the demodulator's baseband and the audio.
//
// Index:
//   [SECTION] Kinds of recording
//   [SECTION] Header and samples
//   [SECTION] Opening and finishing
//   [SECTION] Public operations

#include "radio/record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "foundation/easy.h"

struct recording_data recording[3];

namespace {

// [SECTION] Kinds of recording

struct recording_kind {
    const char* folder;                    // under "recordings"
    int16_t channels;                      // 2 for I and Q
    int16_t bits_per_sample;               // 8 for raw IQ bytes, 16 for converted floats
    int16_t block_align;                   // bytes per sample frame
    char (radio_output::*name_field)[128]; // where the open file's name is shown
};

// Indexed by type - 1: audio, IQ, signal, stereo audio.
constexpr recording_kind KINDS[4] = {
    {"audio", 1, 16, 2, &radio_output::audio_filename},
    {"iq", 2, 8, 2, &radio_output::iq_filename},
    {"iq", 2, 16, 4, &radio_output::signal_filename},
    {"audio", 2, 16, 4, &radio_output::audio_filename},
};

// Both size fields hold this while the file is open, so that a file of a program that ended
// abnormally reads as "as long as it is".
constexpr uint32_t OPEN_SIZE = 0x7FFFFFFF;
// bytes_written and the size fields are 32-bit; a file is finished before it would pass this, and
// a new one takes over. Readers that take the sizes as signed still read it right.
constexpr int64_t LARGEST_FILE = 0x7FFFFFFF;
// Suffixes " (2)" and up are tried while the plain name exists (a live IQ recording and a saved
// stretch, or two files of one recording continued or restarted in the same second, share a name).
constexpr int NAME_ATTEMPTS = 100;

const recording_kind& kind_of(int type)
{
    easy_assert(type >= 1 && type <= 4);
    return KINDS[type - 1];
}

// [SECTION] Header and samples

void put_u16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value)
{
    put_u16(at, value);
    put_u16(at + 2, value >> 16);
}

// Room for the 44 bytes of a plain header and an IQ file's INFO chunk with its three texts.
constexpr int32_t LARGEST_HEADER = 512;

// A header being put together, chunk by chunk.
struct header_bytes {
    uint8_t bytes[LARGEST_HEADER];
    int32_t size;
};

void put_bytes(header_bytes* header, const void* bytes, int32_t n)
{
    easy_assert(header->size + n <= LARGEST_HEADER);
    std::memcpy(header->bytes + header->size, bytes, static_cast<size_t>(n));
    header->size += n;
}

void put_word(header_bytes* header, uint32_t value)
{
    uint8_t bytes[4];
    put_u32(bytes, value);
    put_bytes(header, bytes, 4);
}

// One INFO text: its id, its length with the zero byte, the text, the zero byte and a pad byte
// when that length is odd (the pad is not counted in the length).
void put_info_text(header_bytes* header, const char* id, const char* text)
{
    const int32_t length = static_cast<int32_t>(std::strlen(text)) + 1;
    put_bytes(header, id, 4);
    put_word(header, static_cast<uint32_t>(length));
    put_bytes(header, text, length);
    if (length & 1) put_bytes(header, "", 1);
}

// The RIFF/WAVE header of a kind at rate, both sizes OPEN_SIZE; an IQ file's INFO chunk (when
// info is given: ICRD, ISFT, ICMT) goes between "fmt " and "data".
void make_header(header_bytes* header, const recording_kind& kind, int32_t rate, const char* const* info)
{
    header->size = 0;
    put_bytes(header, "RIFF", 4);
    put_word(header, OPEN_SIZE);
    put_bytes(header, "WAVEfmt ", 8);
    put_word(header, 16);
    uint8_t format[16];
    put_u16(format, 1); // PCM
    put_u16(format + 2, static_cast<uint32_t>(kind.channels));
    put_u32(format + 4, static_cast<uint32_t>(rate));
    put_u32(format + 8, static_cast<uint32_t>(int64_t{rate} * kind.channels * kind.bits_per_sample / 8));
    put_u16(format + 12, static_cast<uint32_t>(kind.block_align));
    put_u16(format + 14, static_cast<uint32_t>(kind.bits_per_sample));
    put_bytes(header, format, sizeof format);
    if (info) {
        put_bytes(header, "LIST", 4);
        const int32_t size_at = header->size;
        put_word(header, 0);
        put_bytes(header, "INFO", 4);
        put_info_text(header, "ICRD", info[0]);
        put_info_text(header, "ISFT", info[1]);
        put_info_text(header, "ICMT", info[2]);
        put_u32(header->bytes + size_at, static_cast<uint32_t>(header->size - size_at - 4));
    }
    put_bytes(header, "data", 4);
    put_word(header, OPEN_SIZE);
}

// x * 32768 rounded to nearest (ties to even, the default rounding mode), clamped to 16 bits.
// Clamping first keeps the conversion defined for any input; NaN, which would have no defined
// conversion at all, is written as silence.
int16_t float_to_sample(float x)
{
    float scaled = x * 32768.0f;
    if (std::isnan(scaled)) return 0;
    if (scaled > 32767.0f) scaled = 32767.0f;
    if (scaled < -32768.0f) scaled = -32768.0f;
    return static_cast<int16_t>(std::nearbyint(scaled));
}

// Appends n bytes; the stream is unbuffered, so bytes_written counts exactly what reached the file.
bool write_bytes(recording_data* self, const void* bytes, size_t n)
{
    size_t done = fwrite(bytes, 1, n, self->file);
    self->bytes_written += static_cast<int32_t>(done);
    return done == n;
}

// Converts float_count floats to little-endian 16-bit samples and appends them, a chunk at a time.
bool write_floats(recording_data* self, const float* samples, int64_t float_count)
{
    uint8_t chunk[8192];
    constexpr int64_t PER_CHUNK = sizeof chunk / 2;
    for (int64_t start = 0; start < float_count; start += PER_CHUNK) {
        int64_t n = float_count - start < PER_CHUNK ? float_count - start : PER_CHUNK;
        for (int64_t i = 0; i < n; i++) {
            put_u16(chunk + 2 * i, static_cast<uint16_t>(float_to_sample(samples[start + i])));
        }
        if (!write_bytes(self, chunk, static_cast<size_t>(2 * n))) return false;
    }
    return true;
}

// [SECTION] Opening and finishing

// A frequency in MHz with six decimals, trailing zeros and a bare point removed: 100100000 gives
// "100.1", 100000000 gives "100".
void format_frequency(char (&text)[32], int64_t frequency)
{
    snprintf(text, sizeof text, "%0.6f", static_cast<double>(frequency) * 0.000001);
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '0') text[--length] = 0;
    if (length > 0 && text[length - 1] == '.') text[--length] = 0;
}

// The folders are made before every new file; failures (mostly: they exist) are left to show when
// the file itself cannot be created.
void create_directories()
{
    mkdir("recordings", 0777);
    mkdir("recordings/iq", 0777);
    mkdir("recordings/audio", 0777);
}

void publish_name(const recording_data* self, const recording_kind& kind, const char* name)
{
    if (self->unlisted) return;
    easy_mutex_scope(&radio_output_mutex);
    snprintf(radio_output.*kind.name_field, sizeof(radio_output.*kind.name_field), "%s", name);
}

// Writes a size field of a finished file.
bool write_size(FILE* file, long offset, int32_t value)
{
    uint8_t bytes[4];
    put_u32(bytes, static_cast<uint32_t>(value));
    return fseek(file, offset, SEEK_SET) == 0 && fwrite(bytes, 1, 4, file) == 4;
}

// Writes both sizes, closes the file and clears its name.
void finish(recording_data* self, const recording_kind& kind)
{
    fprintf(stderr, "Closing %s\n", self->filename);
    clearerr(self->file);
    bool sized = write_size(self->file, 4, self->bytes_written - 8) &&
                 write_size(self->file, self->header_size - 4, self->bytes_written - self->header_size);
    int error = errno;
    if (fclose(self->file) != 0 && sized) {
        sized = false;
        error = errno;
    }
    if (!sized) fprintf(stderr, "Failed to finish %s: %s\n", self->filename, easy_error_string(error));
    self->file = nullptr;
    easy_memory_allocate(&self->filename, 0);
    publish_name(self, kind, "");
}

// After a failed write: report it, cut a partly written sample frame off so that the sizes describe
// whole frames, finish the file and record nothing more until the flag is switched off.
void stop_after_write_error(recording_data* self, const recording_kind& kind)
{
    fprintf(stderr, "Failed to write %s: %s\n", self->filename, easy_error_string(errno));
    int32_t whole = self->header_size + (self->bytes_written - self->header_size) / kind.block_align * kind.block_align;
    if (whole != self->bytes_written && ftruncate(fileno(self->file), whole) == 0) self->bytes_written = whole;
    finish(self, kind);
    self->write_failed = 1;
}

// Creates "recordings/<folder>/<time_text> <frequency_text> MHz<tail>.wav" (" (2)" and up before
// ".wav" while the name exists) for a block at rate and writes its header; false when there is
// no file.
bool open_file(recording_data* self, int type, int32_t rate, const char* time_text, const char* frequency_text,
               const char* tail, const header_bytes& header)
{
    const recording_kind& kind = kind_of(type);
    create_directories();
    FILE* file = nullptr;
    for (int attempt = 1; attempt <= NAME_ATTEMPTS; attempt++) {
        if (attempt == 1) {
            easy_sprintf(&self->filename, "recordings/%s/%s %s MHz%s.wav", kind.folder, time_text, frequency_text,
                         tail);
        } else {
            easy_sprintf(&self->filename, "recordings/%s/%s %s MHz%s (%d).wav", kind.folder, time_text, frequency_text,
                         tail, attempt);
        }
        // Exclusive creation: never truncates a file that another recording is writing, and never
        // follows a link planted under the name.
        file = fopen(self->filename, "wbx");
        if (file || errno != EEXIST) break;
    }
    if (!file) {
        fprintf(stderr, "Failed to create %s: %s\n", self->filename, easy_error_string(errno));
        easy_memory_allocate(&self->filename, 0);
        return false;
    }
    setvbuf(file, nullptr, _IONBF, 0);
    self->file = file;
    self->bytes_written = 0;
    self->rate = rate;
    self->type = type;
    self->header_size = header.size;

    if (!write_bytes(self, header.bytes, static_cast<size_t>(header.size))) {
        // Not even a header: nothing in the file is worth keeping.
        fprintf(stderr, "Failed to write %s: %s\n", self->filename, easy_error_string(errno));
        fclose(file);
        remove(self->filename);
        self->file = nullptr;
        easy_memory_allocate(&self->filename, 0);
        self->write_failed = 1;
        return false;
    }
    fprintf(stderr, "Created %s\n", self->filename);
    publish_name(self, kind, self->filename);
    return true;
}

// A recording of the demodulator's baseband or of the audio, named by the present local time and
// the demodulator frequency (the antenna frequency of the tuned signal). The baseband shares the
// IQ folder, so its name says what it holds: one started in the same second as an IQ recording
// must not read as another IQ file.
bool open_plain_file(recording_data* self, int type, int32_t rate, const struct radio_input* snapshot)
{
    char time_text[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(time_text, sizeof time_text, "%Y%m%d %H%M%S", &local);
    char frequency_text[32];
    format_frequency(frequency_text, snapshot->demodulator_frequency);
    header_bytes header;
    make_header(&header, kind_of(type), rate, nullptr);
    return open_file(self, type, rate, time_text, frequency_text, type == RECORD_TYPE_SIGNAL ? " baseband" : "",
                     header);
}

// The local time of a wall-clock moment for a file's name ("20261216 140509") and for its INFO
// chunk (ISO 8601 with the zone as +hh:mm).
void format_times(double wall, char (&name_text)[32], char (&iso_text)[40])
{
    time_t seconds = static_cast<time_t>(std::floor(wall));
    struct tm local;
    localtime_r(&seconds, &local);
    strftime(name_text, sizeof name_text, "%Y%m%d %H%M%S", &local);
    char zone[8];
    strftime(zone, sizeof zone, "%z", &local); // +hhmm
    char date[24];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    snprintf(iso_text, sizeof iso_text, "%s%.3s:%.2s", date, zone, std::strlen(zone) >= 5 ? zone + 3 : "00");
}

bool open_iq_file(recording_data* self, int32_t rate, const struct history_tuning& tuning, double start_time)
{
    char time_text[32], iso_text[40];
    format_times(start_time, time_text, iso_text);
    const double center = history_antenna_center(tuning);
    char frequency_text[32];
    format_frequency(frequency_text, std::llround(center));
    char comment[256];
    snprintf(comment, sizeof comment,
             "center_frequency=%.0f; converter_offset=%.0f; ppm=%.6g; sample_rate=%d; start_time=%.3f", center,
             tuning.upconverter_frequency, tuning.ppm, rate, start_time);
    const char* const info[3] = {iso_text, "Vireon", comment};
    header_bytes header;
    make_header(&header, kind_of(RECORD_TYPE_IQ), rate, info);
    if (!open_file(self, RECORD_TYPE_IQ, rate, time_text, frequency_text, " IQ", header)) return false;
    self->tuning = tuning;
    self->start_time = start_time;
    return true;
}

bool append(recording_data* self, const void* data, int count, int type)
{
    switch (type) {
    case RECORD_TYPE_IQ: return write_bytes(self, data, 2 * static_cast<size_t>(count));
    case RECORD_TYPE_AUDIO: return write_floats(self, static_cast<const float*>(data), count);
    default: // signal and stereo audio: two floats a frame
        return write_floats(self, static_cast<const float*>(data), 2 * static_cast<int64_t>(count));
    }
}

} // namespace

// [SECTION] Public operations

struct history_tuning record_present_tuning(double ppm)
{
    struct history_tuning tuning = {};
    easy_mutex_scope(&radio_state_mutex);
    tuning.center_sent = radio_state.rtl_tcp.center_frequency;
    tuning.actual_frequency = radio_state.actual_frequency;
    tuning.upconverter_frequency = radio_state.upconverter_frequency;
    tuning.direct_sampling = radio_state.rtl_tcp.direct_sampling;
    tuning.gain_tenths_db = radio_state.rtl_tcp.agc_disable ? radio_state.rtl_tcp.gain_tenths_db : -1;
    tuning.ppm = ppm;
    return tuning;
}

struct history_tuning record_live_tuning(const struct radio_input* snapshot)
{
    struct history_tuning tuning = record_present_tuning(snapshot->hardware_radio_ppm);
    const int64_t position = history_timeline_written();
    history_timeline_range(position, position + 1, &tuning);
    return tuning;
}

void record_wav_file(struct recording_data* self, const void* data, int count, int rate, int type, int flag,
                     const struct radio_input* snapshot)
{
    const struct history_tuning tuning =
        type == RECORD_TYPE_IQ && flag ? record_live_tuning(snapshot) : history_tuning{};
    record_wav_block(self, data, count, rate, type, flag, snapshot, tuning, easy_wall_time());
}

void record_wav_block(struct recording_data* self, const void* data, int count, int rate, int type, int flag,
                      const struct radio_input* snapshot, const struct history_tuning& tuning, double wall_time)
{
    const recording_kind& kind = kind_of(type);
    easy_assert(count >= 0);
    int64_t block_bytes = static_cast<int64_t>(count) * kind.block_align;
    easy_assert(block_bytes <= LARGEST_FILE - LARGEST_HEADER);
    if (!flag) {
        self->write_failed = 0;
        if (self->file) finish(self, kind_of(self->type));
        return;
    }
    if (self->write_failed) return;
    // A move of the band starts a new file, so that every file's samples lie where its name says.
    if (type == RECORD_TYPE_IQ && self->file && self->type == type && history_tuning_moves_band(self->tuning, tuning))
        finish(self, kind_of(self->type));
    if (self->file && (rate != self->rate || type != self->type || self->bytes_written + block_bytes > LARGEST_FILE))
        finish(self, kind_of(self->type));
    if (!self->file && !(type == RECORD_TYPE_IQ ? open_iq_file(self, rate, tuning, wall_time)
                                                : open_plain_file(self, type, rate, snapshot)))
        return;
    if (!append(self, data, count, type)) stop_after_write_error(self, kind);
}

bool record_iq_open(struct recording_data* self, int32_t rate, const struct history_tuning& tuning, double start_time)
{
    self->write_failed = 0;
    return open_iq_file(self, rate, tuning, start_time);
}

bool record_iq_append(struct recording_data* self, const uint8_t* bytes, int64_t count)
{
    easy_assert(self->file && self->type == RECORD_TYPE_IQ && count >= 0 && count % 2 == 0);
    const recording_kind& kind = kind_of(RECORD_TYPE_IQ);
    while (count > 0) {
        int64_t room = (LARGEST_FILE - self->bytes_written) & ~int64_t{1};
        if (room <= 0) {
            // The next file's first sample comes this many seconds after this one's.
            const double next_start =
                self->start_time + static_cast<double>(self->bytes_written - self->header_size) / (2.0 * self->rate);
            const struct history_tuning tuning = self->tuning;
            const int32_t rate = self->rate;
            finish(self, kind);
            if (!open_iq_file(self, rate, tuning, next_start)) return false;
            continue;
        }
        const int64_t n = std::min(room, count);
        if (!write_bytes(self, bytes, static_cast<size_t>(n))) {
            stop_after_write_error(self, kind);
            return false;
        }
        bytes += n;
        count -= n;
    }
    return true;
}

void record_close(struct recording_data* self)
{
    if (self->file) finish(self, kind_of(self->type));
}

void record_finish_all()
{
    for (int i = 0; i < 3; i++) {
        if (recording[i].file) finish(&recording[i], kind_of(recording[i].type));
        recording[i].write_failed = 0;
    }
}
