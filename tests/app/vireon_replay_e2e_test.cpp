// An IQ recording played back: the I key records the stream, and vireon started with --input on
// that file shows the same stations and plays the same tone as it did live. Closing the window
// while the replay runs ends the program cleanly.
#include <string>

#include "tests/support/receiver_e2e.h"

namespace {

constexpr int RATE = 240000, FFT_WIDTH = 1024;
constexpr double CENTER = 132e6, TONE = 1000;
const double STATIONS[] = {131.95e6, 132.05e6};
const double QUIET = 132.0e6; // between them
const char* const SCENE = "noise -45\n"
                          "carrier 131.95M -20\n"
                          "am 132.05M -20 tones=1000 depth=0.8\n";

class replay_e2e : public receiver_e2e {
protected:
    // The two stations show as bright lines with dark between them. The rows looked at are the
    // oldest ones, well below the playback marker over the tuned station; they fill once the
    // program has run for 6 s.
    static bool stations_shown(const rgb_image& image)
    {
        const int first = WINDOW_HEIGHT - 60, last = WINDOW_HEIGHT - 20;
        int dark = 0;
        for (int row = first; row <= last; row++) {
            for (double station : STATIONS) {
                if (line_brightness(image, waterfall_column(station, CENTER, RATE, FFT_WIDTH), row) < 140) return false;
            }
            dark += brightness(image, waterfall_column(QUIET, CENTER, RATE, FFT_WIDTH), row) <= 100;
        }
        return dark >= (last - first + 1) * 3 / 4;
    }
};

TEST_F(replay_e2e, an_iq_recording_replayed_with_input_shows_and_plays_what_was_received)
{
    const strings view = {"--minutes", "0.1", "--fft-size", "1024x512", "--less", "--tune", "132.05", "--am"};
    strings live = {"--rate", std::to_string(RATE)};
    live.insert(live.end(), view.begin(), view.end());
    ASSERT_NO_FATAL_FAILURE(start(SCENE, live));
    EXPECT_TRUE(screenshot_until("live", stations_shown)) << log_text();
    sound_measure received = heard("live", played_frames());
    EXPECT_TRUE(carries_tone(received, TONE)) << "live: tone " << received["tone_hz"];

    keys({"I"});
    ASSERT_TRUE(wait_for_text("Created ")) << log_text();
    const long started = played_frames();
    wait_until([&] { return played_frames() > started + 4 * SOUND_RATE; }, 30);
    keys({"I"});
    ASSERT_TRUE(wait_for_text("Closing ")) << log_text();
    ASSERT_EQ(created_files().size(), 1u) << log_text();
    const std::string recording = session_.directory.path + "/" + created_files()[0];
    close_with_escape();

    // --input before --rate: the rate of the file is taken as it is.
    strings replay = {"--input", recording, "--rate", std::to_string(RATE)};
    replay.insert(replay.end(), view.begin(), view.end());
    ASSERT_NO_FATAL_FAILURE(start_vireon(replay));
    EXPECT_TRUE(screenshot_until("replay", stations_shown)) << session_.process.err();
    sound_measure replayed = heard("replay", played_frames(), 0.5, 1.5);
    EXPECT_TRUE(carries_tone(replayed, TONE)) << "replay: tone " << replayed["tone_hz"];
    close_window();
}

// A replay file has one tuning, the centre it was recorded at: moving the centre moves the view
// only. The stations stay at their frequencies (drawn further left as the view moves right), the
// part of the view beyond the file's band is drawn as "no data", and the tuned station plays on.
TEST_F(replay_e2e, moving_the_center_in_a_replay_moves_the_view_and_keeps_the_data_where_it_was_received)
{
    write_file(scene_path_, SCENE);
    const std::string file = session_.directory.path + "/replay.iq";
    process_result written = run_process({RTL_TCP_SIM, "--scene", scene_path_, "--write-iq", file, "--seconds", "4",
                                          "--rate", std::to_string(RATE), "--center", "132000000"});
    ASSERT_EQ(written.exit_status, 0) << written.err;
    strings replay = {"--input", file, "--rate", std::to_string(RATE), "--center", "132000000"};
    replay.insert(replay.end(), {"--minutes", "0.1", "--fft-size", "1024x512", "--less", "--tune", "132.05", "--am"});
    ASSERT_NO_FATAL_FAILURE(start_vireon(replay));
    EXPECT_TRUE(screenshot_until("replay", stations_shown)) << session_.process.err();

    // 25 steps of = move the view 50 kHz up: 132.05 MHz, the tuned station, is its middle now.
    for (int step = 0; step < 25; step++) keys({"equal"});
    constexpr double VIEW = 132.05e6;
    const int row = WINDOW_HEIGHT - 40;
    bool shifted = screenshot_until("moved", [&](const rgb_image& image) {
        const int beyond = waterfall_column(132.16e6, VIEW, RATE, FFT_WIDTH); // past the file's band edge
        const int quiet = waterfall_column(QUIET, VIEW, RATE, FFT_WIDTH);
        return line_brightness(image, waterfall_column(131.95e6, VIEW, RATE, FFT_WIDTH), row) >= 140 &&
               line_brightness(image, waterfall_column(132.05e6, VIEW, RATE, FFT_WIDTH), row) >= 140 &&
               brightness(image, quiet, row) <= 100 && image.at(beyond, row, 0) == image.at(beyond, row, 1) &&
               image.at(beyond, row, 1) == image.at(beyond, row, 2) && image.at(beyond, row, 0) > 20;
    });
    EXPECT_TRUE(shifted) << "the stations did not stay at their frequencies in the moved view\n"
                         << session_.process.err();
    sound_measure replayed = heard("moved", played_frames(), 0.5, 1.5);
    EXPECT_TRUE(carries_tone(replayed, TONE)) << "after the move: tone " << replayed["tone_hz"];
    close_window();
}

} // namespace
