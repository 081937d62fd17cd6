// Force-included into every file of the ThreadSanitizer tree (KORVA_SANITIZE_THREAD). libstdc++ takes a
// lock with a deadline through pthread_rwlock_clockwrlock / clockrdlock and pthread_mutex_clocklock where
// the C library has them, and clang 14's ThreadSanitizer does not intercept those: it never sees such a lock
// taken and reports every access it guards as a race. Without the macros libstdc++ takes the same locks
// through the timed calls (the deadline turned to the system clock), which it does intercept.
#pragma once

#include <bits/c++config.h>

#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
