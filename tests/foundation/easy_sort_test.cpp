/*
 * Checks easy_sort_structures, which sorts an array of structures by one field, given as a type
 * and a byte offset, in either direction. Records carry a tag with their starting position, so the
 * tags after a sort show the new order and whether equal keys kept theirs. Expected orders come
 * from std::stable_sort over positions or are written out by hand. That stability is what makes
 * sorting by several keys in turn work; the last two tests settle when a comparison or an
 * allocation takes place at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string_view>
#include <tuple>
#include <vector>

#include "foundation/easy.h"
#include "tests/support/easy_test.h"

using namespace std::string_view_literals;

using easy_sort = easy_test;

namespace {

struct record {
    uint8_t character;
    int16_t short_key;
    int32_t int_key;
    int64_t long_long_key;
    float float_key;
    double double_key;
    const char* string_key;
    easy_string easy_string_key;
    int tag; // position before sorting
};

// Four ascending keys per kind. Each set also fails under a plausible wrong comparison: signed
// bytes, subtraction that overflows, 64-bit keys cut to 32 bits, doubles read as floats, signed
// characters, and easy_string texts compared only up to their first zero byte.
const uint8_t CHARS[] = {1, 2, 128, 255};
const int16_t SHORTS[] = {-32768, -2, 1, 32767};
// Taking 1 from INT32_MIN wraps to a positive number, so an order read from the sign of a
// difference would fail here.
const int32_t INTS[] = {INT32_MIN, -1, 1, INT32_MAX};
// Cut to 32 bits these become 0, -1, 0 and -1, so the ascending order would be lost.
const int64_t LONG_LONGS[] = {INT64_MIN, -1, (int64_t)1 << 32, INT64_MAX};
const float FLOATS[] = {-1e30f, -0.5f, 0.25f, 3e38f};
const double DOUBLES[] = {-1e300, -1e-300, 1e-300, 1e300};
const char* const STRINGS[] = {"", "A", "a", "\xc3\xa9"};
// The sv suffix keeps the zero bytes: the second and third texts have length 3 and differ only
// after the zero.
const std::string_view EASY_STRINGS[] = {"A"sv, "a\0a"sv, "a\0b"sv, "\xff"sv};

// Ties a key type to its field and to a function that stores the key of a given rank. The rank
// indexes the four-element arrays above, so it must be 0 to 3.
struct key_kind {
    const char* name;
    int type;
    int offset;
    void (*fill)(record&, int rank);
};

// The "long" kind uses int_key and its 32-bit values as well: a key of that type is expected to be
// four bytes wide, whatever the platform's long is.
const key_kind KINDS[] = {
    {"char", EASY_TYPE_CHAR, offsetof(record, character), [](record& r, int k) { r.character = CHARS[k]; }},
    {"short", EASY_TYPE_SHORT, offsetof(record, short_key), [](record& r, int k) { r.short_key = SHORTS[k]; }},
    {"int", EASY_TYPE_INT, offsetof(record, int_key), [](record& r, int k) { r.int_key = INTS[k]; }},
    {"long", EASY_TYPE_LONG, offsetof(record, int_key), [](record& r, int k) { r.int_key = INTS[k]; }},
    {"long long", EASY_TYPE_LONG_LONG, offsetof(record, long_long_key),
     [](record& r, int k) { r.long_long_key = LONG_LONGS[k]; }},
    {"float", EASY_TYPE_FLOAT, offsetof(record, float_key), [](record& r, int k) { r.float_key = FLOATS[k]; }},
    {"double", EASY_TYPE_DOUBLE, offsetof(record, double_key), [](record& r, int k) { r.double_key = DOUBLES[k]; }},
    {"string", EASY_TYPE_STRING, offsetof(record, string_key), [](record& r, int k) { r.string_key = STRINGS[k]; }},
    {"easy_string", EASY_TYPE_EASY_STRING, offsetof(record, easy_string_key),
     [](record& r, int k) {
         r.easy_string_key.length = (int32_t)EASY_STRINGS[k].size();
         r.easy_string_key.const_buffer = EASY_STRINGS[k].data();
     }},
};

std::vector<int> tags_of(const std::vector<record>& records)
{
    std::vector<int> tags;
    for (const record& r : records) tags.push_back(r.tag);
    return tags;
}

std::vector<record> two_records()
{
    std::vector<record> records(2, record{});
    records[0].tag = 0;
    records[1].tag = 1;
    return records;
}

} // namespace

TEST_F(easy_sort, every_key_kind_both_directions_keeping_equal_keys_in_order)
{
    // These are ranks, not keys. For the first sequence, ascending order gives tags 1, 3, 8 (rank
    // 0), then 4, 7, then 0, 5, then 2, 6. Descending gives 2, 6, 0, 5, 4, 7, 1, 3, 8: equal ranks
    // still stand in starting order, not mirrored.
    const std::vector<int> rank_sequences[] = {
        {2, 0, 3, 0, 1, 2, 3, 1, 0}, {1, 1, 1, 1, 1}, {3, 0}, {0, 3}, {0, 1, 2, 3, 3, 2, 1, 0}, {2},
    };
    for (const key_kind& kind : KINDS) {
        for (const std::vector<int>& ranks : rank_sequences) {
            for (int reverse : {0, 1}) {
                std::vector<record> records(ranks.size(), record{});
                for (size_t i = 0; i < ranks.size(); i++) {
                    kind.fill(records[i], ranks[i]);
                    records[i].tag = (int)i;
                }
                easy_sort_structures(records.data(), sizeof(record), (int)records.size(), kind.type, kind.offset,
                                     reverse);

                std::vector<int> expected(ranks.size());
                std::iota(expected.begin(), expected.end(), 0);
                std::stable_sort(expected.begin(), expected.end(),
                                 [&](int a, int b) { return reverse ? ranks[a] > ranks[b] : ranks[a] < ranks[b]; });
                EXPECT_EQ(tags_of(records), expected)
                    << kind.name << (reverse ? " descending, " : " ascending, ") << ranks.size() << " records";
            }
        }
    }
}

TEST_F(easy_sort, easy_strings_equal_over_the_shorter_length_keep_their_order)
{
    // Two classes of texts equal over their shorter length: {abc, ab, abcd} and {b, ba}.
    const std::string_view texts[] = {"abc", "b", "ab", "ba", "abcd"};
    // A text that begins another counts as equal to it, which is not transitive in general: ab
    // equals both abc and abd, yet abc comes before abd. The texts here avoid such a mix, so the
    // expected order is definite.
    for (int reverse : {0, 1}) {
        std::vector<record> records(5, record{});
        for (int i = 0; i < 5; i++) {
            records[i].easy_string_key.length = (int32_t)texts[i].size();
            records[i].easy_string_key.const_buffer = texts[i].data();
            records[i].tag = i;
        }
        easy_sort_structures(records.data(), sizeof(record), 5, EASY_TYPE_EASY_STRING,
                             offsetof(record, easy_string_key), reverse);
        std::vector<int> expected = reverse ? std::vector<int>{1, 3, 0, 2, 4} : std::vector<int>{0, 2, 4, 1, 3};
        EXPECT_EQ(tags_of(records), expected) << (reverse ? "descending" : "ascending");
    }
}

TEST_F(easy_sort, sorting_key_by_key_orders_by_the_last_key_first)
{
    // Tune frequency ascending, then type ascending, then size descending: the order becomes size
    // descending, then type, then tune frequency.
    const std::tuple<int16_t, uint8_t, int32_t> keys[] = {
        {1, 2, 300}, {2, 1, 100}, {1, 1, 200}, {2, 1, 50}, {1, 2, 100}, {2, 3, 100}, {1, 1, 100}, {2, 1, 100},
    };
    std::vector<record> records;
    for (const auto& [size, type, frequency] : keys) {
        record r{};
        r.short_key = size;
        r.character = type;
        r.int_key = frequency;
        r.tag = (int)records.size();
        records.push_back(r);
    }
    int count = (int)records.size();
    // The least important key goes first. Each later sort keeps the earlier order among its ties,
    // so swapping these calls would change the result. The tags end as 3, 1, 7, 5, 6, 2, 4, 0,
    // where 1 and 7 have the same three keys and stay in input order.
    easy_sort_structures(records.data(), sizeof(record), count, EASY_TYPE_INT, offsetof(record, int_key), 0);
    easy_sort_structures(records.data(), sizeof(record), count, EASY_TYPE_CHAR, offsetof(record, character), 0);
    easy_sort_structures(records.data(), sizeof(record), count, EASY_TYPE_SHORT, offsetof(record, short_key), 1);

    std::vector<int> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
        auto [size_a, type_a, frequency_a] = keys[a];
        auto [size_b, type_b, frequency_b] = keys[b];
        return std::make_tuple(-size_a, type_a, frequency_a) < std::make_tuple(-size_b, type_b, frequency_b);
    });
    EXPECT_EQ(tags_of(records), expected);
}

TEST_F(easy_sort, unknown_key_kind_is_fatal_only_when_two_keys_meet)
{
    for (int type : {0, 10}) {
        std::vector<record> records = two_records();
        EXPECT_EXIT(easy_sort_structures(records.data(), sizeof(record), 2, type, 0, 0), testing::ExitedWithCode(1),
                    "^foundation/easy_sort.cpp:[0-9]+ -- Unknown data type\\.\n\n")
            << type;
        // With one record or none no pair is compared, so the bad type goes unnoticed and the
        // calls return.
        easy_sort_structures(records.data(), sizeof(record), 1, type, 0, 0);
        easy_sort_structures(records.data(), sizeof(record), 0, type, 0, 0);
        EXPECT_EQ(tags_of(records), (std::vector<int>{0, 1}));
    }
}

TEST_F(easy_sort, zero_or_one_record_allocates_nothing)
{
    // Without an initialised library any allocation would stop the program.
    std::vector<record> records = two_records();
    easy_terminate();
    easy_sort_structures(records.data(), sizeof(record), 0, EASY_TYPE_INT, offsetof(record, int_key), 0);
    easy_sort_structures(records.data(), sizeof(record), 1, EASY_TYPE_INT, offsetof(record, int_key), 1);
    // Two records do need memory, which shows that the library is really stopped. The exit happens
    // in the child, so the parent can start the library again below.
    EXPECT_EXIT(easy_sort_structures(records.data(), sizeof(record), 2, EASY_TYPE_INT, offsetof(record, int_key), 0),
                testing::ExitedWithCode(1), "easy_initialize\\(\\) has not been called\\.");
    easy_initialize();
}
