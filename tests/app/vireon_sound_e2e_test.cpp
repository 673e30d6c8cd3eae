// What a radio engineer listens for in the played sound, from the simulator over TCP into the
// headless sound sink: no click (a step larger than the programme's own) and no dropout (1 ms of
// exact zeros) around Home, a click into the past and a change of mode; and an AM station that
// keys up and down starting each transmission at its own loudness, never clipped, with the pauses
// between quiet.
#include "tests/support/receiver_e2e.h"

namespace {

constexpr int RATE = 240000, FFT_WIDTH = 1024;
constexpr double STATION = 132.05e6;

// What tests/audio/sound_events.py measured ("event_step", "bursts", ...).
sound_measure sound_events(const strings& arguments)
{
    strings command = {SOUND_EVENTS};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return sound_script(command);
}

// [SECTION] Clicks

enum class action { none, click_past, home, key_l, key_a };

struct event_case {
    const char* name;
    const char* mode; // the mode option the program starts with
    action before;    // done 3 s before the steady programme is measured
    action event;     // the event listened to
};

void PrintTo(const event_case& c, std::ostream* out)
{
    *out << c.name;
}

class sound_event_e2e : public receiver_e2e, public testing::WithParamInterface<event_case> {
protected:
    void act(action what)
    {
        switch (what) {
        case action::none: break;
        case action::click_past: {
            // Some 4 s back in the waterfall (about 31 rows a second), where the station was on too.
            const std::vector<long> sent = centers();
            ASSERT_FALSE(sent.empty());
            click(waterfall_column(STATION, static_cast<double>(sent.back()), RATE, FFT_WIDTH), WATERFALL_TOP + 125);
            break;
        }
        case action::home: keys({"Home"}); break;
        case action::key_l: keys({"l"}); break;
        case action::key_a: keys({"a"}); break;
        }
    }
};

// An AM station with a steady tone, which USB, LSB and AM all hear as the same tone.
TEST_P(sound_event_e2e, no_step_larger_than_the_programme_and_no_dropout)
{
    const event_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start("noise -60\nam 132.05M -10 tones=700 depth=0.5\n",
                                  {"--rate", std::to_string(RATE), "--minutes", "0.2", "--fft-size", "1024x512",
                                   "--less", "--tune", "132.05", c.mode}));
    // Five seconds of history before anything is done, so that the past clicked into holds the station.
    ASSERT_FALSE(keep_sound("start", played_frames() + 5 * SOUND_RATE, 1).empty()) << log_text();
    act(c.before);
    const long steady = played_frames() + 3 * SOUND_RATE;
    ASSERT_FALSE(keep_sound("wait", steady, 1).empty());
    const long event = played_frames();
    act(c.event);
    const long from = event - SOUND_RATE;
    const std::string path = keep_sound("around_event", from, 3 * SOUND_RATE);
    ASSERT_FALSE(path.empty()) << "nothing played after the event\n" << log_text();
    sound_measure sound = sound_events({"steps", path, std::to_string(event - from), "--after", "0.5"});
    ASSERT_GT(sound["before_step"], 0.01) << "the programme is heard";
    ASSERT_GT(sound["after_step"], 0.01) << "the programme is heard after the event";
    // The largest step of a noisy programme grows a little with the stretch it is taken over (the
    // event's stretch is longer than the steady ones), by some percent; a click is several times
    // the programme's step (an unfaded jump measured 4x).
    EXPECT_LE(sound["event_step"], 1.25 * std::max(sound["before_step"], sound["after_step"]))
        << "before " << sound["before_step"] << ", after " << sound["after_step"];
    EXPECT_LT(sound["zero_run_ms"], 1.0);
    close_with_escape();
}

INSTANTIATE_TEST_SUITE_P(vireon, sound_event_e2e,
                         testing::Values(event_case{"click_into_the_past", "--am", action::none, action::click_past},
                                         event_case{"home_from_the_past", "--am", action::click_past, action::home},
                                         event_case{"usb_to_lsb", "--usb", action::none, action::key_l},
                                         event_case{"lsb_to_am", "--lsb", action::none, action::key_a}),
                         [](const testing::TestParamInfo<event_case>& info) { return std::string(info.param.name); });

// [SECTION] AM key-up

// Half-second transmissions every 1.5 s. The peak of each one's first 50 ms is at most 2 dB above
// its settled peak (no blast while the receiver finds the new level), no sample reaches full
// scale, and the pauses, with the squelch open, stay 30 dB below the transmissions (the Static
// setting's soft gate keeps the noise down).
class am_key_up_e2e : public receiver_e2e {};

TEST_F(am_key_up_e2e, each_transmission_starts_at_its_own_loudness_and_the_pauses_stay_quiet)
{
    ASSERT_NO_FATAL_FAILURE(
        start("noise -60\nam 132.05M -20 tones=700 depth=0.8 every=1.5 on=0.5 off=1.0\n",
              {"--rate", std::to_string(RATE), "--minutes", "0.2", "--less", "--tune", "132.05", "--am"}));
    const long from = played_frames() + SOUND_RATE;
    const std::string path = keep_sound("bursts", from, 7 * SOUND_RATE);
    ASSERT_FALSE(path.empty()) << log_text();
    sound_measure sound = sound_events({"bursts", path});
    EXPECT_GE(sound["bursts"], 3);
    EXPECT_LE(sound["onset_excess_db"], 2.0);
    EXPECT_EQ(sound["clipped"], 0);
    EXPECT_LT(sound["gap_db"], -30);
    close_with_escape();
}

} // namespace
