// The fade of the played sound at a break: a jump of the playback position, a change of mode,
// frequency or filter, and the start or end of silence (pause, a stalled stream, a frequency
// outside the band).
//
// A step between the last sample before a break and the first after it is a click. The audio
// is held back by FADE_FRAMES frames, so that when a break comes the frames still held (the end
// of what was playing) can fade out over them and the new sound fade in over its first
// FADE_FRAMES: a 5 ms raised cosine each way, down to a single pair of zero samples.

#include <cmath>

#include "dsp/demodulator_state.h"

namespace {

constexpr int FADE_FRAMES = 240; // 5 ms at 48 kHz

struct output_fade {
    float held[2 * FADE_FRAMES]; // the latest frames, left and right interleaved, oldest at index
    int index;                   // next frame of held
    int fading_in;               // frames of the fade-in already given, FADE_FRAMES when none runs
    int break_in;                // frames still to come before a break, -1 when none is due
};

constexpr output_fade fade_start = {{}, 0, FADE_FRAMES, -1};
output_fade fade = fade_start;

// The raised cosine at frame k of FADE_FRAMES: 0 at k = 0, rising towards 1.
float rising(int k)
{
    return 0.5f - 0.5f * std::cos(static_cast<float>(k) * (3.14159265f / FADE_FRAMES));
}

// The held frames, oldest first, fall from 1 to 0 at the last one, and what comes next rises.
void fade_out_held()
{
    for (int k = 0; k < FADE_FRAMES; k++) {
        const int at = (fade.index + k) % FADE_FRAMES;
        const float gain = rising(FADE_FRAMES - 1 - k);
        fade.held[2 * at] *= gain;
        fade.held[2 * at + 1] *= gain;
    }
    fade.fading_in = 0;
}

} // namespace

void rd_fade_audio(int audio_sample_count, int channels, int break_at)
{
    if (break_at >= 0) fade.break_in = break_at;
    float* left = rd.audio_flip;
    float* right = channels == 2 ? rd.audio_flip + audio_sample_count : nullptr;
    for (int i = 0; i < audio_sample_count; i++) {
        if (fade.break_in == 0) fade_out_held();
        if (fade.break_in >= 0) fade.break_in--;
        float l = left[i];
        float r = right ? right[i] : l;
        if (fade.fading_in < FADE_FRAMES) {
            const float gain = rising(fade.fading_in++);
            l *= gain;
            r *= gain;
        }
        float* slot = fade.held + 2 * fade.index;
        left[i] = slot[0];
        if (right) right[i] = slot[1];
        slot[0] = l;
        slot[1] = r;
        if (++fade.index == FADE_FRAMES) fade.index = 0;
    }
}

void rd_fade_reset()
{
    fade = fade_start;
}
