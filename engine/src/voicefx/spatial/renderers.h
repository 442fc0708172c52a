#pragma once
// The spatial renderers: they turn the stage's table of render objects into a stereo pair. The
// binaural one models a listener's head for headphones; the stereo one keeps the time and level
// differences without elevation or rear cues and ends in a stereo stage (decorrelation, width,
// bass to mono) for loudspeakers. The binaural renderer hands the block to its stereo renderer
// whenever binaural output is off.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qm::voicefx::spatial {

struct RenderObject {
    std::int32_t index = 0;
    float azimuth = 0.0f, elevation = 0.0f, distance = 1.0f, size = 0.0f, gain = 1.0f, occlusion = 0.0f;
    bool active = false;
};

// What a renderer reads each block: the 64 objects, one input per object (null: not rendered)
// and the count of leading objects that get the full treatment; the rest are only panned.
struct RenderObjects {
    static constexpr int kCount = 64;
    std::array<RenderObject, kCount> objects{};
    std::array<const float*, kCount> inputs{};
    std::int32_t objectCount = 16;
    RenderObjects() {
        for (int i = 0; i < kCount; ++i) objects[static_cast<std::size_t>(i)].index = i;
    }
};

class IBinauralRenderer {
public:
    virtual ~IBinauralRenderer() = default;
    virtual void prepare(double sampleRate, int maxBlock) = 0;
    virtual void reset() = 0;
    // Overwrites outL and outR (frames each) with the rendered mix.
    virtual void process(const RenderObjects& objects, int frames, float* outL, float* outR) = 0;
    virtual std::string name() const = 0;
};

struct ObjectState {
    bool primed = false;
    std::int32_t writeIndex = 0;
    float gainL = 0.0f, gainR = 0.0f, delayL = 0.0f, delayR = 0.0f, shadeL = 1.0f, shadeR = 1.0f;
    float lowpassCoef = 1.0f, lowpassState = 0.0f, crossL = 0.0f, crossR = 0.0f;
    float eqZ1 = 0.0f, eqZ2 = 0.0f, eqB0 = 1.0f, eqB1 = 0.0f, eqB2 = 0.0f, eqA1 = 0.0f, eqA2 = 0.0f;
};

// Shared by both renderers: the per-object rings and states and the object loop.
class ObjectRendererBase : public IBinauralRenderer {
public:
    static constexpr std::uint32_t kRingLength = 1024;
    double sampleRate = 48000.0;
    int maxBlock = 0;
    std::uint32_t mask = kRingLength - 1;
    float maxItd = 0.0f;
    float panAmount = 0.0f, headRadius = 0.0875f, ildMaxDb = 0.0f, distanceDarkening = 0.15f;
    std::vector<float> rings;
    std::array<ObjectState, RenderObjects::kCount> states{};

    const ObjectState& state(int k) const { return states[static_cast<std::size_t>(k)]; }

protected:
    // The targets of one object; binaural adds the rear shade and the elevation equaliser.
    ObjectState targets(const RenderObject& object, bool full, bool binaural, float rearShade, float elevationDepth) const;
    void renderObjects(const RenderObjects& objects, int frames, float* outL, float* outR, bool binaural, float crossCoef,
                       float rearShade, float elevationDepth);
    void clearObjects();
    // Stores the format and sizes one cleared ring per object.
    void prepareRings(double rate, int block);
};

class StereoObjectRenderer final : public ObjectRendererBase {
public:
    StereoObjectRenderer();
    float width = 1.0f;
    float decorrelation = 0.0f;
    bool bassMono = false;
    bool speakerSafe = false;
    float crossCoef = 0.0f, bassCoef = 0.0f;
    std::array<float, 4> allpassL{}, allpassR{};
    std::array<float, 2> bassL{}, bassR{};

    void prepare(double rate, int block) override;
    void reset() override;
    void process(const RenderObjects& objects, int frames, float* outL, float* outR) override;
    std::string name() const override { return "stereo-itd-ild"; }
};

class BinauralObjectRenderer final : public ObjectRendererBase {
public:
    BinauralObjectRenderer();
    bool binauralOn = false;
    float ildCrossoverHz = 1800.0f;
    float elevationDepth = 4.0f;
    float rearShade = 0.5f;
    StereoObjectRenderer stereo;

    void prepare(double rate, int block) override;
    void reset() override;
    void process(const RenderObjects& objects, int frames, float* outL, float* outR) override;
    std::string name() const override { return binauralOn ? "binaural-parametric" : "stereo-itd-ild"; }
};

}  // namespace qm::voicefx::spatial
