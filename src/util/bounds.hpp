/*
 * Defines a check that prints file, line, index and upper limit to stderr and aborts when its
 * condition is false.
 */
#pragma once
// Index checks of the 1-based containers: on in debug builds and in the
// sanitizer build, compiled out otherwise.
#include <cstdio>
#include <cstdlib>

#if !defined(NDEBUG) || defined(TAMVORO_BOUNDS)
// The do-while makes the macro one statement, so it can stand before an else with its semicolon.
#define TV_BOUNDS(ok, i, n)                                                                                            \
    do {                                                                                                               \
        if (!(ok)) {                                                                                                   \
            std::fprintf(stderr, "%s:%d: index %lld outside 1..%lld\n", __FILE__, __LINE__, static_cast<long long>(i), \
                         static_cast<long long>(n));                                                                   \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)
#else
// Here the arguments are not evaluated, so they must have no side effects the program relies on.
#define TV_BOUNDS(ok, i, n) ((void)0)
#endif
