#pragma once
// Counts allocations while a test asks (on every thread, or on one), to show that a path
// allocates nothing. It replaces the
// global operator new and delete, so exactly one source file of a test program includes it.

#include <atomic>
#include <cstdlib>
#include <new>

namespace qm::voicefx::test {
inline std::atomic<long> allocations{0};
inline std::atomic<bool> counting{false};
// Counts this thread's allocations only, while other threads allocate freely.
inline thread_local bool countingThisThread = false;
}  // namespace qm::voicefx::test

void* operator new(std::size_t size) {
    if (qm::voicefx::test::countingThisThread || qm::voicefx::test::counting.load(std::memory_order_relaxed))
        qm::voicefx::test::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replacement new above uses malloc, so free is the matching release; GCC cannot see that
// once both are inlined into one caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
