// The radio side against a misbehaving rtl_tcp server: one that accepts and never sends, one that
// sends its header and then stalls, one that closes in the middle of the header, one that sends
// in 1-byte pieces. Each case runs radio_probe (the connection and radio threads as the program
// runs them) first against the faulty server, which serves a few connections and exits, then
// against a well-behaved one on the same port. The radio side must keep running through the
// faults, reconnect, leave exactly the sample bytes the servers sent in the IQ history (no header
// byte, every I/Q pair intact) and end cleanly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/radio/probe_output.h"
#include "tests/support/process.h"
#include "tests/support/simulator.h"

namespace {

using namespace probe_output;

const std::string NO_DATA = "No data for 5 seconds; connection lost.";
const std::string RECEIVE_FAILED = "Receive failed; connection lost.";
constexpr uint64_t CLEAN_BYTES = 300000; // sample bytes to take from the well-behaved server

struct fault_case {
    const char* name;
    strings fault;           // the faulty server's switches
    int connections;         // it serves this many connections, then exits
    std::string server_line; // what it reports on standard error once per connection
    std::string loss_line;   // how the radio side notices each loss
    int headers;             // complete headers the faulty server sends over all its connections
    size_t kept;             // sample bytes each faulty connection leaves in the history
};

TEST(radio_faults, survives_a_misbehaving_server_and_keeps_the_history_exact)
{
    const fault_case cases[] = {
        {"accepts and never sends",
         {"--header-delay", "100000"},
         2,
         "rtl_tcp_sim: client disconnected (0 bytes sent)",
         NO_DATA,
         0,
         0},
        {"sends the header and stalls",
         {"--stall-after", "12", "--stall-seconds", "100000"},
         2,
         "rtl_tcp_sim: stalling for 100000 s after 12 bytes",
         NO_DATA,
         2,
         0},
        {"closes in the middle of the header",
         {"--drop-after", "5"},
         3,
         "rtl_tcp_sim: dropping the connection after 5 bytes",
         RECEIVE_FAILED,
         0,
         0},
        // 20001 bytes: the header and 19989 sample bytes, the last of which has no partner.
        {"sends in 1-byte pieces",
         {"--chunk", "1", "--drop-after", "20001"},
         1,
         "rtl_tcp_sim: dropping the connection after 20001 bytes",
         RECEIVE_FAILED,
         1,
         19988},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        temporary_directory dir;
        const int port = free_tcp_port();
        simulator faulty;
        strings switches = {
            "--rate", "240000", "--seed", "7", "--exit-after-connections", std::to_string(c.connections)};
        switches.insert(switches.end(), c.fault.begin(), c.fault.end());
        ASSERT_NO_FATAL_FAILURE(start_simulator(faulty, RTL_TCP_SIM, dir.path, switches, port));

        const std::string go = dir.path + "/go", ring = dir.path + "/ring.bin";
        const uint64_t total = c.kept * c.connections + CLEAN_BYTES;
        background_process probe;
        start_background(probe,
                         probe_argv(RADIO_PROBE,
                                    {"radio-start", "network-start", "wait-file", go, "wait-bytes",
                                     std::to_string(total), "dump", ring, "network-stop", "radio-stop"},
                                    {"--minutes", "0.1", "--rate", "240000", "--port", std::to_string(port)}),
                         dir.path);

        // The faulty server ends once the radio side has left it the given number of times.
        ASSERT_EQ(faulty.process.wait(60), 0) << faulty.process.err() << probe.err();
        EXPECT_EQ(count_lines(faulty.process.err(), c.server_line), c.connections) << faulty.process.err();
        EXPECT_TRUE(probe.running()) << probe.err();

        simulator clean;
        ASSERT_NO_FATAL_FAILURE(
            start_simulator(clean, RTL_TCP_SIM, dir.path, {"--rate", "240000", "--seed", "7"}, port));
        write_file(go, "");
        int status = probe.wait(60);
        expect_clean_run(status, probe.out(), probe.err());

        // A server on its way out may still take one more connection from its listen queue and
        // drop it at once: at least one loss per faulty connection, and one connection more.
        EXPECT_GE(count_lines(probe.err(), c.loss_line), c.connections) << probe.err();
        // A connection counts as made once its whole header has arrived and checked: one per
        // complete header, none for a server that never finished one.
        EXPECT_EQ(count_lines(probe.err(), "Connection to rtl_tcp successfully established."), c.headers + 1)
            << probe.err();
        EXPECT_EQ(count_lines(probe.out(), HEADER_LINE), c.headers + 1) << probe.out();

        std::string history = read_file(ring);
        // The whole ring of --minutes 0.1: a dump taken late on a loaded machine holds more than
        // the bytes waited for.
        std::string sent = reference_stream(RTL_TCP_SIM, dir.path, 6.0);
        std::string expected;
        for (int i = 0; i < c.connections; i++) expected += sent.substr(0, c.kept);
        expected += sent;
        ASSERT_GE(history.size(), total);
        ASSERT_LE(history.size(), expected.size());
        EXPECT_TRUE(history == expected.substr(0, history.size())) << "the history differs from the streams";
    }
}

} // namespace
