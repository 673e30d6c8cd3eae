// The one TCP connection to the rtl_tcp server.
//
// A detached background thread resolves the server named by option_rtl_tcp_address and
// option_rtl_tcp_port, connects, checks that the server opens its stream with rtl_tcp's 12-byte
// header (magic "RTL0") and only then publishes the connection; it reconnects after every loss,
// for the life of the program. A refused connection, or a server that is no rtl_tcp server, is
// retried every half second; a name that does not resolve is said once and retried after 0.5, 1,
// 2 and then every 4 seconds. The radio thread reads samples and sends 5-byte tuner commands through the
// operations below; the user interface asks whether the connection is up. One mutex guards the
// connection state and every use of the socket.
//
// Replay mode (option_iq_file set): there is no network at all. Every operation then answers as
// if a connection were permanently up, without touching a socket.
#pragma once

#include <cstdint>

// Room for the text of network_connection_failure, terminator included.
constexpr int NETWORK_FAILURE_SIZE = 192;

// Starts the connection thread (network mode only; POSIX sockets need no library start-up).
void network_initialize();
// Closes the socket if connected and tells the connection thread to end; does not wait for it.
void network_terminate();
// 1 while connected (always 1 in replay mode), else 0.
int network_is_connection_active();
// 1 exactly once after each successful connect, to whichever caller asks first; 0 in replay mode.
int network_is_new_connection();
// Sends command id with the 32-bit argument v (network byte order). Dropped when not connected
// and while a new connection has not been taken note of (every setting goes out again then);
// does nothing in replay mode.
void network_send_packet(int id, int32_t v);
// The bytes that have arrived on the connection and not yet been read (SIOCINQ); 0 when not
// connected, when the system cannot say, and in replay mode.
int64_t network_queued_bytes();
// Waits up to 10 ms for data: 1 when readable, else 0 (also when not connected, and while a new
// connection has not been taken note of by network_is_new_connection). 1 in replay mode.
// A connection that has delivered nothing for 5 seconds is dropped here and made anew.
int network_is_data_available();
// Reads up to count bytes with one receive (the connection's header, already checked, comes
// first, from memory): the number read, 0 when nothing was read (a closed or
// failed connection is dropped and reconnected). Call only after network_is_data_available said 1.
// Fatal in replay mode, where the radio thread reads the file itself.
int network_receive_data(uint8_t* buffer, int count);
// Why the last connection attempt failed, for the window's notice: "Cannot resolve HOST: REASON.",
// "HOST:PORT is not an rtl_tcp server.", "The server is not accepting connections." and the like;
// empty before the first failure and while connected. Any thread.
void network_connection_failure(char text[NETWORK_FAILURE_SIZE]);
// The wait before the next attempt after the server's name failed to resolve, given the wait
// before it (0 after the first failure): 0.5 s, then twice the last, at most 4 s.
double network_resolve_retry_seconds(double previous);
