#pragma once
// Loaded material handed to the processing blocks: a sample (impulse, grain source or texture)
// and the instrument's zones. Records are built on a control thread and never change after;
// building refuses channels holding a value that is not finite, so a block only ever sees
// clean material and keeps what it had when a bad file is offered.

#include <cstdint>
#include <memory>
#include <vector>

namespace qm::voicefx::engine {

struct SampleBuffer {
    std::vector<float> left;
    std::vector<float> right;  // empty for mono; readers use the left channel then
    std::int32_t frames = 0;

    const std::vector<float>& rightOrLeft() const { return right.empty() ? left : right; }

    // Null when the left channel is empty, the right one is neither empty nor as long as the
    // left, or a value is not finite.
    static std::unique_ptr<SampleBuffer> make(std::vector<float> left, std::vector<float> right);
};

struct SampleZone {
    std::vector<float> left, right;
    std::int32_t frames = 0;
    float rootNote = 60.0f;
    float sampleRate = 48000.0f;

    // Four-point Catmull-Rom read of channel 0 (left) or 1 (right, the left for mono) at a
    // fractional frame position, the neighbours limited to the zone.
    float readCubic(int channel, double position) const;
};

struct ZoneSet {
    std::vector<SampleZone> zones;

    // Adds a zone; false (and nothing added) under the same rules as a sample.
    bool add(std::vector<float> left, std::vector<float> right, float rootNote, float sampleRate);
};

}  // namespace qm::voicefx::engine
