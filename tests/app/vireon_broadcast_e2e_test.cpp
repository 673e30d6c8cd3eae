// Broadcast FM as the user hears it, from the simulator over TCP into the headless sound sink: a
// stereo station with different tones on its two channels plays each tone on its own side (and
// shows STEREO) until the Mono button makes both sides the same; a mono station plays identical
// left and right. A station sending RDS has its name and text printed and shown below the
// broadcast rows, and a click on another station brings that one's name, never a mix of the two.
#include "tests/support/receiver_e2e.h"

#include <sstream>
#include <tuple>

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
    // Separation, once the blend has risen to full stereo: each tone at least 40 dB weaker on the
    // other side (the strongest line within 50 Hz of it there, leak or noise).
    const std::string path = keep_sound("separation", start_frame + 4 * SOUND_RATE, SOUND_RATE);
    ASSERT_FALSE(path.empty());
    for (const auto& [tone, own, other] : {std::tuple{c.left, "left", "right"}, std::tuple{c.right, "right", "left"}}) {
        const strings band = {"--band", std::to_string(tone - 50), std::to_string(tone + 50)};
        strings on = {SOUND_ANALYSIS, path, "--settle", "0", "--channel", own};
        strings off = {SOUND_ANALYSIS, path, "--settle", "0", "--channel", other};
        on.insert(on.end(), band.begin(), band.end());
        off.insert(off.end(), band.begin(), band.end());
        const double separation = sound_script(on)["tone_dbfs"] - sound_script(off)["tone_dbfs"];
        EXPECT_GE(separation, 40) << tone << " Hz from the " << own;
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

// Two RDS stations 300 kHz apart; the program starts on the first, at 100.2 MHz. They share their
// PI code, as two transmitters of one network do: only the retune tells the decoder that what it
// hears now is another station.
constexpr double SECOND = 100.5e6;
constexpr int RDS_FFT_WIDTH = 1024;
const char* const RDS_SCENE =
    "noise -50\n"
    "wfm 100.2M -20 tones=1000 ps=\"VIREON 1\" rt=\"Tuned by a click, heard from the history\" "
    "pi=C201 pty=10\n"
    "wfm 100.5M -20 tones=700 ps=\"OTHER FM\" rt=\"The second station\" pi=C201 pty=4\n";
const char* const FIRST_PS = "RDS PS \"VIREON 1\"";
const char* const FIRST_RT = "RDS RT \"Tuned by a click, heard from the history\"";
const char* const SECOND_PS = "RDS PS \"OTHER FM\"";
const char* const SECOND_RT = "RDS RT \"The second station\"";
// The station data's three lines: 342 to 390 pixels below the window's top, across the panel.
constexpr int DATA_TOP = 342, DATA_BOTTOM = 390;
// The De-emphasis row lies 306 pixels below the window's top; its 50 button starts at x 108.
constexpr int DEEMPHASIS_50_X = 116, DEEMPHASIS_ROW = 306;

class rds_e2e : public receiver_e2e {
protected:
    bool printed(const std::string& line)
    {
        return wait_until([&] { return session_.process.out().find(line + "\n") != std::string::npos; }, 10);
    }
};

// Light pixels in the station data's rows: text drawn there, the rows being black without it.
int station_data_pixels(const rgb_image& image)
{
    int light = 0;
    for (int row = DATA_TOP; row < DATA_BOTTOM; row++)
        for (int x = 0; x < PANEL_WIDTH; x++) light += brightness(image, x, row) > 200;
    return light;
}

// The characters of the first station data line (name and programme type), 8 pixels each from
// x 0, up to its last one that is not a space; 0 when it is empty.
int first_line_characters(const rgb_image& image)
{
    int right = -1;
    for (int row = DATA_TOP; row < DATA_TOP + 16; row++)
        for (int x = 0; x < PANEL_WIDTH; x++)
            if (brightness(image, x, row) > 200 && x > right) right = x;
    return right / 8 + 1;
}

TEST_F(rds_e2e, name_and_text_are_printed_and_shown_and_a_retune_brings_the_other_station)
{
    ASSERT_NO_FATAL_FAILURE(start(RDS_SCENE, {"--rate", "960000", "--minutes", "0.2", "--less", "--fm200", "--fft-size",
                                              "1024x512", "--tune", "100.2"}));
    EXPECT_TRUE(printed(FIRST_PS)) << session_.process.out() << log_text();
    EXPECT_TRUE(printed(FIRST_RT)) << session_.process.out();
    // Programme type 10 by its European name.
    const int pop_music = static_cast<int>(std::string("VIREON 1  Pop Music").size());
    EXPECT_TRUE(screenshot_until("station_data", [&](const rgb_image& image) {
        return station_data_pixels(image) > 100 && first_line_characters(image) == pop_music;
    })) << "no name and programme type in the station data rows";

    const std::vector<long> sent = centers();
    ASSERT_FALSE(sent.empty());
    // Near the waterfall's top: the newest moments, where the second station is on the air too.
    click(waterfall_column(SECOND, static_cast<double>(sent.back()), 960000, RDS_FFT_WIDTH), WATERFALL_TOP + 4);
    EXPECT_TRUE(printed(SECOND_PS)) << session_.process.out();
    close_with_escape();

    // Every RDS line is one of the stations' own: nothing of one was printed with the other's.
    std::istringstream out(session_.process.out());
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("RDS ", 0) != 0) continue;
        EXPECT_TRUE(line == FIRST_PS || line == FIRST_RT || line == SECOND_PS || line == SECOND_RT) << line;
    }
}

// The 75 µs de-emphasis of North America brings its programme-type names; the 50 µs button the
// European ones back.
TEST_F(rds_e2e, programme_types_follow_the_de_emphasis)
{
    ASSERT_NO_FATAL_FAILURE(start(RDS_SCENE, {"--rate", "960000", "--minutes", "0.2", "--less", "--fm200",
                                              "--deemphasis", "75", "--tune", "100.2"}));
    const int country = static_cast<int>(std::string("VIREON 1  Country").size());
    const int pop_music = static_cast<int>(std::string("VIREON 1  Pop Music").size());
    EXPECT_TRUE(screenshot_until("rbds", [&](const rgb_image& image) {
        return first_line_characters(image) == country;
    })) << "programme type 10 not shown by its North American name";
    click(DEEMPHASIS_50_X, DEEMPHASIS_ROW);
    EXPECT_TRUE(screenshot_until("rds", [&](const rgb_image& image) {
        return first_line_characters(image) == pop_music;
    })) << "programme type 10 not shown by its European name after the 50 us button";
    close_with_escape();
}

} // namespace
