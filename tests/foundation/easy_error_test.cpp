/*
 * Checks the texts that easy_error_string returns in two groups: a fixed table of network error
 * numbers and, for other numbers, "Error N: " followed by the system's text or a stock phrase.
 * Addresses are compared as well as characters, because repeated lookups must not pile up blocks.
 * The fixture hands over a running library, so the test that calls easy_terminate has to start it
 * again.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "foundation/easy.h"
#include "tests/support/easy_test.h"

using easy_error_text = easy_test;

TEST_F(easy_error_text, network_numbers_have_fixed_texts)
{
    const struct {
        int number;
        const char* text;
    } cases[] = {
        {6, "WSA_INVALID_HANDLE: Specified event object handle is invalid."},
        {997, "WSA_IO_PENDING: Overlapped operations will complete later."},
        {10035, "WSAEWOULDBLOCK: Resource temporarily unavailable."},
        {10061, "WSAECONNREFUSED: Connection refused."},
        {10092, "WSAVERNOTSUPPORTED: Winsock.dll version out of range."},
        {10110, "WSA_E_NO_MORE: No more results."},
        {11004, "WSANO_DATA: Valid name, no data record of requested type."},
    };
    for (const auto& c : cases) {
        const char* text = easy_error_string(c.number);
        EXPECT_STREQ(text, c.text) << c.number;
        // Both arguments are const char*, so this compares addresses, whereas the line above
        // compares characters.
        EXPECT_EQ(easy_error_string(c.number), text) << "a constant, not a new block each time";
    }
}

TEST_F(easy_error_text, other_numbers_use_the_system_text_of_the_number_passed)
{
    // The expected texts carry Linux numbers and wording, such as 111 for ECONNREFUSED; another
    // platform would need its own.
    const struct {
        int number;
        const char* text;
    } cases[] = {
        {ECONNREFUSED, "Error 111: Connection refused."},
        {EPERM, "Error 1: Operation not permitted."},
        {0, "Error 0: Success."},
        {10000, "Error 10000: Whatever that means..."}, // between table entries, no system text
        {10005, "Error 10005: Whatever that means..."},
        {-3, "Error -3: Whatever that means..."},
    };
    for (const auto& c : cases) {
        // The thread's last error is something else: the text follows the number passed, as the
        // mutex calls return their error without setting errno.
        errno = EACCES;
        EXPECT_STREQ(easy_error_string(c.number), c.text) << c.number;
    }
}

TEST_F(easy_error_text, texts_outside_the_table_are_made_once_and_never_reported)
{
    const char* text = easy_error_string(ENOENT);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(easy_error_string(ENOENT), text) << "one text per number, however often";
    // Far more distinct numbers than the cache holds: the rest are tracked blocks with an allowance.
    for (int number = 20000; number < 20300; number++) easy_error_string(number);
    // Capture starts only now, so what is compared below is the output of easy_terminate alone.
    testing::internal::CaptureStderr();
    easy_terminate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    easy_initialize();
    EXPECT_STREQ(easy_error_string(ENOENT), "Error 2: No such file or directory.") << "outlives easy_terminate";
    EXPECT_STREQ(easy_error_string(20299), "Error 20299: Whatever that means...");
}
