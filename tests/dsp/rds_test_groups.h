// Test-side RDS groups and their bits, built from the standard's formulas without the decoder's
// code: check words by a serial shift register over the data bits, offset words as the standard
// lists them, and the 0A / 2A / 2B layouts of block B.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rds_test {

using group = std::array<uint16_t, 4>;

constexpr uint16_t OFFSET_A = 0x0FC, OFFSET_B = 0x198, OFFSET_C = 0x168, OFFSET_C_PRIME = 0x350, OFFSET_D = 0x1B4;

// x^10 × data mod g(x), one data bit at a time through a 10-bit feedback register.
inline uint16_t parity(uint16_t data)
{
    uint16_t reg = 0;
    for (int i = 15; i >= 0; i--) {
        const int feedback = ((reg >> 9) & 1) ^ ((data >> i) & 1);
        reg = static_cast<uint16_t>((reg << 1) & 0x3FF);
        if (feedback) reg ^= 0x1B9; // g(x) without its x^10 term
    }
    return reg;
}

inline uint32_t block(uint16_t data, uint16_t offset)
{
    return static_cast<uint32_t>(data) << 10 | (parity(data) ^ offset);
}

// Block B: group type, version, TP, PTY and the low five bits.
inline uint16_t block_b(int type, int version_b, int tp, int pty, int low)
{
    return static_cast<uint16_t>(type << 12 | version_b << 11 | tp << 10 | pty << 5 | low);
}

inline group ps_group(uint16_t pi, int pty, int ta, int segment, const char* two)
{
    return {pi, block_b(0, 0, 1, pty, ta << 4 | segment), 0xE0CD,
            static_cast<uint16_t>(static_cast<uint8_t>(two[0]) << 8 | static_cast<uint8_t>(two[1]))};
}

inline group rt_group(uint16_t pi, int pty, int ab, int segment, const char* four)
{
    auto pair = [](const char* p) {
        return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) << 8 | static_cast<uint8_t>(p[1]));
    };
    return {pi, block_b(2, 0, 0, pty, ab << 4 | segment), pair(four), pair(four + 2)};
}

inline group rt_group_b(uint16_t pi, int pty, int ab, int segment, const char* two)
{
    return {pi, block_b(2, 1, 0, pty, ab << 4 | segment), pi,
            static_cast<uint16_t>(static_cast<uint8_t>(two[0]) << 8 | static_cast<uint8_t>(two[1]))};
}

// The 104 bits of a group, first transmitted first; version B groups carry C' in the third block.
inline void append_bits(std::vector<int>& bits, const group& g)
{
    const bool version_b = (g[1] >> 11) & 1;
    const uint16_t offsets[4] = {OFFSET_A, OFFSET_B, version_b ? OFFSET_C_PRIME : OFFSET_C, OFFSET_D};
    for (int b = 0; b < 4; b++) {
        const uint32_t word = block(g[b], offsets[b]);
        for (int i = 25; i >= 0; i--) bits.push_back(static_cast<int>((word >> i) & 1));
    }
}

// One rotation of a station: the four name segments, each followed by a radio-text segment, then
// the remaining text segments. rt is padded with spaces to whole segments; shorter than 64, it
// ends with the end marker 0x0D.
inline std::vector<group> station_cycle(uint16_t pi, int pty, const std::string& ps, std::string rt, int ab = 0)
{
    std::string name = (ps + "        ").substr(0, 8);
    if (rt.size() < 64) rt += '\r';
    while (rt.size() % 4) rt += ' ';
    const int segments = static_cast<int>(rt.size() / 4);
    std::vector<group> groups;
    for (int s = 0; s < 4 || s < segments; s++) {
        if (s < 4) groups.push_back(ps_group(pi, pty, 0, s, name.c_str() + 2 * s));
        if (s < segments) groups.push_back(rt_group(pi, pty, ab, s, rt.c_str() + 4 * s));
    }
    return groups;
}

} // namespace rds_test
