#pragma once

#include "ContactsError.h"

#include <string>

// Whether this build runs under the address sanitizer, which some tests of
// memory limits cannot run under.
#if defined(__SANITIZE_ADDRESS__)
#define VELQUORN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELQUORN_ASAN 1
#endif
#endif

// Whether this build runs under the thread sanitizer, whose shadow memory
// cannot fit under a limit on the address space.
#if defined(__SANITIZE_THREAD__)
#define VELQUORN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELQUORN_TSAN 1
#endif
#endif

// What ErrorOf gives when nothing was thrown.
inline const std::string kNoError = "(no error)";

// Runs f and returns the message of the ContactsError it throws.
template <class F>
std::string ErrorOf(F &&f)
{
    try {
        f();
    } catch (const contacts::ContactsError &e) {
        return e.what();
    }
    return kNoError;
}
