#pragma once
// The engine's own analysis of the dry voice: a 512-point spectral front end every 256 samples,
// the trackers that turn its features and the pitch feed into slow control values and events
// (onset, phrase start and end, fry, leap, breath), and the formant tracker. Everything is sized
// at preparation; the audio thread feeds samples and reads the results without allocating.

#include "voicefx/engine/biquad_section.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qm::voicefx::engine {

// The spectral features of one analysis hop.
struct VoiceSpectralFeatures {
    float levelDb = -120.0f;      // whole band
    float bandLevelDb = -120.0f;  // 100 Hz .. 4 kHz
    float centroid = 0.0f;        // log-scaled: 100 Hz 0, 8 kHz 1
    float tilt = 0.0f;            // high band against low band; 0.5 is 20 dB less
    float flux = 0.0f;            // positive spectral change
    float noisiness = 0.0f;       // spectral flatness
    float highRatio = 0.0f;       // share of power above 4 kHz
};

enum VoiceEventType : std::uint32_t { Onset = 1, PhraseStart = 2, PhraseEnd = 3, FryStart = 4, Leap = 5, BreathIn = 6 };

struct VoiceEvent {
    std::uint64_t sampleTime = 0;
    std::uint32_t type = 0;
    float value = 0.0f;  // onset: rise in dB; phrase end: its length in s; fry: the fry value; leap: semitones
};
static_assert(sizeof(VoiceEvent) == 16);

struct VoiceAnalysis {
    static constexpr int kWindow = 512, kHop = 256, kBins = 257, kEventRing = 64;

    float onsetRiseDb = 5.0f, onsetRearmDb = 2.0f, onsetGapMs = 80.0f, phraseEndMs = 350.0f, phraseStartMs = 40.0f,
          breathMinMs = 120.0f, breathMaxMs = 1600.0f, voiceFloorDb = -58.0f, leapSemitones = 4.0f, fryOn = 0.6f,
          fryOff = 0.3f;
    double sampleRate = 48000.0;  // the analysis rate: 48000 for rates of 8000 and below
    float hopSec = 256.0f / 48000.0f;
    float breathGateDb = -62.0f;

    // The pitch feed, written by the engine before each block: pitch 0 and confidence -1 when
    // unknown, feed level -1 without a feed.
    float pitchHz = 0.0f, pitchConfidence = -1.0f, feedLevel = -1.0f, fry = 0.0f;

    // Front end.
    std::array<float, kWindow> window{};
    std::array<float, kWindow / 2> twiddleCos{}, twiddleSin{};  // cos and -sin of 2 pi j / 512
    // Per span of the half-length transform, its twiddles contiguous: entry h + j is twiddle j
    // of the span 2h.
    std::array<float, kWindow / 2> spanCos{}, spanSin{};
    std::array<std::uint16_t, kWindow / 2> bitReverse{};  // 8-bit reversal for the half-length transform
    std::array<float, kWindow> ring{};
    int writePos = 0, hopCounter = 0;
    std::array<float, kWindow / 2> packedRe{}, packedIm{};  // even samples real, odd imaginary
    std::array<float, kBins> re{}, im{};
    std::array<float, kBins> magnitudes{};  // of the last frame
    bool hasPrevious = false;
    double powerScale = 0.0;
    int edge100 = 1, edge150 = 1, edge1000 = 1, edge2000 = 1, edge4000 = 1, edge8000 = 1;
    VoiceSpectralFeatures features;
    std::uint64_t sampleCount = 0;

    // Trackers: per-hop smoothing coefficients and durations in hops.
    float k20 = 0, k25 = 0, k50 = 0, k60 = 0, k150 = 0, k300 = 0, k400 = 0, kGlide = 0;
    int framesOnsetGap = 1, framesPhraseEnd = 1, framesPhraseStart = 1, framesBreathMin = 1, framesBreathMax = 1,
        framesUnpitched = 1, framesLeapCooldown = 1, framesIntensityHold = 1;
    float noiseFloorDb = -90.0f, peakDb = -20.0f, fastDb = -90.0f, slowDb = -90.0f;
    bool onsetArmed = true;
    int breathCounter = 0;
    bool breathFired = false;
    bool phraseActive = false;
    int voicedRun = 0, silenceCounter = 0, phraseLength = 0, hopsSincePhrase = 0;
    bool fryActive = false;
    float referencePitch = 0.0f;
    int unpitchedCounter = 0, leapCooldown = 0;

    // Outputs after each hop.
    float centroid = 0.0f, tilt = 0.0f, flux = 0.0f, breathiness = 0.0f, phrase = 0.0f, sincePhrase = 0.0f,
          intensity = 0.0f, loudness = 0.0f;
    bool voiceActive = false;

    // Events: the ring the engine drains, and one flag per type set when one is posted.
    std::array<VoiceEvent, kEventRing> events{};
    std::uint32_t eventWrite = 0, eventRead = 0;
    std::array<bool, 7> fired{};

    // Rhythm: the last up to eight inter-onset intervals (seconds), the analysed frame count,
    // the frame of the last onset, the smoothed syllable rate and the two features from it.
    std::array<float, 8> intervals{};
    int intervalCount = 0, intervalWrite = 0;
    std::int64_t frame = 0, lastOnsetFrame = -100000;
    float smoothedRate = 0.0f, rate = 0.0f, rhythm = 0.0f;

    // Builds the tables for the rate and restarts everything.
    void prepare(double sampleRate);
    // One input sample; every 256 samples the frame step and the event update run.
    void pushSample(float x) {
        ++sampleCount;
        ring[static_cast<std::size_t>(writePos)] = x;
        writePos = (writePos + 1) & (kWindow - 1);
        if (++hopCounter == kHop) {
            hopCounter = 0;
            analyseFrame();
            updateEvents();
        }
    }
    void push(const float* samples, int count) {
        for (int i = 0; i < count; ++i) pushSample(samples[i]);
    }
    // The windowed spectrum of the ring (oldest sample first) into re and im, bins 0..256: the
    // 512 real samples go through a 256-point complex transform, split into the real spectrum.
    void transform();
    // The spectral features of the newest 512 samples.
    void analyseFrame();
    // One hop of the trackers over the features and the pitch feed.
    void updateEvents();
    // Appends an event when the ring has room; the type's fired flag is set either way.
    void postEvent(std::uint32_t type, float value);
    // Once per analysed frame, after the frame count and the onset list were updated: the median
    // inter-onset interval as a rate, smoothed over 0.25 s, and "rhythm" = rate / 8 (0..1).
    void updateRhythm();
};

struct FormantResult {
    float f1Hz = 500.0f, f2Hz = 1500.0f;
    float confidence = 0.0f;
    float frontness = 0.5f, openness = 0.5f;
};

// The first two formants from an order-12 linear prediction of the decimated voice, every 256
// input samples.
struct FormantTracker {
    static constexpr int kRing = 1024, kGrid = 200, kOrder = 12;
    static constexpr double kGridStepHz = 20.100502;

    double inputRate = 48000.0, analysisRate = 16000.0;
    int decimation = 3;
    int windowLength = 0;
    std::vector<float> window;
    std::vector<float> harmonicCos, harmonicSin;  // 200 frequencies x 13 harmonics
    BiquadSection lowPass, lowPass2;              // the same low-pass twice in cascade
    std::vector<float> history;                   // 1024 decimated samples
    std::uint64_t writeCount = 0;
    int filled = 0;
    int decimatorPhase = 0, hopCounter = 0;
    std::array<float, 512> frame{};
    FormantResult result;
    bool on = false;

    void prepare(double sampleRate);
    void reset();
    const FormantResult& push(const float* samples, int count);
    void analyse();
};

}  // namespace qm::voicefx::engine
