// The simulator may be called on its main thread only. The thread that
// starts the plug-in claims that role; every function that calls the SDK
// checks it, in test and sanitizer builds (VORKEL_THREAD_CHECKS), and stops
// the process with a message naming the caller when another thread calls.
#pragma once

// Makes the calling thread the main thread: XPluginStart, and a test's reset.
void main_thread_claim(void);

#if defined(VORKEL_THREAD_CHECKS)
void main_thread_check(const char* caller);
#else
inline void main_thread_check(const char*) {}
#endif
