// RDS blocks: check words, offset detection and block synchronisation.
//
// Each 26-bit block carries 16 data bits and a check word: the remainder of the data's polynomial
// times x^10 divided by g(x) = x^10+x^8+x^7+x^5+x^4+x^3+1, plus an offset word that marks the
// block's place in its group (A, B, C or C', D). So an intact block divided by g leaves exactly its
// offset word, and one division both checks the block and tells where it belongs.
//
// No error correction is attempted: a block that does not divide to the offset expected at its
// place is dropped. Dropping a damaged block costs a group; accepting a wrongly corrected one would
// show a wrong character.
//
// [SECTION] Check word and syndrome
// [SECTION] Synchronisation

#include "dsp/rds_stages.h"

namespace {

// [SECTION] Check word and syndrome

constexpr uint32_t GENERATOR = 0x5B9;                                     // x^10+x^8+x^7+x^5+x^4+x^3+1
constexpr uint16_t OFFSET_WORDS[5] = {0x0FC, 0x198, 0x168, 0x350, 0x1B4}; // A, B, C, C', D
constexpr int BLOCK_BITS = 26;

// The remainder of a polynomial of up to 26 bits divided by the generator (long division in GF(2)).
uint16_t remainder_26(uint32_t value)
{
    for (int bit = BLOCK_BITS - 1; bit >= 10; bit--)
        if (value & (1u << bit)) value ^= GENERATOR << (bit - 10);
    return static_cast<uint16_t>(value & 0x3FF);
}

int position_of(rds_offset offset)
{
    return offset == RDS_OFFSET_C_PRIME ? 2 : offset == RDS_OFFSET_D ? 3 : offset;
}

// [SECTION] Synchronisation

// Synchronisation is found when two blocks that check, a whole number of blocks apart (at most
// MATCH_SPAN), carry offsets in the order a group has them. It is lost when more than
// MAX_BAD_BLOCKS of the last WINDOW_BLOCKS blocks fail.
constexpr int MATCH_SPAN = 6;
constexpr int RECENT_MATCHES = 8;
constexpr int WINDOW_BLOCKS = 50;
constexpr int MAX_BAD_BLOCKS = 20;

struct match {
    uint64_t bit; // bit count at the block's last bit
    int position; // 0 to 3
};

struct block_state {
    uint32_t shift;               // the last 26 bits, newest in bit 0
    uint64_t bits;                // bits taken since the reset
    match recent[RECENT_MATCHES]; // blocks that checked while not synchronised
    int recent_count;
    int synchronised;
    int bits_to_block; // bits until the next block ends
    int position;      // position expected of the next block
    uint16_t group[4];
    int group_valid[4];
    int c_prime;
    uint64_t bad_history; // one bit per block of the last WINDOW_BLOCKS, 1 = failed
    int bad_count;
};

block_state state;

void start_group()
{
    for (int i = 0; i < 4; i++) state.group_valid[i] = 0;
    state.c_prime = 0;
}

// Stores a block that checked at position and hands over the group once its last block is in.
void take_block(int position, rds_offset offset)
{
    if (position == 0) start_group();
    state.group[position] = static_cast<uint16_t>(state.shift >> 10);
    state.group_valid[position] = 1;
    if (position == 2) state.c_prime = offset == RDS_OFFSET_C_PRIME;
    if (position == 3 && state.group_valid[0] && state.group_valid[1] && state.group_valid[2])
        rds_groups_group(state.group, state.c_prime);
}

void count_block(int bad)
{
    const uint64_t oldest = 1ull << (WINDOW_BLOCKS - 1);
    if (state.bad_history & oldest) state.bad_count--;
    state.bad_history = ((state.bad_history << 1) & ((oldest << 1) - 1)) | static_cast<uint64_t>(bad);
    state.bad_count += bad;
}

void search(rds_offset offset)
{
    if (offset == RDS_OFFSET_NONE) return;
    const int position = position_of(offset);
    for (int i = 0; i < state.recent_count; i++) {
        const uint64_t distance = state.bits - state.recent[i].bit;
        if (distance % BLOCK_BITS != 0 || distance / BLOCK_BITS > MATCH_SPAN) continue;
        if ((state.recent[i].position + static_cast<int>(distance / BLOCK_BITS)) % 4 != position) continue;
        state.synchronised = 1;
        state.bits_to_block = BLOCK_BITS;
        state.position = (position + 1) % 4;
        state.bad_history = 0;
        state.bad_count = 0;
        state.recent_count = 0;
        start_group();
        take_block(position, offset);
        return;
    }
    if (state.recent_count == RECENT_MATCHES) {
        for (int i = 1; i < RECENT_MATCHES; i++) state.recent[i - 1] = state.recent[i];
        state.recent_count--;
    }
    state.recent[state.recent_count++] = {state.bits, position};
}

void follow()
{
    if (--state.bits_to_block > 0) return;
    state.bits_to_block = BLOCK_BITS;
    const int position = state.position;
    state.position = (position + 1) % 4;
    const rds_offset offset = rds_block_offset(state.shift);
    const bool fits = offset != RDS_OFFSET_NONE && position_of(offset) == position;
    count_block(fits ? 0 : 1);
    if (fits) {
        take_block(position, offset);
    } else {
        if (position == 0) start_group();
        state.group_valid[position] = 0;
    }
    if (state.bad_count > MAX_BAD_BLOCKS) {
        state.synchronised = 0;
        state.recent_count = 0;
    }
}

} // namespace

uint16_t rds_check_word(uint16_t data, rds_offset offset)
{
    return static_cast<uint16_t>(remainder_26(static_cast<uint32_t>(data) << 10) ^ OFFSET_WORDS[offset]);
}

uint16_t rds_syndrome(uint32_t block)
{
    return remainder_26(block & 0x3FFFFFF);
}

rds_offset rds_block_offset(uint32_t block)
{
    const uint16_t syndrome = rds_syndrome(block);
    for (int i = 0; i < 5; i++)
        if (syndrome == OFFSET_WORDS[i]) return static_cast<rds_offset>(i);
    return RDS_OFFSET_NONE;
}

void rds_blocks_bit(int bit)
{
    state.shift = ((state.shift << 1) | static_cast<uint32_t>(bit & 1)) & 0x3FFFFFF;
    state.bits++;
    if (state.synchronised)
        follow();
    else if (state.bits >= BLOCK_BITS)
        search(rds_block_offset(state.shift));
}

void rds_blocks_reset()
{
    state = block_state{};
}

int rds_blocks_synchronised()
{
    return state.synchronised;
}
