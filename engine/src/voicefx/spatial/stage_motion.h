#pragma once
// How a stage object moves: its motion type and parameters, up to 16 keyframes and the run-time
// state it carries from block to block. Kinematic types advance in fixed 5 ms ticks of audio
// time; physical types are stepped by the spatial stage with the voice's loudness and pitch.

#include <array>
#include <cstdint>
#include <string_view>

namespace qm::voicefx::spatial {

enum MotionType : std::uint8_t {
    MotionNone = 0, Orbit, FigureEight, Spiral, RandomWalk, LfoPath, Timeline,
    Spring, Gravity, Flock, Bounce
};

// Brings x into [-pi, pi] by whole turns; a value that is not finite becomes 0.
float wrapAngle(float x);
// a + f·(b − a) along the shorter way round.
float lerpAngle(float a, float b, float f);

// One draw of the motion's mulberry32 generator: u in [0, 1).
float drawUnit(std::uint32_t& state);

struct Keyframe {
    float t = 0.0f, azimuth = 0.0f, elevation = 0.0f, distance = 2.0f, size = 0.0f;
    std::uint8_t ease = 0;  // 0 linear, 1 ease_in_out, 2 ease_in, 3 ease_out
};

struct MotionPosition {
    float azimuth = 0.0f, elevation = 0.0f, distance = 2.0f, size = 0.0f;
};

// The voice as the physics hears it, shared by every physical object of a stage.
struct PhysicsInputs {
    float level = 0.0f;
    float steer = 0.5f;
    double physicsClock = 0.0;
    float previousLevel = 0.0f;
};

struct FlockSummary {
    std::array<float, 3> position{}, velocity{}, separation{};
    int neighbours = 0;
};

struct StageMotion {
    static constexpr int kMaxKeys = 16;
    static constexpr float kTick = 0.005f;

    std::uint8_t type = MotionNone;
    std::uint32_t seedNumber = 1;  // never 0 after seeding
    float azimuth = 0.0f, elevation = 0.0f, distance = 2.0f, size = 0.0f;
    float rate = 0.25f, radius = 1.0f, elevAmp = 0.0f, spiralTime = 8.0f;
    float distMin = 1.0f, distMax = 6.0f, walkStep = 0.8f, walkPull = 0.5f;
    std::uint8_t lfoShape = 0;
    float lfoRate = 0.2f;
    float lfoDepthAz = 0.0f, lfoDepthEl = 0.0f, lfoDepthDist = 0.0f, lfoDepthSize = 0.0f;
    float lfoPhaseEl = 0.25f, lfoPhaseDist = 0.5f, lfoPhaseSize = 0.75f;
    float stiffness = 12.0f, damping = 2.5f, pull = 0.6f, gravity = 8.0f;
    float sepW = 1.5f, aliW = 0.6f, cohW = 0.4f, bound = 4.0f, speed = 1.0f, kick = 1.5f;
    std::int32_t keyCount = 0;
    std::array<Keyframe, kMaxKeys> keys{};
    float length = 4.0f;
    bool loop = true;

    // Run-time state.
    MotionPosition current{};
    float elapsed = 0.0f, phase = 0.0f, walkVelAz = 0.0f, walkVelEl = 0.0f;
    double tickClock = 0.0;
    std::uint32_t rng = 1;
    std::array<float, 4> lfoHeld{}, lfoNext{}, lfoPrevPhase{};
    std::array<float, 3> position{}, velocity{};

    bool physical() const { return type >= Spring && type <= Bounce; }
    bool kinematic() const { return type >= Orbit && type <= Timeline; }

    // Reads a motion object's JSON text into out (from a default record) and seeds it; false,
    // leaving out alone, when the text is not exactly one JSON object.
    static bool fromJson(std::string_view text, StageMotion& out);
    void seed(std::uint8_t motionType, std::uint32_t motionSeed);
    // One 5 ms step of a kinematic type.
    void tick();
    MotionPosition timelineAt(float time) const;
    // One 5 ms step of a physical type.
    void physicsStep(const PhysicsInputs& inputs, float previousLevel, const FlockSummary& summary);
};

}  // namespace qm::voicefx::spatial
