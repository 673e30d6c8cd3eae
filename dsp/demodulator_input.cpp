// The front of the demodulation chain: reading the IQ history, the input stage with its DC
// removal and mixer, and the decimating cascade.
//
// [SECTION] Reading the history
// [SECTION] Input stage and mixer
// [SECTION] Cascade

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/option.h"
#include "dsp/demodulator.h"
#include "dsp/demodulator_rates.h"
#include "dsp/demodulator_state.h"
#include "foundation/easy.h"
#include "foundation/easy_target.h"
#include "radio/iq_history.h"
#include "radio/radio_thread.h"

namespace {

struct input_stage {
    double dc_i;                // DC estimate of the raw I bytes
    double dc_q;                // DC estimate of the raw Q bytes
    std::complex<double> phase; // mixer oscillator, on the unit circle; kept in double precision
                                // from call to call, as rounding it to float at every call would
                                // let its phase wander by a float rounding per call
};

// The estimates start at the bytes' ideal zero.
constexpr input_stage input_start = {IQ_BYTE_ZERO, IQ_BYTE_ZERO, {1.0, 0.0}};
input_stage input = input_start;

// Where the latest read ended, so the next one knows whether it goes on from there.
constexpr uint64_t NO_READ = ~uint64_t{0};
uint64_t read_end = NO_READ;
bool read_jumped = false;
int64_t read_position = 0; // the history position of the latest read's first byte

// How far behind the writer a read starts that was sent to "now". The sound callback takes
// bytes_wanted at a time while the radio thread appends up to RADIO_READ_BYTES at a time, and
// either may come up to about 10 ms late (the replay paces itself in 10 ms steps; the sound server
// may ask for two buffers back to back). With this much in hand the next reads find their bytes
// however the two interleave, instead of a whole buffer of silence being played while the history
// catches up, and it keeps the delay behind the air no longer than that.
uint64_t lead_behind_writer(uint64_t bytes_wanted)
{
    const uint64_t jitter = 2 * static_cast<uint64_t>(option_sample_rate / 100);
    const uint64_t lead = (bytes_wanted + RADIO_READ_BYTES + jitter) & ~uint64_t{1};
    return std::min(lead, iq_buffer.size - 2);
}

} // namespace

// [SECTION] Reading the history

int rd_get_iq_data(uint8_t* destination, uint64_t bytes_wanted)
{
    easy_mutex_scope(&iq_buffer_mutex);
    easy_assert((iq_buffer.playback_offset & 1) == 0);
    // A playback position moved to the write position is "now": it starts the lead behind the
    // writer. So does a jump to now after which the radio thread appended before this read (the
    // position then lies a block behind the writer, and taken as it is the reads would run dry a
    // block later and play a buffer of silence). One that reached the writer by reading (a
    // stalled stream) stays and waits.
    const bool at_writer = iq_buffer.playback_offset == iq_buffer.write_offset && iq_buffer.playback_offset != read_end;
    if (at_writer || iq_sent_to_now) {
        const uint64_t lead = lead_behind_writer(bytes_wanted);
        iq_buffer.playback_offset = (iq_buffer.write_offset + iq_buffer.size - lead) % iq_buffer.size;
    }
    iq_sent_to_now = false;
    uint64_t available = iq_buffer.write_offset >= iq_buffer.playback_offset
                             ? iq_buffer.write_offset - iq_buffer.playback_offset
                             : iq_buffer.write_offset + iq_buffer.size - iq_buffer.playback_offset;
    if (available < bytes_wanted) return 0;
    easy_assert(iq_buffer.playback_offset < iq_buffer.size);
    read_position = iq_buffer.written - static_cast<int64_t>(available);
    read_jumped = read_end != NO_READ && iq_buffer.playback_offset != read_end;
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
    read_end = iq_buffer.playback_offset;
    return 1;
}

bool rd_read_jumped()
{
    return read_jumped;
}

int64_t rd_read_position()
{
    return read_position;
}

// [SECTION] Input stage and mixer

namespace {

// (I, Q): both DC estimates go through the same arithmetic side by side.
using iq_pair = double __attribute__((vector_size(2 * sizeof(double))));

// The DC estimates follow the bytes' slow tracker (IQ_DC_KEEP, IQ_DC_TAKE), every sample.

// Run sample by sample, that average is a chain of dependent multiply-adds that holds the whole
// input stage to its latency. Unrolled over DC_LOOKAHEAD samples, the estimate after sample k of
// a group is KEEP^(k+1) × (estimate before the group) + Σ_{j≤k} TAKE × KEEP^(k−j) × byte_j (KEEP
// and TAKE the tracker's IQ_DC_KEEP and IQ_DC_TAKE): the sums do not depend on the estimate, so only one multiply-add per group stays in the chain.
// The result differs from the step-by-step rule by double-precision rounding only.
constexpr int DC_LOOKAHEAD = 4;

struct dc_weights {
    double keep[DC_LOOKAHEAD];               // IQ_DC_KEEP^(k+1)
    double take[DC_LOOKAHEAD][DC_LOOKAHEAD]; // IQ_DC_TAKE × IQ_DC_KEEP^(k−j) for j ≤ k, else 0
};

constexpr dc_weights dc_weights_of()
{
    dc_weights weights = {};
    double power = 1;
    for (int k = 0; k < DC_LOOKAHEAD; k++) {
        power *= IQ_DC_KEEP;
        weights.keep[k] = power;
        double take = IQ_DC_TAKE;
        for (int j = k; j >= 0; j--, take *= IQ_DC_KEEP) weights.take[k][j] = take;
    }
    return weights;
}

constexpr dc_weights dc = dc_weights_of();

// The input stage works through the samples in blocks of this many; the oscillator below is
// stepped exactly once per block.
constexpr int BLOCK = 64;

// Writes the DC-free samples of count ≤ BLOCK byte pairs to out (interleaved I, Q) and advances
// estimate. Three passes, so that the two conversions and the subtraction vectorise and only the
// estimates themselves are worked out pair by pair.
[[gnu::always_inline]] inline void remove_dc(float* out, const uint8_t* bytes, int count, iq_pair& estimate)
{
    alignas(16) double values[2 * BLOCK];
    alignas(16) double estimates[2 * BLOCK];
    for (int m = 0; m < 2 * count; m++) values[m] = bytes[m];
    const iq_pair* x = reinterpret_cast<const iq_pair*>(values);
    iq_pair* after = reinterpret_cast<iq_pair*>(estimates);
    int n = 0;
    for (; n + DC_LOOKAHEAD <= count; n += DC_LOOKAHEAD) {
#pragma GCC unroll 4
        for (int k = 0; k < DC_LOOKAHEAD; k++) {
            iq_pair taken = x[n] * dc.take[k][0];
#pragma GCC unroll 4
            for (int j = 1; j <= k; j++) taken += x[n + j] * dc.take[k][j];
            after[n + k] = estimate * dc.keep[k] + taken;
        }
        estimate = after[n + DC_LOOKAHEAD - 1];
    }
    for (; n < count; n++) {
        estimate = estimate * IQ_DC_KEEP + x[n] * IQ_DC_TAKE;
        after[n] = estimate;
    }
    // The estimates are rounded to float before the subtraction.
    for (int m = 0; m < 2 * count; m++)
        out[m] = (static_cast<float>(values[m]) - static_cast<float>(estimates[m])) * IQ_BYTE_SCALE;
}

// The oscillator is taken exactly, in double precision, at the start of every block and rotated
// within the block by a table of exact phasors. A float oscillator stepped and renormalised sample
// by sample costs a square root and a division per sample in one dependent chain, and its rounding
// errors add up over time; this one is exact to a few float roundings at every sample, and the
// block's products are independent.
//
// The rotation table of a call: rotation[j] = exp(j·step·i) for j = 0 … BLOCK−1, laid out for
// interleaved samples. With p = start · rotation[j] and a sample x = (a, b), x·p is
// (a, b)·Re p + (b, a)·(−Im p, Im p): every float of the block takes one product with each table
// made from start, and the (b, a) are the block's floats swapped in pairs.
struct rotation_table {
    float re[2 * BLOCK];        // Re rotation[j] in places 2j and 2j + 1
    float im[2 * BLOCK];        // Im rotation[j] likewise
    float re_signed[2 * BLOCK]; // −Re rotation[j] in place 2j, +Re rotation[j] in place 2j + 1
    float im_signed[2 * BLOCK]; // −Im rotation[j], +Im rotation[j]
};

using float8 = float __attribute__((vector_size(8 * sizeof(float))));

// Multiplies count interleaved samples of data by start × rotation[j] (j = 0 … count−1).
[[gnu::always_inline]] inline void rotate(float* data, int count, std::complex<float> start,
                                          const rotation_table& rotation)
{
    const float start_re = start.real();
    const float start_im = start.imag();
    int f = 0;
    for (; f + 8 <= 2 * count; f += 8) {
        float8 x, re, im, re_signed, im_signed;
        memcpy(&x, data + f, sizeof x);
        memcpy(&re, rotation.re + f, sizeof re);
        memcpy(&im, rotation.im + f, sizeof im);
        memcpy(&re_signed, rotation.re_signed + f, sizeof re_signed);
        memcpy(&im_signed, rotation.im_signed + f, sizeof im_signed);
        const float8 p_re = start_re * re - start_im * im;
        const float8 p_im_signed = start_re * im_signed + start_im * re_signed;
        const float8 swapped = __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6);
        const float8 product = x * p_re + swapped * p_im_signed;
        memcpy(data + f, &product, sizeof product);
    }
    for (int j = f / 2; j < count; j++) {
        // Written out: the complex operator's checks for infinities would keep this from vectorising.
        const float p_re = start_re * rotation.re[2 * j] - start_im * rotation.im[2 * j];
        const float p_im = start_re * rotation.im[2 * j] + start_im * rotation.re[2 * j];
        const float x_re = data[2 * j];
        const float x_im = data[2 * j + 1];
        data[2 * j] = x_re * p_re - x_im * p_im;
        data[2 * j + 1] = x_re * p_im + x_im * p_re;
    }
}

// One block of count ≤ BLOCK samples: DC removal and the oscillator.
[[gnu::always_inline]] inline void mix_block(float* out, const uint8_t* bytes, int count, iq_pair& estimate,
                                             std::complex<float> start, const rotation_table& rotation)
{
    remove_dc(out, bytes, count, estimate);
    rotate(out, count, start, rotation);
}

// The blocks of iq_sample_count samples, the oscillator's phase at the start of each taken from
// phase and stepped by block_step after a whole block. Whole blocks are worked with BLOCK as a
// constant, so that the compiler turns their loops into vector code, which it does not for a count
// known only at run time; built twice like the FIR engine (fir_filter.cpp), the build chosen at
// load time.
[[gnu::always_inline]] inline void mix_blocks_body(float* out, const uint8_t* bytes, int iq_sample_count,
                                                   iq_pair& estimate, std::complex<double>& phase, double step,
                                                   std::complex<double> block_step, const rotation_table& rotation)
{
    for (int n = 0; n < iq_sample_count; n += BLOCK) {
        const int count = std::min(BLOCK, iq_sample_count - n);
        const std::complex<float> start(phase);
        if (count == BLOCK)
            mix_block(out + 2 * n, bytes + 2 * n, BLOCK, estimate, start, rotation);
        else
            mix_block(out + 2 * n, bytes + 2 * n, count, estimate, start, rotation);
        phase *= count == BLOCK ? block_step : std::polar(1.0, count * step);
        phase /= std::sqrt(std::norm(phase)); // std::abs would call hypot, many times slower
    }
}

EASY_TARGET_DEFAULT void mix_blocks(float* out, const uint8_t* bytes, int iq_sample_count, iq_pair& estimate,
                                    std::complex<double>& phase, double step, std::complex<double> block_step,
                                    const rotation_table& rotation)
{
    mix_blocks_body(out, bytes, iq_sample_count, estimate, phase, step, block_step, rotation);
}

#if EASY_TARGET_VERSIONS
[[gnu::target("arch=x86-64-v3")]] void mix_blocks(float* out, const uint8_t* bytes, int iq_sample_count,
                                                  iq_pair& estimate, std::complex<double>& phase, double step,
                                                  std::complex<double> block_step, const rotation_table& rotation)
{
    mix_blocks_body(out, bytes, iq_sample_count, estimate, phase, step, block_step, rotation);
}
#endif

} // namespace

void rd_mix_to_baseband(int iq_sample_count, double offset_frequency, int32_t sample_rate)
{
    const float angle = static_cast<float>(offset_frequency * -6.2831854820251465 / sample_rate);
    // The oscillator turns by the angle of the increment (cos, sin) as rounded to float, and stays
    // on the unit circle.
    const double step = std::atan2(static_cast<double>(std::sin(angle)), static_cast<double>(std::cos(angle)));
    rotation_table rotation;
    for (int j = 0; j < BLOCK; j++) {
        const float re = static_cast<float>(std::cos(j * step));
        const float im = static_cast<float>(std::sin(j * step));
        rotation.re[2 * j] = rotation.re[2 * j + 1] = re;
        rotation.im[2 * j] = rotation.im[2 * j + 1] = im;
        rotation.re_signed[2 * j] = -re;
        rotation.re_signed[2 * j + 1] = re;
        rotation.im_signed[2 * j] = -im;
        rotation.im_signed[2 * j + 1] = im;
    }
    const std::complex<double> block_step = std::polar(1.0, BLOCK * step);

    float* out = reinterpret_cast<float*>(rd.iq_flip);
    iq_pair estimate = {input.dc_i, input.dc_q};
    std::complex<double> phase = input.phase;
    mix_blocks(out, rd.raw_data, iq_sample_count, estimate, phase, step, block_step, rotation);
    input.dc_i = estimate[0];
    input.dc_q = estimate[1];
    input.phase = phase;
}

// [SECTION] Cascade

namespace {

// The tables of one factor: a for every stage but the last, b and c for the last stage.
struct cascade_factor {
    int factor;
    const fir_filter* all_but_last;
    const fir_filter* last_narrow;    // filter index 0 … 2: slow roll-off, 15 kHz kept
    const fir_filter* last_wide;      // filter index 3: sharp, 23 kHz kept
    const fir_filter* last_broadcast; // RD_CASCADE_BROADCAST: flat across a broadcast FM station
};

const cascade_factor cascade_factors[3] = {
    {2, &fir_filter_2a, &fir_filter_2b, &fir_filter_2c, &fir_filter_fm_200_last[0]},
    {3, &fir_filter_3a, &fir_filter_3b, &fir_filter_3c, &fir_filter_fm_200_last[1]},
    {5, &fir_filter_5a, &fir_filter_5b, &fir_filter_5c, &fir_filter_fm_200_last[2]},
};

// The last stage's table for filter_index.
const fir_filter* last_stage(const cascade_factor& stage, int32_t filter_index)
{
    if (filter_index == RD_CASCADE_BROADCAST) return stage.last_broadcast;
    return filter_index == 3 ? stage.last_wide : stage.last_narrow;
}

} // namespace

// Cheap short stages take the rate down first; only the last stage, at three to five times the
// working rate, needs a long table. Row r of the filter states holds the stages of factor r.
int rd_decimate(int iq_sample_count, int32_t sample_rate, int32_t working_rate, int32_t filter_index,
                double* delay_seconds)
{
    int decimation = sample_rate / working_rate;
    int count = iq_sample_count;
    double rate = sample_rate;
    *delay_seconds = 0;
    for (int row = 0; row < 3; row++) {
        const cascade_factor& stage = cascade_factors[row];
        for (int i = 0; i < RD_MAX_STAGES_PER_FACTOR && decimation % stage.factor == 0; i++) {
            const bool last = decimation == stage.factor;
            const fir_filter* table = last ? last_stage(stage, filter_index) : stage.all_but_last;
            fir_filter_complex(rd.iq_flop, rd.iq_flip, count, stage.factor, table, &fir_filter_state[row][i]);
            rd_swap_iq();
            *delay_seconds += (table->size - 1) / 2 / rate;
            rate /= stage.factor;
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
    read_end = NO_READ;
    read_jumped = false;
    read_position = 0;
}
