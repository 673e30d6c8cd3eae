// The front of the demodulation chain: reading the IQ history, the input stage with its DC
// removal and mixer, and the decimating cascade.
//
// [SECTION] Reading the history
// [SECTION] Input stage and mixer
// [SECTION] Cascade

#include <cmath>
#include <cstring>

#include "dsp/demodulator.h"
#include "dsp/demodulator_rates.h"
#include "dsp/demodulator_state.h"
#include "foundation/easy.h"

namespace {

struct input_stage {
    double dc_i;               // DC estimate of the raw I bytes
    double dc_q;               // DC estimate of the raw Q bytes
    std::complex<float> phase; // mixer oscillator, on the unit circle
};

// The bytes are unsigned with 127.5 as the ideal zero; the estimates start there.
constexpr input_stage input_start = {127.5, 127.5, {1.0f, 0.0f}};
input_stage input = input_start;

} // namespace

// [SECTION] Reading the history

int rd_get_iq_data(uint8_t* destination, uint64_t bytes_wanted)
{
    easy_mutex_scope(&iq_buffer_mutex);
    easy_assert((iq_buffer.playback_offset & 1) == 0);
    uint64_t available = iq_buffer.write_offset >= iq_buffer.playback_offset
                             ? iq_buffer.write_offset - iq_buffer.playback_offset
                             : iq_buffer.write_offset + iq_buffer.size - iq_buffer.playback_offset;
    if (available < bytes_wanted) return 0;
    easy_assert(iq_buffer.playback_offset < iq_buffer.size);
    uint64_t to_end = iq_buffer.size - iq_buffer.playback_offset;
    if (to_end >= bytes_wanted) {
        memcpy(destination, iq_buffer.pointer + iq_buffer.playback_offset, bytes_wanted);
        iq_buffer.playback_offset += bytes_wanted;
        if (iq_buffer.playback_offset == iq_buffer.size) iq_buffer.playback_offset = 0;
    } else {
        memcpy(destination, iq_buffer.pointer + iq_buffer.playback_offset, to_end);
        memcpy(destination + to_end, iq_buffer.pointer, bytes_wanted - to_end);
        iq_buffer.playback_offset = bytes_wanted - to_end;
    }
    easy_assert(iq_buffer.playback_offset < iq_buffer.size);
    easy_assert((iq_buffer.playback_offset & 1) == 0);
    return 1;
}

// [SECTION] Input stage and mixer

void rd_mix_to_baseband(int iq_sample_count, double offset_frequency, int32_t sample_rate)
{
    const float angle = static_cast<float>(offset_frequency * -6.2831854820251465 / sample_rate);
    const std::complex<float> increment(std::cos(angle), std::sin(angle));
    const uint8_t* bytes = rd.raw_data;
    std::complex<float>* out = rd.iq_flip;
    double dc_i = input.dc_i;
    double dc_q = input.dc_q;
    std::complex<float> phase = input.phase;
    for (int n = 0; n < iq_sample_count; n++) {
        const float i = bytes[2 * n];
        const float q = bytes[2 * n + 1];
        // A one-pole average over about a million samples follows the converter's slow DC drift.
        dc_i = dc_i * 0.999999 + i * 0.000001;
        dc_q = dc_q * 0.999999 + q * 0.000001;
        const std::complex<float> x((i - static_cast<float>(dc_i)) * 0.00784313772f,
                                    (q - static_cast<float>(dc_q)) * 0.00784313772f);
        out[n] = x * phase;
        // Rounding makes a free-running oscillator drift off the unit circle; renormalise each step.
        phase *= increment;
        const float magnitude = std::sqrt(phase.real() * phase.real() + phase.imag() * phase.imag());
        phase /= magnitude;
    }
    input.dc_i = dc_i;
    input.dc_q = dc_q;
    input.phase = phase;
}

// [SECTION] Cascade

namespace {

// The tables of one factor: a for every stage but the last, b and c for the last stage.
struct cascade_factor {
    int factor;
    const fir_filter* all_but_last;
    const fir_filter* last_narrow; // filter index 0 … 2: slow roll-off, 15 kHz kept
    const fir_filter* last_wide;   // filter index 3: sharp, 23 kHz kept
};

const cascade_factor cascade_factors[3] = {
    {2, &fir_filter_2a, &fir_filter_2b, &fir_filter_2c},
    {3, &fir_filter_3a, &fir_filter_3b, &fir_filter_3c},
    {5, &fir_filter_5a, &fir_filter_5b, &fir_filter_5c},
};

} // namespace

// Cheap short stages take the rate down first; only the last stage, at three to five times the
// working rate, needs a long table. Row r of the filter states holds the stages of factor r.
int rd_decimate(int iq_sample_count, int32_t sample_rate, int32_t working_rate, int32_t filter_index)
{
    int decimation = sample_rate / working_rate;
    int count = iq_sample_count;
    for (int row = 0; row < 3; row++) {
        const cascade_factor& stage = cascade_factors[row];
        for (int i = 0; i < RD_MAX_STAGES_PER_FACTOR && decimation % stage.factor == 0; i++) {
            const bool last = decimation == stage.factor;
            const fir_filter* table =
                !last ? stage.all_but_last : (filter_index == 3 ? stage.last_wide : stage.last_narrow);
            fir_filter_complex(rd.iq_flop, rd.iq_flip, count, stage.factor, table, &fir_filter_state[row][i]);
            rd_swap_iq();
            count /= stage.factor;
            if (last) return count;
            decimation /= stage.factor;
        }
    }
    easy_assert(decimation == 1);
    return count;
}

void rd_input_reset()
{
    input = input_start;
}
