// Reading the header of a WAV file given to --input: where its samples are, at what rate, and the
// centre frequency its INFO chunk names (the IQ files radio/record.h writes).
//
// A file that does not begin with "RIFF" <size> "WAVE" is no WAV and is replayed raw, whole. In a
// WAV the chunks are walked one after the other (each padded to an even length) without ever
// reading past the file's end: the "fmt " chunk gives the format, a LIST/INFO chunk's ICMT text
// may give "center_frequency=<Hz>", and the "data" chunk's bytes are the samples, nothing before
// or after them. A data size of 0x7FFFFFFF or 0xFFFFFFFF (a recording whose writer never finished
// it) means "to the end of the file"; any other chunk size past the end is malformed.
//
// Thread: any; the functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum wav_input_kind : int32_t {
    WAV_INPUT_RAW = 0,       // no RIFF/WAVE magic: raw bytes
    WAV_INPUT_WAV = 1,       // a WAV whose header was read
    WAV_INPUT_MALFORMED = 2, // RIFF/WAVE magic, but the header cannot be read; the reason is given
};

struct wav_input_info {
    int32_t format;          // format tag of "fmt ": 1 for PCM
    int32_t channels;        //
    int32_t bits_per_sample; //
    int32_t block_align;     // bytes per sample frame
    int64_t sample_rate;     // frames per second
    int64_t data_offset;     // the first sample byte's offset in the file
    int64_t data_bytes;      // sample bytes, whole frames only
    int32_t has_center;      // 1: the INFO chunk named the centre frequency
    double center_frequency; // that frequency, Hz at the antenna
};

// Reads the header of the open file (from its start; the position is left anywhere). For a WAV
// fills info; for a malformed one writes the reason (one line, no period) into reason.
wav_input_kind wav_input_read(FILE* file, struct wav_input_info* info, char* reason, size_t reason_size);
// True when the file's samples are what the radio replays: 8-bit unsigned PCM in 2 channels (I, Q).
bool wav_input_replayable(const struct wav_input_info& info);
