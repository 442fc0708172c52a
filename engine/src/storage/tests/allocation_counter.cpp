#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long tAllocations = 0;
}

namespace daw::test {
long threadAllocations() { return tAllocations; }
}  // namespace daw::test

void* operator new(std::size_t n) {
    ++tAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
