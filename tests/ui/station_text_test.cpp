// How the radio text is laid out in the 32-column station data: whole words where they fit the
// two lines, full lines of characters where they do not, the three-dot glyph where even those
// are too few.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/main_window.h"

namespace {

using strings = std::vector<std::string>;

struct wrap_case {
    const char* name;
    std::string text;
    strings expected;
};

void PrintTo(const wrap_case& c, std::ostream* out)
{
    *out << c.name;
}

const std::string A32(32, 'a');
const std::string B31(31, 'b');

class station_text : public testing::TestWithParam<wrap_case> {};

TEST_P(station_text, wraps_into_the_column)
{
    const wrap_case& c = GetParam();
    station_text_lines lines;
    user_wrap_station_text(c.text.c_str(), &lines);
    strings got(lines.line, lines.line + lines.count);
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ui, station_text,
    testing::Values(wrap_case{"empty", "", {}}, wrap_case{"only_spaces", "      ", {}},
                    wrap_case{"short_loses_trailing_spaces", "ON AIR   ", {"ON AIR"}},
                    wrap_case{"exactly_one_line", A32, {A32}},
                    wrap_case{"breaks_after_the_last_word_that_fits",
                              "the quick brown fox jumps over the lazy dog",
                              {"the quick brown fox jumps over", "the lazy dog"}},
                    wrap_case{"space_right_at_the_edge_is_a_break", A32 + " next", {A32, "next"}},
                    wrap_case{"spaces_at_a_break_go", B31 + "    tail", {B31, "tail"}},
                    wrap_case{"word_wider_than_a_line_is_cut", A32 + "aaa bb", {A32, "aaa bb"}},
                    // 64 characters whose words need three lines fill both lines to the brim instead.
                    wrap_case{"full_text_in_full_lines",
                              "abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ",
                              {"abcdefghijklmnopqrstuvwxyz abcde", "fghijklmnopqrstuvwxyz ABCDEFGHIJ"}},
                    wrap_case{"too_long_ends_in_three_dots", A32 + A32 + "z", {A32, std::string(31, 'a') + "\x7f"}}),
    [](const testing::TestParamInfo<wrap_case>& info) { return std::string(info.param.name); });

} // namespace
