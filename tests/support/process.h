// Test helpers that run real processes: the vireon binary, the sample-server simulator.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

struct process_result {
    int exit_status = -1; // exit code, or -1 when the process did not exit normally
    int signal = 0;       // terminating signal, 0 when it exited
    bool timed_out = false;
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

struct process_options {
    std::string working_directory;        // empty: inherit
    std::vector<std::string> environment; // extra NAME=value entries
    double timeout_seconds = 60;          // killed with SIGKILL after this
};

// Runs argv[0] with the arguments, no standard input, and collects both output streams.
process_result run_process(const std::vector<std::string>& argv, const process_options& options = {});

// A process running in the background, its output streams sent to files; killed by PID when the
// handle is destroyed.
struct background_process {
    pid_t pid = -1;
    std::string out_path;
    std::string err_path;
    background_process() = default;
    background_process(const background_process&) = delete;
    background_process& operator=(const background_process&) = delete;
    ~background_process();
    // Sends signal and waits for the end; returns the exit status as run_process does.
    int stop(int signal_number = 15, double timeout_seconds = 20);
    // Waits for the process to end by itself; -1 on time-out.
    int wait(double timeout_seconds);
    bool running();
    std::string out() const;
    std::string err() const;
};

// Starts argv in the background with its output streams going to files in directory.
void start_background(background_process& process, const std::vector<std::string>& argv, const std::string& directory,
                      const process_options& options = {});

// A fresh temporary directory, removed with its contents at destruction.
struct temporary_directory {
    std::string path;
    temporary_directory();
    ~temporary_directory();
    temporary_directory(const temporary_directory&) = delete;
    temporary_directory& operator=(const temporary_directory&) = delete;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);
// Polls condition every 10 ms until it holds or seconds pass; returns whether it held.
template <typename F>
bool wait_until(F condition, double seconds);
// A TCP port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();

double monotonic_seconds();

template <typename F>
bool wait_until(F condition, double seconds)
{
    double end = monotonic_seconds() + seconds;
    while (!condition()) {
        if (monotonic_seconds() > end) return false;
        struct timespec pause = {0, 10000000};
        nanosleep(&pause, nullptr);
    }
    return true;
}
