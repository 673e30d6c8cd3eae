// The rtl_tcp connection: the connection thread and the four operations the radio thread uses.
//
// Index:
//   [SECTION] Module state
//   [SECTION] Losing the connection
//   [SECTION] Connection thread
//   [SECTION] Public operations

#include "radio/network.h"

#include <netdb.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/option.h"
#include "foundation/easy.h"

// [SECTION] Module state

namespace {

constexpr int INVALID_SOCKET = -1;
constexpr double RETRY_SECONDS = 0.5;
// rtl_tcp streams samples without pause from the moment it accepts. A connection that stays silent
// this long is dead (a hung server, or a peer that vanished without closing, which TCP alone never
// reports), so it is dropped and a new one is made.
constexpr double SILENCE_LIMIT_SECONDS = 5; // named in the message of network_is_data_available

int network_state = 0; // 0 not connected (attempt running or due), 1 connected, -1 shutting down
int network_socket = INVALID_SOCKET;
int network_new_connection = 0; // set at each connect, cleared by network_is_new_connection
double network_last_data_time = 0; // when the connection was made or last delivered bytes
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
    pthread_cond_signal(&network_cond);
}

// [SECTION] Connection thread

void print_connect_failure(int error_number)
{
    switch (error_number) {
    case ECONNREFUSED: fputs("The server is not accepting connections.\n", stderr); break;
    case EHOSTUNREACH: fputs("Unable to contact the server.\n", stderr); break;
    case ENETUNREACH: fputs("Unable to access the network.\n", stderr); break;
    case ETIMEDOUT: fputs("Received no response from the server.\n", stderr); break;
    case EINVAL: fputs("The connection failed for unknown reasons.\n", stderr); break;
    default: fprintf(stderr, "connect(): error %d\n", error_number); break;
    }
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
        fputs("Connection to rtl_tcp successfully established.\n", stderr);
        return candidate;
    }
    return INVALID_SOCKET;
}

// One connection attempt, run without the mutex. Returns with the mutex held, after publishing a
// new connection; returns false (mutex released) when the thread must end.
bool connection_attempt()
{
    fprintf(stderr, "Finding address for %s...\n", option_rtl_tcp_address);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    int status = getaddrinfo(option_rtl_tcp_address, option_rtl_tcp_port, &hints, &results);
    if (status != 0) {
        if (status == EAI_NONAME) {
            fputs("getaddrinfo(): Unable to resolve server address.\n", stderr);
        } else {
            fprintf(stderr, "getaddrinfo(): %s\n", gai_strerror(status));
        }
        fprintf(stderr, "Retrying in %.0f seconds...\n", RETRY_SECONDS);
        easy_sleep(RETRY_SECONDS);
        easy_mutex_lock(&network_mutex);
        return true;
    }
    int count = 0;
    for (const addrinfo* result = results; result; result = result->ai_next) count++;
    fprintf(stderr, "...getaddrinfo() returned %d result%s.\n", count, count == 1 ? "" : "s");

    int connected = connect_to_first(results);
    freeaddrinfo(results);
    easy_mutex_lock(&network_mutex);
    if (network_state == -1) {
        // Shut down while resolving or connecting: the socket was never published.
        if (connected != INVALID_SOCKET) close(connected);
        easy_mutex_unlock(&network_mutex);
        return false;
    }
    if (connected != INVALID_SOCKET) {
        network_socket = connected;
        network_state = 1;
        network_new_connection = 1;
        network_last_data_time = easy_time();
        return true;
    }
    easy_mutex_unlock(&network_mutex);
    fprintf(stderr, "All connection attempts failed. Retrying in %.0f seconds...\n", RETRY_SECONDS);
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
    if (ioctl(network_socket, SIOCINQ, &queued) != 0) return 0;
    return queued;
}

int network_is_data_available()
{
    if (option_iq_file) return 1;
    easy_mutex_scope(&network_mutex);
    // A connection the radio thread has not yet taken note of (network_is_new_connection) has no
    // data for it: its first bytes are the header, and they must not be read with the previous
    // stream's header state. The thread takes note at the top of its next pass.
    if (network_state != 1 || network_new_connection) return 0;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(network_socket, &readable);
    timeval timeout = {0, 10000};
    int ready = select(network_socket + 1, &readable, nullptr, nullptr, &timeout);
    if (ready < 0) {
        network_lose_connection("select() failed; connection lost.\n");
        return 0;
    }
    if (ready == 0 && easy_time() - network_last_data_time > SILENCE_LIMIT_SECONDS) {
        network_lose_connection("No data for 5 seconds; connection lost.\n");
        return 0;
    }
    return ready;
}

int network_receive_data(uint8_t* buffer, int count)
{
    easy_assert(!option_iq_file);
    easy_mutex_scope(&network_mutex);
    if (network_state != 1) return 0;
    ssize_t n = recv(network_socket, buffer, static_cast<size_t>(count), 0);
    if (n > 0) {
        network_last_data_time = easy_time();
        return static_cast<int>(n);
    }
    network_lose_connection("Receive failed; connection lost.\n");
    return 0;
}
