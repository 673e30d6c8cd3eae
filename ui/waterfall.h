// The three waterfall records, the operations the radio thread hands its spectrum rows to, and the
// colour map from a level in dB to a colour.
//
// This part of the user interface makes no OpenGL call, so the radio side can link it without a
// window: the radio thread appends rows under each record's lock, and the user interface turns the
// stored rows into textures on its own thread (ui/user.h). Until the user interface has set a
// record up (`initialized`), appending to it does nothing.
#pragma once

#include <pthread.h>

#include <bit>
#include <cstdint>

#include "ui/color_range.h"

// One waterfall: a ring of spectrum rows and the texture the user interface shows it in.
struct waterfall {
    int32_t initialized;      // 1 once the record and its texture exist; appends do nothing while 0
    int32_t index;            // ring row the radio thread writes next
    float* db_buffer;         // signal, audio: the row ring as levels in dB
    uint16_t* power_codes;    // main only: the row ring as power codes (waterfall_power_code)
    float* db_rs2;            // main only: the texture-sized image as mean powers, squared levels (below 0: no data)
    uint8_t* dirty_rs2;       // main only: per texture row, 1 when it must be recomputed and uploaded
    int32_t texture_number;   // the OpenGL texture name
    int32_t texture_width;    // texture width in pixels
    int32_t texture_height;   // texture height in pixels
    uint8_t* rgb_buffer;      // the texture image: red, green, blue bytes, rows of texture_width, row 0 first
    float color_offset;       // small waterfalls: the colour offset rgb_buffer was last coloured with, dB
    float color_low;          // main only: the level rgb_buffer was last coloured black at, dB
    float color_high;         // main only: and white at, dB
    struct color_range range; // main only: the automatic colour range, from the rows appended
    double* row_center;       // main only: per ring row, the antenna frequency of the middle of its band, Hz
    uint8_t* row_flags;       // main only: per ring row, WATERFALL_ROW_* flags
    uint8_t* flags_rs1;       // main only: per ring row, the row_flags the texture image was made with
};

// What a main-waterfall row was received with. Rows received at another centre than today's are
// drawn shifted to where their frequencies lie in today's view.
struct waterfall_row_tuning {
    double center; // antenna frequency of the middle of the row's band, Hz
    int32_t flags; // WATERFALL_ROW_* flags
};
constexpr int32_t WATERFALL_ROW_NO_DATA = 1; // nothing was received for this row: drawn as "no data"
constexpr int32_t WATERFALL_ROW_RETUNE = 2;  // the first row received after the band moved

// [SECTION] Power codes
//
// The main ring keeps each bin's power (its squared magnitude) in 16 bits, half the memory of a
// float and half the bytes every rebuild of the image reads: the top bits of the float, 7 of its
// exponent and 9 of its mantissa, rounded to nearest, over powers above 2^-64 up to 2^64 (-193 to
// +193 dB); code 0 stands for 0. A code differs from its power by at most 1 part in 1024
// (0.005 dB), far below a colour step; it turns back into a float with a shift and an add, which
// vectorizes.

constexpr uint32_t WATERFALL_CODE_SHIFT = 14;                     // float bits dropped
constexpr uint32_t WATERFALL_CODE_BIAS = uint32_t{127 - 64} << 9; // float bits >> shift of code 0's 2^-64
// The code of a power: 0 for a power that rounds to 2^-64 or below (also 0, a negative one or not a
// number), 65535 for one of 2^64 and above.
inline uint16_t waterfall_power_code(float power)
{
    if (!(power >= 0x1p-64f)) return 0;
    const uint32_t top =
        (std::bit_cast<uint32_t>(power) + (uint32_t{1} << (WATERFALL_CODE_SHIFT - 1))) >> WATERFALL_CODE_SHIFT;
    return static_cast<uint16_t>(top - WATERFALL_CODE_BIAS > 65535 ? 65535 : top - WATERFALL_CODE_BIAS);
}
// The power a code stands for: 0 for code 0.
inline float waterfall_code_power(uint16_t code)
{
    const uint32_t bits = (uint32_t{code} + WATERFALL_CODE_BIAS) << WATERFALL_CODE_SHIFT;
    return std::bit_cast<float>(bits & (0u - static_cast<uint32_t>(code != 0)));
}

// The main waterfall: option_main_fft_height rows of option_main_fft_width bin powers as codes.
extern struct waterfall main_fft;
// The signal waterfall: 256 rows of 256 levels in dB, coloured as they arrive.
extern struct waterfall signal_fft;
// The audio waterfall: 256 rows of 256 levels in dB, coloured as they arrive.
extern struct waterfall audio_fft;
extern pthread_mutex_t main_fft_mutex;   // guards main_fft
extern pthread_mutex_t signal_fft_mutex; // guards signal_fft
extern pthread_mutex_t audio_fft_mutex;  // guards audio_fft
// Gives the three locks above priority inheritance: the radio thread, at real-time priority, takes
// them for each row, and the user interface holds the main one for a pass over its image, so a
// user interface thread preempted while holding it must not keep the radio thread waiting. The
// first call does it, before the radio thread starts (user_waterfalls_create); later calls do
// nothing.
void user_waterfall_locks_initialize();

// [SECTION] Appending rows (radio thread)

// Stores one row of option_main_fft_width linear magnitudes, lowest frequency first, in the next
// ring row as the codes of their powers, with what it was received with, and adds a row with data
// to the automatic colour range (color_range_add_row, at easy_time()). No colour work happens here.
void user_main_waterfall_append(const float* values, const struct waterfall_row_tuning& row);
// Stores one row of 256 linear magnitudes as levels in dB and colours it with the record's own
// colour offset. Fatal "assert(option_signal_fft) failed" when the signal waterfall is switched off.
void user_signal_waterfall_append(const float* values);
// The same for the audio waterfall; fatal "assert(option_audio_fft) failed" when it is switched off.
void user_audio_waterfall_append(const float* values);

// [SECTION] Colour map

// The colour of a level: a ramp in CIELAB lightness, chroma and hue converted to sRGB, black at
// -96 dB and below, white at 0 dB and above, most colourful at -16 dB. Components from 0 to 1.
// A level that is not a number is black.
void db_to_rgb(float* r, float* g, float* b, float db);
// db_to_rgb as three bytes, each the floor of 255.999 times the component.
void db_to_rgb_bytes(uint8_t* rgb, float db);
// How steeply the main waterfall's ramp starts: its first tenth of the range takes over a fifth
// of the colours, so the small swings of the noise floor just above the low end show as texture
// while the stations above still spread over the rest of the ramp.
constexpr float COLOR_RAMP_BEND = 4;
// Where a position u (0 at the range's low end, 1 at its high end; clamped, not a number: 0)
// lies along the ramp: log(1 + COLOR_RAMP_BEND u) / log(1 + COLOR_RAMP_BEND), from 0 to 1.
float color_ramp_curve(float u);
// The main waterfall's colour of a level with the ramp over low .. high dB (high above low):
// db_to_rgb_bytes at -96 + 96 color_ramp_curve((db - low) / (high - low)); black for a level that
// is not a number.
void range_to_rgb_bytes(uint8_t* rgb, float db, float low, float high);
// The main waterfall's colours tabulated along its range: entry i is range_to_rgb_bytes at i of a
// range from 0 to DB_COLOR_TABLE_SIZE - 1, as red, green, blue and a zero byte, whatever levels
// the range stands for. Neighbouring entries differ by at most a few levels, so the nearest
// entry stands for any position between.
constexpr int32_t DB_COLOR_TABLE_STEPS = 32;
constexpr float DB_COLOR_TABLE_LOW = -96;
constexpr int32_t DB_COLOR_TABLE_SIZE = 96 * DB_COLOR_TABLE_STEPS + 1;
const uint8_t* db_color_table();
