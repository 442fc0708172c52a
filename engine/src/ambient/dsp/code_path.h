#pragma once
// Which build of the kernels serves this process: the best one the processor and the operating
// system support, unless the environment variable AMBIENT_SIMD names another. Decided once.

#include "ambient/dsp/kernels.h"

#include <vector>

namespace ambient {

inline constexpr int kCodePathPortable = 0;
inline constexpr int kCodePathSse2 = 1;
inline constexpr int kCodePathAvx2 = 2;
inline constexpr int kCodePathNeon = 3;  // a name AMBIENT_SIMD accepts; never served here

// Makes the choice unless it was already made (the first caller wins; later calls return at once).
void chooseCodePath();
// 2 when the processor passes the AVX2 test, else 1 (0 on processors that are not x86-64).
int detectCodePath();
// Parses a value of AMBIENT_SIMD: false for an unknown name; `automatic` for "auto", "best" or "".
bool simdLevelFromName(const char* text, int& level, bool& automatic);
// The kernel table of the chosen level; the portable table while another thread is still choosing.
const AmbientKernels& currentKernels();
// The chosen level, -1 before the choice.
int chosenCodePath();

// Every build this processor can run, portable first (comparisons and benchmarks).
std::vector<const AmbientKernels*> availableKernelBuilds();

// The AVX2 test: CPUID leaves 1 and 7 and the operating system's saved register state.
bool cpuPassesAvx2Test();
// Replaces the processor test used by the choice (tests install a processor without AVX2).
// Takes effect only before the first choice.
using Avx2Probe = bool (*)();
void setAvx2ProbeForTesting(Avx2Probe probe);

// The level the choice arrives at for a value of AMBIENT_SIMD (null when unset).
int resolveCodePath(const char* environmentValue, bool avx2Passes);

}  // namespace ambient
