#pragma once
// The sound-producing core of the ambient generator. The control side hands it events through a
// lock-free single-producer ring; `render` drains them into a time-sorted schedule, applies each
// at its exact sample, glides the 45 render parameters, six macros and the pitch bend, and runs
// the per-sample chain (voices, noise bed, effects, master stage) of its DSP state.

#include "ambient/event.h"
#include "ambient/tables.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ambient {

struct AmbientDsp;
class VoiceBank;

inline constexpr int kRingSize = 16384;
inline constexpr int kScheduleSize = 16384;
inline constexpr int kMaxRoutes = 96;
inline constexpr int kMacroCount = 6;
inline constexpr int kQualityParam = param::Quality;
inline constexpr int kTonicParam = param::TonicPc;
inline constexpr int kStyleLoudnessParam = param::StyleLoudness;
inline constexpr int kTestToneParam = param::TestTone;

struct Route {
    std::uint16_t parameter = 0;
    std::uint16_t macro = 0;
    std::uint8_t curve = 0;
    float minimum = 0.0f;
    float maximum = 1.0f;
};

// The events of a piece waiting to be fed to the engine, keyed by time in seconds.
using EventSchedule = std::multimap<double, Event>;

class alignas(64) AmbientEngine {
public:
    AmbientEngine();
    ~AmbientEngine();
    AmbientEngine(const AmbientEngine&) = delete;
    AmbientEngine& operator=(const AmbientEngine&) = delete;

    // Sets the rate and rebuilds everything that depends on it; the block length is not used.
    void prepare(double sampleRate, int maxBlockFrames);
    void reset(std::uint32_t seed, bool resetParameters);
    void render(float* left, float* right, int frames);
    void drainCommands();

    bool queueParam(int index, float value, double time);
    bool queueMacro(int index, float value, bool jump, double time);
    bool queueReset(std::uint32_t seed, bool resetParameters);
    bool queueEnding(int kind, double startSeconds, double endSeconds);
    bool queueClearRoutes();
    bool queueRoute(int macro, int parameter, int curve, float minimum, float maximum);
    // Any event (the producer side of the ring); false when the ring is full.
    bool queueEvent(const Event& event);

    // Moves events due within `lookaheadSeconds` of the published position into the ring.
    int feedSchedule(EventSchedule& schedule, double lookaheadSeconds);
    double tailSeconds(int endingKind, double resolveHint) const;

    bool loadImpulseResponse(const float* left, const float* right, int frames);
    void clearImpulseResponse();
    void release();

    double sampleRate() const { return sampleRate_; }
    std::int64_t publishedPosition() const { return publishedPosition_.load(std::memory_order_acquire); }
    std::uint32_t droppedEvents() const { return droppedEvents_.load(std::memory_order_relaxed); }

    // Readers for tests and status.
    const Smoother& parameter(int index) const { return params_[index]; }
    const Smoother& macro(int index) const { return macros_[index]; }
    const Smoother& bend() const { return bend_; }
    float controller(int number) const { return controllers_[number & 127]; }
    float endingGain() const { return endingGain_; }
    int endingKind() const { return endingKind_; }
    int sectionKind() const { return sectionKind_; }
    float sectionEnergy() const { return sectionEnergy_; }
    int routeCount() const;
    float loudnessTrim() const;
    bool lowCpu() const;
    std::int64_t clock() const { return clock_; }
    int scheduledEvents() const { return scheduleCount_ - scheduleRead_; }
    const VoiceBank& voices() const;
    // The lengths of the sub-blocks the last `render` call was split into (kept for the first 64).
    const std::vector<int>& lastSubBlocks() const { return subBlocks_; }

private:
    struct ScheduleEntry {
        std::int64_t sample;
        Event event;
    };
    struct DspDeleter {
        void operator()(AmbientDsp* dsp) const;
    };

    void schedule(std::int64_t sample, const Event& event);
    void apply(const Event& event, std::int64_t position);
    void smoothStep();
    void evaluateRoutes();
    void updateEnding(std::int64_t position);
    void controlUpdate(std::int64_t position);
    void setQuality(float value);
    void renderSamples(float* left, float* right, int frames, std::int64_t start);
    void prepareDsp();
    void resetDsp(std::uint32_t seed);
    void shimmerProcess(float inLeft, float inRight, float& outLeft, float& outRight);
    void crossoverProcess(int channel, float x, float& low, float& high);

    double sampleRate_ = 48000.0;

    alignas(64) std::atomic<std::uint64_t> writeIndex_{0};
    alignas(64) std::atomic<std::uint64_t> readIndex_{0};
    alignas(64) Event ring_[kRingSize];

    std::vector<ScheduleEntry> schedule_;
    int scheduleRead_ = 0;
    int scheduleCount_ = 0;

    Smoother params_[kParamCount];
    Smoother macros_[kMacroCount];
    Smoother bend_;
    bool smoothing_ = true;
    float macroSeen_[kMacroCount] = {};
    float controllers_[128] = {};
    std::uint32_t randomState_ = 0;
    int sectionKind_ = 255;
    float sectionEnergy_ = 0.0f;

    int endingKind_ = 0;
    float endingStart_ = 0.0f, endingEnd_ = 0.0f;
    bool endingTriggered_ = false;
    float endingGain_ = 1.0f;

    std::int64_t clock_ = 0;
    std::atomic<std::int64_t> publishedPosition_{0};
    std::atomic<std::uint32_t> droppedEvents_{0};
    int controlCounter_ = 0;
    double testTonePhase_ = 0.0;
    std::vector<int> subBlocks_;

    std::unique_ptr<AmbientDsp, DspDeleter> dsp_;
};

}  // namespace ambient
