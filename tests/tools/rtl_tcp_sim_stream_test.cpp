// rtl_tcp_sim over real TCP: header, pacing, commands and their log, tuning, gain, fault switches.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/sim_client.h"

namespace {

// A connected client that keeps track of the stream position, so samples stay I/Q aligned however
// the reads fall.
struct sample_stream {
    int fd = -1;
    uint64_t sample_bytes = 0; // bytes received after the header
    ~sample_stream()
    {
        if (fd >= 0) close(fd);
    }
    // Connects and takes the 12-byte header.
    std::string open(int port)
    {
        fd = sim_connect(port);
        if (fd < 0) return {};
        return sim_read_exact(fd, 12, 10);
    }
    // Throws away what is queued now, ending on a sample boundary.
    void drain()
    {
        sample_bytes += sim_read_for(fd, 0).size();
        if (sample_bytes % 2) sample_bytes += sim_read_exact(fd, 1, 5).size();
    }
    // Reads count bytes from a sample boundary on (count even keeps the boundary).
    std::string bytes(size_t count)
    {
        std::string b = sim_read_exact(fd, count, 10);
        sample_bytes += b.size();
        return b;
    }
    std::vector<std::complex<double>> samples(size_t count) { return iq_samples(bytes(2 * count)); }
};

std::string scene_file(const sim_server& server, const std::string& text)
{
    std::string path = server.directory.path + "/scene.txt";
    write_file(path, text);
    return path;
}

// Sends commands and waits until the server has logged them, then drops the samples made before.
void command_and_settle(const sim_server& server, sample_stream& stream,
                        const std::vector<std::pair<int, uint32_t>>& commands)
{
    size_t logged = sim_log_lines(server).size();
    for (const auto& [number, argument] : commands) sim_send_command(stream.fd, number, argument);
    ASSERT_TRUE(wait_until([&] { return sim_log_lines(server).size() == logged + commands.size(); }, 10));
    stream.drain();
}

// What the server streams to a client that sends no command: the same bytes --write-iq produces.
std::string reference_stream(size_t bytes)
{
    temporary_directory directory;
    std::string path = directory.path + "/reference.iq";
    double seconds = static_cast<double>(bytes) / (2 * 2048000) + 0.01;
    process_result r = sim_run({"--write-iq", path, "--seconds", std::to_string(seconds)});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return read_file(path).substr(0, bytes);
}

TEST(RtlTcpSimStream, SendsTheHeaderOnEveryConnection)
{
    struct header_case {
        std::vector<std::string> arguments;
        uint32_t tuner_type;
        uint32_t gain_count;
    };
    const header_case cases[] = {
        {{}, 5, 29},
        {{"--tuner-type", "1", "--gain-count", "7"}, 1, 7},
    };
    for (const header_case& c : cases) {
        sim_server server;
        sim_start(server, c.arguments);
        for (int connection = 0; connection < 2; connection++) {
            sample_stream stream;
            EXPECT_EQ(stream.open(server.port), sim_header(c.tuner_type, c.gain_count)) << "connection " << connection;
        }
    }
}

TEST(RtlTcpSimStream, ByteRateFollowsTheCommandedSampleRate)
{
    // The upper bounds hold however loaded the machine is: the server can never be ahead of the
    // clock, which counts from after our connect. The lower bounds only ask for the right order of
    // magnitude, which a shared machine can still deliver.
    sim_server server;
    sim_start(server, {});
    {
        sample_stream stream;
        double start = monotonic_seconds();
        ASSERT_EQ(stream.open(server.port).size(), 12u);
        size_t received = 12 + sim_read_for(stream.fd, 1.0).size();
        double elapsed = monotonic_seconds() - start;
        EXPECT_LE(received, 12 + 2 * 2048000 * elapsed + 4096);
        EXPECT_GE(received, 0.1 * 2 * 2048000 * elapsed);
    }
    // A fresh connection switched at once to 240,000 samples/s; the rate the RTL2832 cannot do
    // after it is refused and the previous one kept.
    sample_stream stream;
    double start = monotonic_seconds();
    stream.fd = sim_connect(server.port);
    ASSERT_GE(stream.fd, 0);
    sim_send_command(stream.fd, 2, 240000);
    sim_send_command(stream.fd, 2, 5000000);
    ASSERT_TRUE(wait_until([&] { return sim_log_lines(server).size() == 2; }, 10));
    double switched = monotonic_seconds();
    size_t received = sim_read_for(stream.fd, 1.2).size();
    double end = monotonic_seconds();
    EXPECT_LE(received, 12 + 2 * 2048000 * (switched - start) + 2 * 240000 * (end - start) + 4096);
    EXPECT_GE(received, 0.1 * 2 * 240000 * (end - switched));
    EXPECT_NE(server.process.err().find("sample rate 5000000 not supported"), std::string::npos);
}

TEST(RtlTcpSimStream, LogsEveryCommandInOrderAndStopsOnSigterm)
{
    sim_server server;
    sim_start(server, {});
    sample_stream stream;
    ASSERT_EQ(stream.open(server.port).size(), 12u);
    std::string batch = sim_command_bytes(1, 100000000) + sim_command_bytes(2, 1024000) + sim_command_bytes(3, 1) +
                        sim_command_bytes(4, static_cast<uint32_t>(-50)) + sim_command_bytes(6, (3u << 16) | 0xfff6u) +
                        sim_command_bytes(8, 0) + sim_command_bytes(9, 1) + sim_command_bytes(200, 0xffffffffu);
    sim_send_bytes(stream.fd, batch);
    // One command split over two writes, the second well after the first.
    std::string split = sim_command_bytes(1, 145000000);
    sim_send_bytes(stream.fd, split.substr(0, 2));
    ASSERT_TRUE(wait_until([&] { return sim_log_lines(server).size() == 8; }, 10));
    usleep(100000);
    sim_send_bytes(stream.fd, split.substr(2));
    ASSERT_TRUE(wait_until([&] { return sim_log_lines(server).size() == 9; }, 10));
    const std::vector<std::string> expected = {"1 100000000", "2 1024000", "3 1",    "4 -50",      "6 262134",
                                               "8 0",         "9 1",       "200 -1", "1 145000000"};
    EXPECT_EQ(sim_log_lines(server), expected);
    std::string err = server.process.err();
    EXPECT_NE(err.find("direct sampling 1"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown command 200"), std::string::npos) << err;
    EXPECT_EQ(server.process.stop(SIGTERM), 0);
    EXPECT_NE(server.process.err().find("rtl_tcp_sim: stopped"), std::string::npos);
}

TEST(RtlTcpSimStream, CarrierMovesWithTheCenterFrequencyAndCrystalError)
{
    sim_server server;
    // The tuner runs 10 ppm fast: at 100 MHz its oscillator sits 1 kHz high.
    sim_start(server, {"--scene", scene_file(server, "noise -60\ncarrier 100.1M -10\n"), "--ppm", "10"});
    sample_stream stream;
    ASSERT_EQ(stream.open(server.port).size(), 12u);
    struct tuning_case {
        uint32_t center;
        double expected; // baseband frequency where the carrier must be (its alias when out of band)
        double wrong;    // where it would be without the crystal error
        double level;    // dBFS expected at `expected`; NAN: nowhere in the band
    };
    const tuning_case cases[] = {
        {100000000, 99000, 100000, -10},
        {100150000, -51001.5, -50000, -10},
        {100300000, 38997, 40000, NAN}, // outside the band: not aliased in, with or without the error
    };
    command_and_settle(server, stream, {{2, 240000}});
    for (const tuning_case& c : cases) {
        command_and_settle(server, stream, {{1, c.center}});
        stream.samples(8192); // a block made before the command may still be on its way
        std::vector<std::complex<double>> iq = stream.samples(16384);
        ASSERT_EQ(iq.size(), 16384u);
        if (std::isnan(c.level)) {
            EXPECT_LT(line_dbfs(iq, c.expected, 240000), -50) << c.center;
        } else {
            EXPECT_NEAR(line_dbfs(iq, c.expected, 240000), c.level, 1.0) << c.center;
        }
        EXPECT_LT(line_dbfs(iq, c.wrong, 240000), -50) << c.center;
    }
}

TEST(RtlTcpSimStream, GainScalesSignalAndNoiseAndClips)
{
    sim_server server;
    std::string scene = "reference_gain 30\nnoise -40\ncarrier 100.05M -30\n";
    sim_start(server, {"--scene", scene_file(server, scene), "--center", "100000000", "--rate", "240000"});
    sample_stream stream;
    ASSERT_EQ(stream.open(server.port).size(), 12u);
    struct gain_step {
        std::vector<std::pair<int, uint32_t>> commands;
        double gain_db;   // expected gain in effect; levels move by gain - 30
        bool check_noise; // false where the noise sinks under the 8-bit steps
        bool clipped;
    };
    const gain_step steps[] = {
        {{}, 30, true, false},                                             // tuner AGC: the scene as written
        {{{3, 1}, {4, 500}}, 50, true, false},                             // manual 50 dB
        {{{4, 200}}, 20, false, false},                                    // manual 20 dB
        {{{6, (0u << 16) | 200}, {6, (1u << 16) | 250}}, 45, true, false}, // stage gains add up
        {{{4, 800}}, 80, false, true},                                     // far too much: clipping
        {{{4, 0x7fffffffu}}, 200, false, true},                            // absurd: clamped, still clipping
        {{{3, 0}}, 30, true, false},                                       // back to tuner AGC
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        const gain_step& step = steps[i];
        command_and_settle(server, stream, step.commands);
        stream.samples(8192);
        std::string bytes = stream.bytes(2 * 32768);
        ASSERT_EQ(bytes.size(), 2 * 32768u);
        size_t rails = 0;
        for (char b : bytes) rails += static_cast<uint8_t>(b) == 0 || static_cast<uint8_t>(b) == 255;
        if (step.clipped) {
            EXPECT_GT(rails, bytes.size() / 3) << "step " << i;
            continue;
        }
        EXPECT_EQ(rails, 0u) << "step " << i;
        std::vector<std::complex<double>> iq = iq_samples(bytes);
        double carrier = line_dbfs(iq, 50000, 240000);
        EXPECT_NEAR(carrier, -30 + step.gain_db - 30, 1.0) << "step " << i;
        if (!step.check_noise) continue;
        double power = 0;
        for (const auto& x : iq) power += std::norm(x);
        double noise = 10 * std::log10(power / iq.size() - std::pow(10, carrier / 10));
        EXPECT_NEAR(noise, -40 + step.gain_db - 30, 1.5) << "step " << i;
    }
}

TEST(RtlTcpSimStream, DropAfterAndChunkKeepTheStreamExact)
{
    struct fault_case {
        std::vector<std::string> arguments;
        size_t total; // bytes the client must get before the close
    };
    const fault_case cases[] = {
        {{"--drop-after", "5"}, 5}, // inside the header
        {{"--drop-after", "12"}, 12},
        {{"--drop-after", "40001"}, 40001}, // ends inside a sample
        {{"--chunk", "7", "--drop-after", "40000"}, 40000},
        {{"--chunk", "4097", "--drop-after", "50000"}, 50000},
    };
    const std::string expected = sim_header(5, 29) + reference_stream(50000);
    for (const fault_case& c : cases) {
        sim_server server;
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--exit-after-connections", "1"});
        sim_start(server, arguments);
        sample_stream stream;
        stream.fd = sim_connect(server.port);
        ASSERT_GE(stream.fd, 0);
        std::string received = sim_read_for(stream.fd, 20);
        EXPECT_EQ(received.size(), c.total) << c.arguments[1];
        EXPECT_TRUE(received == expected.substr(0, c.total)) << c.arguments[1];
        close(stream.fd);
        stream.fd = -1;
        EXPECT_EQ(server.process.wait(10), 0) << c.arguments[1];
    }
}

TEST(RtlTcpSimStream, HeaderDelayHoldsTheHeaderButNotTheCommands)
{
    sim_server server;
    sim_start(server, {"--header-delay", "3"});
    sample_stream stream;
    double start = monotonic_seconds();
    stream.fd = sim_connect(server.port);
    ASSERT_GE(stream.fd, 0);
    sim_send_command(stream.fd, 1, 100000000);
    ASSERT_TRUE(wait_until([&] { return sim_log_lines(server).size() == 1; }, 10));
    // Half the delay leaves a wide margin for a busy machine.
    EXPECT_EQ(sim_read_for(stream.fd, std::max(0.0, start + 1.5 - monotonic_seconds())), "");
    EXPECT_EQ(sim_read_exact(stream.fd, 12, 10), sim_header(5, 29));
}

TEST(RtlTcpSimStream, StallAfterPausesOnceAndLosesTheSamplesDueMeanwhile)
{
    sim_server server;
    sim_start(server, {"--stall-after", "1012", "--stall-seconds", "3"});
    sample_stream stream;
    stream.fd = sim_connect(server.port);
    ASSERT_GE(stream.fd, 0);
    const std::string reference = sim_header(5, 29) + reference_stream(200000);
    std::string received = sim_read_exact(stream.fd, 1012, 10);
    EXPECT_TRUE(received == reference.substr(0, 1012));
    EXPECT_EQ(sim_read_for(stream.fd, 0.3), "");
    received += sim_read_exact(stream.fd, 100000, 10);
    ASSERT_EQ(received.size(), 101012u);
    // A real stick's samples do not wait for a stalled client: the stream goes on from later on.
    EXPECT_FALSE(received == reference.substr(0, received.size()));
    EXPECT_NE(server.process.err().find("stalling for 3 s after 1012 bytes"), std::string::npos);
}

} // namespace
