// The radio thread's byte intake (header, carried byte, ring write) on arbitrary chunk sequences.
//
// The input is a list of operations, each led by one byte b:
//   b % 4 == 0   a new stream (radio_ingest_new_stream)
//   b % 4 == 1   a chunk of b / 4 bytes (0 to 63)
//   b % 4 == 2   a chunk of (b / 4) * 256 + the next byte (up to 16,383)
//   b % 4 == 3   a chunk of (b / 4 % 16 + 1) * 4099 bytes (up to 65,584: just over one 64 KiB
//                block)
// A chunk's bytes come from the input that follows; once it runs out, a fixed pattern fills the
// rest. A model of the intake follows along: each stream's 12 header bytes are dropped, bytes are
// paired, and an odd byte waits for its partner until the stream ends. After every operation the
// received count and the write position must agree with the model, and at the end the ring must
// hold the model's bytes in order, up to the write position, and nothing else.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/option.h"
#include "foundation/easy.h"
#include "radio/radio.h"
#include "radio/radio_thread.h"
#include "radio/waterfall_rows.h"
#include "tests/radio/small_intake.h"

namespace {

constexpr uint64_t RING_SIZE = 1 << 17; // small, but more than one 64 KiB block
constexpr uint8_t UNTOUCHED = 0xA5;     // the ring's content before any write
constexpr int HEADER_SIZE = 12;
constexpr size_t MOST_BYTES = 3 * RING_SIZE; // wraps the ring, and bounds the time one input takes

// The intake as it should behave.
struct intake_model {
    std::vector<uint8_t> history; // every byte that should have gone into the ring, in order
    int header_left = HEADER_SIZE;
    bool have_odd = false;
    uint8_t odd = 0;
    uint64_t received = 0;

    void new_stream()
    {
        header_left = HEADER_SIZE;
        have_odd = false;
        received = 0;
    }
    void take(uint8_t byte)
    {
        received++;
        if (header_left > 0) {
            header_left--;
        } else if (have_odd) {
            history.push_back(odd);
            history.push_back(byte);
            have_odd = false;
        } else {
            have_odd = true;
            odd = byte;
        }
    }
};

uint64_t bytes_received()
{
    easy_mutex_scope(&radio_output_mutex);
    return radio_output.bytes_received_so_far;
}

void check_ring(const intake_model& model)
{
    const uint64_t written = model.history.size();
    if (iq_buffer.write_offset != written % RING_SIZE || iq_buffer.write_offset % 2 != 0) abort();
    if (iq_buffer.playback_offset >= RING_SIZE || iq_buffer.playback_offset % 2 != 0) abort();
    // The newest RING_SIZE bytes of the model, placed where the ring keeps them.
    std::vector<uint8_t> expected(RING_SIZE, UNTOUCHED);
    const uint64_t kept = std::min(written, RING_SIZE);
    for (uint64_t k = written - kept; k < written; k++) expected[k % RING_SIZE] = model.history[k];
    if (std::memcmp(iq_buffer.pointer, expected.data(), RING_SIZE) != 0) abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    easy_initialize();
    option_sample_rate = 2880000;
    small_intake_set_up(RING_SIZE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::memset(iq_buffer.pointer, UNTOUCHED, RING_SIZE);
    iq_buffer.write_offset = 0;
    iq_buffer.playback_offset = 0;
    radio_ingest_new_stream();
    intake_model model;
    const struct radio_input settings = {};
    std::vector<uint8_t> chunk;
    size_t at = 0, total = 0;
    while (at < size && total < MOST_BYTES) {
        const uint8_t b = data[at++];
        size_t length = 0;
        switch (b % 4) {
        case 0:
            radio_ingest_new_stream();
            model.new_stream();
            break;
        case 1: length = b / 4; break;
        case 2: length = (b / 4) * 256u + (at < size ? data[at++] : 0u); break;
        default: length = (b / 4 % 16 + 1) * 4099u; break;
        }
        chunk.resize(length);
        for (size_t i = 0; i < length; i++) {
            chunk[i] = at < size ? data[at++] : static_cast<uint8_t>(total + i * 131 + 7);
            model.take(chunk[i]);
        }
        total += length;
        radio_ingest_received(chunk.data(), static_cast<int32_t>(length), settings);
        if (bytes_received() != model.received) abort();
        if (iq_buffer.write_offset != model.history.size() % RING_SIZE) abort();
    }
    check_ring(model);
    radio_ingest_release();
    return 0;
}
