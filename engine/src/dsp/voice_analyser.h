#pragma once
// Real-time analysis of one voice: pitch (YIN on a decimated copy) and its clarity, voicing,
// short-time level, K-weighted loudness over 400 ms and up to 3 s, zero-crossing rate, share of
// high-frequency energy and a vocal-fry score. A calibration of a few seconds learns the
// speaker's usual pitch and level range.
//
// analyse() runs on one audio thread and allocates nothing; readSnapshot() may run on any
// thread; calibrationRequest is the only input written from the control side.

#include "dsp/biquad.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace qm {

struct VoiceAnalysis {
    float pitchHz = 0.0f;
    float clarity = 0.0f;
    int32_t voicing = 0; // 0 silent, 1 unvoiced, 2 voiced
    float levelNorm = 0.0f;
    float momentaryLoudness = -120.0f;
    float shortTermLoudness = -120.0f;
    float fry = 0.0f;
    float cents = 0.0f;
    float midiNote = 0.0f;
    float pitchPosition = 0.0f;
    float momentaryNorm = 0.0f;
    float shortTermNorm = 0.0f;
    float zeroCrossingRate = 0.0f;
    float highBandShare = 0.0f;
};
static_assert(sizeof(VoiceAnalysis) == 14 * 4, "14 fields of 32 bits");

// Level and K-weighted loudness over rings of per-hop mean squares.
struct VoiceLevelMeter {
    static constexpr int kLevelHops = 4;
    static constexpr int kLoudnessHops = 1200;   // 3 s of 2.5 ms hops
    static constexpr int kMomentaryHops = 160;   // 400 ms

    std::array<double, kLevelHops> levelRing{};
    double levelSum = 0.0;
    int levelIndex = 0;
    std::array<double, kLoudnessHops> loudnessRing{};
    double loudnessSum = 0.0;
    double momentarySum = 0.0;
    int loudnessIndex = 0;
    int loudnessCount = 0;
    double level = -120.0;
    double momentaryLoudness = -120.0;
    double shortTermLoudness = -120.0;

    void reset() { *this = VoiceLevelMeter{}; }
    void addHop(double inputMeanSquare, double weightedMeanSquare);
};

struct FryDetector {
    static constexpr int kBins = 300;
    static constexpr int kPeriods = 16;

    std::array<double, kBins> histogram{};
    double histogramTotal = 0.0;
    std::array<double, kPeriods> periods{};
    int periodIndex = 0;
    int periodCount = 0;
    int64_t hopCount = 0;
    double fry = 0.0;
    double hiss = 0.0;
    bool fryOn = false;
    int onCount = 0;
    int offCount = 0;
    bool calibrating = false;
    int64_t calibrationHopsLeft = 0;
    double lowestLevel = 1e9;
    double highestLevel = -1e9;
    bool learned = false;
    bool calibrated = false;
    double medianPitch = 0.0;
    double learnedLow = -60.0;
    double learnedHigh = -6.0;
    double sensitivity = 0.5;
    std::atomic<float> calibrationRequest{0.0f};

    // Clears the run-time state; sensitivity and the learned level range stay.
    void resetRunTime();
    void recomputeMedian();
    void addToHistogram(double pitch);
    // One hop; returns the reported fry score and sets rangeLearned when a calibration just
    // finished with a learned level range.
    double update(double pitch, double clarity, int voicing, double level, double zcr, double highShare,
                  bool& rangeLearned);
};

class VoiceAnalyser {
public:
    VoiceAnalyser();

    void prepare(double sampleRate);
    void analyse(const float* samples, int count);
    bool readSnapshot(VoiceAnalysis& out) const;

    // Seconds of calibration to run; written from the control side.
    void requestCalibration(float seconds) { fry_.calibrationRequest.store(seconds > 0.0f ? seconds : 0.0f); }

    bool calibrating() const { return fry_.calibrating; }
    bool calibrated() const { return fry_.calibrated; }
    double medianPitch() const { return fry_.medianPitch; }
    double levelRangeLow() const { return rangeLow_; }
    double levelRangeHigh() const { return rangeHigh_; }
    int hopSize() const { return hopSize_; }
    int decimation() const { return decimation_; }
    double analysisRate() const { return analysisRate_; }
    int minLag() const { return minLag_; }
    int maxLag() const { return maxLag_; }
    int window() const { return window_; }

    // Settings fixed when the analyser is built.
    static constexpr double kLowestPitch = 40.0;
    static constexpr double kHighestPitch = 1200.0;
    static constexpr double kPitchThreshold = 0.15;
    static constexpr double kLeastPitchClarity = 0.5;
    static constexpr double kVoicingLeastLevel = -55.0;
    static constexpr double kVoicingLeastClarity = 0.6;
    static constexpr double kVoicingZcrLimit = 0.3;
    static constexpr double kVoicingHighShareLimit = 0.55;

private:
    static constexpr int kRingSize = 2048;
    static constexpr int kMaxLag = 511;
    static constexpr int kMaxWindow = 512;

    void hop();
    double detectPitch(double& clarity);
    void publish();

    double sampleRate_ = 48000.0;
    int hopSize_ = 120;
    int decimation_ = 4;
    double analysisRate_ = 12000.0;
    int minLag_ = 10;
    int maxLag_ = 300;
    int window_ = 324;

    Biquad<float> antiAlias1_, antiAlias2_, kHighPass_, kShelf_, highBand_;
    std::array<float, kRingSize> ring_{};
    int ringWrite_ = 0;
    uint64_t ringWritten_ = 0;
    uint64_t inputCount_ = 0;

    double hopInputSum_ = 0.0, hopWeightedSum_ = 0.0, hopHighSum_ = 0.0;
    int hopCrossings_ = 0;
    float previousSample_ = 0.0f;
    int hopPos_ = 0;

    std::array<double, 3> pitchHistory_{};
    int pitchCount_ = 0;

    VoiceLevelMeter meter_;
    FryDetector fry_;
    double rangeLow_ = -60.0;
    double rangeHigh_ = -6.0;

    VoiceAnalysis current_;
    mutable std::atomic<uint32_t> sequence_{0};
    std::array<std::atomic<uint32_t>, 14> published_{};
};

} // namespace qm
