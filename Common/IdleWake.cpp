#include "IdleWake.h"

#if defined(__linux__)
 #include <cerrno>
 #include <ctime>
 #include <semaphore.h>

// A POSIX semaphore: posting it is async-signal-safe and takes no lock.
struct IdleWake::Impl
{
    Impl() { sem_init(&sem, 0, 0); }
    ~Impl() { sem_destroy(&sem); }
    sem_t sem;
};

void IdleWake::post() noexcept
{
    sem_post(&impl->sem);
}

void IdleWake::block(long long timeoutUs) noexcept
{
    if (timeoutUs < 0)
    {
        while (sem_wait(&impl->sem) != 0 && errno == EINTR) {}
        return;
    }

    timespec until {};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += (time_t) (timeoutUs / 1000000);
    until.tv_nsec += (long) (timeoutUs % 1000000) * 1000L;
    if (until.tv_nsec >= 1000000000L)
    {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(&impl->sem, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {}
}
#else
 #include <juce_core/juce_core.h>

// Elsewhere the framework's event (its signal takes a short internal lock, which the
// flag keeps off the common path).
struct IdleWake::Impl
{
    juce::WaitableEvent event;
};

void IdleWake::post() noexcept
{
    impl->event.signal();
}

void IdleWake::block(long long timeoutUs) noexcept
{
    impl->event.wait(timeoutUs < 0 ? -1 : (int) ((timeoutUs + 999) / 1000));
}
#endif

IdleWake::IdleWake() : impl(std::make_unique<Impl>()) {}
IdleWake::~IdleWake() = default;
