#pragma once
// Counts the allocations of the calling thread, so a test can show that an audio-thread path
// allocates nothing. The counting operator new lives in allocation_counter.cpp, linked into the
// test program.

namespace daw::test {

long threadAllocations();

}  // namespace daw::test
