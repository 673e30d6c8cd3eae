// The rtl_tcp side of the simulator.
//
// [SECTION] Clock, signals, command log
// [SECTION] Commands
// [SECTION] Sending: pacing, chunks and faults
// [SECTION] One connection
// [SECTION] Public: listening loop
//
// One thread does everything: poll() on the client socket for commands and for room to send, with
// time-outs short enough to keep the pace and to notice a stop request.

#include "tools/rtl_tcp_sim/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/rtl_tcp_sim/synth.h"

namespace {

// [SECTION] Clock, signals, command log

volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int)
{
    stop_requested = 1;
}

double now_seconds()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Waits for events on one socket for at most seconds; returns the revents (0 on time-out or signal).
short wait_socket(int fd, short events, double seconds)
{
    struct pollfd p = {fd, events, 0};
    double clamped = std::max(seconds, 0.0);
    struct timespec timeout = {static_cast<time_t>(clamped), static_cast<long>((clamped - std::floor(clamped)) * 1e9)};
    if (ppoll(&p, 1, &timeout, nullptr) <= 0) return 0;
    return p.revents;
}

FILE* command_log = nullptr;

constexpr double LONGEST_WAIT = 0.02;   // seconds; bounds how late a stop request is noticed
constexpr double BACKLOG_LIMIT = 0.5;   // seconds of samples a client may fall behind
constexpr double BURST_SECONDS = 0.005; // pace granularity without --chunk
constexpr size_t BURST_MAX = 16384;     // bytes per send without --chunk
constexpr double DRAIN_SECONDS = 2;     // how long a dropped client may take to close its end

// [SECTION] Commands

struct connection {
    int fd = -1;
    synth_settings settings;
    uint8_t command[5] = {};
    int command_have = 0;
    std::vector<uint8_t> pending; // header and rendered bytes not yet sent
    size_t pending_head = 0;
    uint64_t bytes_sent = 0;
    uint64_t samples_made = 0; // samples rendered or skipped
    // Pace: samples due = pace_samples + (now - pace_time) * pace_rate.
    double pace_time = 0;
    uint64_t pace_samples = 0;
    uint32_t pace_rate = 0;
    bool streaming = false; // header queued, samples flowing
    int chunk_left = 0;     // bytes still owed to a chunk that went out in part
    bool stall_done = false;
    bool held_up = false; // the client's socket was full, or a stall began, since the last send
    double stall_until = 0;
};

uint64_t due_samples(const connection& c, double now)
{
    if (!c.streaming) return 0;
    return c.pace_samples + static_cast<uint64_t>(std::max(0.0, (now - c.pace_time) * c.pace_rate));
}

// Sample rates the RTL2832 accepts; a real stick refuses others and keeps its rate.
bool rate_supported(uint32_t rate)
{
    return (rate > 225000 && rate <= 300000) || (rate > 900000 && rate <= 3200000);
}

void apply_command(connection& c, int number, uint32_t argument)
{
    int32_t signed_argument = static_cast<int32_t>(argument);
    if (command_log) {
        fprintf(command_log, "%d %d\n", number, signed_argument);
        fflush(command_log);
    }
    synth_settings& s = c.settings;
    switch (number) {
    case 1: s.center_frequency = argument; break;
    case 2:
        if (!rate_supported(argument)) {
            fprintf(stderr, "rtl_tcp_sim: sample rate %u not supported, keeping %u\n", argument, s.sample_rate);
            break;
        }
        s.sample_rate = argument;
        if (c.streaming) {
            double now = now_seconds();
            c.pace_samples = due_samples(c, now);
            c.pace_time = now;
            c.pace_rate = argument;
        }
        break;
    case 3: s.agc_disable = argument != 0; break;
    case 4:
        s.gain_tenths_db = signed_argument;
        s.stage_gains_active = 0;
        break;
    case 6: {
        uint32_t stage = argument >> 16;
        if (stage >= 16) {
            fprintf(stderr, "rtl_tcp_sim: gain stage %u does not exist, ignored\n", stage);
            break;
        }
        s.stage_gain_tenths_db[stage] = static_cast<int16_t>(argument & 0xffff);
        s.stage_gains_active = 1;
        break;
    }
    case 8: break; // the demodulator chip's digital AGC: nothing to simulate
    case 9:
        fprintf(stderr, "rtl_tcp_sim: direct sampling %d requested; accepted, the scene is unchanged\n",
                signed_argument);
        break;
    default: fprintf(stderr, "rtl_tcp_sim: unknown command %d (argument %d) ignored\n", number, signed_argument); break;
    }
}

// Reads whatever commands have arrived, reassembling any that were split across reads. Returns
// false when the client closed its end or the socket failed.
bool read_commands(connection& c)
{
    for (;;) {
        uint8_t buffer[4096];
        ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        for (ssize_t i = 0; i < n; i++) {
            c.command[c.command_have++] = buffer[i];
            if (c.command_have < 5) continue;
            uint32_t argument = (static_cast<uint32_t>(c.command[1]) << 24) |
                                (static_cast<uint32_t>(c.command[2]) << 16) |
                                (static_cast<uint32_t>(c.command[3]) << 8) | c.command[4];
            apply_command(c, c.command[0], argument);
            c.command_have = 0;
        }
    }
}

// [SECTION] Sending: pacing, chunks and faults

enum send_result {
    SEND_IDLE,    // everything due went out; wait for the clock
    SEND_BLOCKED, // the socket is full; wait until it drains
    SEND_STALL,   // the --stall-after point was reached
    SEND_DROP,    // the --drop-after point was reached
    SEND_FAILED,  // the client is gone
};

size_t pending_size(const connection& c)
{
    return c.pending.size() - c.pending_head;
}

// Bytes that may go out now: everything queued except the part of the last block not yet due.
size_t sendable(const connection& c, uint64_t due)
{
    uint64_t early = c.samples_made > due ? (c.samples_made - due) * 2 : 0;
    return pending_size(c) - static_cast<size_t>(std::min<uint64_t>(early, pending_size(c)));
}

void render_block(connection& c)
{
    // Drop what has gone out once it is at least half the queue: the queue rarely runs empty (the
    // part of the last block not yet due stays behind), so without this it would grow for ever.
    if (c.pending_head > 0 && 2 * c.pending_head >= c.pending.size()) {
        c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(c.pending_head));
        c.pending_head = 0;
    }
    size_t old = c.pending.size();
    c.pending.resize(old + 2 * SYNTH_BLOCK);
    synth_render(c.settings, c.pending.data() + old);
    c.samples_made += SYNTH_BLOCK;
}

// A client that stops reading for long loses the oldest samples, as a real stick's buffers
// overflow; the stream time runs on, so the scene's schedules stay tied to the clock. Only a full
// socket or a stall counts: when this process itself was late, it catches up instead, so its own
// scheduling never changes the bytes.
void drop_backlog(connection& c, uint64_t due)
{
    uint64_t limit = static_cast<uint64_t>(BACKLOG_LIMIT * c.pace_rate);
    if (due <= c.samples_made + limit) return;
    int blocks = static_cast<int>((due - c.samples_made - limit / 2) / SYNTH_BLOCK);
    if (blocks <= 0) return;
    synth_skip(c.settings, blocks);
    c.samples_made += static_cast<uint64_t>(blocks) * SYNTH_BLOCK;
}

// How many bytes one send should carry.
size_t send_size(const connection& c, const sim_options& o)
{
    if (c.chunk_left > 0) return static_cast<size_t>(c.chunk_left);
    if (o.chunk > 0) return static_cast<size_t>(o.chunk);
    size_t burst = static_cast<size_t>(2 * c.pace_rate * BURST_SECONDS) & ~static_cast<size_t>(1);
    return std::clamp<size_t>(burst, 2, BURST_MAX);
}

// Bytes left before the next fault point, or SIZE_MAX.
size_t fault_room(const connection& c, const sim_options& o)
{
    size_t room = SIZE_MAX;
    if (o.drop_after >= 0)
        room = std::min<size_t>(room, static_cast<size_t>(o.drop_after - static_cast<int64_t>(c.bytes_sent)));
    if (o.stall_after >= 0 && !c.stall_done && static_cast<int64_t>(c.bytes_sent) <= o.stall_after)
        room = std::min<size_t>(room, static_cast<size_t>(o.stall_after - static_cast<int64_t>(c.bytes_sent)));
    return room;
}

send_result send_due(connection& c, const sim_options& o, double now)
{
    uint64_t due = due_samples(c, now);
    if (c.held_up) drop_backlog(c, due);
    c.held_up = false;
    for (;;) {
        if (o.drop_after >= 0 && static_cast<int64_t>(c.bytes_sent) >= o.drop_after) return SEND_DROP;
        if (o.stall_after >= 0 && !c.stall_done && static_cast<int64_t>(c.bytes_sent) >= o.stall_after) {
            c.stall_done = true;
            c.held_up = true;
            c.stall_until = now + o.stall_seconds;
            return SEND_STALL;
        }
        size_t want = send_size(c, o);
        while (sendable(c, due) < want && c.samples_made < due) render_block(c);
        // A chunk is sent whole, except where a fault point cuts it short.
        size_t size = std::min(want, fault_room(c, o));
        size_t available = sendable(c, due);
        if (o.chunk > 0 ? available < size : available == 0) return SEND_IDLE;
        size = std::min(size, available);
        ssize_t n = send(c.fd, c.pending.data() + c.pending_head, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return SEND_FAILED;
            c.held_up = true;
            return SEND_BLOCKED;
        }
        c.pending_head += static_cast<size_t>(n);
        c.bytes_sent += static_cast<uint64_t>(n);
        if (o.chunk > 0) c.chunk_left = static_cast<int>(size) - static_cast<int>(n);
    }
}

// Seconds until the next send is due, kept between 0.2 ms and LONGEST_WAIT.
double idle_wait(const connection& c, const sim_options& o, double now)
{
    size_t want = send_size(c, o);
    size_t have = sendable(c, due_samples(c, now));
    double missing_samples = want > have ? (want - have + 1) / 2.0 : 1.0;
    return std::clamp(missing_samples / c.pace_rate, 0.0002, LONGEST_WAIT);
}

// [SECTION] One connection

void queue_header(connection& c, const sim_options& o)
{
    const uint32_t words[3] = {0x52544C30u /* "RTL0" */, o.tuner_type, o.gain_count};
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8) c.pending.push_back(static_cast<uint8_t>(w >> shift));
    c.streaming = true;
    c.pace_time = now_seconds();
    c.pace_samples = 0;
    c.pace_rate = c.settings.sample_rate;
}

// After --drop-after: send FIN first, then read (and log) until the client closes its end, so that
// unread commands in our receive queue do not turn the close into a reset that could destroy data
// the client has not read yet.
void close_gracefully(connection& c)
{
    shutdown(c.fd, SHUT_WR);
    double end = now_seconds() + DRAIN_SECONDS;
    while (!stop_requested && now_seconds() < end) {
        if (wait_socket(c.fd, POLLIN, LONGEST_WAIT) && !read_commands(c)) break;
    }
}

void serve(int fd, const sim_options& o, const scene& s, const std::string& peer)
{
    fprintf(stderr, "rtl_tcp_sim: client %s connected\n", peer.c_str());
    connection c;
    c.fd = fd;
    c.settings.center_frequency = o.center_frequency;
    c.settings.sample_rate = o.sample_rate;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // chunks go out as they are sent
    synth_start(s, o.seed);
    const char* ending = "client disconnected";
    double header_time = now_seconds() + o.header_delay;
    bool open = true;
    while (open && !stop_requested) {
        double now = now_seconds();
        short events = POLLIN;
        double wait = LONGEST_WAIT;
        if (!c.streaming && now >= header_time) queue_header(c, o);
        if (!c.streaming) {
            wait = std::min(wait, header_time - now);
        } else if (c.stall_done && now < c.stall_until) {
            wait = std::min(wait, c.stall_until - now);
        } else {
            send_result r = send_due(c, o, now);
            if (r == SEND_DROP) {
                fprintf(stderr, "rtl_tcp_sim: dropping the connection after %llu bytes\n",
                        static_cast<unsigned long long>(c.bytes_sent));
                close_gracefully(c);
                ending = "connection dropped";
                break;
            }
            if (r == SEND_FAILED) break;
            if (r == SEND_STALL)
                fprintf(stderr, "rtl_tcp_sim: stalling for %g s after %llu bytes\n", o.stall_seconds,
                        static_cast<unsigned long long>(c.bytes_sent));
            if (r == SEND_BLOCKED) events |= POLLOUT;
            if (r == SEND_IDLE) wait = idle_wait(c, o, now);
            if (r == SEND_STALL) wait = 0;
        }
        short revents = wait_socket(fd, events, wait);
        if (revents & (POLLIN | POLLHUP | POLLERR)) open = read_commands(c);
    }
    fprintf(stderr, "rtl_tcp_sim: %s (%llu bytes sent)\n", ending, static_cast<unsigned long long>(c.bytes_sent));
    close(fd);
}

std::string describe_peer(const struct sockaddr_storage& address)
{
    char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<const struct sockaddr*>(&address), sizeof address, host, sizeof host, port,
                sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    return std::string(host) + ":" + port;
}

// Opens the listening socket; -1 with a message on failure.
int open_listener(const sim_options& o, int& bound_port)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    std::string port = std::to_string(o.port);
    int error = getaddrinfo(o.address.c_str(), port.c_str(), &hints, &found);
    if (error != 0) {
        fprintf(stderr, "rtl_tcp_sim: bad address %s: %s\n", o.address.c_str(), gai_strerror(error));
        return -1;
    }
    int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 4) != 0) {
        fprintf(stderr, "rtl_tcp_sim: cannot listen on %s:%d: %s\n", o.address.c_str(), o.port, strerror(errno));
        if (fd >= 0) close(fd);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    struct sockaddr_storage bound = {};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &length);
    bound_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<struct sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<struct sockaddr_in*>(&bound)->sin_port);
    return fd;
}

} // namespace

// [SECTION] Public: listening loop

int server_run(const sim_options& o, const scene& s)
{
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (!o.log_path.empty()) {
        command_log = fopen(o.log_path.c_str(), "w");
        if (!command_log) {
            fprintf(stderr, "rtl_tcp_sim: cannot write the command log %s: %s\n", o.log_path.c_str(), strerror(errno));
            return 1;
        }
    }
    int bound_port = 0;
    int listener = open_listener(o, bound_port);
    if (listener < 0) return 1;
    printf("rtl_tcp_sim: listening on %s:%d\n", o.address.c_str(), bound_port);
    fflush(stdout);
    int served = 0;
    while (!stop_requested && (o.exit_after_connections == 0 || served < o.exit_after_connections)) {
        if (!(wait_socket(listener, POLLIN, 0.1) & POLLIN)) continue;
        struct sockaddr_storage peer = {};
        socklen_t length = sizeof peer;
        int fd = accept4(listener, reinterpret_cast<struct sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(fd, o, s, describe_peer(peer));
        served++;
    }
    close(listener);
    if (command_log) fclose(command_log);
    fprintf(stderr, "rtl_tcp_sim: stopped\n");
    return 0;
}
