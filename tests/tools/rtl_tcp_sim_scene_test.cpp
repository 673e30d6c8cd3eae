// rtl_tcp_sim's scene: modulations, schedules, determinism and scene files, checked in --write-iq
// files by spectral measurement.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/sim_client.h"

namespace {

constexpr double RATE = 240000;

// Writes scene text to a file and renders seconds of it at RATE with the tuner at 100 MHz.
std::string render(const temporary_directory& directory, const std::string& scene, double seconds)
{
    std::string scene_path = directory.path + "/scene.txt";
    std::string iq_path = directory.path + "/out.iq";
    write_file(scene_path, scene);
    process_result r = sim_run({"--scene", scene_path, "--write-iq", iq_path, "--seconds", std::to_string(seconds),
                                "--rate", "240000", "--center", "100000000"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return read_file(iq_path);
}

// The samples from first to last second of the IQ bytes.
std::vector<std::complex<double>> window(const std::string& bytes, double first, double last)
{
    size_t begin = static_cast<size_t>(first * RATE) * 2;
    size_t end = static_cast<size_t>(last * RATE) * 2;
    return iq_samples(bytes.substr(begin, end - begin));
}

constexpr double ABSENT = -200; // marks a line that must not be there (below -50 dBFS)

TEST(RtlTcpSimScene, StationsCarryTheirModulationAtTheRightFrequencies)
{
    struct line {
        double frequency; // baseband Hz with the tuner at 100 MHz
        double dbfs;      // expected level, or ABSENT
    };
    struct scene_case {
        const char* scene;
        std::vector<line> lines;
    };
    // Levels: a carrier of -6 dBFS is amplitude 0.5; AM sidebands are carrier x depth x share / 2;
    // SSB tones share the peak envelope.
    const scene_case cases[] = {
        {"carrier 100.03M -6", {{30000, -6}, {-30000, ABSENT}}},
        {"am 100.03M -6 tones=1000 depth=0.5", {{30000, -6}, {31000, -18.06}, {29000, -18.06}}},
        {"am 100.03M -6 tones=1k,2.5k depth=1", {{30000, -6}, {31000, -18.06}, {27500, -18.06}, {32500, -18.06}}},
        {"usb 100.03M -6 tones=1500", {{31500, -6}, {28500, ABSENT}, {30000, ABSENT}}},
        {"lsb 100.03M -6 tones=1500,2000", {{28500, -12.04}, {28000, -12.04}, {31500, ABSENT}, {30000, ABSENT}}},
        {"ppm 20\ncarrier 100.03M -6", {{28000, -6}, {30000, ABSENT}}}, // oscillator 2 kHz high
        {"converter 100.01M -10", {{10000, -10}}},
        {"carrier 100.2M -6", {{-40000, ABSENT}}},      // outside the band, not folded in
        {"carrier 100.03M -6 on=1", {{30000, ABSENT}}}, // not yet on the air
    };
    temporary_directory directory;
    for (const scene_case& c : cases) {
        std::string bytes = render(directory, std::string("noise -80\n") + c.scene + "\n", 0.5);
        ASSERT_EQ(bytes.size(), 240000u) << c.scene;
        std::vector<std::complex<double>> iq = iq_samples(bytes);
        for (const line& l : c.lines) {
            double level = line_dbfs(iq, l.frequency, RATE);
            if (l.dbfs == ABSENT) {
                EXPECT_LT(level, -50) << c.scene << " at " << l.frequency;
            } else {
                EXPECT_NEAR(level, l.dbfs, 0.5) << c.scene << " at " << l.frequency;
            }
        }
    }
}

TEST(RtlTcpSimScene, FmStationsDeviateAsConfigured)
{
    struct fm_case {
        const char* scene;
        double offset;             // mean instantaneous frequency
        std::vector<double> tones; // each tone's deviation is deviation / number of tones
        double deviation_per_tone;
    };
    const fm_case cases[] = {
        {"nfm 100.02M -3 deviation=3000 tones=1000", 20000, {1000}, 3000},
        {"nfm 100.02M -3 deviation=4k tones=1000,1500", 20000, {1000, 1500}, 2000},
        {"wfm 100M -3 tones=1000", 0, {1000}, 75000}, // broadcast FM's 75 kHz by default
    };
    temporary_directory directory;
    for (const fm_case& c : cases) {
        std::string bytes = render(directory, std::string("noise -80\n") + c.scene + "\n", 0.5);
        std::vector<double> f = instantaneous_frequency(iq_samples(bytes), RATE);
        double mean = 0;
        for (double x : f) mean += x / f.size();
        EXPECT_NEAR(mean, c.offset, 20) << c.scene;
        for (double tone : c.tones)
            EXPECT_NEAR(cosine_amplitude(f, tone, RATE), c.deviation_per_tone, 0.02 * c.deviation_per_tone)
                << c.scene << " tone " << tone;
    }
}

TEST(RtlTcpSimScene, RdsSubcarrierDeviatesAsConfigured)
{
    // The deviation's peak over the 57 kHz subcarrier, taken down to 0 Hz and averaged over a
    // quarter bit; the station's small 1 kHz deviation stays out of the way.
    temporary_directory directory;
    for (double deviation : {2000.0, 4000.0}) {
        const std::string line = "wfm 100M -3 deviation=1000 ps=TEST rds_deviation=" + std::to_string(deviation);
        std::vector<double> f =
            instantaneous_frequency(iq_samples(render(directory, "noise -80\n" + line + "\n", 0.5)), RATE);
        const int window = static_cast<int>(RATE / 1187.5 / 4);
        double peak = 0;
        std::complex<double> sum = 0;
        std::vector<std::complex<double>> mixed(f.size());
        for (size_t n = 0; n < f.size(); n++) {
            mixed[n] = 2.0 * f[n] * std::polar(1.0, -2 * M_PI * 57000 * static_cast<double>(n) / RATE);
            sum += mixed[n];
            if (n >= static_cast<size_t>(window)) sum -= mixed[n - window];
            if (n >= static_cast<size_t>(window)) peak = std::max(peak, std::abs(sum) / window);
        }
        EXPECT_GT(peak, 0.85 * deviation) << line;
        EXPECT_LT(peak, 1.3 * deviation) << line;
        EXPECT_NEAR(cosine_amplitude(f, 1000, RATE), 1000, 20) << line;
    }
}

// Broadcast stations' multiplex against its formula, in Hz of deviation at 75 kHz full deviation:
// 0.9·[(L+R)/2 + (L−R)/2·sin(2φ)] + 0.09·sin(φ), a tone of one channel thus deviating by a half of
// 0.9 × 75 kHz on its own frequency and by a quarter at 38 kHz ± its frequency; the pilot by
// 6.75 kHz at 19 kHz. Pre-emphasis weighs each tone by |1 + jωτ|, the largest keeping its share.
TEST(RtlTcpSimScene, BroadcastStationsSendTheStereoMultiplex)
{
    struct component {
        double frequency;
        double deviation;
    };
    struct multiplex_case {
        const char* scene;
        std::vector<component> components;
    };
    const double audio = 0.9 * 75000;
    const double tau = 50e-6;
    auto emphasis = [tau](double f) { return std::hypot(1.0, 2 * M_PI * f * tau); };
    const multiplex_case cases[] = {
        {"wfm 100M -3 left=1000 right=3000",
         {{1000, audio / 2},
          {3000, audio / 2},
          {19000, 0.09 * 75000},
          {37000, audio / 4},
          {39000, audio / 4},
          {35000, audio / 4},
          {41000, audio / 4}}},
        {"wfm 100M -3 left=1000", {{1000, audio / 2}, {19000, 0.09 * 75000}, {37000, audio / 4}, {3000, 0}}},
        {"wfm 100M -3 tones=1000,10000 preemphasis=50",
         {{1000, 37500 * emphasis(1000) / emphasis(10000)}, {10000, 37500}, {19000, 0}}},
        {"wfm 100M -3 left=1000,10000 right=1000 preemphasis=50",
         {{1000, audio * 0.75 * emphasis(1000) / emphasis(10000)}, {10000, audio / 4}, {19000, 0.09 * 75000}}},
    };
    temporary_directory directory;
    for (const multiplex_case& c : cases) {
        std::string bytes = render(directory, std::string("noise -80\n") + c.scene + "\n", 0.5);
        std::vector<double> f = instantaneous_frequency(iq_samples(bytes), RATE);
        for (const component& m : c.components)
            EXPECT_NEAR(cosine_amplitude(f, m.frequency, RATE), m.deviation, 0.02 * m.deviation + 150)
                << c.scene << " at " << m.frequency;
    }
}

TEST(RtlTcpSimScene, SchedulesPutStationsOnAirOnlyInTheirWindows)
{
    temporary_directory directory;
    std::string bytes = render(directory,
                               "noise -60\n"
                               "carrier 100.02M -10 on=1 off=2\n"
                               "carrier 99.97M -10 every=1 on=0.5 off=1\n"
                               "carrier 100.05M -10 every=0.01 on=0.0025 off=0.0075\n",
                               3);
    ASSERT_EQ(bytes.size(), 3 * 2 * 240000u);
    struct window_case {
        double first, last; // seconds
        bool once_on;       // the one-off window, 1 to 2 s
        bool repeating_on;  // the second half of every second
    };
    const window_case cases[] = {
        {0.1, 0.4, false, false}, {0.6, 0.9, false, true},  {1.1, 1.4, true, false},
        {1.6, 1.9, true, true},   {2.1, 2.4, false, false}, {2.6, 2.9, false, true},
    };
    for (const window_case& c : cases) {
        std::vector<std::complex<double>> iq = window(bytes, c.first, c.last);
        EXPECT_EQ(line_dbfs(iq, 20000, RATE) > -20, c.once_on) << c.first;
        EXPECT_EQ(line_dbfs(iq, -30000, RATE) > -20, c.repeating_on) << c.first;
        // Keyed on for half of every 10 ms, its edges inside the 1024-sample blocks: half the
        // amplitude stays in the carrier line.
        EXPECT_NEAR(line_dbfs(iq, 50000, RATE), -10 - 6.02, 0.3) << c.first;
    }
}

TEST(RtlTcpSimScene, SameSeedGivesTheSameBytes)
{
    temporary_directory directory;
    auto write = [&](const std::string& name, const std::string& seed) {
        std::string path = directory.path + "/" + name;
        process_result r = sim_run({"--write-iq", path, "--seconds", "0.25", "--rate", "240000", "--seed", seed});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        return read_file(path);
    };
    std::string first = write("a.iq", "7");
    EXPECT_EQ(first.size(), 2 * 60000u);
    EXPECT_TRUE(first == write("b.iq", "7"));
    EXPECT_FALSE(first == write("c.iq", "8"));
}

TEST(RtlTcpSimScene, DefaultSceneFillsTheReceiversBands)
{
    struct default_case {
        std::string center;
        std::string rate;
        double frequency; // baseband
        double dbfs;
    };
    const default_case cases[] = {
        {"132000000", "2880000", 1000000, -30}, // the calibration carrier at 133 MHz
        {"125000000", "240000", 250, -40},      // the converter's oscillator leakage
    };
    temporary_directory directory;
    for (const default_case& c : cases) {
        std::string path = directory.path + "/default.iq";
        process_result r = sim_run({"--write-iq", path, "--seconds", "0.1", "--rate", c.rate, "--center", c.center});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NEAR(line_dbfs(iq_samples(read_file(path)), c.frequency, std::stod(c.rate)), c.dbfs, 1.0) << c.center;
    }
    // Broadcast FM at 100 MHz lifts the band far above the noise floor.
    std::string path = directory.path + "/fm.iq";
    ASSERT_EQ(
        sim_run({"--write-iq", path, "--seconds", "0.1", "--rate", "240000", "--center", "100000000"}).exit_status, 0);
    double power = 0;
    std::vector<std::complex<double>> iq = iq_samples(read_file(path));
    for (const auto& x : iq) power += std::norm(x) / iq.size();
    EXPECT_NEAR(10 * std::log10(power), -20, 1.0);
}

TEST(RtlTcpSimScene, BadSceneLinesAreReportedAndSkipped)
{
    struct bad_line {
        const char* text;
        const char* complaint;
    };
    const bad_line bad[] = {
        {"fm 100M -10", "unknown keyword 'fm'"},
        {"am 100M loud", "bad level 'loud'"},
        {"am 100.01M", "expected: am FREQUENCY LEVEL"},
        {"nfm 100.05M -20 deviation=-5", "bad deviation '-5'"},
        {"wfm 100.05M -20 preemphasis=60", "bad preemphasis '60'"},
        {"nfm 100.05M -20 left=1000", "left= is for wfm stations only"},
        {"wfm 100.05M -20 right=", "right= takes 1 to 8 tones"},
        {"am 100.02M -20 colour=red", "unknown option 'colour'"},
        {"carrier 100.03M -20 tones=1000", "a carrier takes no tones"},
        {"usb 100.03M -20 tones=0", "bad tone '0'"},
        {"lsb 100.04M -20 on=5 off=2", "off= must come after on="},
        {"am 100.04M -20 every=10 on=5", "on < off <= every"},
        {"am 100.04M -20 every=0.001 off=0.0005", "every= must be at least 0.01 seconds"},
        {"noise", "expected: noise VALUE"},
        {"ppm 5000", "ppm must be -1000 to 1000"},
        {"carrier 5G -10", "bad frequency '5G'"},
        {"am 100.05M -20 ps=NEWS", "ps= is for wfm stations only"},
        {"wfm 100.05M -20 ps=\"NINE CHAR\"", "ps= takes 1 to 8 characters"},
        {"wfm 100.05M -20 rt=\"\"", "rt= takes 1 to 64 characters"},
        {"wfm 100.05M -20 rt=\"tab\there\"", "printable ASCII characters only"},
        {"wfm 100.05M -20 rt=\"not closed", "a quoted text is not closed"},
        {"wfm 100.05M -20 pi=10000", "bad pi '10000'"},
        {"wfm 100.05M -20 pi=-1", "bad pi '-1'"},
        {"wfm 100.05M -20 pty=32", "bad pty '32'"},
        {"wfm 100.05M -20 pty=2.5", "bad pty '2.5'"},
        {"wfm 100.05M -20 rds_deviation=20k", "bad rds_deviation '20k'"},
    };
    temporary_directory directory;
    std::string text = "# a scene with mistakes\ncarrier 100.07M -10\n";
    for (const bad_line& b : bad) text += std::string(b.text) + "\n";
    text += "am 100.01M -20 tones=500   # still loaded after the bad lines\n";
    text += "wfm 100.2M -20 ps=\"A  B\" rt=\"ON AIR #1\" pi=c0de   # quotes keep spaces and '#'\n";
    std::string path = directory.path + "/scene.txt";
    write_file(path, text);
    process_result r = sim_run({"--scene", path, "--print-scene"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    for (size_t i = 0; i < std::size(bad); i++) {
        std::string expected = path + ":" + std::to_string(i + 3) + ": ";
        size_t at = r.err.find(expected);
        ASSERT_NE(at, std::string::npos) << bad[i].text << "\n" << r.err;
        EXPECT_NE(r.err.substr(at, r.err.find('\n', at) - at).find(bad[i].complaint), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out, "noise -40\nreference_gain 50\nppm 0\n"
                     "carrier 100070000 -10\n"
                     "am 100010000 -20 tones=500 depth=0.8\n"
                     "wfm 100200000 -20 tones=1000 deviation=75000 pi=C0DE pty=0 rds_deviation=3000 ps=\"A  B\" "
                     "rt=\"ON AIR #1\"\n");
    // The printed scene is itself a scene file that loads to the same scene.
    write_file(path, r.out);
    process_result again = sim_run({"--scene", path, "--print-scene"});
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, r.out);
}

TEST(RtlTcpSimScene, RefusesBadCommandLinesAndMissingFiles)
{
    struct refusal {
        std::vector<std::string> arguments;
        int status;
        const char* complaint;
    };
    const refusal cases[] = {
        {{"--rate", "0"}, 2, "bad value for --rate: '0'"},
        {{"--chunk", "0"}, 2, "bad value for --chunk"},
        {{"--port", "70000"}, 2, "bad value for --port"},
        {{"--ppm", "abc"}, 2, "bad value for --ppm"},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"--seed"}, 2, "option --seed needs a value"},
        {{"--write-iq", "/tmp/never.iq"}, 2, "--write-iq needs --seconds"},
        {{"--stall-after", "10"}, 2, "--stall-after needs --stall-seconds"},
        {{"--scene", "/nonexistent/scene.txt"}, 1, "cannot read scene file /nonexistent/scene.txt"},
        {{"--write-iq", "/nonexistent/out.iq", "--seconds", "1"}, 1, "cannot write /nonexistent/out.iq"},
    };
    for (const refusal& c : cases) {
        process_result r = sim_run(c.arguments);
        EXPECT_EQ(r.exit_status, c.status) << c.arguments[0];
        EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
    }
    process_result help = sim_run({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    for (const char* option : {"--port", "--scene", "--drop-after", "--stall-after", "--chunk", "--header-delay",
                               "--exit-after-connections", "--write-iq", "--seed", "--log"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

} // namespace
