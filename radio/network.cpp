// The rtl_tcp connection: the connection thread and the four operations the radio thread uses.
//
// Index:
//   [SECTION] Module state
//   [SECTION] Losing the connection
//   [SECTION] Connection thread
//   [SECTION] Public operations

#include "radio/network.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/option.h"
#include "foundation/easy.h"

// [SECTION] Module state

namespace {

constexpr int INVALID_SOCKET = -1;
constexpr double RETRY_SECONDS = 0.5;
// A name that does not resolve rarely starts resolving within the second: the retries slow down,
// doubling from RETRY_SECONDS up to this, so that the resolver is not asked twice a second for ever.
constexpr double LONGEST_RESOLVE_RETRY_SECONDS = 4;
// rtl_tcp streams samples without pause from the moment it accepts. A connection that stays silent
// this long is dead (a hung server, or a peer that vanished without closing, which TCP alone never
// reports), so it is dropped and a new one is made.
constexpr double SILENCE_LIMIT_SECONDS = 5; // named in the messages about silence
constexpr const char* SILENCE_MESSAGE = "No data for 5 seconds; connection lost.\n";
constexpr const char* RECEIVE_FAILED_MESSAGE = "Receive failed; connection lost.\n";
// rtl_tcp opens every stream with 12 bytes: "RTL0", the tuner type and the number of gain steps.
constexpr int HEADER_SIZE = 12;
constexpr char HEADER_MAGIC[] = "RTL0";
constexpr int MAGIC_SIZE = 4;

int network_state = 0; // 0 not connected (attempt running or due), 1 connected, -1 shutting down
int network_socket = INVALID_SOCKET;
int network_new_connection = 0;    // set at each connect, cleared by network_is_new_connection
double network_last_data_time = 0; // when the connection was made or last delivered bytes
// The header of the connection, read and checked by the connection thread before the connection
// was published; handed out as the stream's first bytes, so readers see the stream unchanged.
uint8_t network_header[HEADER_SIZE];
int network_header_left = 0;                // bytes of network_header not yet handed out, from its end
char network_failure[NETWORK_FAILURE_SIZE]; // why the last attempt failed; empty once connected
pthread_mutex_t network_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t network_cond = PTHREAD_COND_INITIALIZER; // wakes the connection thread on a loss

// [SECTION] Losing the connection

// Called with network_mutex held by whichever operation noticed the loss: the connection thread
// wakes, finds state 0 and starts over.
void network_lose_connection(const char* message)
{
    fputs(message, stderr);
    close(network_socket);
    network_socket = INVALID_SOCKET;
    network_state = 0;
    network_header_left = 0;
    pthread_cond_signal(&network_cond);
}

// [SECTION] Connection thread

// Keeps why the attempt failed for the window's connection notice. Said on standard error only
// when it differs from the previous failure: a cause that persists (a name that does not resolve,
// a port that is no rtl_tcp server) is reported once, not with every retry.
void report_failure(const char* text)
{
    easy_mutex_scope(&network_mutex);
    if (strcmp(text, network_failure) == 0) return;
    snprintf(network_failure, sizeof network_failure, "%s", text);
    fprintf(stderr, "%s\n", network_failure);
}

void print_connect_failure(int error_number)
{
    const char* text = nullptr;
    switch (error_number) {
    case ECONNREFUSED: text = "The server is not accepting connections."; break;
    case EHOSTUNREACH: text = "Unable to contact the server."; break;
    case ENETUNREACH: text = "Unable to access the network."; break;
    case ETIMEDOUT: text = "Received no response from the server."; break;
    case EINVAL: text = "The connection failed for unknown reasons."; break;
    default: fprintf(stderr, "connect(): error %d\n", error_number); return;
    }
    fprintf(stderr, "%s\n", text);
    easy_mutex_scope(&network_mutex);
    snprintf(network_failure, sizeof network_failure, "%s", text);
}

// Tries the resolver's results in order; returns a connected, non-blocking socket or
// INVALID_SOCKET when none connected.
int connect_to_first(const addrinfo* results)
{
    for (const addrinfo* result = results; result; result = result->ai_next) {
        int candidate = socket(result->ai_family, result->ai_socktype, result->ai_protocol);
        if (candidate == INVALID_SOCKET) {
            fprintf(stderr, "socket(): %s\n", easy_error_string(errno));
            continue;
        }
        if (connect(candidate, result->ai_addr, result->ai_addrlen) != 0) {
            print_connect_failure(errno);
            close(candidate);
            continue;
        }
        int non_blocking = 1;
        if (ioctl(candidate, FIONBIO, &non_blocking) != 0) {
            easy_fatal(1, "ioctl(FIONBIO) returned %s", easy_error_string(errno));
        }
        return candidate;
    }
    return INVALID_SOCKET;
}

bool shutting_down()
{
    easy_mutex_scope(&network_mutex);
    return network_state == -1;
}

enum header_result { HEADER_GOOD, HEADER_FOREIGN, HEADER_SILENT, HEADER_CLOSED, HEADER_SHUTDOWN };

// Reads the 12-byte header from the freshly connected socket into header, in as many pieces as the
// server sends it. A server whose first bytes are not "RTL0" speaks another protocol (an SSH or a
// web server on the wrong port): it is refused as soon as its bytes disagree, before any of them
// could be taken for samples. A server that sends nothing for the silence limit is refused as
// dead. Looks every tenth of a second whether the program is shutting down.
header_result read_header(int socket, uint8_t header[HEADER_SIZE])
{
    int got = 0;
    double last_data = easy_time();
    while (got < HEADER_SIZE) {
        if (shutting_down()) return HEADER_SHUTDOWN;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        timeval timeout = {0, 100000};
        int ready = select(socket + 1, &readable, nullptr, nullptr, &timeout);
        if (ready < 0 && errno != EINTR) return HEADER_CLOSED;
        if (ready <= 0) {
            if (easy_time() - last_data > SILENCE_LIMIT_SECONDS) return HEADER_SILENT;
            continue;
        }
        ssize_t n = recv(socket, header + got, static_cast<size_t>(HEADER_SIZE - got), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return HEADER_CLOSED;
        got += static_cast<int>(n);
        last_data = easy_time();
        if (memcmp(header, HEADER_MAGIC, static_cast<size_t>(std::min(got, MAGIC_SIZE))) != 0) return HEADER_FOREIGN;
    }
    return HEADER_GOOD;
}

// The wait before the next attempt after the name did not resolve; 0 while it resolves. The
// connection thread's own.
double resolve_retry_seconds = 0;

// Resolves the server's name; null when it cannot be resolved, after reporting why (once while
// the cause stays the same) and waiting for the next attempt.
addrinfo* resolve_server()
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    // Quiet while the name keeps failing to resolve: the failure has been said once.
    if (resolve_retry_seconds == 0) fprintf(stderr, "Finding address for %s...\n", option_rtl_tcp_address);
    int status = getaddrinfo(option_rtl_tcp_address, option_rtl_tcp_port, &hints, &results);
    if (status == 0) {
        resolve_retry_seconds = 0;
        int count = 0;
        for (const addrinfo* result = results; result; result = result->ai_next) count++;
        fprintf(stderr, "...getaddrinfo() returned %d result%s.\n", count, count == 1 ? "" : "s");
        return results;
    }
    char text[NETWORK_FAILURE_SIZE];
    snprintf(text, sizeof text, "Cannot resolve %s: %s.", option_rtl_tcp_address, gai_strerror(status));
    report_failure(text);
    resolve_retry_seconds = network_resolve_retry_seconds(resolve_retry_seconds);
    easy_sleep(resolve_retry_seconds);
    return nullptr;
}

// Reads and checks the header of the connected socket; false (socket closed, the failure said)
// when the server is not a working rtl_tcp server.
bool accept_header(int connected)
{
    const header_result result = read_header(connected, network_header);
    if (result == HEADER_GOOD) return true;
    close(connected);
    if (result == HEADER_FOREIGN) {
        char text[NETWORK_FAILURE_SIZE];
        snprintf(text, sizeof text, "%s:%s is not an rtl_tcp server.", option_rtl_tcp_address, option_rtl_tcp_port);
        report_failure(text);
    } else if (result == HEADER_SILENT) {
        fputs(SILENCE_MESSAGE, stderr);
    } else if (result == HEADER_CLOSED) {
        fputs(RECEIVE_FAILED_MESSAGE, stderr);
    }
    return false;
}

// One connection attempt, run without the mutex. Returns with the mutex held, after publishing a
// new connection; returns false (mutex released) when the thread must end.
bool connection_attempt()
{
    addrinfo* results = resolve_server();
    if (results == nullptr) {
        easy_mutex_lock(&network_mutex);
        return true;
    }
    int connected = connect_to_first(results);
    freeaddrinfo(results);
    const bool refused = connected == INVALID_SOCKET;
    if (!refused && !accept_header(connected)) connected = INVALID_SOCKET;
    easy_mutex_lock(&network_mutex);
    if (network_state == -1) {
        // Shut down while resolving or connecting: the socket was never published.
        if (connected != INVALID_SOCKET) close(connected);
        easy_mutex_unlock(&network_mutex);
        return false;
    }
    if (connected != INVALID_SOCKET) {
        fputs("Connection to rtl_tcp successfully established.\n", stderr);
        network_socket = connected;
        network_state = 1;
        network_new_connection = 1;
        network_header_left = HEADER_SIZE;
        network_failure[0] = 0;
        network_last_data_time = easy_time();
        return true;
    }
    easy_mutex_unlock(&network_mutex);
    if (refused) fprintf(stderr, "All connection attempts failed. Retrying in %.1f seconds...\n", RETRY_SECONDS);
    easy_sleep(RETRY_SECONDS);
    easy_mutex_lock(&network_mutex);
    return true;
}

// Connects, waits while connected, reconnects after a loss; ends once the state is -1.
void* connection_thread(void*)
{
    easy_mutex_lock(&network_mutex);
    for (;;) {
        if (network_state == 1) {
            int status = pthread_cond_wait(&network_cond, &network_mutex);
            if (status != 0) easy_fatal(1, "pthread_cond_wait() returned %s", easy_error_string(status));
            continue;
        }
        if (network_state == -1) break;
        easy_mutex_unlock(&network_mutex);
        if (!connection_attempt()) return nullptr;
    }
    easy_mutex_unlock(&network_mutex);
    return nullptr;
}

} // namespace

// [SECTION] Public operations

void network_initialize()
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int status = pthread_create(&thread, &attributes, connection_thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (status != 0) easy_fatal(1, "pthread_create() returned %s", easy_error_string(status));
}

void network_terminate()
{
    easy_mutex_scope(&network_mutex);
    if (network_state == 1) {
        close(network_socket);
        network_socket = INVALID_SOCKET;
    }
    network_state = -1;
    network_header_left = 0;
    pthread_cond_signal(&network_cond);
}

int network_is_connection_active()
{
    if (option_iq_file) return 1;
    easy_mutex_scope(&network_mutex);
    return network_state == 1 ? 1 : 0;
}

int network_is_new_connection()
{
    if (option_iq_file) return 0;
    easy_mutex_scope(&network_mutex);
    int is_new = network_new_connection;
    network_new_connection = 0;
    return is_new;
}

void network_send_packet(int id, int32_t v)
{
    if (option_iq_file) return;
    easy_mutex_scope(&network_mutex);
    // Settings for a connection the radio thread has not yet taken note of would go out twice: on
    // taking note it marks every setting stale and sends them all again.
    if (network_state != 1 || network_new_connection) return;
    uint32_t argument = static_cast<uint32_t>(v);
    const uint8_t packet[5] = {static_cast<uint8_t>(id), static_cast<uint8_t>(argument >> 24),
                               static_cast<uint8_t>(argument >> 16), static_cast<uint8_t>(argument >> 8),
                               static_cast<uint8_t>(argument)};
    size_t sent = 0;
    while (sent < sizeof packet) {
        // MSG_NOSIGNAL: a peer that has gone away must end in the loss below, not in SIGPIPE,
        // whose default action would end the whole program.
        ssize_t n = send(network_socket, packet + sent, sizeof packet - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            network_lose_connection("Send failed; connection lost.\n");
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

int64_t network_queued_bytes()
{
    if (option_iq_file) return 0;
    easy_mutex_scope(&network_mutex);
    if (network_state != 1) return 0;
    int queued = 0;
    if (ioctl(network_socket, SIOCINQ, &queued) != 0) return network_header_left;
    return queued + network_header_left;
}

int network_is_data_available()
{
    if (option_iq_file) return 1;
    int socket = INVALID_SOCKET;
    {
        easy_mutex_scope(&network_mutex);
        // A connection the radio thread has not yet taken note of (network_is_new_connection) has
        // no data for it: its first bytes are the header, and they must not be read with the
        // previous stream's header state. The thread takes note at the top of its next pass.
        if (network_state != 1 || network_new_connection) return 0;
        if (network_header_left > 0) return 1;
        socket = network_socket;
    }
    // The wait happens without the lock: the user interface asks about the connection every
    // frame and sends settings, and must not wait out this thread's 10 ms.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval timeout = {0, 10000};
    const int ready = select(socket + 1, &readable, nullptr, nullptr, &timeout);
    easy_mutex_scope(&network_mutex);
    // Lost or ended meanwhile by another thread (the socket then closed under the wait): what the
    // wait saw belongs to a connection that is gone.
    if (network_state != 1 || network_socket != socket || network_new_connection) return 0;
    if (ready < 0) {
        network_lose_connection("select() failed; connection lost.\n");
        return 0;
    }
    if (ready == 0 && easy_time() - network_last_data_time > SILENCE_LIMIT_SECONDS) {
        network_lose_connection(SILENCE_MESSAGE);
        return 0;
    }
    return ready;
}

int network_receive_data(uint8_t* buffer, int count)
{
    easy_assert(!option_iq_file);
    easy_mutex_scope(&network_mutex);
    if (network_state != 1) return 0;
    if (network_header_left > 0) {
        const int n = std::min(count, network_header_left);
        memcpy(buffer, network_header + HEADER_SIZE - network_header_left, static_cast<size_t>(n));
        network_header_left -= n;
        return n;
    }
    ssize_t n = recv(network_socket, buffer, static_cast<size_t>(count), 0);
    if (n > 0) {
        network_last_data_time = easy_time();
        return static_cast<int>(n);
    }
    network_lose_connection(RECEIVE_FAILED_MESSAGE);
    return 0;
}

double network_resolve_retry_seconds(double previous)
{
    return previous <= 0 ? RETRY_SECONDS : std::min(previous * 2, LONGEST_RESOLVE_RETRY_SECONDS);
}

void network_connection_failure(char text[NETWORK_FAILURE_SIZE])
{
    easy_mutex_scope(&network_mutex);
    snprintf(text, NETWORK_FAILURE_SIZE, "%s", network_failure);
}
