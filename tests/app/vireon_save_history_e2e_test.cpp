// Keeping the past: a station keyed for a few seconds is clicked in the waterfall after it ended
// and Ctrl+S pressed. The saved IQ file holds, byte for byte, the simulator's stream from the
// clicked moment to the moment of saving; its name and INFO chunk say where and when; vireon
// started with --input on it draws the burst at its frequency and plays its tone when clicked.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>

#include "tests/support/receiver_e2e.h"

namespace {

// 240,000 samples/s around 132 MHz, 18 s of history: 384 pixel rows, 21.3 a second. The station
// sends a 700 Hz tone from 3 s to 8 s of the stream; a steady carrier shows where the band is.
constexpr int RATE = 240000, FFT_WIDTH = 1024;
constexpr double CENTER = 132e6, STATION = 132.05e6, QUIET = 132.0e6, TONE = 700;
constexpr double ROWS_PER_SECOND = 384 / 18.0;
const char* const SCENE = "noise -45\n"
                          "am 132.05M -20 tones=700 depth=0.8 on=3 off=8\n"
                          "carrier 131.95M -25\n";
constexpr int BRIGHT = 140;
const char* const SEED = "23";

// The rows of the newest bright run of the station's line: false when none is in view yet.
bool burst_rows(const rgb_image& image, int column, int* top, int* bottom)
{
    int row = WATERFALL_TOP + 1;
    while (row < WINDOW_HEIGHT && line_brightness(image, column, row) < BRIGHT) row++;
    *top = row;
    while (row < WINDOW_HEIGHT && line_brightness(image, column, row) >= BRIGHT) row++;
    *bottom = row - 1;
    return *top < WINDOW_HEIGHT;
}

// Reads the saved file with Python's wave module, finds its samples in the simulator's stream and
// reads its INFO chunk: prints the stream second where the samples begin, whether they equal the
// stream there, their seconds, and the ICMT and ICRD texts' verdicts against the time of saving.
const char* const SAVED_CHECK = R"(
import sys, wave, datetime, re
path, stream_path, saved_at = sys.argv[1], sys.argv[2], float(sys.argv[3])
w = wave.open(path, 'rb')
frames = w.readframes(w.getnframes())
rate = w.getframerate()
stream = open(stream_path, 'rb').read()
at = stream.find(frames[:4096])
while at >= 0 and at % 2:
    at = stream.find(frames[:4096], at + 1)
equal = at >= 0 and stream[at:at + len(frames)] == frames
raw = open(path, 'rb').read()
texts = dict((m.group(1).decode(), m.group(3).rstrip(b'\0').decode())
             for m in re.finditer(rb'(ICRD|ISFT|ICMT)(....)([^\0]*\0)', raw[:512]))
comment = dict(p.split('=') for p in texts.get('ICMT', '').split('; ') if '=' in p)
created = datetime.datetime.fromisoformat(texts['ICRD']).timestamp()
first_sample = saved_at - len(frames) / (2.0 * rate)
print(f"start {at / (2.0 * rate):.2f} equal {int(equal)} seconds {len(frames) / (2.0 * rate):.2f} "
      f"centre {comment.get('center_frequency')} rate {comment.get('sample_rate')} "
      f"created_ok {int(abs(created - first_sample) < 3)} software {texts.get('ISFT')}")
)";

class save_history_e2e : public receiver_e2e {};

TEST_F(save_history_e2e, a_burst_saved_from_the_past_is_the_streams_bytes_and_replays_at_its_frequency)
{
    const auto started = std::chrono::steady_clock::now();
    const strings view = {"--minutes", "0.3", "--fft-size", "1024x512", "--less"};
    // The server starts at the rate and centre the program asks for, so that its stream from the
    // first byte on is the one --write-iq makes again below.
    write_file(scene_path_, SCENE);
    ASSERT_NO_FATAL_FAILURE(start_simulator(simulator_, RTL_TCP_SIM, session_.directory.path,
                                            {"--scene", scene_path_, "--rate", std::to_string(RATE), "--center",
                                             std::to_string(static_cast<long>(CENTER)), "--seed", SEED}));
    strings live = {"--server", "127.0.0.1", "--port", std::to_string(simulator_.port), "--rate", std::to_string(RATE)};
    live.insert(live.end(), view.begin(), view.end());
    ASSERT_NO_FATAL_FAILURE(start_vireon(live));
    const int station = waterfall_column(STATION, CENTER, RATE, FFT_WIDTH);

    // About 14 s into the stream the burst has been off the air for 6 s: only the history holds it.
    int top = 0, bottom = 0;
    bool in_view = screenshot_until("burst", [&](const rgb_image& image) {
        return burst_rows(image, station, &top, &bottom) && top - WATERFALL_TOP >= 6 * ROWS_PER_SECOND &&
               bottom - top >= 4 * ROWS_PER_SECOND;
    });
    ASSERT_TRUE(in_view) << "the burst never came into view; rows " << top << " to " << bottom << "\n" << log_text();

    // Into the burst, 90 % of the way down (about 3.5 s into the stream, later by the time the
    // picture moved on since the screenshot), and save at once.
    click(station, top + (bottom - top) * 9 / 10);
    const rgb_image before = screenshot("before_save");
    keys({"ctrl+s"});
    const double saved_at = static_cast<double>(time(nullptr));
    ASSERT_TRUE(wait_for_text("Saved ")) << log_text();
    std::smatch match;
    const std::string log = session_.process.err();
    ASSERT_TRUE(std::regex_search(log, match, std::regex(R"(Saved ([0-9.]+) s to (recordings/iq/[^\n]*\.wav)\n)")))
        << log;
    const std::string saved = session_.directory.path + "/" + match[2].str();
    EXPECT_TRUE(std::regex_match(match[2].str(), std::regex(R"(recordings/iq/\d{8} \d{6} 132 MHz IQ\.wav)")))
        << match[2];
    // The notice leaves the window undimmed: the gain bar in the control panel keeps its brightness.
    const rgb_image after = screenshot("saved");
    ASSERT_EQ(after.width, WINDOW_WIDTH);
    EXPECT_GT(brightness(after, 150, 105), brightness(before, 150, 105) * 3 / 4) << "the window was dimmed";
    close_with_escape();

    // The simulator's stream, made again: the same scene, seed, rate and centre give the same bytes.
    const long seconds =
        10 + std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    const std::string stream = session_.directory.path + "/stream.iq";
    process_options slow;
    slow.timeout_seconds = 120;
    process_result written = run_process({RTL_TCP_SIM, "--scene", scene_path_, "--seed", SEED, "--rate",
                                          std::to_string(RATE), "--center", std::to_string(static_cast<long>(CENTER)),
                                          "--write-iq", stream, "--seconds", std::to_string(seconds)},
                                         slow);
    ASSERT_EQ(written.exit_status, 0) << written.err;
    process_result checked = run_process(
        {"/usr/bin/python3", "-c", SAVED_CHECK, saved, stream, std::to_string(static_cast<long long>(saved_at))});
    ASSERT_EQ(checked.exit_status, 0) << checked.err;
    double start_second = 0, saved_seconds = 0;
    int equal = 0, created_ok = 0;
    long center = 0, rate = 0;
    char software[32] = "";
    ASSERT_EQ(sscanf(checked.out.c_str(),
                     "start %lf equal %d seconds %lf centre %ld rate %ld created_ok %d software %31s", &start_second,
                     &equal, &saved_seconds, &center, &rate, &created_ok, software),
              7)
        << checked.out;
    EXPECT_EQ(equal, 1) << "the saved samples are not the stream's\n" << checked.out;
    EXPECT_GT(start_second, 3.2) << "the save does not begin inside the burst";
    EXPECT_LT(start_second, 7.5) << "the save does not begin inside the burst";
    EXPECT_NEAR(saved_seconds, std::stod(match[1].str()), 0.06) << "the notice's seconds";
    // Saved when the burst had been off the air for 6 s or more: the stretch reaches past 14 s of
    // the stream and no further than the history's 18 s beyond the click.
    EXPECT_GT(start_second + saved_seconds, 13.8) << "the save ends before the moment of saving";
    EXPECT_LT(saved_seconds, 18);
    EXPECT_EQ(center, static_cast<long>(CENTER));
    EXPECT_EQ(rate, RATE);
    EXPECT_EQ(created_ok, 1) << "ICRD is not the first sample's time\n" << checked.out;
    EXPECT_STREQ(software, "Vireon");

    // Replayed: the rate and the centre come from the file. The burst is drawn at the station's
    // frequency (with the band quiet beside it), and a click into it plays the tone.
    strings replay = {"--input", saved};
    replay.insert(replay.end(), view.begin(), view.end());
    ASSERT_NO_FATAL_FAILURE(start_vireon(replay));
    const int quiet = waterfall_column(QUIET, CENTER, RATE, FFT_WIDTH);
    in_view = screenshot_until("replay", [&](const rgb_image& image) {
        return burst_rows(image, station, &top, &bottom) && top - WATERFALL_TOP >= 10 &&
               bottom - top >= (7.5 - start_second) * ROWS_PER_SECOND &&
               brightness(image, quiet, (top + bottom) / 2) < BRIGHT;
    });
    ASSERT_TRUE(in_view) << "the replayed burst never came into view; rows " << top << " to " << bottom << "\n"
                         << session_.process.err();
    const long before_click = played_frames();
    click(station, top + (bottom - top) * 85 / 100);
    const long onset = first_sound_after(before_click);
    ASSERT_GE(onset, 0) << "no sound after the click\n" << session_.process.err();
    sound_measure replayed = heard("replay_click", onset, 0.2, 1.0);
    EXPECT_TRUE(carries_tone(replayed, TONE))
        << "tone " << replayed["tone_hz"] << " Hz, " << replayed["rest_db"] << " dB above the rest";
    close_window();
}

} // namespace
