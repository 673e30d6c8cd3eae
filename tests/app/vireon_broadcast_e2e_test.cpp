// Broadcast FM as the user hears it, from the simulator over TCP into the headless sound sink: a
// stereo station with different tones on its two channels plays each tone on its own side (and
// shows STEREO) until the Mono button makes both sides the same; a mono station plays identical
// left and right.
#include "tests/app/receiver_e2e.h"

namespace {

const strings ARGUMENTS = {"--rate", "960000", "--minutes", "0.2", "--less", "--fm200"};

// The Stereo / Mono row lies 326 pixels below the window's top; Mono is its second button.
constexpr int MONO_X = 100, STEREO_ROW = 326;

struct broadcast_case {
    const char* name;
    const char* station; // the scene line of the station, at 100.2 MHz
    double left;         // tone heard on the left, Hz
    double right;        // and on the right
    bool stereo;         // the two channels differ
};

void PrintTo(const broadcast_case& c, std::ostream* out)
{
    *out << c.name;
}

class broadcast_e2e : public receiver_e2e, public testing::WithParamInterface<broadcast_case> {};

TEST_P(broadcast_e2e, each_channel_carries_its_tone)
{
    const broadcast_case& c = GetParam();
    strings arguments = ARGUMENTS;
    arguments.insert(arguments.end(), {"--tune", "100.2"});
    ASSERT_NO_FATAL_FAILURE(start(std::string("noise -50\n") + c.station + "\n", arguments));

    // The pilot loop and the blend need a second or so; listen after two.
    const long start_frame = played_frames();
    sound_measure left = heard("left", start_frame, 2.0, 1.0, "left");
    sound_measure right = heard("right", start_frame, 2.0, 1.0, "right");
    ASSERT_FALSE(left.empty()) << "nothing played\n" << log_text();
    EXPECT_TRUE(carries_tone(left, c.left)) << "left: " << left["tone_hz"];
    EXPECT_TRUE(carries_tone(right, c.right)) << "right: " << right["tone_hz"];
    EXPECT_EQ(left["left_equals_right"], c.stereo ? 0 : 1);
    if (!c.stereo) {
        close_with_escape();
        return;
    }
    EXPECT_TRUE(screenshot_until("stereo_sign", [](const rgb_image& image) {
        // STEREO in bright red at x 180 … 228 of the row 334 pixels from the top.
        int red = 0;
        for (int y = 318; y <= 334; y++)
            for (int x = 178; x <= 232; x++)
                red += image.at(x, y, 0) > 200 && image.at(x, y, 1) < 120 && image.at(x, y, 2) < 120;
        return red > 20;
    })) << "no STEREO sign";

    const long before = played_frames();
    click(MONO_X, STEREO_ROW);
    // The fade to mono takes about two seconds to end at exactly equal sides.
    sound_measure mono = heard("mono", before, 3.0, 1.0, "left");
    EXPECT_EQ(mono["left_equals_right"], 1) << "Mono plays both sides alike";
    close_with_escape();
}

INSTANTIATE_TEST_SUITE_P(
    vireon, broadcast_e2e,
    testing::Values(broadcast_case{"stereo", "wfm 100.2M -20 left=1000 right=3000 preemphasis=50", 1000, 3000, true},
                    broadcast_case{"mono", "wfm 100.2M -20 tones=1500 preemphasis=50", 1500, 1500, false}),
    [](const testing::TestParamInfo<broadcast_case>& info) { return std::string(info.param.name); });

} // namespace
