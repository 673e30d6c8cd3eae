// Command-line options of rtl_tcp_sim.
#pragma once

#include <cstdint>
#include <string>

struct sim_options {
    std::string address = "127.0.0.1";     // numeric address to listen on
    int port = 1234;                       // TCP port; 0 = any free port
    std::string scene_path;                // scene file; empty = the built-in scene
    uint64_t seed = 1;                     // noise generator seed
    std::string log_path;                  // command log; empty = none
    uint32_t sample_rate = 2048000;        // samples per second until a rate command arrives
    uint32_t center_frequency = 132000000; // Hz until a frequency command arrives
    bool ppm_given = false;                // --ppm overrides the scene's crystal error
    double ppm = 0;
    uint32_t tuner_type = 5;        // header word 2 (5 = R820T)
    uint32_t gain_count = 29;       // header word 3
    int64_t drop_after = -1;        // close each connection after this many bytes; -1 = never
    int64_t stall_after = -1;       // pause once per connection after this many bytes; -1 = never
    double stall_seconds = 0;       // length of that pause
    int chunk = 0;                  // send in pieces of exactly this many bytes; 0 = as they come
    double header_delay = 0;        // seconds between accepting and sending the header
    int exit_after_connections = 0; // end after serving this many connections; 0 = never
    std::string write_iq_path;      // write a raw IQ file instead of serving
    double seconds = 0;             // its length
    bool print_scene = false;       // print the scene in the file format and exit
};

// Fills options from the command line. Prints the help and exits 0 for --help; prints the problem
// and exits 2 for a bad command line.
void options_parse(int argc, char** argv, sim_options& options);
