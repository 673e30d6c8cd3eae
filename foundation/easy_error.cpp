// Text for error numbers: fixed texts for the network error numbers, the system's message text for
// any other number.

#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/easy_thread.h"

namespace {

struct network_error {
    int number;
    const char* text;
};

// The Windows Sockets error codes with their fixed texts, whatever platform the program runs on.
constexpr network_error NETWORK_ERRORS[] = {
    {6, "WSA_INVALID_HANDLE: Specified event object handle is invalid."},
    {8, "WSA_NOT_ENOUGH_MEMORY: Insufficient memory available."},
    {87, "WSA_INVALID_PARAMETER: One or more parameters are invalid."},
    {995, "WSA_OPERATION_ABORTED: Overlapped operation aborted."},
    {996, "WSA_IO_INCOMPLETE: Overlapped I/O event object not in signaled state."},
    {997, "WSA_IO_PENDING: Overlapped operations will complete later."},
    {10004, "WSAEINTR: Interrupted function call."},
    {10009, "WSAEBADF: File handle is not valid."},
    {10013, "WSAEACCES: Permission denied."},
    {10014, "WSAEFAULT: Bad address."},
    {10022, "WSAEINVAL: Invalid argument."},
    {10024, "WSAEMFILE: Too many open files."},
    {10035, "WSAEWOULDBLOCK: Resource temporarily unavailable."},
    {10036, "WSAEINPROGRESS: Operation now in progress."},
    {10037, "WSAEALREADY: Operation already in progress."},
    {10038, "WSAENOTSOCK: Socket operation on nonsocket."},
    {10039, "WSAEDESTADDRREQ: Destination address required."},
    {10040, "WSAEMSGSIZE: Message too long."},
    {10041, "WSAEPROTOTYPE: Protocol wrong type for socket."},
    {10042, "WSAENOPROTOOPT: Bad protocol option."},
    {10043, "WSAEPROTONOSUPPORT: Protocol not supported."},
    {10044, "WSAESOCKTNOSUPPORT: Socket type not supported."},
    {10045, "WSAEOPNOTSUPP: Operation not supported."},
    {10046, "WSAEPFNOSUPPORT: Protocol family not supported."},
    {10047, "WSAEAFNOSUPPORT: Address family not supported by protocol family."},
    {10048, "WSAEADDRINUSE: Address already in use."},
    {10049, "WSAEADDRNOTAVAIL: Cannot assign requested address."},
    {10050, "WSAENETDOWN: Network is down."},
    {10051, "WSAENETUNREACH: Network is unreachable."},
    {10052, "WSAENETRESET: Network dropped connection on reset."},
    {10053, "WSAECONNABORTED: Software caused connection abort."},
    {10054, "WSAECONNRESET: Connection reset by peer."},
    {10055, "WSAENOBUFS: No buffer space available."},
    {10056, "WSAEISCONN: Socket is already connected."},
    {10057, "WSAENOTCONN: Socket is not connected."},
    {10058, "WSAESHUTDOWN: Cannot send after socket shutdown."},
    {10059, "WSAETOOMANYREFS: Too many references."},
    {10060, "WSAETIMEDOUT: Connection timed out."},
    {10061, "WSAECONNREFUSED: Connection refused."},
    {10062, "WSAELOOP: Cannot translate name."},
    {10063, "WSAENAMETOOLONG: Name too long."},
    {10064, "WSAEHOSTDOWN: Host is down."},
    {10065, "WSAEHOSTUNREACH: No route to host."},
    {10066, "WSAENOTEMPTY: Directory not empty."},
    {10067, "WSAEPROCLIM: Too many processes."},
    {10068, "WSAEUSERS: User quota exceeded."},
    {10069, "WSAEDQUOT: Disk quota exceeded."},
    {10070, "WSAESTALE: Stale file handle reference."},
    {10071, "WSAEREMOTE: Item is remote."},
    {10091, "WSASYSNOTREADY: Network subsystem is unavailable."},
    {10092, "WSAVERNOTSUPPORTED: Winsock.dll version out of range."},
    {10093, "WSANOTINITIALISED: Successful WSAStartup not yet performed."},
    {10101, "WSAEDISCON: Graceful shutdown in progress."},
    {10102, "WSAENOMORE: No more results."},
    {10103, "WSAECANCELLED: Call has been canceled."},
    {10104, "WSAEINVALIDPROCTABLE: Procedure call table is invalid."},
    {10105, "WSAEINVALIDPROVIDER: Service provider is invalid."},
    {10106, "WSAEPROVIDERFAILEDINIT: Service provider failed to initialize."},
    {10107, "WSASYSCALLFAILURE: System call failure."},
    {10108, "WSASERVICE_NOT_FOUND: Service not found."},
    {10109, "WSATYPE_NOT_FOUND: Class type not found."},
    {10110, "WSA_E_NO_MORE: No more results."},
    {10111, "WSA_E_CANCELLED: Call was canceled."},
    {10112, "WSAEREFUSED: Database query was refused."},
    {11001, "WSAHOST_NOT_FOUND: Host not found."},
    {11002, "WSATRY_AGAIN: Nonauthoritative host not found."},
    {11003, "WSANO_RECOVERY: This is a nonrecoverable error."},
    {11004, "WSANO_DATA: Valid name, no data record of requested type."},
};

// Copies the system's message for error_number without control characters and adds the closing
// full stop; "Whatever that means..." when the system has no message for it.
void describe(int error_number, char* tail, size_t tail_size)
{
    // The text for the number passed, not the thread's last error: the mutex calls return their
    // error and leave errno alone.
    const char* message = strerrordesc_np(error_number);
    if (message == nullptr) {
        snprintf(tail, tail_size, "Whatever that means...");
        return;
    }
    size_t used = 0;
    for (const char* c = message; *c != '\0' && used + 2 < tail_size; c++) {
        if ((unsigned char)*c >= 32) tail[used++] = *c;
    }
    tail[used++] = '.';
    tail[used] = '\0';
}

} // namespace

const char* easy_error_string(int error_number)
{
    for (const network_error& entry : NETWORK_ERRORS) {
        if (entry.number == error_number) return entry.text;
    }
    char tail[256];
    // A caller may ask again on every retry of an operation that keeps failing, for hours, and
    // never releases the text. So each number's text is made once, in static storage that also
    // survives easy_terminate, and handed out again after.
    static pthread_mutex_t cache_mutex = PTHREAD_MUTEX_INITIALIZER;
    static struct {
        int number;
        char text[sizeof tail + 32];
    } cache[128];
    static int cache_count;
    easy_mutex_scope(&cache_mutex);
    for (int i = 0; i < cache_count; i++) {
        if (cache[i].number == error_number) return cache[i].text;
    }
    describe(error_number, tail, sizeof tail);
    if (cache_count < (int)(sizeof cache / sizeof cache[0])) {
        cache[cache_count].number = error_number;
        snprintf(cache[cache_count].text, sizeof cache[cache_count].text, "Error %d: %s", error_number, tail);
        return cache[cache_count++].text;
    }
    // Past a hundred and more distinct numbers, each text is a tracked block that is never released;
    // the allowance sits on the allocating line, the position the leak report matches.
    char* text = nullptr;
    easy_memory_allow(INT32_MAX, INT64_MAX), easy_sprintf(&text, "Error %d: %s", error_number, tail);
    return text;
}
