// Test helpers around the real rtl_tcp_sim binary: starting it on a free port, talking to it over
// TCP on 127.0.0.1, and turning its bytes into complex samples for measurement.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"

// A running simulator with its own directory and command log.
struct sim_server {
    temporary_directory directory;
    background_process process;
    std::string log_path;
    int port = 0;
};

// Starts rtl_tcp_sim --port 0 --log <directory>/commands.log plus extra, and waits for its
// listening line to learn the port. Fails the test when the line does not come.
void sim_start(sim_server& server, const std::vector<std::string>& extra);
// Runs rtl_tcp_sim to completion with the arguments (a write-iq or print-scene run).
process_result sim_run(const std::vector<std::string>& arguments);
// Lines of the command log so far.
std::vector<std::string> sim_log_lines(const sim_server& server);

// A blocking TCP connection to 127.0.0.1:port; -1 on failure.
int sim_connect(int port);
// Reads exactly count bytes, or fewer if the peer closes or seconds pass.
std::string sim_read_exact(int fd, size_t count, double seconds);
// Reads whatever arrives until the peer closes or seconds pass (0 seconds: what is queued now).
std::string sim_read_for(int fd, double seconds);
// Sends one 5-byte command: number, then the argument most significant byte first.
void sim_send_command(int fd, int number, uint32_t argument);
std::string sim_command_bytes(int number, uint32_t argument);
void sim_send_bytes(int fd, const std::string& bytes);
// The 12-byte header the server should send.
std::string sim_header(uint32_t tuner_type, uint32_t gain_count);

// Unsigned 8-bit I/Q bytes (I first, 128 = 0) as complex samples scaled so full scale is 1.
std::vector<std::complex<double>> iq_samples(const std::string& bytes);
// Level in dBFS of the spectral line at frequency (Hz, may be negative): a Hann-windowed DFT
// evaluated exactly at that frequency, so a complex tone of amplitude A reads 20 log10 A.
double line_dbfs(const std::vector<std::complex<double>>& iq, double frequency, double rate);
// Instantaneous frequency in Hz between consecutive samples (an FM demodulator).
std::vector<double> instantaneous_frequency(const std::vector<std::complex<double>>& iq, double rate);
// Amplitude of the cosine at frequency in a real signal (Hann-windowed DFT).
double cosine_amplitude(const std::vector<double>& signal, double frequency, double rate);
