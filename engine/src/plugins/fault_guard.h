#pragma once

// Catching a crash inside a plug-in call. A guarded call runs with the thread's alternate
// signal stack ready; SIGSEGV, SIGBUS, SIGILL or SIGFPE raised while it runs jumps back to the
// guard, which reports the fault. Signals outside a guarded call go to the handler that was in
// place before ours. This is a best effort: the plug-in's memory may be left damaged, so the
// caller bypasses that plug-in for good; running plug-ins in their own process is the sound
// protection.

#include "plugins/vst3/vst3_abi.h"

#include <cstddef>

namespace qm::plugins {

// Installs the process-wide handlers (once) and fills a small pool of alternate signal stacks,
// from a thread that may allocate (loading a plug-in calls it).
void reserveFaultGuardStacks();
// Stacks waiting in that pool.
std::size_t pooledFaultGuardStacks();

// Installs the process-wide handlers (once) and the calling thread's alternate signal stack,
// taken from the pool when it has one. A guarded call calls it on its thread's first use.
void prepareFaultGuardForThread();

// Runs fn(arg) under the guard; false when a fault was caught.
bool runGuarded(void (*fn)(void*), void* arg);

}  // namespace qm::plugins

// The processor's `process` under the guard; false when it raised a fault.
bool callProcessGuarded(Steinberg::Vst::IAudioProcessor* processor, Steinberg::Vst::ProcessData& data,
                        Steinberg::tresult& result);
