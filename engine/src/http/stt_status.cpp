#include "http/stt_status.h"

#include <cstdio>

std::string sttStatusJson() {
    return R"({"state":"idle","engine":"parakeet","modelDir":"","model":"","threads":0,"loadMs":0,"warmupMs":0,)"
           R"("memoryMb":0,"error":""})";
}

std::string formatMemorySize(std::uint64_t bytes) {
    constexpr double kMiB = 1024.0 * 1024.0;
    constexpr double kGiB = 1024.0 * kMiB;
    char text[64];
    if (bytes < 1073741824ull) std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / kMiB);
    else std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / kGiB);
    return text;
}

SttMemoryCheck checkSttMemory(const std::string& label, std::uint64_t neededBytes, std::uint64_t availableBytes) {
    if (availableBytes == 0) {
        return {false, label +
                           " was not loaded: Quillmere could not determine how much memory is free on the engine's "
                           "computer, so it cannot confirm the model fits (at most 65% of the free memory may be "
                           "used). Close other apps and try again."};
    }
    const auto allowance = static_cast<std::uint64_t>(static_cast<long double>(availableBytes) * 0.65L);
    if (allowance < neededBytes) {
        return {false, label + " needs about " + formatMemorySize(neededBytes) + " of memory, but only " +
                           formatMemorySize(allowance) + " (65% of the " + formatMemorySize(availableBytes) +
                           " available on the engine's computer) may be used. Close other apps or choose a "
                           "smaller model."};
    }
    return {true, {}};
}
