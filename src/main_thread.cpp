#include "main_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

static std::atomic<std::thread::id> main_thread{};

void main_thread_claim(void)
{
    main_thread.store(std::this_thread::get_id());
}

#if defined(VORKEL_THREAD_CHECKS)
void main_thread_check(const char* caller)
{
    const std::thread::id owner = main_thread.load();
    // Before any claim there is no main thread to be off.
    if (owner == std::thread::id() || owner == std::this_thread::get_id()) return;
    fprintf(stderr, "vorkel: %s was called off the simulator's main thread\n", caller);
    abort();
}
#endif
