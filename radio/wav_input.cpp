// Reading the header of a WAV file given to --input.

#include "radio/wav_input.h"

#include <cstdlib>
#include <cstring>

namespace {

// Sizes a writer leaves in the data chunk while it is still writing (or when it never finished).
constexpr uint32_t OPEN_SIZES[] = {0x7FFFFFFF, 0xFFFFFFFF};

// Assembles the value byte by byte, low byte first, so the result does not depend on the host's
// byte order or on alignment: 0x44 0xAC gives 0xAC44, 44100.
uint32_t get_u16(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
}

uint32_t get_u32(const uint8_t* at)
{
    return get_u16(at) | get_u16(at + 2) << 16;
}

// A short read counts as failure, so callers never use a partly filled buffer. Each call seeks to
// an absolute offset, so reads may come in any order.
bool read_at(FILE* file, int64_t offset, void* out, size_t n)
{
    return fseek(file, static_cast<long>(offset), SEEK_SET) == 0 && fread(out, 1, n, file) == n;
}

// Looks for "center_frequency=<Hz>" among the "key=value; ..." pairs of an ICMT text.
void read_center(const char* text, struct wav_input_info* info)
{
    for (const char* at = text; (at = std::strstr(at, "center_frequency=")) != nullptr; at++) {
        // The key must open the text or follow a space or semicolon; a longer key that merely ends
        // in these letters is passed over and the search goes on one character later.
        if (at != text && at[-1] != ' ' && at[-1] != ';') continue;
        char* end;
        const double value = std::strtod(at + std::strlen("center_frequency="), &end);
        // The number must be present and run right up to a semicolon or the end:
        // "center_frequency=100000000; x=1" is taken, "center_frequency=100 MHz" is not.
        if (end == at + std::strlen("center_frequency=") || (*end != ';' && *end != '\0')) continue;
        info->center_frequency = value;
        info->has_center = 1;
        return;
    }
}

// Walks the texts of a LIST/INFO chunk of size bytes at offset for the ICMT text.
void read_info(FILE* file, int64_t offset, int64_t size, struct wav_input_info* info)
{
    uint8_t kind[4];
    if (size < 4 || !read_at(file, offset, kind, 4) || std::memcmp(kind, "INFO", 4) != 0) return;
    for (int64_t at = offset + 4; at + 8 <= offset + size;) {
        uint8_t head[8];
        if (!read_at(file, at, head, 8)) return;
        const int64_t length = get_u32(head + 4);
        if (length > offset + size - at - 8) return; // a text past its list: ignored, as the list is optional
        // The limit leaves room for the terminator written at text[length]; a longer text is
        // skipped whole, not cut.
        if (std::memcmp(head, "ICMT", 4) == 0 && length < 4096) {
            char text[4096];
            if (!read_at(file, at + 8, text, static_cast<size_t>(length))) return;
            text[length] = 0;
            read_center(text, info);
        }
        // An odd text is followed by a pad byte: length 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + length + (length & 1);
    }
}

} // namespace

wav_input_kind wav_input_read(FILE* file, struct wav_input_info* info, char* reason, size_t reason_size)
{
    *info = {};
    uint8_t riff[12];
    if (!read_at(file, 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return WAV_INPUT_RAW;
    if (fseek(file, 0, SEEK_END) != 0) {
        snprintf(reason, reason_size, "its length cannot be found");
        return WAV_INPUT_MALFORMED;
    }
    // The position is at the end after the seek above, so this is the file's size, the bound for
    // every chunk below.
    const int64_t length = ftell(file);
    bool have_format = false;
    // Chunks start after the 12-byte RIFF header. A missing pad byte after an odd last chunk puts
    // at one past length, which also ends the walk.
    for (int64_t at = 12; at < length;) {
        uint8_t head[8];
        if (length - at < 8 || !read_at(file, at, head, 8)) {
            snprintf(reason, reason_size, "it ends inside a chunk header at byte %lld", static_cast<long long>(at));
            return WAV_INPUT_MALFORMED;
        }
        const uint32_t stated = get_u32(head + 4);
        int64_t size = stated;
        const int64_t left = length - at - 8;
        const bool data = std::memcmp(head, "data", 4) == 0;
        // Applies only when the stated size does not fit; a data chunk that really holds that many
        // bytes keeps its size. With the header at byte 36 of a 1044-byte file, left is 1000.
        if (data && size > left && (stated == OPEN_SIZES[0] || stated == OPEN_SIZES[1])) size = left;
        if (size > left) {
            snprintf(reason, reason_size, "its \"%.4s\" chunk at byte %lld claims %lld bytes, but only %lld follow",
                     reinterpret_cast<const char*>(head), static_cast<long long>(at), static_cast<long long>(size),
                     static_cast<long long>(left));
            return WAV_INPUT_MALFORMED;
        }
        if (std::memcmp(head, "fmt ", 4) == 0) {
            uint8_t format[16];
            if (size < 16 || !read_at(file, at + 8, format, sizeof format)) {
                snprintf(reason, reason_size, "its \"fmt \" chunk is shorter than 16 bytes");
                return WAV_INPUT_MALFORMED;
            }
            info->format = static_cast<int32_t>(get_u16(format));
            info->channels = static_cast<int32_t>(get_u16(format + 2));
            info->sample_rate = get_u32(format + 4);
            info->block_align = static_cast<int32_t>(get_u16(format + 12));
            info->bits_per_sample = static_cast<int32_t>(get_u16(format + 14));
            have_format = true;
        } else if (std::memcmp(head, "LIST", 4) == 0) {
            read_info(file, at + 8, size, info);
        } else if (data) {
            // The frame size from the format is needed to round the data size below.
            if (!have_format) {
                snprintf(reason, reason_size, "its \"data\" chunk comes before any \"fmt \" chunk");
                return WAV_INPUT_MALFORMED;
            }
            info->data_offset = at + 8;
            // Integer division drops a partial last frame: 1001 bytes at 2 per frame give 1000. A
            // zero frame size skips the division here and is rejected after the walk.
            info->data_bytes = info->block_align > 0 ? size / info->block_align * info->block_align : size;
            // A data chunk that runs to the end leaves nothing after it to read.
            if (size == left) break;
        }
        // Steps by the chunk's full size, not the rounded data_bytes, so the next header is found.
        at += 8 + size + (size & 1);
    }
    if (!have_format) {
        snprintf(reason, reason_size, "it has no \"fmt \" chunk");
        return WAV_INPUT_MALFORMED;
    }
    // Zero can mean "none found" because a chunk's contents start at byte 20 at the earliest.
    if (info->data_offset == 0) {
        snprintf(reason, reason_size, "it has no \"data\" chunk");
        return WAV_INPUT_MALFORMED;
    }
    if (info->sample_rate <= 0 || info->block_align <= 0) {
        snprintf(reason, reason_size, "its \"fmt \" chunk gives a sample rate or frame size of 0");
        return WAV_INPUT_MALFORMED;
    }
    return WAV_INPUT_WAV;
}

bool wav_input_replayable(const struct wav_input_info& info)
{
    return info.format == 1 && info.channels == 2 && info.bits_per_sample == 8 && info.block_align == 2;
}
