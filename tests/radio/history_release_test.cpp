// The pages of a history file's ring that leave the program's mapping: stretches rounded out to
// whole pages, wrapping at the ring's end, kept ranges held back and released once they move on,
// and a pending list that stays short without losing a page.

#include "radio/history_release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

// A ring of `size` bytes in pages of 4; its last page is short when size is not a multiple of 4.
history_release ring_of(uint64_t size)
{
    history_release release;
    release.size = size;
    release.page = 4;
    return release;
}

struct stretch {
    int64_t from, to;
};

struct take_case {
    const char* name;
    uint64_t size;
    std::vector<stretch> added;
    std::vector<keep_range> keeps;
    std::vector<ring_span> released;
    std::vector<ring_span> pending;
};

TEST(history_release, releases_whole_pages_of_what_was_handed_over_except_the_kept_ones)
{
    const take_case cases[] = {
        {"rounded out to pages", 40, {{5, 13}}, {}, {{4, 16}}, {}},
        {"touching stretches join", 40, {{0, 8}, {8, 12}, {20, 24}}, {}, {{0, 12}, {20, 24}}, {}},
        {"a stretch over the ring's end", 40, {{36, 44}}, {}, {{0, 4}, {36, 40}}, {}},
        {"positions before the first byte", 40, {{-4, 0}}, {}, {{36, 40}}, {}},
        {"more than a ring", 40, {{3, 103}}, {}, {{0, 40}}, {}},
        {"the short last page", 42, {{38, 42}}, {}, {{36, 42}}, {}},
        {"nothing handed over", 40, {{8, 8}}, {{0, 40}}, {}, {}},
        {"a keep splits the stretch", 40, {{0, 40}}, {{13, 5}}, {{0, 12}, {20, 40}}, {{12, 20}}},
        {"a keep over the ring's end", 40, {{0, 40}}, {{37, 5}}, {{4, 36}}, {{0, 4}, {36, 40}}},
        {"two keeps", 40, {{0, 40}}, {{0, 4}, {30, 2}}, {{4, 28}, {32, 40}}, {{0, 4}, {28, 32}}},
        {"a keep elsewhere", 40, {{0, 8}}, {{20, 8}}, {{0, 8}}, {}},
        {"an empty keep", 40, {{0, 8}}, {{4, 0}}, {{0, 8}}, {}},
    };
    for (const take_case& c : cases) {
        SCOPED_TRACE(c.name);
        history_release release = ring_of(c.size);
        for (const stretch& s : c.added) history_release_add(&release, s.from, s.to);
        EXPECT_EQ(history_release_take(&release, c.keeps.data(), static_cast<int>(c.keeps.size())), c.released);
        EXPECT_EQ(release.pending, c.pending);
    }
}

// Listening a little behind the writer: the pages handed over near the playback position are
// released once it has moved past them, not kept for good.
TEST(history_release, kept_pages_are_released_when_the_keep_has_moved_on)
{
    history_release release = ring_of(40);
    history_release_add(&release, 8, 16);
    keep_range keep = {6, 8};
    EXPECT_TRUE(history_release_take(&release, &keep, 1).empty());
    EXPECT_EQ(release.pending, (std::vector<ring_span>{{8, 16}}));

    keep = {14, 8}; // moved on by 8 bytes: page 8..12 is free now, 12..16 still kept
    EXPECT_EQ(history_release_take(&release, &keep, 1), (std::vector<ring_span>{{8, 12}}));
    EXPECT_EQ(release.pending, (std::vector<ring_span>{{12, 16}}));

    EXPECT_EQ(history_release_take(&release, nullptr, 0), (std::vector<ring_span>{{12, 16}}));
    EXPECT_TRUE(release.pending.empty());
}

// Random hand-overs and keeps against a page-by-page model: a released page never holds a kept
// byte, every page handed over is released or still pending, and the pending list stays short.
TEST(history_release, never_releases_a_kept_page_and_never_forgets_one)
{
    constexpr uint64_t SIZE = 202, PAGE = 4, PAGES = (SIZE + PAGE - 1) / PAGE;
    std::mt19937 random(7);
    history_release release = ring_of(SIZE);
    size_t longest = 0;             // the pending list's longest, to see that the bound was reached
    std::set<uint64_t> handed_over; // pages handed over and not yet released
    for (int round = 0; round < 2000; round++) {
        SCOPED_TRACE(round);
        const int additions = static_cast<int>(random() % 3);
        for (int i = 0; i < additions; i++) {
            const int64_t from = static_cast<int64_t>(random() % 500) - 100;
            const int64_t to = from + static_cast<int64_t>(random() % 250);
            history_release_add(&release, from, to);
            const int64_t length = std::min<int64_t>(to - from, SIZE);
            for (int64_t p = from; p < from + length; p++)
                handed_over.insert(static_cast<uint64_t>((p % int64_t{SIZE} + int64_t{SIZE}) % int64_t{SIZE}) / PAGE);
        }
        std::vector<keep_range> keeps;
        const int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; i++) keeps.push_back({random() % SIZE, random() % 10});
        std::set<uint64_t> kept;
        for (const keep_range& keep : keeps)
            for (uint64_t b = 0; b < keep.length; b++) kept.insert((keep.from + b) % SIZE / PAGE);

        for (const ring_span& run : history_release_take(&release, keeps.data(), count)) {
            ASSERT_LT(run.begin, run.end);
            ASSERT_LE(run.end, SIZE);
            ASSERT_EQ(run.begin % PAGE, 0u);
            ASSERT_TRUE(run.end % PAGE == 0 || run.end == SIZE);
            for (uint64_t p = run.begin / PAGE; p < (run.end + PAGE - 1) / PAGE; p++) {
                ASSERT_EQ(kept.count(p), 0u) << "page " << p << " released while kept";
                handed_over.erase(p);
            }
        }
        ASSERT_LE(release.pending.size(), HISTORY_RELEASE_MAX_PENDING);
        longest = std::max(longest, release.pending.size());
        std::set<uint64_t> pending;
        for (const ring_span& run : release.pending)
            for (uint64_t p = run.begin / PAGE; p < (run.end + PAGE - 1) / PAGE; p++) pending.insert(p);
        for (uint64_t p : handed_over) ASSERT_EQ(pending.count(p), 1u) << "page " << p << " was forgotten";
        ASSERT_LE(pending.size(), PAGES);
    }
    EXPECT_EQ(longest, HISTORY_RELEASE_MAX_PENDING);
}

} // namespace
