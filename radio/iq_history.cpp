// IQ history sizing and the ring write.

#include "radio/iq_history.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/easy.h"
#include "radio/history_file.h"
#include "radio/radio.h"

iq_history_sizing radio_size_iq_history(double minutes, int32_t sample_rate, int32_t width, int32_t height,
                                        int undersample)
{
    iq_history_sizing sizing = {};
    uint64_t seconds = static_cast<uint64_t>(std::ceil(60 * minutes));
    sizing.desired_sample_count = seconds * static_cast<uint64_t>(sample_rate);
    sizing.vertical_oversample_factor = 1;
    if (!undersample) {
        double ratio = static_cast<double>(width) * height / static_cast<double>(sizing.desired_sample_count);
        if (ratio < 1.5) {
            // The smallest k >= 2 with k x ratio >= 1.5; the estimate is settled by the exact test.
            int64_t k = static_cast<int64_t>(std::ceil(1.5 / ratio));
            if (k < 2) k = 2;
            while (k * ratio < 1.5) k++;
            while (k > 2 && (k - 1) * ratio >= 1.5) k--;
            sizing.vertical_oversample_factor = static_cast<int32_t>(k);
        }
    }
    uint64_t divisor = static_cast<uint64_t>(height) * static_cast<uint64_t>(sizing.vertical_oversample_factor);
    sizing.waterfall_fft_byte_interval = 2 * ((sizing.desired_sample_count + divisor - 1) / divisor);
    sizing.waterfall_pixel_byte_interval =
        sizing.waterfall_fft_byte_interval * static_cast<uint64_t>(sizing.vertical_oversample_factor);
    sizing.size = sizing.waterfall_pixel_byte_interval * static_cast<uint64_t>(height);
    return sizing;
}

void radio_write_iq_history(const uint8_t* data, uint64_t count)
{
    easy_assert(count < iq_buffer.size);
    // A playback position equal to the write position is "now", a whole ring ahead of the writer.
    uint64_t distance_to_playback = iq_buffer.playback_offset - iq_buffer.write_offset;
    if (iq_buffer.write_offset >= iq_buffer.playback_offset) distance_to_playback += iq_buffer.size;

    uint64_t first = iq_buffer.size - iq_buffer.write_offset;
    if (first > count) first = count;
    std::memcpy(iq_buffer.pointer + iq_buffer.write_offset, data, first);
    std::memcpy(iq_buffer.pointer, data + first, count - first);
    iq_buffer.write_offset = (iq_buffer.write_offset + count) % iq_buffer.size;
    iq_buffer.written += static_cast<int64_t>(count);

    if (count >= distance_to_playback) iq_buffer.playback_offset = (iq_buffer.write_offset + 2) % iq_buffer.size;
}

bool radio_read_iq_history(int64_t from, int64_t n, uint8_t* out)
{
    // A history in a file may have these pages on the disk only: they are read in here, not while
    // the copy holds the lock the sound callback waits for.
    history_readahead_touch(from, from + n);
    easy_mutex_scope(&iq_buffer_mutex);
    const int64_t size = static_cast<int64_t>(iq_buffer.size);
    if (from < iq_buffer.written - size || from < 0 || from + n > iq_buffer.written) return false;
    const int64_t offset = from % size;
    const int64_t first = std::min(n, size - offset);
    std::memcpy(out, iq_buffer.pointer + offset, static_cast<size_t>(first));
    std::memcpy(out + first, iq_buffer.pointer, static_cast<size_t>(n - first));
    return true;
}
