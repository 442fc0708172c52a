#pragma once
// What the HTTP API needs of the speech recogniser: its status text and the memory check that
// the language-model start shares with it. The engine runs no speech recogniser, so its status
// says "idle" with nothing loaded.

#include <cstdint>
#include <string>

std::string sttStatusJson();

struct SttMemoryCheck {
    bool ok = false;
    std::string message;
};
// At most 65% of the free memory may be used; `label` starts the sentence ("The model x.gguf").
SttMemoryCheck checkSttMemory(const std::string& label, std::uint64_t neededBytes, std::uint64_t availableBytes);
// "%.0f MB" below 1 GiB, else "%.1f GB".
std::string formatMemorySize(std::uint64_t bytes);
