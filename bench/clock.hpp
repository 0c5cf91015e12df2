#pragma once
// Wall-clock stamps that a parent process can compare with its own.

#include <chrono>
#include <cstdio>

inline long long epoch_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline void stamp(const char* event) { std::fprintf(stderr, "stamp %s %lld\n", event, epoch_ns()); }
