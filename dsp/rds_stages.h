// The stages of the RDS decoder behind dsp/rds.h, one file each, open to tests and benchmarks:
// rds.cpp demodulates bits, rds_blocks.cpp finds the blocks and checks them, rds_groups.cpp turns
// groups into the station's name and text and publishes them. Same thread rules as dsp/rds.h.
#pragma once

#include <cstdint>

// Block positions in a group, and the offset words' indices (C' shares position 2 with C).
enum rds_offset { RDS_OFFSET_A, RDS_OFFSET_B, RDS_OFFSET_C, RDS_OFFSET_C_PRIME, RDS_OFFSET_D, RDS_OFFSET_NONE };

// [SECTION] Blocks (rds_blocks.cpp)

// The 10-bit check word of 16 data bits at the given offset: the remainder of data × x^10 divided
// by the generator x^10+x^8+x^7+x^5+x^4+x^3+1, plus the offset word.
uint16_t rds_check_word(uint16_t data, rds_offset offset);
// The remainder of a 26-bit block (data in bits 25..10, check word in 9..0) divided by the
// generator: the block's offset word when it arrived intact.
uint16_t rds_syndrome(uint32_t block);
// The offset whose word the syndrome of block equals, RDS_OFFSET_NONE when none does.
rds_offset rds_block_offset(uint32_t block);
// Takes one differentially decoded data bit (0 or 1), in order of transmission.
void rds_blocks_bit(int bit);
// Forgets the synchronisation and the partial group.
void rds_blocks_reset();
// 1 while block synchronisation is held.
int rds_blocks_synchronised();

// [SECTION] Groups (rds_groups.cpp)

// Takes one group whose four blocks passed their checks; c_prime is 1 when the third block carried
// offset C' (which only version B groups may).
void rds_groups_group(const uint16_t blocks[4], int c_prime);
// Forgets PI, name and text and publishes the empty state with a new generation number.
void rds_groups_reset();
// Publishes the state if an earlier publication found the mutex taken.
void rds_groups_publish_pending();
// The programme type's name in the European (rbds 0) or North American (rbds 1) table.
const char* rds_pty_name(int pty, int rbds);
// The displayed character for an RDS character code.
char rds_display_char(uint8_t code);
