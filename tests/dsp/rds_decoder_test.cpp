// The whole RDS decoder on FM multiplex signals made by an independent numpy script
// (tests/dsp/rds_reference.py, from the standard's formulas): clean ones decode within 5 seconds,
// weak and hopeless ones never show a wrong character, whether read on the decoding thread after
// each block or by a second thread while the decoder runs.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "dsp/rds.h"
#include "tests/support/process.h"

namespace {

constexpr double RATE = 192000;
const std::string PS = "CITY FM";
const std::string RT = "Traffic news at ten: the ring road is clear in both directions";
constexpr uint16_t PI = 0xC201;

// Whether every character shown agrees with what the station sends (unknown ones are spaces), and
// whatever is marked complete or valid is exactly right.
std::string disagreement(const rds_snapshot& s)
{
    const std::string ps = (PS + "        ").substr(0, 8);
    const std::string rt = RT + std::string(64 - RT.size(), ' ');
    if (s.pi_valid && s.pi != PI) return "wrong PI";
    if (strlen(s.ps) != 8) return "name not 8 characters";
    for (int i = 0; i < 8; i++)
        if (s.ps[i] != ' ' && s.ps[i] != ps[i]) return std::string("wrong name ") + s.ps;
    if (s.ps_complete && s.ps != ps) return std::string("wrong complete name ") + s.ps;
    for (size_t i = 0; i < strlen(s.rt); i++)
        if (i >= rt.size() || (s.rt[i] != ' ' && s.rt[i] != rt[i])) return std::string("wrong text ") + s.rt;
    if (s.rt_complete && s.rt != RT) return std::string("wrong complete text ") + s.rt;
    return "";
}

std::vector<float> reference_multiplex(const std::vector<std::string>& options)
{
    temporary_directory directory;
    const std::string file = directory.path + "/mpx.f32";
    std::vector<std::string> argv = {
        "/usr/bin/python3", RDS_REFERENCE, "multiplex", file, "--ps", PS, "--rt", RT, "--pi", "C201"};
    argv.insert(argv.end(), options.begin(), options.end());
    const process_result result = run_process(argv, {"", {}, 120});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::string bytes = read_file(file);
    std::vector<float> samples(bytes.size() / sizeof(float));
    memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

const struct decoder_case {
    const char* name;
    std::vector<std::string> options; // for the reference script
    std::vector<int> block_sizes;     // fed in turn, round and round
    bool decodes;                     // name and text must be complete within 5 s
} decoder_cases[] = {
    // Noise 0.03 per sample is a clean local station's RDS margin; 0.095 is 10 dB worse.
    {"clean", {"--seconds", "6", "--noise", "0.03"}, {1920}, true},
    {"clean, odd blocks, carrier 5 Hz off, mid-group start",
     {"--seconds", "6", "--noise", "0.03", "--carrier-offset", "5", "--start-bit", "53"},
     {1, 7, 333, 4096, 19},
     true},
    {"10 dB weaker", {"--seconds", "20", "--noise", "0.095", "--seed", "2"}, {1920}, false},
    {"hopeless", {"--seconds", "20", "--noise", "0.4", "--seed", "3"}, {1920}, false},
};

TEST(rds_decoder, decodes_clean_signals_quickly_and_never_shows_a_wrong_character)
{
    for (const decoder_case& c : decoder_cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> mpx = reference_multiplex(c.options);
        ASSERT_FALSE(mpx.empty());
        rds_reset();
        // A second thread reads as the user interface would while the decoder runs.
        std::atomic<bool> done{false};
        std::string reader_fault;
        const struct timespec pause = {0, 200000};
        std::thread reader([&] {
            while (!done && reader_fault.empty()) {
                rds_snapshot s;
                rds_get_snapshot(&s);
                reader_fault = disagreement(s);
                nanosleep(&pause, nullptr);
            }
        });
        double complete_at = -1;
        size_t at = 0;
        for (size_t b = 0; at < mpx.size(); b++) {
            const int n = static_cast<int>(std::min<size_t>(c.block_sizes[b % c.block_sizes.size()], mpx.size() - at));
            rds_process(mpx.data() + at, n);
            at += static_cast<size_t>(n);
            rds_snapshot s;
            rds_get_snapshot(&s);
            const std::string fault = disagreement(s);
            ASSERT_EQ(fault, "") << "at " << at / RATE << " s";
            if (complete_at < 0 && s.ps_complete && s.rt_complete) complete_at = at / RATE;
        }
        done = true;
        reader.join();
        EXPECT_EQ(reader_fault, "");
        if (c.decodes) {
            EXPECT_GE(complete_at, 0);
            EXPECT_LE(complete_at, 5.0);
        }
    }
    rds_reset();
}

} // namespace
