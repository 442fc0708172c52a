#include "plugins/fault_guard.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qm::plugins {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction gPrevious[sizeof kSignals / sizeof kSignals[0]];

thread_local sigjmp_buf* tGuard = nullptr;
thread_local bool tStackReady = false;

int signalSlot(int sig) {
    for (int i = 0; i < static_cast<int>(sizeof kSignals / sizeof kSignals[0]); ++i)
        if (kSignals[i] == sig) return i;
    return -1;
}

void onFault(int sig, siginfo_t* info, void* context) {
    if (sigjmp_buf* guard = tGuard) {
        tGuard = nullptr;
        siglongjmp(*guard, 1);
    }
    // Not ours: hand it to whoever was there before.
    const int slot = signalSlot(sig);
    const struct sigaction& prev = gPrevious[slot];
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) {
            prev.sa_sigaction(sig, info, context);
            return;
        }
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void installHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int i = 0; i < static_cast<int>(sizeof kSignals / sizeof kSignals[0]); ++i) {
            struct sigaction sa{};
            sa.sa_sigaction = onFault;
            sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
            sigemptyset(&sa.sa_mask);
            sigaction(kSignals[i], &sa, &gPrevious[i]);
        }
    });
}

// Alternate stacks made ahead on a control thread, so that an audio or render thread's first
// guarded call takes one instead of allocating. A thread gives its stack back when it ends
// (audio threads end on every device stop), so the pool only runs dry when more threads than
// its size run guarded calls at once; those threads then allocate their own.
constexpr std::size_t kStackBytes = 64 * 1024;
constexpr std::size_t kPooledStacks = 8;
std::atomic<void*> gPool[kPooledStacks];

void* takePooledStack() {
    for (auto& slot : gPool) {
        if (slot.load(std::memory_order_relaxed) == nullptr) continue;
        if (void* stack = slot.exchange(nullptr, std::memory_order_acquire)) return stack;
    }
    return nullptr;
}

void givePooledStack(void* stack) {
    for (auto& slot : gPool) {
        void* empty = nullptr;
        if (slot.compare_exchange_strong(empty, stack, std::memory_order_release)) return;
    }
    std::free(stack);
}

// Owns the stack this thread installed; at thread end the stack is switched off and returned.
struct ThreadStack {
    void* stack = nullptr;
    ~ThreadStack() {
        if (!stack) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        givePooledStack(stack);
    }
};
thread_local ThreadStack tStack;

}  // namespace

void reserveFaultGuardStacks() {
    installHandlers();
    for (auto& slot : gPool) {
        if (slot.load(std::memory_order_acquire) != nullptr) continue;
        void* stack = std::malloc(kStackBytes);
        if (!stack) return;
        // Touched now, so the audio thread never takes a page fault on it.
        std::memset(stack, 0, kStackBytes);
        void* empty = nullptr;
        if (!slot.compare_exchange_strong(empty, stack, std::memory_order_release)) std::free(stack);
    }
}

std::size_t pooledFaultGuardStacks() {
    std::size_t n = 0;
    for (auto& slot : gPool) n += slot.load(std::memory_order_acquire) != nullptr;
    return n;
}

void prepareFaultGuardForThread() {
    installHandlers();
    if (tStackReady) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        tStackReady = true;  // the thread already has one
        return;
    }
    stack_t st{};
    st.ss_sp = takePooledStack();
    if (!st.ss_sp) st.ss_sp = std::malloc(kStackBytes);
    st.ss_size = kStackBytes;
    if (!st.ss_sp) return;
    if (sigaltstack(&st, nullptr) == 0) {
        tStack.stack = st.ss_sp;
        tStackReady = true;
    } else {
        givePooledStack(st.ss_sp);
    }
}

bool runGuarded(void (*fn)(void*), void* arg) {
    if (!tStackReady) prepareFaultGuardForThread();
    sigjmp_buf guard;
    sigjmp_buf* outer = tGuard;
    // The handlers run with SA_NODEFER, so the jump leaves no signal blocked and the mask
    // need not be saved (saving it would cost a system call per block).
    if (sigsetjmp(guard, 0) != 0) {
        tGuard = outer;
        return false;
    }
    tGuard = &guard;
    fn(arg);
    tGuard = outer;
    return true;
}

}  // namespace qm::plugins

bool callProcessGuarded(Steinberg::Vst::IAudioProcessor* processor, Steinberg::Vst::ProcessData& data,
                        Steinberg::tresult& result) {
    struct Call {
        Steinberg::Vst::IAudioProcessor* processor;
        Steinberg::Vst::ProcessData* data;
        Steinberg::tresult result;
    } call{processor, &data, Steinberg::kResultFalse};
    const bool ok = qm::plugins::runGuarded(
        [](void* p) {
            auto* c = static_cast<Call*>(p);
            c->result = c->processor->process(*c->data);
        },
        &call);
    result = call.result;
    return ok;
}
