// The sound card's sample format: floats of full scale 1.0 to signed 16-bit integers.
#include "audio/audio.h"

#include <cmath>
#include <cstdint>

void audio_convert_to_int16(const float* source, int16_t* destination, int count)
{
    for (int i = 0; i < count; i++) {
        // Scaling by a power of two is exact in float; nearbyint rounds halves to even in the
        // default rounding mode, which every thread of the program keeps.
        float t = std::nearbyint(source[i] * 32768.0f);
        if (t > 32767.0f) {
            t = 32767.0f;
        } else if (t < -32768.0f) {
            t = -32768.0f;
        } else if (std::isnan(t)) {
            t = 0; // converting NaN to an integer is undefined; a broken sample becomes silence
        }
        destination[i] = static_cast<int16_t>(t);
    }
}
