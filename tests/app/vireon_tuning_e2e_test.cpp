// Tuning and modes as the user hears them: a typed frequency moves the tuner (the simulator's
// command log) and the demodulator (the tone heard); the arrow keys move only the demodulator, by
// their steps, which an upper-sideband receiver hears as a change of pitch; the mode keys and
// buttons decide whether a narrow FM station comes out clean or garbled.
#include <cmath>

#include "tests/support/receiver_e2e.h"

namespace {

const strings ARGUMENTS = {"--rate", "240000", "--minutes", "0.2", "--less"};

class tuning_e2e : public receiver_e2e {
protected:
    // The tone heard after something was done at frame `from`, once the change has been played.
    sound_measure heard_after(const std::string& name, long from) { return heard(name, from, 0.7, 1.0); }
};

// Two carriers 50 kHz apart. In upper sideband, a carrier at C tuned at D is heard as a tone of
// C - D Hz.
TEST_F(tuning_e2e, a_typed_frequency_retunes_and_the_arrow_keys_step_the_pitch)
{
    const char* scene = "noise -45\ncarrier 132.051M -20\ncarrier 132.101M -20\n";
    strings arguments = ARGUMENTS;
    arguments.insert(arguments.end(), {"--tune", "132.05", "--usb"});
    ASSERT_NO_FATAL_FAILURE(start(scene, arguments));
    ASSERT_TRUE(wait_for_center(132000000)) << log_text();
    sound_measure first = heard_after("start", played_frames());
    EXPECT_TRUE(carries_tone(first, 1000)) << "132.050 MHz: tone " << first["tone_hz"];

    long before = played_frames();
    keys({"1", "3", "2", "period", "1", "Return"});
    ASSERT_TRUE(wait_for_center(132100000)) << log_text();
    sound_measure typed = heard_after("typed", before);
    EXPECT_TRUE(carries_tone(typed, 1000)) << "132.100 MHz: tone " << typed["tone_hz"];
    const size_t centers_sent = centers().size();

    // Each row goes on from the one before: the demodulator's offset below 132.101 MHz.
    const struct {
        const char* key;
        double tone;
    } steps[] = {
        {"Left", 1100},             // 100 Hz
        {"shift+Left", 2100},       // 1 kHz
        {"ctrl+Right", 2090},       // 10 Hz
        {"Right", 1990},            // 100 Hz
        {"ctrl+shift+Right", 1989}, // 1 Hz
    };
    for (const auto& step : steps) {
        before = played_frames();
        keys({step.key});
        sound_measure sound = heard_after(step.key, before);
        EXPECT_TRUE(carries_tone(sound, step.tone)) << step.key << ": tone " << sound["tone_hz"];
        EXPECT_NEAR(sound["tone_hz"], step.tone, 0.4) << step.key;
    }
    EXPECT_EQ(centers().size(), centers_sent) << "the arrow keys leave the tuner where it is\n" << log_text();
    close_with_escape();
}

// A narrow FM station with a 1 kHz tone: clean in FM, garbled in AM, whether the mode comes from a
// key or a button of the control panel (AM in the row 206 pixels from the top, FM 12 kHz in the
// row 226 below it). The tone's share of what is heard (rest_db) tells them apart.
TEST_F(tuning_e2e, mode_keys_and_buttons_change_what_is_heard)
{
    const char* scene = "noise -45\nnfm 132.05M -20 tones=1000 deviation=2500\n";
    strings arguments = ARGUMENTS;
    arguments.insert(arguments.end(), {"--tune", "132.05", "--am"});
    ASSERT_NO_FATAL_FAILURE(start(scene, arguments));

    const struct {
        const char* name;
        const char* key; // or nullptr for a click at (x, row)
        int x, row;
        bool clean;
    } changes[] = {
        {"am_at_start", nullptr, 0, 0, false},
        {"key_f", "f", 0, 0, true},
        {"key_a", "a", 0, 0, false},
        {"button_fm12", nullptr, 52, 226, true},
        {"button_am", nullptr, 108, 206, false},
    };
    for (const auto& change : changes) {
        const long before = played_frames();
        if (change.key) keys({change.key});
        if (change.x) click(change.x, change.row);
        sound_measure sound = heard_after(change.name, before);
        screenshot(change.name);
        ASSERT_FALSE(sound.empty()) << change.name << ": nothing played\n" << log_text();
        if (change.clean) {
            EXPECT_TRUE(carries_tone(sound, 1000)) << change.name << ": tone " << sound["tone_hz"];
            EXPECT_GT(sound["rest_db"], 20) << change.name;
        } else {
            EXPECT_LT(sound["rest_db"], 10) << change.name << ": tone " << sound["tone_hz"];
        }
    }
    close_with_escape();
}

} // namespace
