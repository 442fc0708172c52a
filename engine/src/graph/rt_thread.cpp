#include "graph/rt_thread.h"

#include "graph/rt_event_queue.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace daw {
namespace {

thread_local bool tlsSetupDone = false;
thread_local bool tlsGranted = false;
std::atomic<bool> refusalReported{false};

// Below JACK's usual 70-80 so a JACK server's own threads keep precedence.
constexpr int kFifoPriority = 60;

}  // namespace

void enableFlushToZero() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(_mm_getcsr() | 0x8040);  // FTZ (bit 15) and DAZ (bit 6)
#elif defined(__aarch64__)
    unsigned long fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= (1ul << 24);  // FZ
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

void prepareRealtimeThread() noexcept {
    if (tlsSetupDone) return;
    tlsSetupDone = true;
    int policy = 0;
    sched_param current{};
    if (pthread_getschedparam(pthread_self(), &policy, &current) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR)) {
        tlsGranted = true;  // the device layer already made the thread real-time
    } else {
        sched_param param{};
        const int lo = sched_get_priority_min(SCHED_FIFO);
        const int hi = sched_get_priority_max(SCHED_FIFO);
        param.sched_priority = kFifoPriority < lo ? lo : (kFifoPriority > hi ? hi : kFifoPriority);
        const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        tlsGranted = rc == 0;
        if (rc != 0 && !refusalReported.exchange(true))
            RtEventQueue::instance().post(RtEventQueue::kRealtimeRefused, rc, 0);
    }
    enableFlushToZero();
}

bool realtimeSetupDone() noexcept { return tlsSetupDone; }
bool realtimeGranted() noexcept { return tlsGranted; }

}  // namespace daw
