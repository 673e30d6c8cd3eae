// Recording onto a disk that stalls: the writer is made to hang for ten seconds
// (VIREON_RECORD_WRITER_STALL) while the audio and the raw IQ stream are recorded. The sound must
// play on without a gap, the IQ recording, whose queue overflows, must say so once and leave a
// valid file of what it got, and the audio recording, whose queue holds the whole stall, must keep
// every frame.
#include <stdlib.h>

#include <sstream>
#include <string>

#include "tests/support/receiver_e2e.h"

namespace {

constexpr int RATE = 960000; // 1.92 MB of IQ a second: its four-second queue overflows within the stall
constexpr double TONE = 1000;
constexpr double STALL_SECONDS = 10;
const char* const SCENE = "noise -45\nam 132.05M -20 tones=1000 depth=0.8\n";
const char* const OVERFLOW_TEXT = "The disk did not keep up: the IQ recording stopped.";

struct wav_facts {
    int channels = 0, bits = 0, rate = 0, exact = 0;
    long frames = -1;
};

// What Python's wave module finds in a WAV file (tests/support/wav_check.py).
wav_facts read_wav(const std::string& path)
{
    process_result result = run_process({"/usr/bin/python3", WAV_CHECK, path});
    EXPECT_EQ(result.exit_status, 0) << path << "\n" << result.err;
    wav_facts facts;
    std::istringstream(result.out) >> facts.channels >> facts.bits >> facts.rate >> facts.frames >> facts.exact;
    return facts;
}

// The longest run of frames whose left sample is exactly zero in raw 16-bit stereo sound.
long longest_zero_run(const std::string& bytes)
{
    long longest = 0, run = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 4) {
        run = bytes[i] == 0 && bytes[i + 1] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

class recording_stall_e2e : public receiver_e2e {};

TEST_F(recording_stall_e2e, a_stalled_disk_ends_the_overflowing_recording_and_the_sound_plays_on)
{
    setenv("VIREON_RECORD_WRITER_STALL", std::to_string(STALL_SECONDS).c_str(), 1);
    start(SCENE, {"--rate", std::to_string(RATE), "--minutes", "0.2", "--tune", "132.05", "--am"});
    unsetenv("VIREON_RECORD_WRITER_STALL");
    if (HasFatalFailure()) return;
    sound_measure before = heard("before", played_frames());
    ASSERT_TRUE(carries_tone(before, TONE)) << "tone " << before["tone_hz"] << "\n" << log_text();

    const std::string monitor_path = session_.directory.path + "/sound/monitor.raw";
    const size_t monitor_from = read_file(monitor_path).size() / 4 * 4;
    const long recording_from = played_frames();
    keys({"r", "I"});
    // The stall, and a few seconds of writing after it, all played without a break.
    const double seconds = STALL_SECONDS + 3;
    sound_measure during = heard("during", recording_from, 0.5, seconds);
    ASSERT_FALSE(during.empty()) << log_text();
    EXPECT_TRUE(carries_tone(during, TONE)) << "tone " << during["tone_hz"];
    EXPECT_EQ(during["gaps"], 0) << "from " << during["first_gap_seconds"] << " s";
    EXPECT_LT(longest_zero_run(read_file(output_ + "/during.raw")), 24) << "a run of silence in the tone";
    // What the sink really played in that time, in real time: a callback held up by the disk
    // would leave the sink without sound (the frames the program hands over would still be whole).
    // The sink's own server is no real-time process: on a machine shared with builds it misses a
    // few 10 ms blocks now and then, so up to a third of a second of them is allowed. A callback
    // held up by the disk leaves the sink silent for the whole stall.
    const std::string monitor = read_file(monitor_path);
    const size_t skip = 4 * SOUND_RATE / 2; // past the key presses
    ASSERT_GT(monitor.size(), monitor_from + skip + 4 * SOUND_RATE * (seconds - 1))
        << "the sink's monitor recorded too little";
    write_file(output_ + "/monitor_during.raw", monitor.substr(monitor_from + skip));
    sound_measure sink = measure_sound(output_ + "/monitor_during.raw", 0);
    EXPECT_TRUE(carries_tone(sink, TONE)) << "sink: tone " << sink["tone_hz"];
    EXPECT_LT(sink["onset_seconds"], 0.05) << "the sink was silent after the keys";
    EXPECT_LE(sink["gaps"], 30) << "the sink ran dry from " << sink["first_gap_seconds"] << " s";

    ASSERT_TRUE(wait_for_text(OVERFLOW_TEXT)) << log_text();
    keys({"r", "I"});
    ASSERT_TRUE(wait_until([&] { return occurrences(session_.process.err(), "Closing ") == 2; }, 20)) << log_text();
    const long recorded_frames = played_frames() - recording_from;
    close_with_escape();

    const std::string err = session_.process.err();
    EXPECT_EQ(occurrences(err, OVERFLOW_TEXT), 1u) << err;
    EXPECT_EQ(occurrences(err, "The disk did not keep up"), 1u) << "the audio's queue held the stall\n" << err;
    ASSERT_EQ(created_files().size(), 2u) << err;
    for (const std::string& name : created_files()) {
        SCOPED_TRACE(name);
        const wav_facts facts = read_wav(session_.directory.path + "/" + name);
        EXPECT_EQ(facts.exact, 1) << "the sizes describe the file";
        if (name.find(" IQ") != std::string::npos) {
            EXPECT_EQ(facts.bits, 8);
            // What the four-second queue held, and no more: the rest was dropped, not waited for.
            EXPECT_GT(facts.frames, 2 * RATE);
            EXPECT_LT(facts.frames, 6 * RATE);
        } else {
            EXPECT_EQ(facts.bits, 16);
            // Every frame demodulated while recording reached the file: within the key presses'
            // spread of the frames played meanwhile.
            EXPECT_GT(facts.frames, recorded_frames - SOUND_RATE);
            EXPECT_LE(facts.frames, recorded_frames + SOUND_RATE / 2);
        }
    }
}

} // namespace
