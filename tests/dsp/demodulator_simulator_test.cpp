// The demodulators on IQ bytes from the project's simulated sample server: one scene with an AM,
// a narrow FM, an upper-sideband and a broadcast FM station, each modulated with a 1 kHz tone,
// written to a file by rtl_tcp_sim and replayed through the history ring as the radio thread
// would. An independent synthesiser checks the chain's sign conventions, scales and filters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dsp/demod_harness.h"
#include "tests/support/process.h"

namespace {

enum { USB, LSB, AM, FM12, FM25, FM200 };

constexpr int32_t RATE = 2880000;
constexpr double CENTER = 100000000;

const char* const scene = "noise -70\n"
                          "am 100.2M -16 tones=1000 depth=0.5\n"
                          "nfm 100.4M -16 deviation=2500 tones=1000\n"
                          "usb 100.6M -16 tones=1000\n"
                          "wfm 99.5M -16 deviation=75000 tones=1000\n";

struct station {
    const char* name;
    double frequency;
    int32_t mode;
    int32_t filter_index;
    test_signal modulation; // what the scene line says, for the expected level
};

class demod_simulator : public demod_test {
protected:
    static std::vector<uint8_t> iq; // 1.5 s of the scene, made once for all cases

    static void SetUpTestSuite()
    {
        temporary_directory directory;
        write_file(directory.path + "/scene", scene);
        const std::string file = directory.path + "/scene.iq";
        process_result result =
            run_process({RTL_TCP_SIM, "--write-iq", file, "--seconds", "1.5", "--rate", std::to_string(RATE),
                         "--center", std::to_string(static_cast<int>(CENTER)), "--scene", directory.path + "/scene"});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const std::string bytes = read_file(file);
        iq.assign(bytes.begin(), bytes.end());
    }
};

std::vector<uint8_t> demod_simulator::iq;

TEST_F(demod_simulator, every_station_of_the_scene_gives_its_tone)
{
    ASSERT_EQ(iq.size(), 2u * 3 * RATE / 2);
    const station stations[] = {
        {"am", 100.2e6, AM, 1, {0, 1, 0.5}},
        {"nfm", 100.4e6, FM12, 0, {0, 1, 0, 2500}},
        {"usb", 100.6e6, USB, 0, {1000, 1}},
        {"wfm", 99.5e6, FM200, 2, {0, 1, 0, 75000}},
    };
    for (const station& s : stations) {
        SCOPED_TRACE(s.name);
        start(RATE, s.mode, s.filter_index, s.frequency - CENTER);
        const uint64_t call_bytes = 2 * static_cast<uint64_t>(samples_per_call());
        std::vector<float> audio;
        for (uint64_t at = 0; at + call_bytes <= iq.size(); at += call_bytes) {
            write_bytes(iq.data() + at, call_bytes);
            const std::vector<float> block = call();
            audio.insert(audio.end(), block.begin(), block.end());
        }
        const tone_measurement tone = measure_tone(audio, 14400, 32768);
        const double expected = nominal_level(RATE, s.mode, s.filter_index, s.modulation);
        EXPECT_NEAR(tone.frequency, 1000, 1.5);
        EXPECT_NEAR(tone.amplitude, expected, 0.05 * expected);
        EXPECT_GT(tone.sinad_db, 25);
    }
}

} // namespace
