#pragma once
// EBU R128 loudness and true-peak meter over the engine's interleaved output, driven through
// libebur128. The audio thread adds frames; the published values refresh every 100 ms of audio
// and may be read from another thread (a reader can see the previous refresh).

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

namespace qm {

struct LoudnessState;

class LoudnessMeter {
public:
    // As init; check measuring() for a refused set-up.
    LoudnessMeter(uint32_t channels = 2, uint32_t sampleRate = 48000);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Starts a new measurement (a rate of 0 means 48000); not while the audio thread adds frames.
    // False when libebur128 refuses the set-up (for instance a rate below 16 Hz, or no channels):
    // the meter then keeps the rate and update interval, measures nothing and its three values
    // stay at -infinity until a later init succeeds. Never throws for such a rate.
    bool init(uint32_t channels, uint32_t sampleRate);
    bool measuring() const;

    // Audio thread: interleaved frames of `channels` samples.
    void addFrames(const float* interleaved, std::size_t frames);

    double momentaryLufs() const { return momentary_.load(std::memory_order_relaxed); }
    double integratedLufs() const { return integrated_.load(std::memory_order_relaxed); }
    double truePeakDbfs() const { return truePeak_.load(std::memory_order_relaxed); }
    uint32_t channels() const { return channels_; }
    uint32_t sampleRate() const { return sampleRate_; }
    uint64_t updateInterval() const { return updateInterval_; }

private:
    void refresh();
    void feed(const float* interleaved, std::size_t frames);

    LoudnessState* state_ = nullptr; // the libebur128 measurement
    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    uint64_t framesSinceUpdate_ = 0;
    uint64_t updateInterval_ = 1;
    std::atomic<double> momentary_{-std::numeric_limits<double>::infinity()};
    std::atomic<double> integrated_{-std::numeric_limits<double>::infinity()};
    std::atomic<double> truePeak_{-std::numeric_limits<double>::infinity()};
    // Stand-in for blocks that hold NaN or infinite samples, which would poison the filters.
    std::vector<float> scratch_;
};

} // namespace qm
