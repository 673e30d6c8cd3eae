// rtl_tcp_sim's RDS over TCP: the stream of a broadcast station with a name and a text, brought
// to its multiplex by a textbook discriminator in numpy (tests/dsp/rds_reference.py), decodes to
// the scene's name, text, PI and programme type through the program's RDS decoder.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/rds.h"
#include "tests/tools/sim_client.h"

namespace {

constexpr int RATE = 1920000; // ten times the decoder's 192 kHz
constexpr double SECONDS = 5;

TEST(RtlTcpSimRds, BroadcastStationsNameAndTextDecodeFromTheStream)
{
    sim_server server;
    const std::string scene = server.directory.path + "/scene.txt";
    write_file(scene, "noise -50\nppm 15\n"
                      "wfm 100.0M -12 tones=1000 pi=D00F pty=5 ps=\"TEST  FM\" rt=\"Over TCP #1: all is well\"\n"
                      "wfm 100.4M -12 tones=700 pi=D010 ps=OTHER rt=\"Not this one\"\n");
    sim_start(server, {"--scene", scene, "--rate", std::to_string(RATE), "--center", "100200000"});
    const int fd = sim_connect(server.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sim_read_exact(fd, 12, 10).size(), 12u);
    const std::string bytes = sim_read_exact(fd, static_cast<size_t>(2 * RATE * SECONDS), 60);
    close(fd);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(2 * RATE * SECONDS));
    const std::string iq = server.directory.path + "/stream.iq";
    const std::string mpx_path = server.directory.path + "/mpx.f32";
    write_file(iq, bytes);
    // The station sits 200 kHz below the centre, less the tuner's 15 ppm (1.5 kHz) crystal error.
    const process_result r = run_process({"/usr/bin/python3", RDS_REFERENCE, "discriminate", iq, mpx_path, "--rate",
                                          std::to_string(RATE), "--offset", "-201503"},
                                         {"", {}, 180});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string raw = read_file(mpx_path);
    std::vector<float> mpx(raw.size() / sizeof(float));
    memcpy(mpx.data(), raw.data(), mpx.size() * sizeof(float));
    ASSERT_GT(mpx.size(), 192000u * 4);

    rds_reset();
    rds_set_rbds(0);
    std::vector<std::string> printed;
    for (size_t at = 0; at < mpx.size(); at += 4800) {
        rds_process(mpx.data() + at, static_cast<int>(std::min<size_t>(4800, mpx.size() - at)));
        rds_print_lines lines;
        rds_take_print_lines(&lines);
        printed.insert(printed.end(), lines.line, lines.line + lines.count);
    }
    rds_snapshot s;
    rds_get_snapshot(&s);
    EXPECT_EQ(s.pi_valid, 1);
    EXPECT_EQ(s.pi, 0xD00F);
    EXPECT_EQ(s.pty, 5);
    EXPECT_STREQ(s.pty_name, "Education");
    EXPECT_STREQ(s.ps, "TEST  FM");
    EXPECT_EQ(s.ps_complete, 1);
    EXPECT_STREQ(s.rt, "Over TCP #1: all is well");
    EXPECT_EQ(s.rt_complete, 1);
    EXPECT_EQ(s.rt_ab, 0);
    const std::vector<std::string> expected = {"RDS PS \"TEST  FM\"", "RDS RT \"Over TCP #1: all is well\""};
    std::vector<std::string> sorted = printed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
    rds_reset();
}

} // namespace
