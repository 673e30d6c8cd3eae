// RDS blocks: the check word and offset detection, and block synchronisation on a bit stream
// built by the test (tests/dsp/rds_test_groups.h).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dsp/rds.h"
#include "dsp/rds_stages.h"
#include "tests/dsp/rds_test_groups.h"

namespace {

using namespace rds_test;

class rds_blocks : public testing::Test {
protected:
    void SetUp() override { rds_reset(); }
    void TearDown() override { rds_reset(); }
    static void feed(const std::vector<int>& bits)
    {
        for (int bit : bits) rds_blocks_bit(bit);
    }
    static rds_snapshot snapshot()
    {
        rds_snapshot s;
        rds_get_snapshot(&s);
        return s;
    }
};

TEST_F(rds_blocks, check_words_match_the_generator_matrix_of_the_standard)
{
    // Rows of the standard's generator matrix: the check words of single data bits, and of 0 the
    // offset word itself.
    EXPECT_EQ(rds_check_word(0x8000, RDS_OFFSET_A), 0x077 ^ OFFSET_A);
    EXPECT_EQ(rds_check_word(0x0002, RDS_OFFSET_B), 0x372 ^ OFFSET_B);
    EXPECT_EQ(rds_check_word(0x0001, RDS_OFFSET_D), 0x1B9 ^ OFFSET_D);
    EXPECT_EQ(rds_check_word(0x0000, RDS_OFFSET_C_PRIME), OFFSET_C_PRIME);
    std::mt19937 random(7);
    for (int i = 0; i < 1000; i++) {
        const auto data = static_cast<uint16_t>(random());
        ASSERT_EQ(rds_check_word(data, RDS_OFFSET_C), parity(data) ^ OFFSET_C) << std::hex << data;
    }
}

TEST_F(rds_blocks, a_block_is_recognised_only_when_it_arrived_intact)
{
    const uint16_t offsets[] = {OFFSET_A, OFFSET_B, OFFSET_C, OFFSET_C_PRIME, OFFSET_D};
    std::mt19937 random(11);
    for (int o = 0; o < 5; o++) {
        SCOPED_TRACE(o);
        for (int trial = 0; trial < 200; trial++) {
            const uint32_t good = block(static_cast<uint16_t>(random()), offsets[o]);
            ASSERT_EQ(rds_block_offset(good), static_cast<rds_offset>(o));
            ASSERT_EQ(rds_syndrome(good), offsets[o]);
            // Every single-bit error and every burst of up to 10 bits (first and last bit wrong)
            // is caught by a cyclic code with a degree-10 generator.
            for (int length = 1; length <= 10; length++) {
                for (int start = 0; start + length <= 26; start++) {
                    uint32_t burst = 1u | (length > 1 ? 1u << (length - 1) : 0);
                    burst |= (static_cast<uint32_t>(random()) & ((1u << length) - 1));
                    const uint32_t damaged = good ^ (burst << start);
                    ASSERT_NE(rds_syndrome(damaged), offsets[o]) << "length " << length << " at " << start;
                }
            }
        }
    }
}

const struct sync_case {
    const char* name;
    int garbage_bits;  // random bits before the first group
    int first_group;   // the stream starts with this group of the rotation
    int damaged_block; // block index (counted over the stream) with one bit flipped, -1 none
} sync_cases[] = {
    {"aligned start", 0, 0, -1},           {"after one random bit", 1, 0, -1}, {"after 25 random bits", 25, 3, -1},
    {"after 301 random bits", 301, 5, -1}, {"one damaged block", 13, 0, 6},
};

TEST_F(rds_blocks, synchronisation_is_found_after_any_lead_in_and_the_groups_decode)
{
    for (const sync_case& c : sync_cases) {
        SCOPED_TRACE(c.name);
        rds_reset();
        std::mt19937 random(3);
        std::vector<int> bits;
        for (int i = 0; i < c.garbage_bits; i++) bits.push_back(static_cast<int>(random() & 1));
        const std::vector<group> cycle = station_cycle(0xC201, 10, "CITY FM", "NEWS AT NINE");
        for (int round = 0; round < 3; round++)
            for (size_t g = 0; g < cycle.size(); g++) append_bits(bits, cycle[(g + c.first_group) % cycle.size()]);
        if (c.damaged_block >= 0) bits[c.garbage_bits + 26 * c.damaged_block + 9] ^= 1;
        feed(bits);
        EXPECT_TRUE(rds_blocks_synchronised());
        const rds_snapshot s = snapshot();
        EXPECT_EQ(s.pi_valid, 1);
        EXPECT_EQ(s.pi, 0xC201);
        EXPECT_STREQ(s.ps, "CITY FM ");
        EXPECT_STREQ(s.rt, "NEWS AT NINE");
        EXPECT_EQ(s.rt_complete, 1);
    }
}

TEST_F(rds_blocks, a_damaged_segment_is_never_shown_and_random_bits_show_nothing)
{
    // The only copy of text segment 1 has one wrong bit in block C: the text stays incomplete and
    // shows spaces there rather than the damaged characters.
    std::vector<int> bits;
    const std::vector<group> cycle = station_cycle(0xC201, 10, "CITY FM", "ABCDEFGH");
    for (int round = 0; round < 2; round++)
        for (const group& g : cycle) append_bits(bits, g);
    std::vector<int> damaged;
    for (const group& g : station_cycle(0xC201, 10, "CITY FM", "ABCDxFGH", 1)) append_bits(damaged, g);
    // The second group of the cycle is text segment 0, the fourth segment 1; corrupt the latter.
    damaged[3 * 104 + 2 * 26 + 4] ^= 1;
    bits.insert(bits.end(), damaged.begin(), damaged.end());
    feed(bits);
    rds_snapshot s = snapshot();
    EXPECT_EQ(s.rt_ab, 1);
    EXPECT_EQ(s.rt_complete, 0);
    EXPECT_EQ(std::string(s.rt).substr(0, 4), "ABCD");
    EXPECT_EQ(std::string(s.rt).find_first_not_of("ABCD "), std::string::npos) << s.rt;

    // Two minutes of random bits: blocks pass their check by chance, groups never do.
    rds_reset();
    std::mt19937 random(5);
    std::vector<int> noise(150000);
    for (int& bit : noise) bit = static_cast<int>(random() & 1);
    feed(noise);
    s = snapshot();
    EXPECT_EQ(s.pi_valid, 0);
    EXPECT_STREQ(s.ps, "        ");
    EXPECT_STREQ(s.rt, "");
}

} // namespace
