#pragma once

// Which sanitizer a test is built with (GCC and clang name them apart), for
// tests whose limits or amounts depend on how slow the build runs.
//   NUBRIX_THREAD_SANITIZER: ThreadSanitizer;
//   NUBRIX_SANITIZED: ThreadSanitizer or AddressSanitizer.

#if defined(__SANITIZE_THREAD__)
 #define NUBRIX_THREAD_SANITIZER 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define NUBRIX_THREAD_SANITIZER 1
 #endif
#endif

#if defined(NUBRIX_THREAD_SANITIZER) || defined(__SANITIZE_ADDRESS__)
 #define NUBRIX_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define NUBRIX_SANITIZED 1
 #endif
#endif
