// Whether a sanitizer owns the allocator in this build: the tests' own malloc and operator new
// overrides then stand aside, and the tests that rely on them skip.
#ifndef TREVO_TESTS_SUPPORT_SANITIZED_ALLOCATOR_H
#define TREVO_TESTS_SUPPORT_SANITIZED_ALLOCATOR_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TREVO_TESTS_SANITIZER_OWNS_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TREVO_TESTS_SANITIZER_OWNS_ALLOCATOR 1
#endif
#endif

#endif
