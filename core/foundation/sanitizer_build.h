#pragma once
// Whether this build runs under AddressSanitizer (TARNU_ASAN_BUILD) or
// ThreadSanitizer (TARNU_TSAN_BUILD). g++ says so with __SANITIZE_ADDRESS__
// and __SANITIZE_THREAD__, clang only through __has_feature; the sanitizer
// trees are built with either.
#if defined(__SANITIZE_ADDRESS__)
#define TARNU_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNU_ASAN_BUILD 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TARNU_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNU_TSAN_BUILD 1
#endif
#endif
