#include "tests/tools/sim_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// Reads into out until it holds count bytes, the peer closes, or the deadline passes.
void read_until(int fd, std::string& out, size_t count, double deadline)
{
    while (out.size() < count) {
        double left = deadline - monotonic_seconds();
        if (left < 0) left = 0;
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left * 1000));
        if (ready <= 0) {
            if (left <= 0) return;
            continue;
        }
        char buffer[65536];
        size_t wanted = std::min(sizeof buffer, count - out.size());
        ssize_t n = recv(fd, buffer, wanted, 0);
        if (n <= 0) return;
        out.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace

void sim_start(sim_server& server, const std::vector<std::string>& extra)
{
    server.log_path = server.directory.path + "/commands.log";
    std::vector<std::string> argv = {RTL_TCP_SIM_PATH, "--port", "0", "--log", server.log_path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    start_background(server.process, argv, server.directory.path);
    const std::string marker = "rtl_tcp_sim: listening on 127.0.0.1:";
    bool ready = wait_until([&] { return server.process.out().find('\n') != std::string::npos; }, 10);
    std::string out = server.process.out();
    ASSERT_TRUE(ready) << "no listening line; stderr: " << server.process.err();
    ASSERT_EQ(out.rfind(marker, 0), 0u) << out;
    server.port = std::stoi(out.substr(marker.size()));
}

process_result sim_run(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {RTL_TCP_SIM_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv);
}

std::vector<std::string> sim_log_lines(const sim_server& server)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(server.log_path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int sim_connect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string sim_read_exact(int fd, size_t count, double seconds)
{
    std::string out;
    read_until(fd, out, count, monotonic_seconds() + seconds);
    return out;
}

std::string sim_read_for(int fd, double seconds)
{
    std::string out;
    read_until(fd, out, SIZE_MAX, monotonic_seconds() + seconds);
    return out;
}

std::string sim_command_bytes(int number, uint32_t argument)
{
    std::string bytes(1, static_cast<char>(number));
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(argument >> shift));
    return bytes;
}

void sim_send_bytes(int fd, const std::string& bytes)
{
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

void sim_send_command(int fd, int number, uint32_t argument)
{
    sim_send_bytes(fd, sim_command_bytes(number, argument));
}

std::string sim_header(uint32_t tuner_type, uint32_t gain_count)
{
    std::string header = "RTL0";
    for (uint32_t word : {tuner_type, gain_count})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>(word >> shift));
    return header;
}

std::vector<std::complex<double>> iq_samples(const std::string& bytes)
{
    std::vector<std::complex<double>> iq(bytes.size() / 2);
    for (size_t k = 0; k < iq.size(); k++)
        iq[k] = {(static_cast<uint8_t>(bytes[2 * k]) - 128) / 128.0,
                 (static_cast<uint8_t>(bytes[2 * k + 1]) - 128) / 128.0};
    return iq;
}

namespace {

double hann(size_t k, size_t n)
{
    return 0.5 - 0.5 * std::cos(2 * M_PI * (k + 0.5) / n);
}

template <typename T>
std::complex<double> windowed_dft(const std::vector<T>& signal, double frequency, double rate)
{
    std::complex<double> sum = 0;
    double weight = 0;
    std::complex<double> step = std::polar(1.0, -2 * M_PI * frequency / rate);
    std::complex<double> rotor = 1;
    for (size_t k = 0; k < signal.size(); k++) {
        double w = hann(k, signal.size());
        sum += w * signal[k] * rotor;
        weight += w;
        rotor *= step;
        if (k % 1024 == 0) rotor /= std::abs(rotor);
    }
    return sum / weight;
}

} // namespace

double line_dbfs(const std::vector<std::complex<double>>& iq, double frequency, double rate)
{
    return 20 * std::log10(std::abs(windowed_dft(iq, frequency, rate)) + 1e-12);
}

std::vector<double> instantaneous_frequency(const std::vector<std::complex<double>>& iq, double rate)
{
    std::vector<double> f;
    for (size_t k = 1; k < iq.size(); k++) f.push_back(std::arg(iq[k] * std::conj(iq[k - 1])) * rate / (2 * M_PI));
    return f;
}

double cosine_amplitude(const std::vector<double>& signal, double frequency, double rate)
{
    return 2 * std::abs(windowed_dft(signal, frequency, rate));
}
