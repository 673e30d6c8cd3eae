// RDS groups: PI, station name, radio text, programme type, characters and the print lines, fed
// group by group as the block stage hands them over.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/rds.h"
#include "dsp/rds_stages.h"
#include "tests/dsp/rds_test_groups.h"

namespace {

using namespace rds_test;

constexpr uint16_t PI = 0x5A01;

class rds_groups : public testing::Test {
protected:
    void SetUp() override
    {
        rds_reset();
        rds_set_rbds(0);
        drain_lines();
    }
    void TearDown() override
    {
        rds_reset();
        rds_set_rbds(0);
    }
    static void send(const group& g) { rds_groups_group(g.data(), (g[1] >> 11) & 1); }
    static void send(const std::vector<group>& groups)
    {
        for (const group& g : groups) send(g);
    }
    // Two groups of a type without name or text (1A), which make the PI count.
    static void confirm_pi()
    {
        for (int i = 0; i < 2; i++) send(group{PI, block_b(1, 0, 0, 0, 0), 0, 0});
    }
    static rds_snapshot snapshot()
    {
        rds_snapshot s;
        rds_get_snapshot(&s);
        return s;
    }
    static std::vector<std::string> drain_lines()
    {
        rds_print_lines lines;
        rds_take_print_lines(&lines);
        return std::vector<std::string>(lines.line, lines.line + lines.count);
    }
};

TEST_F(rds_groups, pi_counts_after_two_groups_in_a_row_and_a_new_pi_replaces_the_station)
{
    // A group whose PI is not yet confirmed is not used at all: the name needs two more.
    send(ps_group(PI, 1, 0, 0, "AB"));
    EXPECT_EQ(snapshot().pi_valid, 0);
    send(ps_group(PI, 1, 0, 0, "AB"));
    rds_snapshot s = snapshot();
    EXPECT_EQ(s.pi_valid, 1);
    EXPECT_EQ(s.pi, PI);
    EXPECT_STREQ(s.ps, "        ");
    send(ps_group(PI, 1, 0, 0, "AB"));
    EXPECT_STREQ(snapshot().ps, "AB      ");
    // One group of another PI (a block that passed by chance) changes nothing ...
    send(ps_group(0x1111, 1, 0, 1, "CD"));
    send(ps_group(PI, 1, 0, 1, "CD"));
    EXPECT_EQ(snapshot().pi, PI);
    EXPECT_STREQ(snapshot().ps, "AB      ");
    // ... two in a row mean another station: the old name goes.
    send(ps_group(0x2222, 1, 0, 2, "EF"));
    send(ps_group(0x2222, 1, 0, 2, "EF"));
    s = snapshot();
    EXPECT_EQ(s.pi, 0x2222);
    EXPECT_STREQ(s.ps, "        ");
    send(ps_group(0x2222, 1, 0, 2, "EF"));
    EXPECT_STREQ(snapshot().ps, "    EF  ");
}

TEST_F(rds_groups, a_name_segment_shows_only_when_received_twice_the_same)
{
    const struct {
        const char* name;
        std::vector<const char*> receptions; // of segment 1
        const char* shown;
    } cases[] = {
        {"once", {"XY"}, "        "},
        {"alternating", {"XY", "QR", "XY", "QR"}, "        "},
        {"twice", {"XY", "XY"}, "  XY    "},
        {"changed once after shown", {"XY", "XY", "QR"}, "  XY    "},
        {"changed twice after shown", {"XY", "XY", "QR", "QR"}, "  QR    "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rds_reset();
        send(rt_group(PI, 0, 0, 0, "    "));
        send(rt_group(PI, 0, 0, 0, "    "));
        for (const char* r : c.receptions) send(ps_group(PI, 0, 0, 1, r));
        EXPECT_STREQ(snapshot().ps, c.shown);
        EXPECT_EQ(snapshot().ps_complete, 0);
    }
}

TEST_F(rds_groups, radio_text_fills_by_segment_ends_at_the_marker_and_a_new_ab_flag_clears_it)
{
    send(station_cycle(PI, 0, "", "ONE TWO THREE"));
    rds_snapshot s = snapshot();
    EXPECT_STREQ(s.rt, "ONE TWO THREE");
    EXPECT_EQ(s.rt_complete, 1);
    EXPECT_EQ(s.rt_ab, 0);
    // The B text's first segment replaces the whole A text; the rest is unknown until it comes.
    send(rt_group(PI, 0, 1, 0, "NEW "));
    s = snapshot();
    EXPECT_EQ(s.rt_ab, 1);
    EXPECT_EQ(s.rt_complete, 0);
    EXPECT_EQ(std::string(s.rt), "NEW " + std::string(60, ' '));
    send(rt_group(PI, 0, 1, 1, "TXT\r"));
    s = snapshot();
    EXPECT_STREQ(s.rt, "NEW TXT");
    EXPECT_EQ(s.rt_complete, 1);
    // A full 64-character text has no marker and is complete with all 16 segments.
    rds_reset();
    std::string full;
    for (int i = 0; i < 64; i++) full += static_cast<char>('A' + i % 26);
    send(station_cycle(PI, 0, "", full));
    EXPECT_EQ(std::string(snapshot().rt), full);
    EXPECT_EQ(snapshot().rt_complete, 1);
}

TEST_F(rds_groups, version_b_text_has_32_characters_and_needs_its_pi_in_block_c)
{
    send(rt_group_b(PI, 0, 0, 0, "HI")); // confirms the PI only
    send(rt_group_b(PI, 0, 0, 0, "HI"));
    send(rt_group_b(PI, 0, 0, 1, " B"));
    // C' carrying another PI than block A: not a group of this station.
    group odd = rt_group_b(PI, 0, 0, 2, "XX");
    odd[2] = 0x1234;
    send(odd);
    // A version A group whose third block came with offset C': dropped as well.
    rds_groups_group(rt_group(PI, 0, 0, 3, "YYYY").data(), 1);
    rds_snapshot s = snapshot();
    EXPECT_EQ(std::string(s.rt), "HI B" + std::string(28, ' '));
    EXPECT_EQ(s.rt_complete, 0);
    send(rt_group_b(PI, 0, 0, 2, "!\r"));
    s = snapshot();
    EXPECT_STREQ(s.rt, "HI B!");
    EXPECT_EQ(s.rt_complete, 1);
}

TEST_F(rds_groups, characters_outside_printable_ascii_show_as_spaces)
{
    const struct {
        uint8_t code;
        char shown;
    } cases[] = {{0x20, ' '}, {0x41, 'A'}, {0x7E, '~'}, {0x7F, ' '},
                 {0x0A, ' '}, {0x00, ' '}, {0x8E, ' '}, {0xFF, ' '}};
    for (const auto& c : cases) EXPECT_EQ(rds_display_char(c.code), c.shown) << int(c.code);
    const char raw[] = {'\x8E', 'X', '\x0B', 'y', 0};
    send(rt_group(PI, 0, 0, 0, raw));
    send(rt_group(PI, 0, 0, 0, raw));
    EXPECT_EQ(std::string(snapshot().rt).substr(0, 4), " X y");
}

TEST_F(rds_groups, programme_type_traffic_flags_and_both_name_tables)
{
    const struct {
        int pty;
        const char* rds;
        const char* rbds;
    } cases[] = {{0, "None", "None"},
                 {1, "News", "News"},
                 {4, "Sport", "Talk"},
                 {10, "Pop Music", "Country"},
                 {24, "Jazz Music", "Spanish Talk"},
                 {31, "Alarm", "Emergency"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pty);
        rds_reset();
        send(ps_group(PI, c.pty, 1, 0, "AB"));
        send(ps_group(PI, c.pty, 1, 0, "AB"));
        rds_set_rbds(0);
        rds_snapshot s = snapshot();
        EXPECT_EQ(s.pty, c.pty);
        EXPECT_STREQ(s.pty_name, c.rds);
        EXPECT_EQ(s.tp, 1);
        EXPECT_EQ(s.ta, 1);
        rds_set_rbds(1);
        EXPECT_STREQ(snapshot().pty_name, c.rbds);
    }
}

TEST_F(rds_groups, lines_are_printed_when_name_or_text_complete_or_change)
{
    // The first cycle brings the whole text once (enough) and each name segment once (not enough).
    confirm_pi();
    send(station_cycle(PI, 0, "CITY", "HELLO"));
    EXPECT_EQ(drain_lines(), std::vector<std::string>{"RDS RT \"HELLO\""});
    send(station_cycle(PI, 0, "CITY", "HELLO"));
    EXPECT_EQ(drain_lines(), std::vector<std::string>{"RDS PS \"CITY    \""});
    send(station_cycle(PI, 0, "CITY", "HELLO"));
    EXPECT_TRUE(drain_lines().empty()); // nothing new
    // The same text under the other A/B flag is a new message: printed again once complete.
    send(station_cycle(PI, 0, "CITY", "HELLO", 1));
    EXPECT_EQ(drain_lines(), std::vector<std::string>{"RDS RT \"HELLO\""});
    send(station_cycle(PI, 0, "TOWN", "HELLO", 1));
    send(station_cycle(PI, 0, "TOWN", "HELLO", 1));
    EXPECT_EQ(drain_lines(), std::vector<std::string>{"RDS PS \"TOWN    \""});
    // After a reset the same station counts as new.
    rds_reset();
    EXPECT_TRUE(drain_lines().empty());
    confirm_pi();
    send(station_cycle(PI, 0, "TOWN", "HELLO", 1));
    send(station_cycle(PI, 0, "TOWN", "HELLO", 1));
    EXPECT_EQ(drain_lines().size(), 2u);
}

} // namespace
