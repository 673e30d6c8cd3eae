// SHA-1 after FIPS 180: 64-byte blocks, big-endian words, the message padded with 0x80, zeros and
// its length in bits as a big-endian 64-bit number.

#include <cstring>

#include "foundation/easy_string.h"

namespace {

// Hashes a message that lies whole in memory, keeping nothing between calls. easy_sha1 feeds the
// full blocks to compress straight from the caller's buffer, then a padded copy of what is left.
// The five state words carry the result from block to block, so the blocks must go through in
// message order.
constexpr int BLOCK_SIZE = 64;

// bits must lie in 1 to 31: 0 would shift right by the full 32, which is undefined.
uint32_t rotate_left(uint32_t value, int bits)
{
    return (value << bits) | (value >> (32 - bits));
}

void compress(uint32_t state[5], const uint8_t block[BLOCK_SIZE])
{
    uint32_t w[80];
    for (int t = 0; t < 16; t++) {
        w[t] = (uint32_t)block[4 * t] << 24 | (uint32_t)block[4 * t + 1] << 16 | (uint32_t)block[4 * t + 2] << 8 |
               (uint32_t)block[4 * t + 3];
    }
    for (int t = 16; t < 80; t++) w[t] = rotate_left(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; t++) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        uint32_t temp = rotate_left(a, 5) + f + e + k + w[t];
        // Shifted from e upwards so that each word takes its neighbour's old value; temp is
        // computed first because it needs the old a and e.
        e = d;
        d = c;
        c = rotate_left(b, 30);
        b = a;
        a = temp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

void easy_sha1(uint8_t digest[20], const void* message, int32_t length)
{
    easy_assert(length >= 0);
    uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    const uint8_t* bytes = static_cast<const uint8_t*>(message);

    // A length of 150 gives whole 128 and leaves 22 bytes for the tail.
    int32_t whole = length - length % BLOCK_SIZE;
    for (int32_t offset = 0; offset < whole; offset += BLOCK_SIZE) compress(state, bytes + offset);

    // The tail, the 0x80 marker and the 8-byte length take one block, or two when the tail leaves
    // fewer than 9 bytes free.
    uint8_t tail[2 * BLOCK_SIZE] = {};
    int32_t rest = length - whole;
    if (rest > 0) memcpy(tail, bytes + whole, (size_t)rest);
    tail[rest] = 0x80;
    // A rest of 55 makes exactly 64 and fits one block; 56 makes 65 and takes two.
    int tail_size = rest + 9 <= BLOCK_SIZE ? BLOCK_SIZE : 2 * BLOCK_SIZE;
    // Widened before multiplying, since lengths from 268435456 up would overflow 32 bits.
    uint64_t bits = (uint64_t)length * 8;
    for (int i = 0; i < 8; i++) tail[tail_size - 1 - i] = (uint8_t)(bits >> (8 * i));
    for (int offset = 0; offset < tail_size; offset += BLOCK_SIZE) compress(state, tail + offset);

    for (int i = 0; i < 5; i++) {
        for (int j = 0; j < 4; j++) digest[4 * i + j] = (uint8_t)(state[i] >> (24 - 8 * j));
    }
}
