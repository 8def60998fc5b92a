// The simulator may be called on its main thread only. The thread that
// starts the plug-in claims that role; every call to the SDK checks it
// (simulator.cpp), in test and sanitizer builds (VORKEL_THREAD_CHECKS), and
// stops the process with a message naming the call when another thread
// makes one.
#pragma once

// Makes the calling thread the main thread: XPluginStart, and a test's reset.
void main_thread_claim(void);

#if defined(VORKEL_THREAD_CHECKS)
void main_thread_check(const char* caller);
#else
inline void main_thread_check(const char*) {}
#endif
