#pragma once
// Thread set-up shared by every audio thread (device callback, headless clock, render workers).

namespace daw {

// Once per thread: asks for SCHED_FIFO and sets flush-to-zero and denormals-are-zero. A refused
// request leaves the thread at its normal priority and posts one real-time event per process (the
// caller may be the audio thread, so nothing is logged here). Never locks or allocates.
void prepareRealtimeThread() noexcept;

// The two per-thread flags: whether the set-up ran on this thread and whether SCHED_FIFO was granted.
bool realtimeSetupDone() noexcept;
bool realtimeGranted() noexcept;

// Sets flush-to-zero and denormals-are-zero for the calling thread.
void enableFlushToZero() noexcept;

}  // namespace daw
