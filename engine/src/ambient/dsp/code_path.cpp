#include "ambient/dsp/code_path.h"

#include <atomic>
#include <cstdlib>

#ifdef QM_AMBIENT_X86_64
#include <cpuid.h>
#endif

namespace ambient {

namespace {

// The level is published with an atomic store so that a thread fetching a table while another
// thread chooses reads either -1 (and gets the portable table) or the final level.
std::atomic<int> gLevel{-1};
std::atomic<bool> gChosen{false};
std::atomic<Avx2Probe> gProbe{&cpuPassesAvx2Test};

bool avx2Passes() { return gProbe.load(std::memory_order_acquire)(); }

}  // namespace

bool cpuPassesAvx2Test() {
#ifdef QM_AMBIENT_X86_64
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    const unsigned fmaOsxsaveAvx = (1u << 12) | (1u << 27) | (1u << 28);
    if ((ecx & fmaOsxsaveAvx) != fmaOsxsaveAvx) return false;
    unsigned xcrLow = 0, xcrHigh = 0;
    __asm__ volatile("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    if ((xcrLow & 0x6u) != 0x6u) return false;  // SSE and AVX register state saved by the system
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 5)) != 0;
#else
    return false;
#endif
}

void setAvx2ProbeForTesting(Avx2Probe probe) { gProbe.store(probe ? probe : &cpuPassesAvx2Test, std::memory_order_release); }

int detectCodePath() {
#ifdef QM_AMBIENT_X86_64
    return avx2Passes() ? kCodePathAvx2 : kCodePathSse2;
#else
    return kCodePathPortable;
#endif
}

bool simdLevelFromName(const char* text, int& level, bool& automatic) {
    struct Name {
        const char* name;
        int level;  // -1: automatic
    };
    static constexpr Name kNames[] = {{"auto", -1}, {"best", -1}, {"scalar", 0}, {"off", 0}, {"none", 0}, {"0", 0},
                                      {"sse2", 1},  {"sse", 1},   {"avx2", 2},   {"avx", 2}, {"neon", 3}};
    automatic = false;
    if (text == nullptr || *text == '\0') {
        automatic = true;
        return true;
    }
    for (const auto& n : kNames) {
        const char* a = text;
        const char* b = n.name;
        while (*a != '\0' && *b != '\0') {
            const char lower = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
            if (lower != *b) break;
            ++a;
            ++b;
        }
        if (*a == '\0' && *b == '\0') {
            if (n.level < 0)
                automatic = true;
            else
                level = n.level;
            return true;
        }
    }
    return false;
}

int resolveCodePath(const char* environmentValue, bool avx2Ok) {
#ifdef QM_AMBIENT_X86_64
    int level = avx2Ok ? kCodePathAvx2 : kCodePathSse2;
#else
    int level = kCodePathPortable;
#endif
    if (environmentValue == nullptr) return level;
    int forced = -1;
    bool automatic = false;
    if (!simdLevelFromName(environmentValue, forced, automatic) || automatic) return level;
#ifdef QM_AMBIENT_X86_64
    if (forced == kCodePathPortable || forced == kCodePathSse2) return forced;
    if (forced == kCodePathAvx2 && avx2Ok) return forced;
#else
    (void)avx2Ok;
#endif
    return level;  // "neon", or "avx2" without AVX2, keeps the detected level
}

void chooseCodePath() {
    bool expected = false;
    if (!gChosen.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
    gLevel.store(resolveCodePath(std::getenv("AMBIENT_SIMD"), avx2Passes()), std::memory_order_release);
}

int chosenCodePath() { return gLevel.load(std::memory_order_acquire); }

std::vector<const AmbientKernels*> availableKernelBuilds() {
    std::vector<const AmbientKernels*> builds{&portableKernels()};
#ifdef QM_AMBIENT_X86_64
    builds.push_back(&sse2Kernels());
    if (cpuPassesAvx2Test()) builds.push_back(&avx2Kernels());
#endif
    return builds;
}

const AmbientKernels& currentKernels() {
    int level = gLevel.load(std::memory_order_acquire);
    if (level < 0) {
        chooseCodePath();
        level = gLevel.load(std::memory_order_acquire);
    }
#ifdef QM_AMBIENT_X86_64
    if (level == kCodePathSse2) return sse2Kernels();
    if (level == kCodePathAvx2) return avx2Kernels();
#endif
    return portableKernels();
}

}  // namespace ambient
