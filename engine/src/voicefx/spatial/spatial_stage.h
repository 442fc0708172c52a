#pragma once
// The spatial half of the voice effects node: the scene of five layer objects and the scene-wide
// switches, handed from control threads to the audio thread through a lock-free triple buffer;
// the 64 render objects and motion states; the propagation lines of the layer objects; the
// per-object input buffers and the renderer. Once per block the spatial step takes the newest
// scene, advances the motions and the physics, turns world positions into head-relative ones,
// places the grain objects and runs the propagation lines.

#include "voicefx/engine/stages.h"
#include "voicefx/spatial/renderers.h"
#include "voicefx/spatial/stage_motion.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qm::voicefx::spatial {

struct StageObject {
    float azimuth = 0.0f, elevation = 0.0f, distance = 2.0f, size = 0.0f, gain = 1.0f, occlusion = 0.0f;
    StageMotion motion{};
};

struct SpatialScene {
    static constexpr int kLayers = 5;
    std::array<StageObject, kLayers> objects{};
    bool doppler = false;
    float decorrelate = 0.0f;

    // The layers at their default places around the listener.
    static SpatialScene defaults();
};

// The layer slot of a layer name ("grainCloud", "hall", ...), or -1; exact and case-sensitive.
int stageLayerFromName(std::string_view name);

// A layer object's travel from its place to the listener: level, air damping and travel time.
struct PropagationLine {
    float refDistance = 1.0f, rolloff = 1.0f, minGain = 0.0f, airAmount = 0.15f;
    bool dopplerOn = false;
    float dopplerAmount = 1.0f, maxPitchSemitones = 3.0f, smoothingMs = 25.0f, speedOfSound = 343.0f;
    double sampleRate = 48000.0;
    float maxDistance = 60.0f;
    std::uint32_t mask = 255, writeIndex = 0;
    std::vector<float> buffer;
    float gain = 1.0f, coef = 1.0f, delay = 0.0f, lowpass = 0.0f;
    bool primed = false;

    // Sizes the ring for 72 m of travel and clears the state.
    void prepare(double rate);
    // Input and output may be the same buffer.
    void process(const float* input, float* output, int frames, float distance);
};

// What the spatial step needs from the engine for one block.
struct SpatialStepInputs {
    int frames = 0;
    double sampleRate = 48000.0;
    float level = 0.0f, steer = 0.5f;   // the voice's loudness and pitch, 0..1
    float grainObjects = 0.0f;          // the parameter's current value
    float headYaw = 0.0f, headPitch = 0.0f;  // already zero when head tracking is off or locked
    const std::array<engine::GrainObject, 16>* grainCloud = nullptr;  // the grain cloud's objects
};

class SpatialStage {
public:
    static constexpr int kLayerObjects = 5;
    static constexpr int kGrainObjects = 16;
    static constexpr int kBuffers = kLayerObjects + kGrainObjects;
    static constexpr std::uint32_t kFreshScene = 4;

    SpatialStage();

    // Sizes every buffer for the block, prepares the renderer and the lines, applies the default
    // scene into slot 0 and resets the hand-over. Not while a block runs.
    void prepare(double sampleRate, int maxBlock);

    // Control side, one publisher at a time: copies the scene into the free slot and marks it
    // fresh. A scene published before the audio thread took the last one replaces it.
    void publishScene(const SpatialScene& scene);
    // Audio thread: applies the newest published scene; false when none was waiting.
    bool takeScene();
    void applyScene(const SpatialScene& scene);

    // Audio thread: the per-block step; returns the number of grain objects in use.
    int step(const SpatialStepInputs& in);
    // Advances every active motion by the block, physical ones in 5 ms physics steps.
    void advanceMotions(int frames, double sampleRate);
    // One 5 ms step of every active physical object.
    void physicsStep();

    // Observers of the hand-over: the slot waiting for the audio thread (-1 none), the slot it
    // took last and the slot it applied last.
    std::int32_t latestScene() const;
    std::int32_t sceneInUse() const { return sceneInUse_.load(std::memory_order_acquire); }
    std::int32_t sceneApplied() const { return sceneInUse(); }

    BinauralObjectRenderer renderer;
    RenderObjects render;  // objects, inputs and objectCount
    std::array<StageMotion, RenderObjects::kCount> motions{};
    PhysicsInputs physics;
    std::array<PropagationLine, kLayerObjects> propagation{};
    std::array<std::vector<float>, kBuffers> objectBuffers;
    std::array<float, kLayerObjects> worldAzimuth{}, worldElevation{};
    std::vector<float> mixL, mixR;
    std::array<SpatialScene, 3> sceneSlots{};
    bool doppler = false;

private:
    std::atomic<std::uint32_t> sceneExchange_{2};
    std::uint32_t sceneBack_ = 1;   // control side
    std::uint32_t sceneFront_ = 0;  // audio thread
    std::atomic<std::int32_t> sceneInUse_{-1};
};

}  // namespace qm::voicefx::spatial
