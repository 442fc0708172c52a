#pragma once
// Helpers of the speech tests: the engine's log lines caught in memory, and a decoder that
// answers one token per half second of sound.

#include "base/qmlog.h"
#include "stt/stt_decoder.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace daw {

struct LogCapture {
    std::mutex mutex;
    std::condition_variable added;
    std::vector<std::string> lines;
    LogCapture() {
        qmlog::setSink([this](int, const std::string& line) {
            {
                std::lock_guard lock(mutex);
                lines.push_back(line);
            }
            added.notify_all();
        });
    }
    ~LogCapture() { qmlog::setSink({}); }
    bool has(const std::string& text) {
        std::lock_guard lock(mutex);
        return count(text) > 0;
    }
    int count(const std::string& text) {  // caller holds the mutex
        int n = 0;
        for (const auto& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // Waits (generously) until a line holds the text.
    bool waitFor(const std::string& text) {
        std::unique_lock lock(mutex);
        return added.wait_for(lock, std::chrono::seconds(60), [&] { return count(text) > 0; });
    }
};

// One token " w<id>" per 8,000-sample slot of the decoded samples whose mean magnitude reaches
// 0.0005; id = the slot's mean value x 1000, rounded. Timestamps are the slots' starts.
class SlotDecoder : public SttDecoder {
public:
    std::atomic<int> calls{0};
    std::atomic<bool>* raiseDuringDecode = nullptr;
    bool decode(const float* samples, std::uint64_t count, SttResult& out) override {
        out = {};
        ++calls;
        if (raiseDuringDecode != nullptr) raiseDuringDecode->store(true);
        for (std::uint64_t at = 0; at + 8000 <= count; at += 8000) {
            double sum = 0, magnitude = 0;
            for (std::uint64_t i = at; i < at + 8000; ++i) {
                sum += samples[i];
                magnitude += std::fabs(samples[i]);
            }
            if (magnitude / 8000 < 0.0005) continue;
            SttToken token;
            token.text = " w" + std::to_string(std::lround(sum / 8000 * 1000));
            token.timestamp = static_cast<float>(at) / 16000.0f;
            token.duration = 0.4f;
            out.text += token.text;
            out.tokens.push_back(token);
        }
        return true;
    }
    std::string modelName() const override { return "slots"; }
};

}  // namespace daw
