// Mutex and semaphore wrappers that stop the program on any failure they do not expect, and the
// thread handshake built on two latch semaphores per thread.
//
// [SECTION] Mutexes: the calls return their error number.
// [SECTION] Semaphores: the calls leave their error number in errno.
// [SECTION] Thread handshake: failures name this file's position, not the caller's.
// [SECTION] Real-time scheduling

#include <sched.h>

#include <cerrno>

#include "foundation/easy_thread.h"

// [SECTION] Mutexes

void easy__mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes, const char* file, int line)
{
    int result = pthread_mutex_init(mutex, attributes);
    if (result != 0) easy__fatal(file, line, 1, "pthread_mutex_init() returned %s", easy_error_string(result));
}

void easy__mutex_lock(pthread_mutex_t* mutex, const char* file, int line)
{
    int result = pthread_mutex_lock(mutex);
    if (result != 0) easy__fatal(file, line, 1, "pthread_mutex_lock() returned %s", easy_error_string(result));
}

void easy__mutex_unlock(pthread_mutex_t* mutex, const char* file, int line)
{
    int result = pthread_mutex_unlock(mutex);
    if (result != 0) easy__fatal(file, line, 1, "pthread_mutex_unlock() returned %s", easy_error_string(result));
}

void easy__mutex_destroy(pthread_mutex_t* mutex, const char* file, int line)
{
    int result = pthread_mutex_destroy(mutex);
    if (result != 0) easy__fatal(file, line, 1, "pthread_mutex_destroy() returned %s", easy_error_string(result));
}

// [SECTION] Semaphores

int easy__sem_init(sem_t* semaphore, int shared, unsigned int count, const char* file, int line)
{
    if (sem_init(semaphore, shared, count) != 0) {
        easy__fatal(file, line, 1, "sem_init() returned %s", easy_error_string(errno));
    }
    return 0;
}

int easy__sem_post(sem_t* semaphore, const char* file, int line)
{
    if (sem_post(semaphore) != 0) easy__fatal(file, line, 1, "sem_post() returned %s", easy_error_string(errno));
    return 0;
}

int easy__sem_wait(sem_t* semaphore, const char* file, int line)
{
    // A signal handler interrupts a waiting sem_wait even with SA_RESTART; that is no failure.
    while (sem_wait(semaphore) != 0) {
        if (errno != EINTR) easy__fatal(file, line, 1, "sem_wait() returned %s", easy_error_string(errno));
    }
    return 0;
}

int easy__sem_trywait(sem_t* semaphore, const char* file, int line)
{
    if (sem_trywait(semaphore) == 0) return 0;
    if (errno != EAGAIN) easy__fatal(file, line, 1, "sem_trywait() returned %s", easy_error_string(errno));
    return -1;
}

int easy__sem_destroy(sem_t* semaphore, const char* file, int line)
{
    if (sem_destroy(semaphore) != 0) easy__fatal(file, line, 1, "sem_destroy() returned %s", easy_error_string(errno));
    return 0;
}

// [SECTION] Thread handshake
//
// A flag is a semaphore used as a latch: one post sets it, and every wait or successful test puts
// back the unit it took, so the flag stays set for all later tests.

namespace {

void flag_wait(sem_t* flag)
{
    easy_sem_wait(flag);
    easy_sem_post(flag);
}

int flag_get(sem_t* flag)
{
    if (easy_sem_trywait(flag) != 0) return 0;
    easy_sem_post(flag);
    return 1;
}

} // namespace

void easy_thread_fork(easy_thread_state* state, void* (*function)(void*), void* parameter)
{
    easy_sem_init(&state->init, 0, 0);
    easy_sem_init(&state->exit, 0, 0);
    int result = pthread_create(&state->thread, nullptr, function, parameter);
    if (result != 0) easy_fatal(1, "pthread_create() returned %s", easy_error_string(result));
}

void easy_thread_set_init_flag(easy_thread_state* state)
{
    easy_sem_post(&state->init);
}

void easy_thread_wait_init_flag(easy_thread_state* state)
{
    flag_wait(&state->init);
}

int easy_thread_get_init_flag(easy_thread_state* state)
{
    return flag_get(&state->init);
}

void easy_thread_set_exit_flag(easy_thread_state* state)
{
    easy_sem_post(&state->exit);
}

void easy_thread_wait_exit_flag(easy_thread_state* state)
{
    flag_wait(&state->exit);
}

int easy_thread_get_exit_flag(easy_thread_state* state)
{
    return flag_get(&state->exit);
}

void easy_thread_join(easy_thread_state* state)
{
    int result = pthread_join(state->thread, nullptr);
    if (result != 0) easy_fatal(1, "pthread_join() returned %s", easy_error_string(result));
    easy_sem_destroy(&state->init);
    easy_sem_destroy(&state->exit);
}

// [SECTION] Real-time scheduling

void easy__mutex_init_priority_inheritance(pthread_mutex_t* mutex, const char* file, int line)
{
    pthread_mutexattr_t attributes;
    int result = pthread_mutexattr_init(&attributes);
    if (result == 0) result = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    if (result != 0)
        easy__fatal(file, line, 1, "pthread_mutexattr_setprotocol() returned %s", easy_error_string(result));
    easy__mutex_init(mutex, &attributes, file, line);
    pthread_mutexattr_destroy(&attributes);
}

int easy_thread_request_real_time(int level)
{
    sched_param wanted = {};
    wanted.sched_priority = sched_get_priority_min(SCHED_FIFO) + level;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &wanted); // refused without the right: no change
    int policy = -1;
    sched_param now = {};
    if (pthread_getschedparam(pthread_self(), &policy, &now) != 0) return -1;
    return policy;
}
