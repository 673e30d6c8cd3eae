// The header of a file given to --input: a table of WAV files, well-formed, odd and malformed,
// written as real files and read back.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "radio/wav_input.h"
#include "tests/support/process.h"

namespace {

// Builds small WAV files byte by byte, writes them to disk and checks what wav_input_read makes of
// their headers. The builders nest: u16 and u32 give little-endian numbers, chunk wraps a body in
// an id and a size, and riff wraps the finished chunks in the outer header. A table row pairs such
// a file with the result expected of it, and one loop takes the rows in order. A wrong kind ends
// the whole test, since the later checks depend on it.
std::string u16(uint32_t v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string u32(uint32_t v)
{
    // Low half first: u32(2880000), which is 0x2BF200, gives the bytes 00 F2 2B 00.
    return u16(v & 0xFFFF) + u16(v >> 16);
}

// A chunk: id, size, body and the pad byte an odd body needs; size overrides the stated size.
std::string chunk(const std::string& id, const std::string& body, int64_t size = -1)
{
    // size is 64 bits wide so that a stated 0xFFFFFFFF stays distinct from the default -1. The
    // real body is appended whatever size is stated, which lets a row claim more bytes than it
    // holds.
    std::string bytes = id + u32(static_cast<uint32_t>(size < 0 ? body.size() : size)) + body;
    // The pad follows the real length and is not counted in the size field: "abc" states 3 but
    // takes 8 + 3 + 1 = 12 bytes.
    if (body.size() & 1) bytes += '\0';
    return bytes;
}

std::string fmt(int format, int channels, uint32_t rate, int bits)
{
    const int align = channels * bits / 8;
    // The body is 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes, so the whole chunk takes 24.
    return chunk("fmt ", u16(format) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) + u16(bits));
}

std::string riff(const std::string& chunks)
{
    // The stated size covers "WAVE" and the chunks but not the first 8 bytes, so riff("") states
    // 4.
    return "RIFF" + u32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

std::string info(const std::string& comment)
{
    // Each text counts its terminating NUL in its size: the first states 7 bytes and is padded to
    // 8.
    return chunk("LIST", "INFO" + chunk("ISFT", std::string("Vireon") + '\0') + chunk("ICMT", comment + '\0'));
}

const std::string IQ_FMT = fmt(1, 2, 2880000, 8);
const std::string SAMPLES = "\x01\x02\x03\x04\x05\x06";

// The loop compares only kind for a raw row, kind and reason for a malformed one, and the numeric
// fields for a WAV row.
struct header_case {
    const char* name;
    std::string file;
    wav_input_kind kind;
    int64_t data_offset; // expected for WAV_INPUT_WAV
    int64_t data_bytes;  //
    int64_t rate;        //
    bool replayable;     //
    int32_t has_center;  //
    double center;       //
    const char* reason;  // a part of the reason for WAV_INPUT_MALFORMED
};

TEST(wav_input_read, reads_well_formed_odd_and_malformed_headers_without_reading_past_the_end)
{
    // Where the first chunk after "fmt " begins, byte 36. When that is the data chunk, its 8-byte
    // header puts the samples at 44.
    const int64_t after_fmt = 12 + 24;
    const std::string list = info("center_frequency=100100000; converter_offset=0; ppm=0; sample_rate=2880000");
    // Two rows that look alike differ on purpose: a data size of 0x7FFFFFFF or 0xFFFFFFFF must be
    // read as "up to the end of the file", while a size of 1000 with 6 bytes present must be
    // refused. Any new row needs its offset worked out from the chunks before the data, pads
    // included.
    const header_case cases[] = {
        {"raw bytes", "\x80\x7f\x81\x7e raw IQ bytes", WAV_INPUT_RAW, 0, 0, 0, false, 0, 0, ""},
        {"too short for the magic", "RIFF", WAV_INPUT_RAW, 0, 0, 0, false, 0, 0, ""},
        {"RIFF of another kind", "RIFF" + u32(4) + "AVI ", WAV_INPUT_RAW, 0, 0, 0, false, 0, 0, ""},
        {"an IQ file with its INFO", riff(IQ_FMT + list + chunk("data", SAMPLES)), WAV_INPUT_WAV,
         after_fmt + static_cast<int64_t>(list.size()) + 8, 6, 2880000, true, 1, 100100000, ""},
        {"a chunk after the data", riff(IQ_FMT + chunk("data", SAMPLES) + chunk("junk", "trailing bytes")),
         WAV_INPUT_WAV, after_fmt + 8, 6, 2880000, true, 0, 0, ""},
        {"the INFO after the data", riff(IQ_FMT + chunk("data", SAMPLES) + list), WAV_INPUT_WAV, after_fmt + 8, 6,
         2880000, true, 1, 100100000, ""},
        {"an odd chunk padded before the data", riff(IQ_FMT + chunk("odd ", "abc") + chunk("data", SAMPLES)),
         WAV_INPUT_WAV, after_fmt + 12 + 8, 6, 2880000, true, 0, 0, ""},
        {"an odd data size: whole frames only", riff(IQ_FMT + chunk("data", "\x01\x02\x03")), WAV_INPUT_WAV,
         after_fmt + 8, 2, 2880000, true, 0, 0, ""},
        {"a recording never finished: data to the end", riff(IQ_FMT + chunk("data", "", 0x7FFFFFFF) + SAMPLES),
         WAV_INPUT_WAV, after_fmt + 8, 6, 2880000, true, 0, 0, ""},
        {"streamed: data size 0xFFFFFFFF", riff(IQ_FMT + chunk("data", "", 0xFFFFFFFF) + SAMPLES), WAV_INPUT_WAV,
         after_fmt + 8, 6, 2880000, true, 0, 0, ""},
        {"no centre in the comment",
         riff(IQ_FMT + info("xcenter_frequency=5; sample_rate=2880000") + chunk("data", SAMPLES)), WAV_INPUT_WAV,
         after_fmt + 12 + 18 + 48 + 8, 6, 2880000, true, 0, 0, ""},
        {"16-bit stereo: read, not replayable",
         riff(fmt(1, 2, 48000, 16) + chunk("data", SAMPLES + std::string(2, '\0'))), WAV_INPUT_WAV, after_fmt + 8, 8,
         48000, false, 0, 0, ""},
        {"8-bit mono: not replayable", riff(fmt(1, 1, 48000, 8) + chunk("data", SAMPLES)), WAV_INPUT_WAV, after_fmt + 8,
         6, 48000, false, 0, 0, ""},
        {"floats: not replayable", riff(fmt(3, 2, 48000, 32) + chunk("data", SAMPLES + std::string(2, '\0'))),
         WAV_INPUT_WAV, after_fmt + 8, 8, 48000, false, 0, 0, ""},
        {"only the magic", riff(""), WAV_INPUT_MALFORMED, 0, 0, 0, false, 0, 0, "no \"fmt \" chunk"},
        {"cut inside a chunk header", riff(IQ_FMT + "dat"), WAV_INPUT_MALFORMED, 0, 0, 0, false, 0, 0,
         "ends inside a chunk header at byte 36"},
        {"fmt claims more than the file", riff(chunk("fmt ", std::string("\x01\x00\x02\x00", 4), 16)),
         WAV_INPUT_MALFORMED, 0, 0, 0, false, 0, 0, "\"fmt \" chunk at byte 12 claims 16 bytes, but only 4 follow"},
        {"data claims more than the file", riff(IQ_FMT + chunk("data", SAMPLES, 1000)), WAV_INPUT_MALFORMED, 0, 0, 0,
         false, 0, 0, "\"data\" chunk at byte 36 claims 1000 bytes, but only 6 follow"},
        {"a chunk of 4 GiB", riff(IQ_FMT + chunk("LIST", "INFO", 0xFFFFFFF0) + chunk("data", SAMPLES)),
         WAV_INPUT_MALFORMED, 0, 0, 0, false, 0, 0, "claims 4294967280 bytes"},
        {"no data", riff(IQ_FMT + list), WAV_INPUT_MALFORMED, 0, 0, 0, false, 0, 0, "no \"data\" chunk"},
        {"data before fmt", riff(chunk("data", SAMPLES) + IQ_FMT), WAV_INPUT_MALFORMED, 0, 0, 0, false, 0, 0,
         "before any \"fmt \" chunk"},
        {"fmt too short", riff(chunk("fmt ", "\x01\x00\x02\x00\x00\x00") + chunk("data", SAMPLES)), WAV_INPUT_MALFORMED,
         0, 0, 0, false, 0, 0, "shorter than 16 bytes"},
        {"a rate of 0", riff(fmt(1, 2, 0, 8) + chunk("data", SAMPLES)), WAV_INPUT_MALFORMED, 0, 0, 0, false, 0, 0,
         "sample rate or frame size of 0"},
        {"an INFO text past its list",
         riff(IQ_FMT + chunk("LIST", "INFO" + std::string("ICMT") + u32(500) + "x") + chunk("data", SAMPLES)),
         WAV_INPUT_WAV, after_fmt + 8 + 4 + 9 + 1 + 8, 6, 2880000, true, 0, 0, ""},
    };
    temporary_directory directory;
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = directory.path + "/input.wav";
        // Every row overwrites the same file. write_file has closed its stream by the time it
        // returns, so fopen finds the full contents.
        write_file(path, c.file);
        FILE* file = fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        wav_input_info info;
        char reason[160] = "";
        const wav_input_kind kind = wav_input_read(file, &info, reason, sizeof reason);
        // Closed before the assertions, because a failed ASSERT returns from the test at once.
        fclose(file);
        ASSERT_EQ(kind, c.kind) << reason;
        if (kind == WAV_INPUT_MALFORMED) {
            EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
            continue;
        }
        if (kind != WAV_INPUT_WAV) continue;
        EXPECT_EQ(info.data_offset, c.data_offset);
        EXPECT_EQ(info.data_bytes, c.data_bytes);
        EXPECT_EQ(info.sample_rate, c.rate);
        EXPECT_EQ(wav_input_replayable(info), c.replayable);
        EXPECT_EQ(info.has_center, c.has_center);
        if (c.has_center) {
            EXPECT_EQ(info.center_frequency, c.center);
        }
        // Samples running to the end just meet this bound: 44 + 6 = 50, the size of the unfinished
        // recording's file.
        EXPECT_LE(info.data_offset + info.data_bytes, static_cast<int64_t>(c.file.size())) << "past the end";
    }
}

} // namespace
