// The sample server goes away and comes back on the same port: the program keeps running, shows
// its connecting notice meanwhile, and plays the station again once the server is back.
#include <algorithm>

#include "tests/support/receiver_e2e.h"

namespace {

constexpr double TONE = 700;
const char* const SCENE = "noise -45\nam 132.05M -20 tones=700 depth=0.8\n";

class connection_e2e : public receiver_e2e {
protected:
    // The connecting notice is a message box centred in the window, as wide as its longest line
    // (8 pixels a character, 16 of margin on each side); its orange frame runs 3 pixels inside the
    // box's left edge, here through row 231.
    bool notice_shown(const rgb_image& image) const
    {
        const strings lines = {"Connecting to rtl_tcp at address 127.0.0.1 port " + std::to_string(simulator_.port) +
                                   "...",
                               "Use the command line options --server and --port if your rtl_tcp is elsewhere,",
                               "or visit docs/manual.md to read the manual."};
        size_t longest = 0;
        for (const std::string& line : lines) longest = std::max(longest, line.size());
        const int x = WINDOW_WIDTH / 2 - static_cast<int>(8 * longest + 32) / 2 + 3, row = 231;
        return image.at(x, row, 0) == 255 && image.at(x, row, 1) == 153 && image.at(x, row, 2) == 51;
    }
};

TEST_F(connection_e2e, a_lost_server_is_waited_for_and_played_again_when_it_returns)
{
    ASSERT_NO_FATAL_FAILURE(start(SCENE, {"--rate", "240000", "--minutes", "0.2", "--less", "--tune", "132.05"}));
    sound_measure before = heard("connected", played_frames());
    EXPECT_TRUE(carries_tone(before, TONE)) << "tone " << before["tone_hz"] << "\n" << log_text();
    EXPECT_TRUE(screenshot_until("connected", [&](const rgb_image& image) { return !notice_shown(image); }));

    const int port = simulator_.port;
    ASSERT_EQ(simulator_.process.stop(), 0) << simulator_.process.err();
    EXPECT_TRUE(screenshot_until("server_gone", [&](const rgb_image& image) { return notice_shown(image); }))
        << "no connecting notice while the server is away\n"
        << session_.process.err();
    EXPECT_TRUE(session_.process.running()) << session_.process.err();

    ASSERT_NO_FATAL_FAILURE(start_server(port));
    EXPECT_TRUE(screenshot_until("server_back", [&](const rgb_image& image) { return !notice_shown(image); }))
        << "the notice stayed after the server came back\n"
        << session_.process.err();
    ASSERT_TRUE(wait_for_center(132000000)) << "the program tunes the new connection\n" << log_text();
    sound_measure after = heard("reconnected", played_frames());
    EXPECT_TRUE(carries_tone(after, TONE)) << "tone " << after["tone_hz"] << "\n" << log_text();
    close_with_escape();
}

} // namespace
