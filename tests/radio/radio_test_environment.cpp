// Every radio test process needs the foundation library running, as the program has it.

#include <gtest/gtest.h>

#include "foundation/easy.h"

namespace {

class easy_environment : public testing::Environment {
public:
    void SetUp() override { easy_initialize(); }
    void TearDown() override { easy_terminate(); }
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new easy_environment);

} // namespace
