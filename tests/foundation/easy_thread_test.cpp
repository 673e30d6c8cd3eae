/*
 * Checks the thread start and stop flags, the wrappers around POSIX mutexes and semaphores, and
 * the sleep and clock functions. The handshake tests fork a thread that answers only when told to,
 * which makes both flags observable in each state without timing. Failures that end the process
 * run in a child process, where the exit status and the message are compared. Wrapper failures
 * must name the caller's position in this file, whereas a refused thread creation names the
 * library's own. The error numbers and texts are those of Linux with glibc.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/easy.h"
#include "tests/support/easy_test.h"

using easy_thread_handshake = easy_test;
using easy_thread_wrappers = easy_test;
using easy_clock = easy_test;

namespace {

// A regular expression for the start of a fatal message; the table of failures below appends the
// rest.
const std::string AT_THIS_FILE = "^tests/foundation/easy_thread_test.cpp:[0-9]+ -- ";

// Says it is initialised only once asked to stop, so the starter sees both flags clear for as long
// as it likes.
void* set_init_after_exit_flag(void* parameter)
{
    auto* state = static_cast<easy_thread_state*>(parameter);
    // This wait must come first: setting the init flag earlier would race with the starter's check
    // that it is still 0.
    easy_thread_wait_exit_flag(state);
    easy_thread_set_init_flag(state);
    return nullptr;
}

// Comes back only when easy_sem_wait does, so joining this thread shows that the wait ended.
void* wait_on_semaphore(void* parameter)
{
    easy_sem_wait(static_cast<sem_t*>(parameter));
    return nullptr;
}

// An ordinary mutex would hang on a second lock by its owner and need not notice an unlock by a
// thread that does not hold it. The error-checking type returns an error code for both, which the
// wrappers can then report. The attributes may be destroyed at once, as an initialised mutex no
// longer depends on them.
void error_checking_mutex(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    easy_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

} // namespace

TEST_F(easy_thread_handshake, flags_are_latches)
{
    easy_thread_state state;
    for (int round = 0; round < 2; round++) { // a joined state may be forked again
        SCOPED_TRACE("round " + std::to_string(round));
        // The state is passed twice: as the record to fork and as the thread's parameter. In the
        // second round both flags must read 0 again, although the first round left them at 1.
        easy_thread_fork(&state, set_init_after_exit_flag, &state);
        EXPECT_EQ(easy_thread_get_init_flag(&state), 0);
        EXPECT_EQ(easy_thread_get_exit_flag(&state), 0);

        // The exit flag has to be set before waiting for the init flag. The thread sets init only
        // after seeing exit, so the other order would block for ever.
        easy_thread_set_exit_flag(&state);
        easy_thread_wait_init_flag(&state);
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(easy_thread_get_init_flag(&state), 1); // else the wait below would block for ever
            EXPECT_EQ(easy_thread_get_exit_flag(&state), 1); // the thread's wait put its unit back
        }
        easy_thread_wait_init_flag(&state); // set once, still set
        // The join must come before the next round forks the same state, and before the state goes
        // out of scope under a running thread.
        easy_thread_join(&state);
    }
}

TEST_F(easy_thread_handshake, refused_thread_is_fatal_at_the_library_position)
{
    // The changed default stack size holds for a whole process; in the child it cannot disturb
    // later tests.
    EXPECT_EXIT(
        {
            // A default stack larger than the address space makes every thread creation fail.
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, (size_t)1 << 50);
            pthread_setattr_default_np(&attributes);
            easy_thread_state state;
            easy_thread_fork(&state, set_init_after_exit_flag, &state);
        },
        testing::ExitedWithCode(1),
        "^foundation/easy_thread.cpp:[0-9]+ -- pthread_create\\(\\) returned Error 11: Resource temporarily "
        "unavailable\\.\n");
}

TEST_F(easy_thread_wrappers, semaphore_counts_and_trywait_on_zero)
{
    sem_t semaphore;
    // The count goes from 2 to 1 to 0, and the two refused attempts leave it at 0. The single post
    // then makes it 1, so exactly one more attempt succeeds.
    EXPECT_EQ(easy_sem_init(&semaphore, 0, 2), 0);
    EXPECT_EQ(easy_sem_trywait(&semaphore), 0);
    EXPECT_EQ(easy_sem_wait(&semaphore), 0);
    EXPECT_EQ(easy_sem_trywait(&semaphore), -1); // a count of 0 is an answer, not a failure
    EXPECT_EQ(easy_sem_trywait(&semaphore), -1);
    EXPECT_EQ(easy_sem_post(&semaphore), 0);
    EXPECT_EQ(easy_sem_trywait(&semaphore), 0);
    EXPECT_EQ(easy_sem_trywait(&semaphore), -1);
    EXPECT_EQ(easy_sem_destroy(&semaphore), 0);
}

TEST_F(easy_thread_wrappers, sem_wait_carries_on_after_a_signal)
{
    // If the wrapper treated the interruption as a failure, the child would end before printing
    // its line, and the match would fail.
    EXPECT_EXIT(
        {
            struct sigaction action = {};
            action.sa_handler = [](int) {}; // no SA_RESTART: a blocked sem_wait returns EINTR
            sigaction(SIGUSR1, &action, nullptr);
            sem_t semaphore;
            easy_sem_init(&semaphore, 0, 0);
            pthread_t waiter;
            pthread_create(&waiter, nullptr, wait_on_semaphore, &semaphore);
            for (int i = 0; i < 20; i++) {
                // Twenty signals about 2 ms apart make it likely that some arrive once the waiter
                // is blocked, even if it starts late. The semaphore is posted only after the last
                // one.
                pthread_kill(waiter, SIGUSR1);
                easy_sleep(0.002);
            }
            easy_sem_post(&semaphore);
            pthread_join(waiter, nullptr);
            fprintf(stderr, "woken\n");
            exit(0);
        },
        testing::ExitedWithCode(0), "^woken\n$");
}

TEST_F(easy_thread_wrappers, mutex_scope_holds_the_lock_until_the_scope_ends)
{
    pthread_mutex_t mutex;
    easy_mutex_init(&mutex, nullptr);
    {
        easy_mutex_scope(&mutex);
        // The raw call is used because its result is the answer wanted. It refuses a held mutex
        // even to the thread that holds it, so no second thread is needed.
        EXPECT_EQ(pthread_mutex_trylock(&mutex), EBUSY);
    }
    // Success takes the lock, so it must be released before the destroy, which is fatal on a
    // locked mutex.
    EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
    easy_mutex_unlock(&mutex);
    easy_mutex_destroy(&mutex);
}

TEST_F(easy_thread_wrappers, failures_are_fatal_at_the_caller_with_the_error_text)
{
    // The actions capture nothing, so they convert to plain function pointers that fit in a table.
    const struct {
        const char* name;
        void (*action)();
        const char* message;
    } cases[] = {
        {"unlocking an error-checking mutex this thread does not hold",
         [] {
             pthread_mutex_t mutex;
             error_checking_mutex(&mutex);
             easy_mutex_unlock(&mutex);
         },
         "pthread_mutex_unlock\\(\\) returned Error 1: Operation not permitted\\.\n"},
        {"locking an error-checking mutex twice",
         [] {
             pthread_mutex_t mutex;
             error_checking_mutex(&mutex);
             easy_mutex_lock(&mutex);
             easy_mutex_lock(&mutex);
         },
         "pthread_mutex_lock\\(\\) returned Error 35: Resource deadlock avoided\\.\n"},
        {"destroying a locked mutex",
         [] {
             pthread_mutex_t mutex;
             easy_mutex_init(&mutex, nullptr);
             easy_mutex_lock(&mutex);
             easy_mutex_destroy(&mutex);
         },
         "pthread_mutex_destroy\\(\\) returned Error 16: Device or resource busy\\.\n"},
        {"a semaphore count above the largest",
         [] {
             sem_t semaphore;
             // The cast comes before the addition: SEM_VALUE_MAX is the largest int here, and
             // adding 1 to it as an int would overflow.
             easy_sem_init(&semaphore, 0, (unsigned)SEM_VALUE_MAX + 1);
         },
         "sem_init\\(\\) returned Error 22: Invalid argument\\.\n"},
        {"posting a semaphore at the largest count",
         [] {
             sem_t semaphore;
             easy_sem_init(&semaphore, 0, SEM_VALUE_MAX);
             easy_sem_post(&semaphore);
         },
         "sem_post\\(\\) returned Error 75: Value too large for defined data type\\.\n"},
    };
    for (const auto& c : cases) {
        // The action runs only in the child, so the mutexes and semaphores it leaves locked or
        // undestroyed do not reach the next case.
        EXPECT_EXIT(c.action(), testing::ExitedWithCode(1), AT_THIS_FILE + c.message) << c.name;
    }
}

TEST_F(easy_clock, sleep_rounds_to_whole_milliseconds_halves_away_from_zero)
{
    // 0.0025 s is 2.5 ms and gives 3, where rounding halves to even would give 2; 0.0014999 s is
    // 1.4999 ms and gives 1. Negative values and NaN give 0.
    const struct {
        double seconds;
        int64_t milliseconds;
    } cases[] = {
        {0.0004, 0},  {0.0005, 1}, {0.0015, 2},  {0.0025, 3}, {0.0014999, 1},
        {1.25, 1250}, {0, 0},      {-0.0005, 0}, {-1, 0},     {NAN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(easy_sleep_milliseconds(c.seconds), c.milliseconds) << c.seconds;

    double before = easy_time();
    for (double seconds : {0.0004, 0.0005, -1.0}) easy_sleep(seconds);
    // Checks only the order of the two readings, not how long the sleeps took, so a loaded machine
    // cannot make it fail.
    EXPECT_GE(easy_time(), before); // the clock never goes back
}
