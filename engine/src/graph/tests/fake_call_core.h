#pragma once
// A scripted call audio core for the bridge's tests: a shared library with the core's exported
// names (or a chosen part of them) whose results and recordings the test reaches through
// qm_fake_call_core(). Room audio is a ramp that each render extends by its frame count.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct FakeCallCore {
    std::mutex mutex;
    // Raised (under the mutex) by every render and capture call, so a test can wait for the
    // bridge's pump to call again instead of sleeping.
    std::condition_variable changed;
    std::uint64_t activity = 0;
    // Scripted results.
    std::int32_t startResult = 1;
    std::int32_t captureResult = 1;
    std::int32_t ensureResult = 1;
    std::int32_t statsResult = 0;
    std::uint32_t frameMs = 20;
    bool roomFromRender = true;
    bool packetPerFrame = false;  // every 960 captured frames become one queued one-record packet
    std::deque<std::vector<std::uint8_t>> encoded;  // packets handed out by read_encoded_frames
    // Recordings.
    std::vector<std::int16_t> captured;
    std::vector<std::int16_t> capturedStereo;
    std::uint64_t captureCalls = 0;
    std::uint64_t renders = 0;
    std::uint64_t renderedFrames = 0;
    std::deque<std::int16_t> room;
    std::int16_t nextRoom = 0;
    std::vector<std::int32_t> readCapacities;
    std::uint64_t enqueueCalls = 0;
    std::uint64_t releaseCalls = 0;
    std::uint64_t hostStops = 0;
    std::int32_t muted = -1;
    std::uint64_t produced = 0;
    std::uint64_t frameRemainder = 0;
    std::int32_t channels = 1;
    std::vector<std::uint32_t> profiles;
    std::vector<std::uint32_t> bypasses;
    std::vector<std::uint32_t> chunks;

    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        startResult = captureResult = ensureResult = 1;
        statsResult = 0;
        frameMs = 20;
        roomFromRender = true;
        packetPerFrame = false;
        encoded.clear();
        captured.clear();
        capturedStereo.clear();
        captureCalls = renders = renderedFrames = enqueueCalls = releaseCalls = hostStops = 0;
        room.clear();
        nextRoom = 0;
        readCapacities.clear();
        muted = -1;
        produced = frameRemainder = 0;
        channels = 1;
        profiles.clear();
        bypasses.clear();
        chunks.clear();
    }
};

extern "C" FakeCallCore* qm_fake_call_core();
