// The radio side against the simulated rtl_tcp server over real TCP on 127.0.0.1.
//
// Each case runs radio_probe (the radio side as the program runs it, one process per case) and
// checks its output, the IQ history it dumps and the simulator's command log.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/radio/probe_output.h"
#include "tests/support/process.h"
#include "tests/support/simulator.h"

namespace {

using namespace probe_output;

// [SECTION] Helpers

// Starts rtl_tcp_sim with its command log in directory and waits until it listens.
void start_simulator(simulator& sim, const std::string& directory, const strings& arguments, int port = 0)
{
    start_simulator(sim, RTL_TCP_SIM, directory, arguments, port);
}

strings probe_argv(const strings& actions, const strings& options)
{
    return probe_output::probe_argv(RADIO_PROBE, actions, options);
}

// The values of the probe's "name=value" lines.
std::map<std::string, std::string> fields_of(const std::string& out)
{
    std::map<std::string, std::string> fields;
    for (const std::string& line : lines_of(out)) {
        size_t equals = line.find('=');
        if (equals != std::string::npos && line.find(' ') == std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return fields;
}

// Every value of the probe's "name=value" lines for name, in order.
strings values_of(const std::string& out, const std::string& name)
{
    strings values;
    for (const std::string& line : lines_of(out)) {
        if (line.rfind(name + "=", 0) == 0) values.push_back(line.substr(name.size() + 1));
    }
    return values;
}

// Every bytes_received_so_far value the probe's monitor saw, in order.
std::vector<uint64_t> received_values(const std::string& out)
{
    std::vector<uint64_t> values;
    for (const std::string& line : lines_of(out)) {
        if (line.rfind("received ", 0) == 0) values.push_back(std::stoull(line.substr(9)));
    }
    return values;
}

// The simulator's command log as "number argument" lines.
strings command_log(const simulator& sim)
{
    return lines_of(read_file(sim.log));
}

std::string reference_stream(const std::string& directory, double seconds)
{
    return probe_output::reference_stream(RTL_TCP_SIM, directory, seconds);
}

const std::string RECEIVE_FAILED = "Receive failed; connection lost.";

// Seconds of a server's stream its history can hold: the whole ring of --minutes 0.1. A dump taken
// late on a loaded machine holds more than the bytes waited for, up to that much.
constexpr double RING_SECONDS = 6.0;

// [SECTION] Connection

TEST(radio_connection, reports_a_refused_connection_and_retries_every_half_second)
{
    process_result r = run_process(probe_argv({"network-start", "sleep", "1.6", "print", "network-stop"},
                                              {"--port", std::to_string(free_tcp_port())}));
    expect_clean_run(r.exit_status, r.out, r.err);
    const strings first_lines = {"Finding address for 127.0.0.1...", "...getaddrinfo() returned 1 result.",
                                 "The server is not accepting connections.",
                                 "All connection attempts failed. Retrying in 0.5 seconds...",
                                 "Finding address for 127.0.0.1..."};
    strings lines = lines_of(r.err);
    ASSERT_GE(lines.size(), first_lines.size()) << r.err;
    for (size_t i = 0; i < first_lines.size(); i++) EXPECT_EQ(lines[i], first_lines[i]) << r.err;
    // One attempt per half second: at least two in 1.6 s, and no spinning.
    int attempts = count_lines(r.err, first_lines[3]);
    EXPECT_GE(attempts, 2) << r.err;
    EXPECT_LE(attempts, 5) << r.err;
    EXPECT_EQ(fields_of(r.out)["connection_active"], "0");
    EXPECT_EQ(count_lines(r.out, "connection_failure=The server is not accepting connections."), 1) << r.out;
}

// A name that does not resolve is said once, with the resolver's reason; the attempts go on
// quietly (network_resolve_retry_seconds spaces them out), and the cause stays available for the
// window's connection notice.
TEST(radio_connection, says_once_that_a_name_cannot_be_resolved_and_retries_quietly)
{
    process_result r = run_process(
        probe_argv({"network-start", "sleep", "3.5", "print", "network-stop"}, {"--server", "vireon-test.invalid"}));
    expect_clean_run(r.exit_status, r.out, r.err);
    strings lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0], "Finding address for vireon-test.invalid...");
    static const std::regex cannot_resolve("Cannot resolve vireon-test\\.invalid: [^\n]+\\.");
    EXPECT_TRUE(std::regex_match(lines[1], cannot_resolve)) << lines[1];
    EXPECT_EQ(fields_of(r.out)["connection_active"], "0");
    EXPECT_EQ(count_lines(r.out, "connection_failure=" + lines[1]), 1) << r.out;
}

// A server that answers with another protocol's greeting, as SSH does, and then waits for the
// client to speak: it greets every client that connects and counts them.
class greeting_server {
public:
    greeting_server(int port, std::string greeting) : greeting_(std::move(greeting))
    {
        // Close-on-exec: the probe started after it must not hold the port open.
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ =
            bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 8) == 0;
        if (listening_) thread_ = std::thread([this] { serve(); });
    }
    ~greeting_server() { stop(); }

    bool listening() const { return listening_; }
    int greeted() const { return greeted_; }

    // Closes the listener and every connection, so that another server can take the port.
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        for (int client : clients_) close(client);
        clients_.clear();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }

private:
    void serve()
    {
        while (!stopping_) {
            pollfd ready = {listener_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            clients_.push_back(client);
            if (send(client, greeting_.data(), greeting_.size(), MSG_NOSIGNAL) == ssize_t(greeting_.size())) greeted_++;
        }
    }

    std::string greeting_;
    int listener_ = -1;
    bool listening_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<int> greeted_{0};
    std::vector<int> clients_; // the serving thread's, until stop has joined it
    std::thread thread_;
};

// A server that is no rtl_tcp server is refused on its first bytes: said once, nothing of it in the
// history or the timeline, the attempt counted as no connection, and tried again; once an rtl_tcp
// server takes the port, the connection is made and the history holds exactly its samples.
TEST(radio_connection, refuses_a_server_that_is_not_an_rtl_tcp_server)
{
    temporary_directory dir;
    const int port = free_tcp_port();
    greeting_server ssh(port, "SSH-2.0-OpenSSH_9.2\r\n");
    ASSERT_TRUE(ssh.listening());
    const std::string refused = dir.path + "/refused", go = dir.path + "/go", ring = dir.path + "/ring.bin";
    background_process probe;
    start_background(probe,
                     probe_argv({"radio-start", "sleep", "0.5", "print", "network-start", "wait-file", refused, "print",
                                 "wait-file", go, "wait-bytes", "300000", "dump", ring, "network-stop", "radio-stop"},
                                {"--minutes", "0.1", "--rate", "240000", "--port", std::to_string(port)}),
                     dir.path);
    // Tried again after the refusal: a second greeting.
    ASSERT_TRUE(wait_until([&] { return ssh.greeted() >= 2; }, 20)) << probe.err();
    write_file(refused, "");
    ASSERT_TRUE(wait_until([&] { return values_of(probe.out(), "timeline_entries").size() == 2; }, 20)) << probe.out();
    ssh.stop();

    simulator rtl_tcp;
    ASSERT_NO_FATAL_FAILURE(start_simulator(rtl_tcp, dir.path, {"--rate", "240000", "--seed", "7"}, port));
    write_file(go, "");
    int status = probe.wait(60);
    expect_clean_run(status, probe.out(), probe.err());

    const std::string said = "127.0.0.1:" + std::to_string(port) + " is not an rtl_tcp server.";
    EXPECT_EQ(count_lines(probe.err(), said), 1) << probe.err();
    EXPECT_EQ(count_lines(probe.err(), "Connection to rtl_tcp successfully established."), 1) << probe.err();
    EXPECT_LT(probe.err().find(said), probe.err().find("Connection to rtl_tcp successfully established."));
    EXPECT_EQ(count_lines(probe.out(), HEADER_LINE), 1) << probe.out();

    // While refused: no connection, not a byte taken, no tuning recorded for it, the cause kept.
    const strings entries = values_of(probe.out(), "timeline_entries");
    ASSERT_GE(entries.size(), 2u) << probe.out();
    EXPECT_EQ(entries[0], entries[1]) << "the refused connections left timeline entries";
    EXPECT_EQ(values_of(probe.out(), "connection_active")[1], "0");
    EXPECT_EQ(values_of(probe.out(), "write_offset")[1], "0");
    EXPECT_EQ(values_of(probe.out(), "bytes_received_so_far")[1], "0");
    EXPECT_EQ(values_of(probe.out(), "connection_failure")[1], said);

    std::string history = read_file(ring);
    std::string sent = reference_stream(dir.path, RING_SECONDS);
    ASSERT_GE(history.size(), 300000u);
    ASSERT_LE(history.size(), sent.size());
    EXPECT_TRUE(history == sent.substr(0, history.size())) << "the history differs from the rtl_tcp server's stream";
}

TEST(radio_connection, reconnects_after_the_server_stops_and_starts_a_fresh_stream)
{
    temporary_directory dir;
    simulator first;
    ASSERT_NO_FATAL_FAILURE(start_simulator(first, dir.path, {"--rate", "240000"}));
    std::string stop = dir.path + "/stop";
    background_process probe;
    start_background(probe,
                     probe_argv({"radio-start", "network-start", "wait-file", stop, "network-stop", "radio-stop"},
                                {"--minutes", "0.1", "--rate", "240000", "--port", std::to_string(first.port)}),
                     dir.path);
    auto received_at_least = [&](uint64_t bytes) {
        std::vector<uint64_t> values = received_values(probe.out());
        return !values.empty() && values.back() >= bytes;
    };
    ASSERT_TRUE(wait_until([&] { return received_at_least(50000); }, 20)) << probe.err();

    EXPECT_EQ(first.process.stop(), 0);
    ASSERT_TRUE(wait_until(
        [&] { return probe.err().find("The server is not accepting connections.") != std::string::npos; }, 20))
        << probe.err();
    EXPECT_EQ(count_lines(probe.err(), RECEIVE_FAILED), 1) << probe.err();

    simulator second;
    ASSERT_NO_FATAL_FAILURE(start_simulator(second, dir.path, {"--rate", "240000"}, first.port));
    ASSERT_TRUE(wait_until([&] { return count_lines(probe.out(), HEADER_LINE) == 2; }, 20)) << probe.out();
    // The new connection is sent every setting again, over the first two passes.
    EXPECT_TRUE(wait_until([&] { return command_log(second).size() >= 11; }, 20)) << read_file(second.log);
    write_file(stop, "");
    int status = probe.wait(30);
    expect_clean_run(status, probe.out(), probe.err());

    // A server on its way down may still complete one more connection from its backlog; that one
    // fails at once. At least the first and the last connection were made.
    EXPECT_GE(count_lines(probe.err(), "Connection to rtl_tcp successfully established."), 2) << probe.err();
    // The count of the first stream starts again from 0, and the new stream is counted.
    std::vector<uint64_t> values = received_values(probe.out());
    size_t reset = 0;
    for (size_t i = 1; i < values.size() && !reset; i++) {
        if (values[i - 1] >= 50000 && values[i] < values[i - 1]) reset = i;
    }
    ASSERT_NE(reset, 0u) << probe.out();
    EXPECT_GT(values.back(), 0u) << probe.out();
}

// [SECTION] Intake
//
// The intake tests compare the history with the simulator's stream as it comes without commands.
// They leave the gain to the tuner ("set gain_auto 1"): with a manual gain the program sends the
// gain mode and then the gain, and a block the simulator makes between the two, when the commands
// happen to arrive apart, is made at another gain, as a real tuner's would be.

struct intake_case {
    const char* name;
    strings simulator_options;
    bool odd_reads; // some read must have ended on an odd byte count
};

TEST(radio_thread, history_holds_exactly_the_sample_bytes_the_server_sent)
{
    const intake_case cases[] = {
        {"as the server sends", {}, false},
        {"odd 7-byte pieces", {"--chunk", "7"}, true},
        {"header in pieces around a pause",
         {"--chunk", "5", "--stall-after", "7", "--stall-seconds", "0.3", "--header-delay", "0.2"},
         false},
    };
    for (const intake_case& c : cases) {
        SCOPED_TRACE(c.name);
        temporary_directory dir;
        simulator sim;
        strings options = {"--rate", "240000", "--seed", "7"};
        options.insert(options.end(), c.simulator_options.begin(), c.simulator_options.end());
        ASSERT_NO_FATAL_FAILURE(start_simulator(sim, dir.path, options));
        std::string ring = dir.path + "/ring.bin";
        process_result r =
            run_process(probe_argv({"radio-start", "set", "gain_auto", "1", "network-start", "wait-bytes", "300000",
                                    "dump", ring, "network-stop", "radio-stop"},
                                   {"--minutes", "0.1", "--rate", "240000", "--port", std::to_string(sim.port)}));
        expect_clean_run(r.exit_status, r.out, r.err);
        EXPECT_EQ(count_lines(r.out, HEADER_LINE), 1) << r.out;

        std::string history = read_file(ring);
        std::string sent = reference_stream(dir.path, RING_SECONDS);
        ASSERT_GE(history.size(), 300000u);
        ASSERT_LE(history.size(), sent.size());
        EXPECT_TRUE(history == sent.substr(0, history.size())) << "the history differs from the stream";

        std::vector<uint64_t> values = received_values(r.out);
        bool odd = false, partial = false;
        for (uint64_t v : values) {
            odd |= v > 12 && v % 2 == 1;
            partial |= v > 0 && v < 12;
        }
#if !defined(__SANITIZE_THREAD__)
        // Under ThreadSanitizer the reader can fall behind the stream, and then every read fills
        // its whole (even) buffer: the odd ends are a property of this case only at full speed.
        if (c.odd_reads) {
            EXPECT_TRUE(odd) << "no read ended on an odd byte";
        }
#endif
        // The connection checks the header whole before it hands any byte on, however the
        // server split it.
        EXPECT_FALSE(partial) << "a read ended inside the header";
    }
}

// Each connection is dropped after 100,001 bytes: a 12-byte header and an odd 99,989 sample bytes.
// The odd last byte belongs to the old stream and must not pair with the new stream's first byte.
TEST(radio_thread, reconnection_keeps_pairs_aligned)
{
    temporary_directory dir;
    simulator sim;
    ASSERT_NO_FATAL_FAILURE(
        start_simulator(sim, dir.path, {"--rate", "240000", "--seed", "7", "--drop-after", "100001"}));
    std::string ring = dir.path + "/ring.bin";
    process_result r =
        run_process(probe_argv({"radio-start", "set", "gain_auto", "1", "network-start", "wait-bytes", "250000", "dump",
                                ring, "network-stop", "radio-stop"},
                               {"--minutes", "0.1", "--rate", "240000", "--port", std::to_string(sim.port)}));
    expect_clean_run(r.exit_status, r.out, r.err);
    EXPECT_GE(count_lines(r.out, HEADER_LINE), 3);
    EXPECT_GE(count_lines(r.err, RECEIVE_FAILED), 2);

    std::string history = read_file(ring);
    std::string each = reference_stream(dir.path, 1.0).substr(0, 99988);
    std::string expected;
    while (expected.size() < history.size()) expected += each;
    EXPECT_TRUE(history == expected.substr(0, history.size())) << "the history differs from the streams";

    // Counted per connection: never more than one connection's bytes.
    std::vector<uint64_t> values = received_values(r.out);
    ASSERT_FALSE(values.empty());
    uint64_t largest = *std::max_element(values.begin(), values.end());
    EXPECT_LE(largest, 100001u);
    EXPECT_GT(largest, 50000u);
}

// [SECTION] Tuning commands

TEST(radio_tuning, sends_each_setting_when_it_changes)
{
    temporary_directory dir;
    simulator sim;
    ASSERT_NO_FATAL_FAILURE(start_simulator(sim, dir.path, {}));
    // After each change: wait for its commands, then a pause in which nothing more may arrive.
    process_result r = run_process(probe_argv({"radio-start",
                                               "network-start",
                                               "wait-log",
                                               sim.log,
                                               "11",
                                               "sleep",
                                               "0.3",
                                               "set",
                                               "gain_auto",
                                               "1",
                                               "wait-log",
                                               sim.log,
                                               "12",
                                               "sleep",
                                               "0.2",
                                               "set",
                                               "gain_auto",
                                               "0",
                                               "wait-log",
                                               sim.log,
                                               "14",
                                               "sleep",
                                               "0.2",
                                               "set",
                                               "use_gain_array",
                                               "1",
                                               "wait-log",
                                               sim.log,
                                               "30",
                                               "sleep",
                                               "0.2",
                                               "set",
                                               "use_gain_array",
                                               "0",
                                               "wait-log",
                                               sim.log,
                                               "31",
                                               "sleep",
                                               "0.2",
                                               "set",
                                               "direct_sampling",
                                               "1",
                                               "wait-log",
                                               sim.log,
                                               "37",
                                               "sleep",
                                               "0.3",
                                               "network-stop",
                                               "radio-stop"},
                                              {"--minutes", "0.01", "--port", std::to_string(sim.port)}));
    expect_clean_run(r.exit_status, r.out, r.err);

    const strings settings = {"8 0", "1 132000000", "2 2880000", "3 1", "4 500"};
    strings expected = settings;
    expected.push_back("9 0");                                         // first pass: everything, direct sampling last
    expected.insert(expected.end(), settings.begin(), settings.end()); // which marks the rest to go again
    expected.push_back("3 0");                                         // the tuner's own gain: no gain command
    expected.push_back("3 1");                                         // back to manual gain ...
    expected.push_back("4 500");                                       // ... sends the gain again
    for (int stage = 0; stage < 16; stage++) expected.push_back("6 " + std::to_string(stage * 65536 + 60));
    expected.push_back("4 500");                                       // gain array off: the overall gain again
    expected.push_back("9 1");                                         // direct sampling ...
    expected.insert(expected.end(), settings.begin(), settings.end()); // ... and everything after it
    EXPECT_EQ(command_log(sim), expected);
}

// The centre plus the converter offset is what the tuner is sent; a sum beyond what its command
// carries (0 to 2147483647 Hz), above or below, goes nowhere: the tuner stays on the last good
// centre and the frequencies in use stay those of that tuning, until a sum that fits comes.
TEST(radio_tuning, a_center_and_converter_beyond_the_tuner_are_not_sent)
{
    temporary_directory dir;
    simulator sim;
    ASSERT_NO_FATAL_FAILURE(start_simulator(sim, dir.path, {}));
    process_result r =
        run_process(probe_argv({"radio-start",
                                "network-start",
                                "wait-log",
                                sim.log,
                                "11",
                                "sleep",
                                "0.3",
                                "set",
                                "upconverter_frequency",
                                "2100000000",
                                "sleep",
                                "0.3", // 2232 MHz
                                "set",
                                "upconverter_frequency",
                                "-200000000",
                                "sleep",
                                "0.3", // -68 MHz
                                "print",
                                "set",
                                "upconverter_enable",
                                "0",
                                "wait-log",
                                sim.log,
                                "12",
                                "sleep",
                                "0.3",
                                "network-stop",
                                "radio-stop"},
                               {"--minutes", "0.01", "--offset", "125", "--port", std::to_string(sim.port)}));
    expect_clean_run(r.exit_status, r.out, r.err);

    const strings settings = {"8 0", "1 257000000", "2 2880000", "3 1", "4 500"};
    strings expected = settings;
    expected.push_back("9 0");
    expected.insert(expected.end(), settings.begin(), settings.end());
    expected.push_back("1 132000000"); // the converter off: 132 MHz fits
    EXPECT_EQ(command_log(sim), expected);
    std::map<std::string, std::string> fields = fields_of(r.out);
    EXPECT_EQ(fields["actual_frequency"], "257000000.000");
    EXPECT_EQ(fields["upconverter_frequency"], "125000000.000");
    EXPECT_EQ(fields["offset_frequency"], "0.000"); // the demodulator on 132 MHz, seen through the converter
}

// [SECTION] Replay

// A file of 0.42 s at 240000 samples per second, of odd length, replayed for a second. Each loop
// starts on the file's first byte as an I byte: the odd byte at the end has no partner and is
// dropped, so every loop puts the same 200,000 bytes into the history.
TEST(radio_replay, loops_the_file_at_the_sample_rate)
{
    temporary_directory dir;
    std::string file = dir.path + "/short.iq";
    std::string pattern;
    for (int i = 0; i < 200001; i++) pattern += static_cast<char>((i * 7 + i / 256) & 0xFF);
    write_file(file, pattern);
    std::string ring = dir.path + "/ring.bin";
    process_result r = run_process(probe_argv({"radio-start", "sleep", "1", "print", "dump", ring, "radio-stop"},
                                              {"--input", file, "--rate", "240000", "--minutes", "0.1"}));
    expect_clean_run(r.exit_status, r.out, r.err);

    std::string history = read_file(ring);
    ASSERT_GT(history.size(), 2 * pattern.size()) << "the file was not replayed twice";
    const std::string loop = pattern.substr(0, pattern.size() - 1);
    std::string expected;
    while (expected.size() < history.size()) expected += loop;
    EXPECT_TRUE(history == expected.substr(0, history.size())) << "the history is not the file's pairs, looped";

    // Real time: 2 bytes per sample, generous bounds for a busy machine.
    double elapsed = std::stod(fields_of(r.out)["elapsed"]);
    double ratio = static_cast<double>(history.size()) / (2 * 240000 * elapsed);
    EXPECT_GT(ratio, 0.5);
    EXPECT_LT(ratio, 1.2);
}

// Replay mode tunes nothing, even with a server that would accept a connection, but still works
// out the frequencies; a rate without a magic number switches the correction off.
TEST(radio_replay, sends_nothing_and_still_computes_the_frequencies)
{
    temporary_directory dir;
    simulator sim;
    ASSERT_NO_FATAL_FAILURE(start_simulator(sim, dir.path, {}));
    std::string file = dir.path + "/silence.iq";
    write_file(file, std::string(4096, '\x80'));
    process_result r = run_process(probe_argv({"radio-start", "network-start", "sleep", "0.5", "set", "gain_db", "20",
                                               "sleep", "0.3", "print", "network-stop", "radio-stop"},
                                              {"--input", file, "--rate", "48000", "--method", "1", "--center", "100",
                                               "--ppm", "10", "--minutes", "0.1", "--port", std::to_string(sim.port)}));
    expect_clean_run(r.exit_status, r.out, r.err);
    std::map<std::string, std::string> fields = fields_of(r.out);
    EXPECT_EQ(fields["actual_frequency"], "100001000.000");
    EXPECT_EQ(fields["option_correction_method"], "0");
    EXPECT_EQ(fields["connection_active"], "1");
    EXPECT_EQ(count_lines(r.err, "Connection to rtl_tcp successfully established."), 1) << r.err;
    EXPECT_TRUE(command_log(sim).empty()) << read_file(sim.log);
}

// [SECTION] Start-up

struct startup_case {
    const char* name;
    strings options;
    strings sizing; // the sizing lines on standard output; empty: not checked
    std::map<std::string, std::string> fields;
};

TEST(radio_startup, sizes_the_history_and_seeds_the_settings)
{
    const strings small_sizing = {
        "Desired IQ Buffer Size: 480000",      "FFT Output Oversample Factor: 1",
        "Effective FFT IQ Oversample: 69.905", "Waterfall FFT Byte Interval = 236",
        "Waterfall FFT Output Interval = 236", "Actual IQ Buffer Size: 483328 bytes, 0.5 MiB, 0.0 GiB, 0.02 minutes",
    };
    const strings small = {"--minutes", "0.01", "--rate", "240000"};
    const startup_case cases[] = {
        {"defaults",
         {},
         {"Desired IQ Buffer Size: 1036800000", "FFT Output Oversample Factor: 47",
          "Effective FFT IQ Oversample: 1.521", "Waterfall FFT Byte Interval = 10772",
          "Waterfall FFT Output Interval = 506284",
          "Actual IQ Buffer Size: 1036869632 bytes, 988.8 MiB, 1.0 GiB, 3.00 minutes"},
         {{"size", "1036869632"},
          {"waterfall_frequency", "132000000"},
          {"demodulator_frequency", "132000000"},
          {"demodulator_enable", "0"},
          {"gain_db", "50.00"}}},
        {"0.01 minutes at 240000", small, small_sizing, {{"size", "483328"}, {"gain_db", "50.00"}}},
        {"--tune outside the band moves the centre",
         {"--minutes", "0.01", "--tune", "100", "--gain", "20"},
         {},
         {{"waterfall_frequency", "100000000"},
          {"demodulator_frequency", "100000000"},
          {"demodulator_enable", "1"},
          {"option_center_frequency", "100000000"},
          {"gain_db", "20.00"}}},
        {"--tune at 240000 moves it in steps of 100 kHz",
         {"--minutes", "0.01", "--rate", "240000", "--tune", "100.3"},
         {},
         {{"waterfall_frequency", "100300000"}, {"demodulator_frequency", "100300000"}}},
        {"--tune inside the band leaves it",
         {"--minutes", "0.01", "--tune", "133"},
         {},
         {{"waterfall_frequency", "132000000"}, {"demodulator_frequency", "133000000"}, {"demodulator_enable", "1"}}},
    };
    for (const startup_case& c : cases) {
        SCOPED_TRACE(c.name);
        process_result r = run_process(probe_argv({"radio-start", "print", "radio-stop"}, c.options));
        expect_clean_run(r.exit_status, r.out, r.err);
        if (!c.sizing.empty()) {
            strings lines = lines_of(r.out);
            lines.resize(std::min(lines.size(), c.sizing.size()));
            EXPECT_EQ(lines, c.sizing);
        }
        std::map<std::string, std::string> fields = fields_of(r.out);
        for (const auto& [name, value] : c.fields) EXPECT_EQ(fields[name], value) << name;
        // The ring is not filled at start-up: the tuning timeline makes unwritten history silent.
        EXPECT_EQ(r.err.find("fills the whole IQ history"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Note:"), std::string::npos) << r.err;
    }
}

// [SECTION] History in a file and the memory check

// The strength of a line at offset hertz from the centre in raw IQ bytes at rate, relative to full
// scale: the magnitude of one DFT bin over the bytes.
double line_strength(const std::string& iq, double hertz, int rate)
{
    const size_t samples = iq.size() / 2;
    double re = 0, im = 0;
    for (size_t n = 0; n < samples; n++) {
        const double i = (static_cast<uint8_t>(iq[2 * n]) - 127.5) / 127.5;
        const double q = (static_cast<uint8_t>(iq[2 * n + 1]) - 127.5) / 127.5;
        const double phase = -2 * M_PI * hertz * static_cast<double>(n) / rate;
        re += i * std::cos(phase) - q * std::sin(phase);
        im += i * std::sin(phase) + q * std::cos(phase);
    }
    return std::hypot(re, im) / static_cast<double>(samples);
}

struct refusal_case {
    const char* name;
    strings options;
    const char* message;
};

// These assume a machine with less than 497 GB of memory (1440 minutes at 2880000 samples/s).
TEST(radio_startup, refuses_a_history_that_does_not_fit_with_status_1)
{
    temporary_directory dir;
    const refusal_case cases[] = {
        {"more minutes than memory", {"--minutes", "1440"}, "Option --minutes: the IQ history needs "},
        {"a history file it cannot create",
         {"--history-file", "/sys/vireon-history.iq"},
         "Option --history-file: cannot create /sys/vireon-history.iq: "},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        process_result r = run_process(probe_argv({"radio-start", "radio-stop"}, c.options));
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Thirty minutes at 2880000 samples/s in a file (10.4 GB, sparse): two stations, one on the air
// for the first 22 seconds of the stream, the other after it. With 30 s received, the file's page
// cache is dropped and the probe reads, as the sound callback does, 16 s back (the first station)
// and then, after another drop, 6 s back (the second): the stretch is cold before the jump, and
// the reads find their bytes without waiting for the disk. (The probe plays nothing before and
// after its jumps, so its playback position stays where it is, and the pages after it stay in
// memory with the kernel's read-ahead behind them, a few seconds in all: the jumps go elsewhere.)
TEST(radio_history_file, holds_the_past_in_a_sparse_file_and_plays_its_cold_pages_without_waiting)
{
    constexpr int RATE = 2880000;
    constexpr double FIRST = 100000, SECOND = -200000; // offsets from the centre, 132 MHz
    temporary_directory dir;
    const std::string scene = dir.path + "/two.scene";
    write_file(scene, "noise -50\ncarrier 132.1M -10 on=0 off=22\ncarrier 131.8M -10 on=22\n");
    simulator sim;
    ASSERT_NO_FATAL_FAILURE(start_simulator(sim, dir.path, {"--scene", scene, "--rate", std::to_string(RATE)}));
    const std::string file = dir.path + "/history.iq";
    const std::string first = dir.path + "/first.iq", second = dir.path + "/second.iq";
    process_result r =
        run_process(probe_argv({"radio-start", "network-start",
                                "wait-bytes",  std::to_string(15 * 2 * RATE), // each wait gives up after 30 s
                                "wait-bytes",  std::to_string(30 * 2 * RATE),
                                "file-stat",   "drop-cache-back",
                                "16",          "1",
                                "seek-back",   "16",
                                "play",        "2",
                                first,         "drop-cache-back",
                                "6",           "1",
                                "seek-back",   "6",
                                "play",        "2",
                                second,        "network-stop",
                                "radio-stop"},
                               {"--minutes", "30", "--rate", std::to_string(RATE), "--history-file", file, "--port",
                                std::to_string(sim.port), "--undersample", "--fft-size", "1024x512"}));
    expect_clean_run(r.exit_status, r.out, r.err);
    std::map<std::string, std::string> fields = fields_of(r.out);

    const uint64_t ring = 30ull * 60 * 2 * RATE;
    EXPECT_EQ(fields["file_size"], std::to_string(ring));
    ASSERT_FALSE(fields["file_allocated"].empty()) << r.out;
    EXPECT_LT(std::stoull(fields["file_allocated"]), ring / 20) << "the file is not sparse";
    EXPECT_EQ(access(file.c_str(), F_OK), -1) << "the file outlived a clean end";

    for (const std::string& cached : values_of(r.out, "cached"))
        EXPECT_LT(std::stod(cached), 0.05) << "not cold\n" << r.out;
    EXPECT_EQ(values_of(r.out, "play_reads"), strings(2, "200"));
    EXPECT_EQ(values_of(r.out, "play_missing"), strings(2, "0"));
    EXPECT_EQ(values_of(r.out, "play_jumps"), strings(2, "0"));
    EXPECT_EQ(values_of(r.out, "play_major_faults"), strings(2, "0")) << "a read waited for the disk";

    // Each carrier is at -10 dBFS (0.32 of full scale); the other one is absent.
    const struct {
        const std::string& path;
        double on, off;
    } plays[] = {{first, FIRST, SECOND}, {second, SECOND, FIRST}};
    for (const auto& play : plays) {
        SCOPED_TRACE(play.path);
        const std::string iq = read_file(play.path);
        ASSERT_EQ(iq.size(), 2u * 2 * RATE);
        EXPECT_GT(line_strength(iq, play.on, RATE), 0.2);
        EXPECT_LT(line_strength(iq, play.off, RATE), 0.02);
    }
}

// Listening six seconds behind the writer for six seconds, then pausing: the pages the playback
// position has passed leave the program's mapping (their bytes stay in the file), as the writer's
// older pages do, while the stretch ahead of it stays mapped. (Six seconds behind, so that a probe
// held up for a while, as under a sanitizer, still finds its bytes written.)
TEST(radio_history_file, pages_the_playback_has_passed_leave_the_mapping)
{
    constexpr int RATE = 1152000;
    temporary_directory dir;
    const std::string scene = dir.path + "/noise.scene";
    write_file(scene, "noise -30\n");
    simulator sim;
    ASSERT_NO_FATAL_FAILURE(start_simulator(sim, dir.path, {"--scene", scene, "--rate", std::to_string(RATE)}));
    process_result r = run_process(
        probe_argv({"radio-start", "network-start", "wait-bytes", std::to_string(8 * 2 * RATE), "seek-back", "6",
                    "play", "6", dir.path + "/played.iq", "sleep", "0.5", "mapped-behind", "6", "4", "mapped-behind",
                    "0", "1", "network-stop", "radio-stop"},
                   {"--minutes", "1", "--rate", std::to_string(RATE), "--history-file", dir.path + "/history.iq",
                    "--port", std::to_string(sim.port), "--undersample", "--fft-size", "1024x512"}));
    expect_clean_run(r.exit_status, r.out, r.err);
    const strings mapped = values_of(r.out, "mapped");
    ASSERT_EQ(mapped.size(), 2u) << r.out;
    EXPECT_LT(std::stod(mapped[0]), 0.05) << "the passed pages are still mapped";
    EXPECT_GT(std::stod(mapped[1]), 0.95) << "the pages ahead of the playback position left the mapping";
}

// [SECTION] Automatic gain

struct auto_gain_case {
    const char* name;
    const char* carrier_db; // carrier level at the start gain
    const char* start_gain; // also the scene's reference gain, which the server uses until told
    size_t commands;        // log lines to wait for: the 11 of the start plus the gain steps
    int first_low;          // range of the first automatic gain, tenths of a dB
    int first_high;
};

// Gain commands (4) after the 11 commands of the start.
std::vector<int> gain_steps(const strings& log)
{
    std::vector<int> steps;
    for (size_t i = 11; i < log.size(); i++) {
        if (log[i].rfind("4 ", 0) == 0) steps.push_back(std::stoi(log[i].substr(2)));
    }
    return steps;
}

TEST(radio_auto_gain, steps_the_tuner_gain_toward_a_peak_of_minus_11_to_minus_13_db)
{
    const auto_gain_case cases[] = {
        // Peak about -5 dB: about 6 dB down, then down again while the peak tracker decays.
        {"strong carrier", "-5", "50", 13, 430, 445},
        // Peak about -20 dB at 30 dB of gain: about 7 dB up.
        {"weak carrier", "-20", "30", 12, 360, 372},
        // Peak about -25 dB at 45 dB: up, but never above 50 dB.
        {"very weak carrier", "-25", "45", 12, 500, 500},
    };
    for (const auto_gain_case& c : cases) {
        SCOPED_TRACE(c.name);
        temporary_directory dir;
        std::string scene = dir.path + "/carrier.scene";
        write_file(scene, std::string("noise -60\nreference_gain ") + c.start_gain + "\ncarrier 132100000 " +
                              c.carrier_db + "\n");
        simulator sim;
        ASSERT_NO_FATAL_FAILURE(start_simulator(sim, dir.path, {"--scene", scene}));
        process_result r = run_process(
            probe_argv({"radio-start", "network-start", "wait-log", sim.log, "11", "set", "gain_auto", "2", "wait-log",
                        sim.log, std::to_string(c.commands), "sleep", "1.3", "print", "network-stop", "radio-stop"},
                       {"--minutes", "0.01", "--gain", c.start_gain, "--port", std::to_string(sim.port)}));
        expect_clean_run(r.exit_status, r.out, r.err);
        std::vector<int> steps = gain_steps(command_log(sim));
        ASSERT_GE(steps.size(), c.commands - 11) << read_file(sim.log);
        EXPECT_GE(steps[0], c.first_low) << read_file(sim.log);
        EXPECT_LE(steps[0], c.first_high) << read_file(sim.log);
        if (steps.size() > 1 && steps[0] < std::stoi(c.start_gain) * 10) {
            EXPECT_LT(steps[1], steps[0]) << "a falling gain went up again";
        }
        for (int step : steps) {
            EXPECT_GE(step, 0);
            EXPECT_LE(step, 500);
        }
    }
}

} // namespace
