#pragma once
// Wall-clock timing of a piece of work and of a shell command, for the benchmarks that compare
// against an outside program run in the same process.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace qmbench {

inline double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds for a shell command (its output discarded), or a negative value when it failed.
inline double command(const std::string& line) {
    int result = -1;
    const double t = seconds([&] { result = std::system((line + " >/dev/null 2>&1").c_str()); });
    return result == 0 ? t : -1.0;
}

}  // namespace qmbench
