#pragma once

#include "core/daw_engine.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace daw::test {

inline EngineAudioTrack regularTrack(std::int32_t id, const std::string& name, bool armed = false) {
    EngineAudioTrack t;
    t.id = id;
    t.name = name;
    t.armed = armed;
    return t;
}

inline std::vector<EngineAudioTrack> regularTracks(std::int32_t count) {
    std::vector<EngineAudioTrack> list;
    for (std::int32_t i = 1; i <= count; ++i) list.push_back(regularTrack(i, "T" + std::to_string(i)));
    return list;
}

// Starts the headless audio loop at the given format.
inline bool startHeadless(DawEngine& engine, std::uint32_t blockSize = 256, double sampleRate = 48000.0) {
    engine.audio().setHeadless(true);
    return engine.start(0, 0, 0, "", "", blockSize, sampleRate);
}

// Waits until the audio thread has rendered the given number of blocks; false only when a minute
// passes without them (the audio thread is stuck, not slow). The render counter is the audio
// thread's own, which wakes no one, so the wait looks at it every millisecond.
[[nodiscard]] inline bool waitForBlocks(DawEngine& engine, std::uint64_t blocks) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (engine.renderSequence() < blocks * 2) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A fake generator runtime: refuses track ids it is told to, remembers the rest.
class FakeGenerators : public GeneratorTracks {
public:
    std::vector<std::int32_t> trackIds() override {
        std::vector<std::int32_t> ids;
        for (const auto& [id, spec] : specs) ids.push_back(id);
        return ids;
    }
    void remove(std::int32_t trackId) override { specs.erase(trackId); }
    void releaseRetired() override { ++releases; }
    bool create(std::int32_t trackId, const GeneratorSpec& spec, double, std::uint32_t, std::string&) override {
        specs[trackId] = spec;
        return true;
    }
    bool setSpec(std::int32_t trackId, double, std::uint32_t, std::string& reason) override {
        if (trackId == refusedId) {
            reason = "style not found";
            return false;
        }
        specs[trackId];
        return true;
    }
    bool find(std::int32_t trackId, GeneratorSpec& spec) override {
        const auto it = specs.find(trackId);
        if (it == specs.end()) return false;
        spec = it->second;
        return true;
    }

    bool setMacro(std::int32_t trackId, std::uint32_t macro, float value) override {
        specs[trackId].macros[macro] = value;
        specs[trackId].macroSet[macro] = true;
        return true;
    }

    std::map<std::int32_t, GeneratorSpec> specs;
    std::int32_t refusedId = -1;
    int releases = 0;
};

inline std::vector<std::string> trackNames(const DawEngine::TracksSnapshot& s) {
    std::vector<std::string> names;
    for (const auto& t : s.tracks) names.push_back(t.name);
    return names;
}

}  // namespace daw::test
