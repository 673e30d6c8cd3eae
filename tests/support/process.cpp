/*
 * Starts child processes, collects their output and makes sure they are reaped. Both ways of
 * running one go through spawn: run_process reads the streams from pipes until they close or time
 * runs out, while start_background sends them to files and leaves a handle to stop, wait for or
 * query later. In the handle, a positive pid means a child not yet reaped; the methods that reap
 * it set pid to -1, so that a number the system may reuse is not signalled again.
 */
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

double monotonic_seconds()
{
    // The monotonic clock does not jump when the wall time is set, so deadlines built on it hold.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

namespace {

// Forks and execs argv in the child after wiring its standard streams; returns the child's PID.
pid_t spawn(const std::vector<std::string>& argv, const process_options& options, int out_fd, int err_fd)
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child leads its own process group, so kill(-pid, ...) also reaches descendants that
        // stay in it.
        setpgid(0, 0);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(126);
        // putenv keeps the pointer, not a copy; the strings in options live in the child's memory
        // until the exec replaces it.
        for (const std::string& e : options.environment) putenv(const_cast<char*>(e.c_str()));
        execvp(args[0], args.data());
        dprintf(2, "exec %s: %s\n", args[0], strerror(errno));
        // _exit leaves out the exit handlers and stdio buffers inherited from the test process.
        // The message above went to err_fd, so a failed exec shows as status 127 with its cause in
        // the error output.
        _exit(127);
    }
    return pid;
}

void decode_status(int status, int& exit_status, int& signal_number)
{
    if (WIFEXITED(status)) {
        exit_status = WEXITSTATUS(status);
        signal_number = 0;
    } else if (WIFSIGNALED(status)) {
        exit_status = -1;
        signal_number = WTERMSIG(status);
    }
}

// Waits for pid up to seconds; returns true with the raw status when it ended.
bool wait_for(pid_t pid, double seconds, int& status)
{
    double end = monotonic_seconds() + seconds;
    for (;;) {
        // Checked before the deadline, so a child that has already ended is reaped even with
        // seconds at 0.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0) return false;
        if (monotonic_seconds() > end) return false;
        struct timespec pause = {0, 5000000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace

process_result run_process(const std::vector<std::string>& argv, const process_options& options)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = spawn(argv, options, out_pipe[1], err_pipe[1]);
    // While the parent held a write end open, read would never report the end of the stream.
    close(out_pipe[1]);
    close(err_pipe[1]);
    process_result result;
    // Both pipes are polled together: draining one to its end first could leave the child blocked
    // on the other, full one.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    double end = monotonic_seconds() + options.timeout_seconds;
    while (open_count > 0) {
        int remaining_ms = static_cast<int>((end - monotonic_seconds()) * 1000);
        if (remaining_ms <= 0) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, remaining_ms) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[65536];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, n);
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    // Closed streams do not prove that the process has ended, so it gets a new time limit here;
    // after the SIGKILL above, 5 seconds.
    if (!wait_for(pid, result.timed_out ? 5 : options.timeout_seconds, status)) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        result.timed_out = true;
    }
    decode_status(status, result.exit_status, result.signal);
    return result;
}

void start_background(background_process& process, const std::vector<std::string>& argv, const std::string& directory,
                      const process_options& options)
{
    static int counter = 0;
    // The test's PID and the counter keep names apart when one program is started repeatedly in a
    // directory: name.1234.0, then name.1234.1.
    std::string stem = directory + "/" + std::filesystem::path(argv[0]).filename().string() + "." +
                       std::to_string(getpid()) + "." + std::to_string(counter++);
    process.out_path = stem + ".out";
    process.err_path = stem + ".err";
    int out_fd = open(process.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(process.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    process.pid = spawn(argv, options, out_fd, err_fd);
    close(out_fd);
    close(err_fd);
}

background_process::~background_process()
{
    if (pid > 0) stop(SIGKILL, 5);
}

// The signal goes to the process alone; only when the time runs out is its whole group killed.
// Returns -1 for that case, for a death by signal and for a handle with no process.
int background_process::stop(int signal_number, double timeout_seconds)
{
    if (pid <= 0) return -1;
    kill(pid, signal_number);
    int status = 0;
    if (!wait_for(pid, timeout_seconds, status)) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }
    pid = -1;
    int exit_status = -1, signal_seen = 0;
    decode_status(status, exit_status, signal_seen);
    return exit_status;
}

// A time-out leaves pid set, so the caller can wait again or stop the process.
int background_process::wait(double timeout_seconds)
{
    if (pid <= 0) return -1;
    int status = 0;
    if (!wait_for(pid, timeout_seconds, status)) return -1;
    pid = -1;
    int exit_status = -1, signal_seen = 0;
    decode_status(status, exit_status, signal_seen);
    return exit_status;
}

// Finding the process ended reaps it and drops its exit status, so a later wait or stop returns
// -1.
bool background_process::running()
{
    if (pid <= 0) return false;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
    }
    return true;
}

std::string background_process::out() const
{
    return read_file(out_path);
}
std::string background_process::err() const
{
    return read_file(err_path);
}

temporary_directory::temporary_directory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vireon-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path = buffer.data();
}

temporary_directory::~temporary_directory()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void write_file(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

int free_tcp_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then tells which port it took.
    address.sin_port = 0;
    bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}
