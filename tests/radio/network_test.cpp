// The connection operations in replay mode, where there is no network at all.

#include <gtest/gtest.h>

#include "app/option.h"
#include "radio/network.h"

namespace {

class replay_mode : public testing::Test {
protected:
    void SetUp() override { option_iq_file = "recording.iq"; }
    void TearDown() override { option_iq_file = nullptr; }
};

TEST_F(replay_mode, answers_as_if_permanently_connected)
{
    EXPECT_EQ(network_is_connection_active(), 1);
    EXPECT_EQ(network_is_data_available(), 1);
    EXPECT_EQ(network_is_new_connection(), 0);
    network_send_packet(1, 100000000); // no socket to touch: returns without effect
    EXPECT_EQ(network_is_connection_active(), 1);
}

TEST_F(replay_mode, receiving_from_the_network_is_a_programming_error)
{
    uint8_t buffer[16];
    EXPECT_EXIT(network_receive_data(buffer, sizeof buffer), testing::ExitedWithCode(1),
                "radio/network.cpp:[0-9]+ -- assert\\(!option_iq_file\\) failed");
}

} // namespace
