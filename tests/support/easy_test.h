// Fixture for tests of code that uses the foundation library: each test runs between
// easy_initialize and easy_terminate, and death tests re-run the test in a fresh process.
#pragma once

#include <gtest/gtest.h>

#include "foundation/easy.h"

class easy_test : public testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        easy_initialize();
    }
    void TearDown() override { easy_terminate(); }
};
