// The recording keys of the real program: vireon on a private X display, fed by the simulated
// rtl_tcp server, playing into the headless sound harness. The files it writes are read back with
// soxi and Python's wave module, and the IQ recording is compared byte for byte with the stream
// the simulator makes for the same scene, seed, rate and centre.
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/receiver_e2e.h"

namespace {

constexpr long RATE = 960000; // a rate at which broadcast FM is possible, light on the machine
constexpr long CENTER = 132000000;
constexpr int SEED = 11;
const char* const SCENE = "noise -40\nwfm 132.2M -20 tones=1000\n";

long file_size(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// The bits per sample a WAV header gives (offset 34, little-endian), 0 when unreadable.
int bits_per_sample(const std::string& path)
{
    const std::string header = read_file(path).substr(0, 44);
    return header.size() == 44 ? static_cast<uint8_t>(header[34]) | static_cast<uint8_t>(header[35]) << 8 : 0;
}

struct wav_reading {
    std::string header; // "channels bits rate frames exact soxi_samples"
    long frames = 0;
    long tone_hz = -1; // strongest frequency above 100 Hz of a 16-bit file, -1 when not measured
};

// What a listener's tools find in a WAV file (tests/support/wav_check.py).
wav_reading read_wav(const std::string& path)
{
    process_result result = run_process({"/usr/bin/python3", WAV_CHECK, path});
    EXPECT_EQ(result.exit_status, 0) << path << "\n" << result.err;
    wav_reading reading;
    std::istringstream out(result.out);
    std::getline(out, reading.header);
    std::istringstream fields(reading.header);
    long channels, bits, rate;
    fields >> channels >> bits >> rate >> reading.frames;
    out >> reading.tone_hz;
    return reading;
}

// Whether the IQ recording's samples are one stretch of the stream the simulator makes for the
// scene from the start of the connection: found by its first 4096 bytes at an even offset of the
// stream written with --write-iq, then compared whole.
const char* const IQ_COMPARE = R"(
import sys, wave
w = wave.open(sys.argv[1], 'rb')
recording = w.readframes(w.getnframes())
stream = open(sys.argv[2], 'rb').read()
at = stream.find(recording[:4096])
print('not found' if at < 0 else f'offset {at % 2} equal {int(stream[at:at + len(recording)] == recording)}')
)";

// The program with the help its first start shows, which the recording keys pass through.
class recording_e2e : public receiver_e2e {
protected:
    recording_e2e() { launch_.help = true; }

    // Presses and releases the keys one after the other, 50 ms apart, wherever the pointer is.
    void keys(const strings& names)
    {
        strings arguments = {"key", "--delay", "50"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        xdotool(session_.display, arguments);
    }

    std::string file(const std::string& name) const { return session_.directory.path + "/" + name; }

    // Waits until the file has grown by at least bytes from its present size.
    bool grows(const std::string& name, long bytes)
    {
        const long start = file_size(file(name));
        return wait_until([&] { return file_size(file(name)) >= start + bytes; }, 30);
    }
};

// Keys i, r and I record the signal, the audio and the raw IQ stream; a change of mode that
// changes the signal's rate continues the signal in a new file, and the audio too, since broadcast
// FM's audio has two channels and AM's one; closing the window finishes every file, so each one is
// read whole with the sizes its header gives.
TEST_F(recording_e2e, the_recording_keys_make_whole_wav_files_and_the_iq_file_holds_the_stream)
{
    const std::string& scene = scene_path_;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(
        start(SCENE, {"--rate", std::to_string(RATE), "--tune", "132.2", "--fm200", "--minutes", "0.2"}, 0,
              {"--rate", std::to_string(RATE), "--center", std::to_string(CENTER), "--seed", std::to_string(SEED)}));
    x_move_pointer(session_.display, session_.window, 500, 300);
    // Connected and tuned: the centre frequency has been sent.
    ASSERT_TRUE(wait_until([&] { return read_file(simulator_.log).find("1 132000000") != std::string::npos; }, 20));

    keys({"i", "r", "I"});
    ASSERT_TRUE(wait_until([&] { return created_files().size() == 3; }, 20)) << session_.process.err();
    // The streams open their files in whatever order their blocks come: tell them apart by folder
    // and by the bits per sample of the header.
    std::string signal_fm, audio_fm, iq;
    for (const std::string& name : created_files()) {
        if (name.rfind("recordings/audio/", 0) == 0) {
            audio_fm = name;
        } else {
            (bits_per_sample(file(name)) == 8 ? iq : signal_fm) = name;
        }
    }
    ASSERT_FALSE(signal_fm.empty() || audio_fm.empty() || iq.empty()) << session_.process.err();
    ASSERT_TRUE(grows(signal_fm, 192000 * 4 * 2)) << "two seconds of broadcast FM baseband";

    keys({"a"}); // AM: the signal's rate falls from 192000 to 48000, the audio goes to one channel
    ASSERT_TRUE(wait_until([&] { return created_files().size() == 5; }, 20)) << session_.process.err();
    std::string signal_am, audio;
    for (size_t i = 3; i < 5; i++) {
        const std::string name = created_files()[i];
        (name.rfind("recordings/audio/", 0) == 0 ? audio : signal_am) = name;
    }
    ASSERT_FALSE(signal_am.empty() || audio.empty()) << session_.process.err();
    EXPECT_NE(session_.process.err().find("Closing " + signal_fm + "\n"), std::string::npos);
    EXPECT_NE(session_.process.err().find("Closing " + audio_fm + "\n"), std::string::npos);
    ASSERT_TRUE(grows(signal_am, 48000 * 4));

    ASSERT_NO_FATAL_FAILURE(close_window());
    const std::string err = session_.process.err();
    for (const std::string& name : {signal_am, audio, iq}) {
        EXPECT_NE(err.find("Closing " + name + "\n"), std::string::npos) << name << " is finished at shut-down";
    }

    // Names: the time, then the frequency without trailing zeros: the demodulator's for the signal
    // and the audio, the band's centre for the IQ file; the IQ folder's files say what they hold.
    const std::regex signal_rule(R"(recordings/iq/\d{8} \d{6} 132\.2 MHz baseband( \(\d+\))?\.wav)");
    const std::regex audio_rule(R"(recordings/audio/\d{8} \d{6} 132\.2 MHz( \(\d+\))?\.wav)");
    const std::set<std::string> names = {signal_fm, signal_am, audio_fm, audio, iq};
    EXPECT_EQ(names.size(), 5u);
    for (const std::string& name : {signal_fm, signal_am}) EXPECT_TRUE(std::regex_match(name, signal_rule)) << name;
    for (const std::string& name : {audio_fm, audio}) EXPECT_TRUE(std::regex_match(name, audio_rule)) << name;
    EXPECT_TRUE(std::regex_match(iq, std::regex(R"(recordings/iq/\d{8} \d{6} 132 MHz IQ\.wav)"))) << iq;
    EXPECT_EQ(audio.rfind("recordings/audio/", 0), 0u) << audio;

    struct expected_file {
        std::string name;
        std::string format; // channels, bits, rate
        long tone_hz;       // -1: not measured
    };
    const std::vector<expected_file> expected = {
        {signal_fm, "2 16 192000", -1}, {signal_am, "2 16 48000", -1},
        {audio_fm, "2 16 48000", 1000}, // left and right, alike for this mono station
        {audio, "1 16 48000", -1},      // the FM station in AM: no tone to speak of
        {iq, "2 8 960000", -1},
    };
    for (const expected_file& e : expected) {
        SCOPED_TRACE(e.name);
        wav_reading reading = read_wav(file(e.name));
        EXPECT_EQ(reading.header,
                  e.format + " " + std::to_string(reading.frames) + " 1 " + std::to_string(reading.frames));
        EXPECT_GT(reading.frames, 0);
        if (e.tone_hz > 0) {
            EXPECT_NEAR(reading.tone_hz, e.tone_hz, 10);
        }
    }

    // The centre the program tuned to must be the one the comparison stream is made at.
    for (long center : simulator_centers(simulator_)) EXPECT_EQ(center, CENTER);
    // The connection lasted less than the time since the simulator started.
    const long seconds =
        10 + std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    const std::string stream = file("stream.iq");
    process_options slow;
    slow.timeout_seconds = 120;
    process_result written =
        run_process({RTL_TCP_SIM, "--scene", scene, "--seed", std::to_string(SEED), "--rate", std::to_string(RATE),
                     "--center", std::to_string(CENTER), "--write-iq", stream, "--seconds", std::to_string(seconds)},
                    slow);
    ASSERT_EQ(written.exit_status, 0) << written.err;
    process_result compared = run_process({"/usr/bin/python3", "-c", IQ_COMPARE, file(iq), stream});
    EXPECT_EQ(compared.out, "offset 0 equal 1\n") << compared.err << read_file(simulator_.log);
}

} // namespace
