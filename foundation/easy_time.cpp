// Monotonic and wall clocks, and millisecond sleep.

#include <cerrno>
#include <cmath>
#include <ctime>

#include "foundation/easy_thread.h"

double easy_time()
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        easy_fatal(1, "clock_gettime() returned %s", easy_error_string(errno));
    }
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

double easy_wall_time()
{
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        easy_fatal(1, "clock_gettime() returned %s", easy_error_string(errno));
    }
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

int64_t easy_sleep_milliseconds(double seconds)
{
    if (!(seconds > 0)) return 0; // also a NaN
    return std::llround(seconds * 1000.0);
}

void easy_sleep(double seconds)
{
    int64_t milliseconds = easy_sleep_milliseconds(seconds);
    if (milliseconds <= 0) return;
    struct timespec pause = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000};
    // A signal handler cuts the sleep short; sleep on for what remains.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
