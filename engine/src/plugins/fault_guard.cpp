#include "plugins/fault_guard.h"

#include <csetjmp>
#include <csignal>
#include <cstdlib>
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

}  // namespace

void prepareFaultGuardForThread() {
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
    if (tStackReady) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        tStackReady = true;  // the thread already has one
        return;
    }
    // Kept for the life of the thread's process: threads come and go rarely.
    constexpr std::size_t kStackBytes = 64 * 1024;
    stack_t st{};
    st.ss_sp = std::malloc(kStackBytes);
    st.ss_size = kStackBytes;
    if (st.ss_sp && sigaltstack(&st, nullptr) == 0) tStackReady = true;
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
