// Threads with two latch flags, mutex and semaphore wrappers, clock and sleep, and error texts.
// Every wrapper turns an unexpected failure into a fatal stop naming the failing call.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "easy_memory.h"

// A worker thread and its two latch flags: once set, a flag stays set for every later test.
struct easy_thread_state {
    pthread_t thread; // the joinable thread
    sem_t init;       // set by the thread when its set-up is done
    sem_t exit;       // set by the starter to ask the thread to stop
};

// Creates both flags clear and starts function(parameter) as a joinable thread.
void easy_thread_fork(easy_thread_state* state, void* (*function)(void*), void* parameter);
void easy_thread_set_init_flag(easy_thread_state* state);  // sets the initialised flag
void easy_thread_wait_init_flag(easy_thread_state* state); // blocks until the flag is set
int easy_thread_get_init_flag(easy_thread_state* state);   // 1 when set, else 0; never blocks
void easy_thread_set_exit_flag(easy_thread_state* state);  // asks the thread to stop
void easy_thread_wait_exit_flag(easy_thread_state* state); // blocks until the flag is set
int easy_thread_get_exit_flag(easy_thread_state* state);   // 1 when set, else 0; never blocks
void easy_thread_join(easy_thread_state* state);           // waits for the end, destroys the flags

// Asks for real-time scheduling (SCHED_FIFO at its lowest priority plus level) for the calling
// thread, and returns the policy the thread then runs under: SCHED_FIFO, or its old policy where
// the system refuses (no CAP_SYS_NICE and an RLIMIT_RTPRIO too low); -1 if that cannot be read.
// For threads that must keep pace with a device and do little work per second: on a busy machine
// an ordinary thread may wait longer than the device's buffers last.
int easy_thread_request_real_time(int level);
// Initialises mutex (unlocked, unused by any other thread) with priority inheritance: a thread
// holding it runs at the priority of the highest waiter, so an ordinary thread that took the lock
// cannot keep a real-time one waiting while other work preempts it.
void easy__mutex_init_priority_inheritance(pthread_mutex_t* mutex, const char* file, int line);
#define easy_mutex_init_priority_inheritance(mutex) easy__mutex_init_priority_inheritance((mutex), __FILE__, __LINE__)

void easy__mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes, const char* file, int line);
void easy__mutex_lock(pthread_mutex_t* mutex, const char* file, int line);
void easy__mutex_unlock(pthread_mutex_t* mutex, const char* file, int line);
void easy__mutex_destroy(pthread_mutex_t* mutex, const char* file, int line);
int easy__sem_init(sem_t* semaphore, int shared, unsigned int count, const char* file, int line);
int easy__sem_post(sem_t* semaphore, const char* file, int line);
int easy__sem_wait(sem_t* semaphore, const char* file, int line);
int easy__sem_trywait(sem_t* semaphore, const char* file, int line); // 0 took a unit, -1 count was 0
int easy__sem_destroy(sem_t* semaphore, const char* file, int line);

#define easy_mutex_init(mutex, attributes) easy__mutex_init((mutex), (attributes), __FILE__, __LINE__)
#define easy_mutex_lock(mutex) easy__mutex_lock((mutex), __FILE__, __LINE__)
#define easy_mutex_unlock(mutex) easy__mutex_unlock((mutex), __FILE__, __LINE__)
#define easy_mutex_destroy(mutex) easy__mutex_destroy((mutex), __FILE__, __LINE__)
#define easy_sem_init(semaphore, shared, count) easy__sem_init((semaphore), (shared), (count), __FILE__, __LINE__)
#define easy_sem_post(semaphore) easy__sem_post((semaphore), __FILE__, __LINE__)
#define easy_sem_wait(semaphore) easy__sem_wait((semaphore), __FILE__, __LINE__)
#define easy_sem_trywait(semaphore) easy__sem_trywait((semaphore), __FILE__, __LINE__)
#define easy_sem_destroy(semaphore) easy__sem_destroy((semaphore), __FILE__, __LINE__)

// Holds an easy_ mutex for the rest of the enclosing scope, naming the scope's position on failure.
class easy_mutex_guard {
public:
    easy_mutex_guard(pthread_mutex_t* mutex, const char* file, int line) : mutex_(mutex), file_(file), line_(line)
    {
        easy__mutex_lock(mutex_, file_, line_);
    }
    ~easy_mutex_guard() { easy__mutex_unlock(mutex_, file_, line_); }
    easy_mutex_guard(const easy_mutex_guard&) = delete;
    easy_mutex_guard& operator=(const easy_mutex_guard&) = delete;

private:
    pthread_mutex_t* mutex_;
    const char* file_;
    int line_;
};
#define EASY_CONCAT_(a, b) a##b
#define EASY_CONCAT(a, b) EASY_CONCAT_(a, b)
#define easy_mutex_scope(mutex) easy_mutex_guard EASY_CONCAT(easy_scope_, __LINE__)((mutex), __FILE__, __LINE__)

// Seconds from a monotonic clock with an arbitrary origin; only differences are meaningful.
double easy_time();
// Seconds since the epoch (1970-01-01 00:00 UTC) from the wall clock, which may jump when set.
double easy_wall_time();
// Sleeps the given seconds rounded to whole milliseconds (halves away from zero); <= 0 returns.
void easy_sleep(double seconds);
// The whole milliseconds easy_sleep waits for seconds: rounded, halves away from zero; 0 for <= 0.
int64_t easy_sleep_milliseconds(double seconds);

// Text for an error number: a fixed text for the network error table, else "Error %d: %s." with
// the system's text. Texts outside the table are tracked blocks that are never released.
const char* easy_error_string(int error_number);
