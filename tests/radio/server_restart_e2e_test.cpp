// The whole program while its rtl_tcp server is killed and started again 50 times: vireon on a
// private X display, playing an AM station into the headless sound harness. It must reconnect to
// every new server (each one is sent every tuner setting again), still play the station's tone
// after the last restart (which it can only do with every I/Q pair intact: a pair split across a
// restart would mirror the band and lose the station), and end cleanly when its window is closed.

#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/radio/probe_output.h"
#include "tests/support/receiver_e2e.h"

namespace {

using namespace probe_output;

constexpr int RESTARTS = 50;
constexpr double TONE_HZ = 1000;
constexpr long BYTES_PER_SECOND = 48000 * 4; // 16-bit stereo at 48 kHz

long file_size(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : 0;
}

// The values of sound_analysis.py's "name=value" lines.
std::map<std::string, std::string> analyse(const std::string& sound)
{
    process_result r = run_process({"/usr/bin/python3", SOUND_ANALYSIS, sound, "--settle", "0.3"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::map<std::string, std::string> fields;
    for (const std::string& line : lines_of(r.out)) {
        size_t equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

// The program with the help its first start shows, which the test hides.
class server_restart_e2e : public receiver_e2e {
protected:
    server_restart_e2e() { launch_.help = true; }
};

TEST_F(server_restart_e2e, reconnects_through_fifty_server_restarts_during_playback)
{
    const std::string& dir = session_.directory.path;
    const std::string scene = dir + "/station.scene";
    write_file(scene, "noise -60\nam 132.1M -20 tones=1000 depth=0.8\n");
    const int port = free_tcp_port();
    const strings server = {"--scene", scene, "--rate", "960000"};

    auto sim = std::make_unique<simulator>();
    ASSERT_NO_FATAL_FAILURE(start_simulator(*sim, RTL_TCP_SIM, dir, server, port));
    ASSERT_NO_FATAL_FAILURE(start_vireon({"--server", "127.0.0.1", "--port", std::to_string(port), "--rate", "960000",
                                          "--minutes", "0.2", "--tune", "132.1"}));
    x_move_pointer(session_.display, session_.window, 400, 200);
    x_key(session_.display, "F1"); // hide the help, so that Escape closes the window at the end

    // The program has taken up a server once the server has logged the 11 commands of a new
    // connection: every setting twice over the first two passes, direct sampling in between.
    auto settings_sent = [&] { return lines_of(read_file(sim->log)).size() >= 11; };
    ASSERT_TRUE(wait_until(settings_sent, 30)) << session_.process.err();
    for (int restart = 1; restart <= RESTARTS; restart++) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        sim->process.stop(SIGKILL);
        sim = std::make_unique<simulator>();
        ASSERT_NO_FATAL_FAILURE(start_simulator(*sim, RTL_TCP_SIM, dir, server, port));
        ASSERT_TRUE(wait_until(settings_sent, 30)) << read_file(sim->log) << session_.process.err();
        ASSERT_TRUE(session_.process.running()) << session_.process.err();
    }

    // Three seconds of what it plays from the last server on: the station's tone, clearly.
    const long from = file_size(session_.played_sound());
    ASSERT_TRUE(wait_until([&] { return file_size(session_.played_sound()) >= from + 3 * BYTES_PER_SECOND; }, 60));
    const std::string tail = dir + "/after_restarts.raw";
    write_file(tail, read_file(session_.played_sound()).substr(static_cast<size_t>(from), 3 * BYTES_PER_SECOND));
    std::map<std::string, std::string> sound = analyse(tail);
    ASSERT_TRUE(sound.count("tone_hz")) << "nothing audible after the restarts";
    EXPECT_NEAR(std::stod(sound["tone_hz"]), TONE_HZ, 5);
    EXPECT_GT(std::stod(sound["rest_db"]), 20) << "the tone is buried in noise";

    close_with_escape();
    const std::string err = session_.process.err();
    EXPECT_GE(count_lines(err, "Connection to rtl_tcp successfully established."), RESTARTS + 1) << err;
}

} // namespace
