// The demodulators on IQ bytes from the project's simulated sample server: one scene with an AM,
// a narrow FM, an upper-sideband and a broadcast FM station, each modulated with a 1 kHz tone,
// written to a file by rtl_tcp_sim and replayed through the history ring as the radio thread
// would. An independent synthesiser checks the chain's sign conventions, scales and filters.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/demodulator.h"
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

// [SECTION] Broadcast FM stereo through the whole chain

// A stereo station at full deviation with a 1 kHz tone on one channel only, and a mono station,
// from the simulator at every kind of rate broadcast FM accepts (the cascade before the
// discriminator differs with each), through the chain and its stereo decoder. Measured as a
// radio engineer would: the tone on the other channel (separation), the 19 kHz pilot and what the
// 38 kHz subcarrier leaves (at 48 kHz it folds to 10 kHz) against full deviation.
struct stereo_chain_case {
    const char* name;
    int32_t rate;
    int32_t filter_index;
    const char* modulation; // the scene line's keys
    int tone_channel;       // 0: left, 1: right, -1: mono (both alike)
};

void PrintTo(const stereo_chain_case& c, std::ostream* out)
{
    *out << c.name;
}

class stereo_chain : public demod_test, public testing::WithParamInterface<stereo_chain_case> {};

constexpr double STATION = 100.3e6; // off the centre, so the mixer takes part too

TEST_P(stereo_chain, keeps_each_channel_apart_and_no_pilot_or_subcarrier_in_the_audio)
{
    const stereo_chain_case& c = GetParam();
    temporary_directory directory;
    write_file(directory.path + "/scene",
               std::string("noise -50\nwfm 100.3M -10 ") + c.modulation + " preemphasis=50\n");
    const std::string file = directory.path + "/scene.iq";
    process_result result =
        run_process({RTL_TCP_SIM, "--write-iq", file, "--seconds", "3", "--rate", std::to_string(c.rate), "--center",
                     std::to_string(static_cast<int>(CENTER)), "--scene", directory.path + "/scene"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::string iq_bytes = read_file(file);

    start(c.rate, FM200, c.filter_index, STATION - CENTER);
    const uint64_t call_bytes = 2 * static_cast<uint64_t>(samples_per_call());
    std::vector<float> channel[2];
    std::vector<float> stereo(2 * FRAMES);
    for (uint64_t at = 0; at + call_bytes <= iq_bytes.size(); at += call_bytes) {
        write_bytes(reinterpret_cast<const uint8_t*>(iq_bytes.data()) + at, call_bytes);
        radio_demodulate(stereo.data(), FRAMES);
        for (int i = 0; i < FRAMES; i++) {
            channel[0].push_back(stereo[2 * i]);
            channel[1].push_back(stereo[2 * i + 1]);
        }
    }
    // The last 0.68 s: the pilot loop has locked and the blend (0.2 s time constant) has risen to
    // full stereo by then.
    constexpr int N = 32768;
    const int from = static_cast<int>(channel[0].size()) - N;
    ASSERT_GT(from, 24000);
    const double db[2] = {20 * std::log10(amplitude_at(channel[0], from, N, 1000)),
                          20 * std::log10(amplitude_at(channel[1], from, N, 1000))};
    for (int side = 0; side < 2; side++) {
        SCOPED_TRACE(side == 0 ? "left" : "right");
        const double pilot = 20 * std::log10(amplitude_at(channel[side], from, N, 19000));
        const double subcarrier = 20 * std::log10(amplitude_at(channel[side], from, N, 48000 - 38000));
        EXPECT_LT(pilot, -60);
        EXPECT_LT(subcarrier, -60);
    }
    if (c.tone_channel < 0) {
        EXPECT_EQ(channel[0], channel[1]) << "a mono station plays both sides alike";
        return;
    }
    const int on = c.tone_channel;
    EXPECT_GT(db[on], -12) << "the tone is heard at its level";
    EXPECT_GT(db[on] - db[1 - on], 40) << "separation: " << db[on] << " dB against " << db[1 - on] << " dB";
}

INSTANTIATE_TEST_SUITE_P(demod_simulator, stereo_chain,
                         testing::Values(stereo_chain_case{"left_960k", 960000, 2, "left=1000", 0},
                                         stereo_chain_case{"right_960k", 960000, 2, "right=1000", 1},
                                         stereo_chain_case{"left_1152k", 1152000, 2, "left=1000", 0},
                                         stereo_chain_case{"right_2880k", 2880000, 2, "right=1000", 1},
                                         stereo_chain_case{"left_3072k", 3072000, 2, "left=1000", 0},
                                         stereo_chain_case{"right_3072k", 3072000, 2, "right=1000", 1},
                                         stereo_chain_case{"left_1728k", 1728000, 3, "left=1000", 0},
                                         stereo_chain_case{"right_1920k", 1920000, 3, "right=1000", 1},
                                         stereo_chain_case{"mono_3072k", 3072000, 2, "tones=1000", -1}),
                         [](const testing::TestParamInfo<stereo_chain_case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
