#include "dsp/voice_analyser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QM_HAVE_MXCSR 1
#endif

namespace qm {
namespace {

double limit01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

double meanSquareToDb(double meanSquare, double offset) {
    return meanSquare > 1e-12 ? 10.0 * std::log10(meanSquare) + offset : -120.0;
}

uint32_t bitsOf(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}
float floatOf(uint32_t u) {
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

} // namespace

void VoiceLevelMeter::addHop(double inputMeanSquare, double weightedMeanSquare) {
    levelSum += inputMeanSquare - levelRing[levelIndex];
    levelRing[levelIndex] = inputMeanSquare;
    levelIndex = (levelIndex + 1) % kLevelHops;
    if (levelSum < 0.0)
        levelSum = 0.0;
    level = meanSquareToDb(levelSum / kLevelHops, 0.0);

    const int leaving = (loudnessIndex + kLoudnessHops - kMomentaryHops) % kLoudnessHops;
    momentarySum += weightedMeanSquare - loudnessRing[leaving];
    loudnessSum += weightedMeanSquare - loudnessRing[loudnessIndex];
    loudnessRing[loudnessIndex] = weightedMeanSquare;
    loudnessIndex = (loudnessIndex + 1) % kLoudnessHops;
    loudnessCount = std::min(loudnessCount + 1, kLoudnessHops);
    if (loudnessSum < 0.0)
        loudnessSum = 0.0;
    if (momentarySum < 0.0)
        momentarySum = 0.0;

    momentaryLoudness = meanSquareToDb(momentarySum / kMomentaryHops, -0.691);
    const int count = loudnessCount < 2 ? 1 : loudnessCount;
    shortTermLoudness = meanSquareToDb(loudnessSum / count, -0.691);
}

void FryDetector::resetRunTime() {
    histogram.fill(0.0);
    histogramTotal = 0.0;
    periods.fill(0.0);
    periodIndex = 0;
    periodCount = 0;
    hopCount = 0;
    fry = 0.0;
    hiss = 0.0;
    fryOn = false;
    onCount = 0;
    offCount = 0;
    calibrating = false;
    calibrationHopsLeft = 0;
    lowestLevel = 1e9;
    highestLevel = -1e9;
    learned = false;
    calibrated = false;
    medianPitch = 0.0;
}

void FryDetector::recomputeMedian() {
    if (histogramTotal < 20.0)
        return;
    const double half = histogramTotal * 0.5;
    double cumulative = 0.0;
    for (int b = 0; b < kBins; ++b) {
        cumulative += histogram[b];
        if (cumulative >= half) {
            medianPitch = 40.0 * std::exp2((b + 0.5) / 60.0);
            return;
        }
    }
}

void FryDetector::addToHistogram(double pitch) {
    const int bin = std::clamp(int(std::floor(60.0 * std::log2(pitch / 40.0))), 0, kBins - 1);
    histogram[bin] += 1.0;
    histogramTotal += 1.0;
}

double FryDetector::update(double p, double c, int v, double level, double z, double s, bool& rangeLearned) {
    rangeLearned = false;
    const float request = calibrationRequest.exchange(0.0f);
    if (request > 0.0f) {
        histogram.fill(0.0);
        histogramTotal = 0.0;
        calibrating = true;
        calibrationHopsLeft = std::max<int64_t>(1, int64_t(std::min(double(request) * 400.0, 1e15)));
        lowestLevel = 1e9;
        highestLevel = -1e9;
    }

    ++hopCount;

    double jitter = 0.0;
    bool worthLearning = false;
    if (p == 0.0 && v == 0) {
        periodCount = 0;
        periodIndex = 0;
    } else {
        if (p > 0.0) {
            periods[periodIndex] = 1000.0 / p;
            periodIndex = (periodIndex + 1) % kPeriods;
            periodCount = std::min(periodCount + 1, kPeriods);
        }
        if (periodCount >= 8) {
            // Oldest first: the ring is full from periodIndex onwards once it wrapped.
            const int start = (periodIndex - periodCount + kPeriods) % kPeriods;
            double sum = 0.0, diffs = 0.0, previous = 0.0;
            for (int i = 0; i < periodCount; ++i) {
                const double value = periods[(start + i) % kPeriods];
                sum += value;
                if (i > 0)
                    diffs += std::fabs(value - previous);
                previous = value;
            }
            const double mean = sum / periodCount;
            jitter = mean > 0.0 ? (diffs / (periodCount - 1)) / mean : 0.0;
        }
        worthLearning = v == 2 && p > 0.0 && c >= 0.8;
    }

    if (calibrating) {
        if (worthLearning)
            addToHistogram(p);
        if (v == 2) {
            lowestLevel = std::min(lowestLevel, level);
            highestLevel = std::max(highestLevel, level);
        }
        if (--calibrationHopsLeft <= 0) {
            calibrating = false;
            recomputeMedian();
            if (histogramTotal >= 20.0) {
                learned = true;
                calibrated = true;
                if (highestLevel > lowestLevel + 3.0) {
                    learnedLow = lowestLevel;
                    learnedHigh = highestLevel;
                    rangeLearned = true;
                }
            }
        } else if (hopCount % 40 == 0) {
            recomputeMedian();
        }
    } else if (!learned) {
        if (!fryOn && worthLearning)
            addToHistogram(p);
        if (hopCount % 100 == 0) {
            for (auto& b : histogram)
                b *= 0.9876;
            histogramTotal *= 0.9876;
            recomputeMedian();
        }
    }

    const double k = 0.8 + 0.4 * sensitivity;
    double raw = 0.0;
    if (v == 0) {
        raw = 0.0;
    } else if (p > 0.0) {
        const double lowPitch = limit01((100.0 - p) / 30.0);
        double a;
        if (medianPitch > 0.0) {
            a = limit01(5.0 * ((0.7 + 0.3 * sensitivity) - p / medianPitch));
            if (medianPitch > 110.0)
                a = std::max(a, lowPitch);
        } else {
            a = lowPitch;
        }
        raw = (0.45 * limit01((jitter - 0.01) / 0.06) + 0.4 * limit01((0.9 - c) * 2.0) + 0.15) * a;
    } else {
        raw = (z >= 0.08 || s >= 0.3) ? 0.0 : (0.75 + 0.1 * sensitivity) / k;
    }

    const double h = std::max(limit01((s - 0.25) * 4.0), limit01((z - 0.12) / 0.18));
    hiss = h + 0.95122945 * (hiss - h);
    const double score = limit01((1.0 - hiss) * raw * k);
    fry = score + (score > fry ? 0.9200444 : 0.9692332) * (fry - score);

    if (!fryOn) {
        onCount = fry > 0.45 ? onCount + 1 : 0;
        if (onCount >= 20) {
            fryOn = true;
            onCount = 0;
            offCount = 0;
        }
    } else {
        offCount = fry < 0.3 ? offCount + 1 : 0;
        if (offCount >= 60) {
            fryOn = false;
            offCount = 0;
            onCount = 0;
        }
    }
    return fryOn ? std::max(fry, 0.5) : std::min(fry, 0.49);
}

VoiceAnalyser::VoiceAnalyser() {
    publish();
}

void VoiceAnalyser::prepare(double rate) {
    if (!(rate >= 1.0) || !std::isfinite(rate))
        rate = 48000.0;
    sampleRate_ = rate;
    hopSize_ = std::max(1, int(std::lround(0.0025 * rate)));
    decimation_ = std::max(1, int(std::lround(rate / 12000.0)));
    analysisRate_ = rate / decimation_;
    minLag_ = std::max(2, int(std::floor(analysisRate_ / kHighestPitch)));
    maxLag_ = std::min(kMaxLag, int(std::ceil(analysisRate_ / kLowestPitch)));
    window_ = std::min(kMaxWindow, std::max(maxLag_ + 8, int(0.027 * analysisRate_)));
    minLag_ = std::min(minLag_, maxLag_ - 1);

    antiAlias1_ = {};
    antiAlias2_ = {};
    const double aaHz = std::min(0.4 * analysisRate_, 4500.0);
    antiAlias1_.lowPass(aaHz, 0.5412, rate);
    antiAlias2_.lowPass(aaHz, 1.3066, rate);

    // K-weighting of ITU-R BS.1770, designed for this rate.
    {
        const double k = std::tan(119.8061151453059 / rate);
        const double invQ = 1.9986927057725021;
        const double a0 = 1.0 + k * invQ + k * k;
        kHighPass_ = {};
        kHighPass_.b0 = 1.0f;
        kHighPass_.b1 = -2.0f;
        kHighPass_.b2 = 1.0f;
        kHighPass_.a1 = float(2.0 * (k * k - 1.0) / a0);
        kHighPass_.a2 = float((1.0 - k * invQ + k * k) / a0);
    }
    {
        const double k = std::tan(5284.078578647628 / rate);
        const double vh = 1.5848647011308556, vbOverQ = 1.7799278940417869, invQ = 1.414076664088621;
        const double a0 = 1.0 + k * invQ + k * k;
        kShelf_ = {};
        kShelf_.b0 = float((vh + vbOverQ * k + k * k) / a0);
        kShelf_.b1 = float(2.0 * (k * k - vh) / a0);
        kShelf_.b2 = float((vh - vbOverQ * k + k * k) / a0);
        kShelf_.a1 = float(2.0 * (k * k - 1.0) / a0);
        kShelf_.a2 = float((1.0 - k * invQ + k * k) / a0);
    }
    highBand_ = {};
    highBand_.highPass(std::min(0.4 * rate, 4000.0), 0.7071, rate);

    ring_.fill(0.0f);
    ringWrite_ = 0;
    ringWritten_ = 0;
    inputCount_ = 0;
    hopInputSum_ = hopWeightedSum_ = hopHighSum_ = 0.0;
    hopCrossings_ = 0;
    previousSample_ = 0.0f;
    hopPos_ = 0;
    pitchHistory_.fill(0.0);
    pitchCount_ = 0;
    meter_.reset();
    fry_.resetRunTime();
    current_ = VoiceAnalysis{};
    publish();
}

void VoiceAnalyser::analyse(const float* samples, int count) {
#ifdef QM_HAVE_MXCSR
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr | 0x8040u);
#endif
    for (int i = 0; i < count; ++i) {
        float x = samples[i];
        if (!std::isfinite(x))
            x = 0.0f;
        const float decimated = decimation_ > 1 ? antiAlias2_.process(antiAlias1_.process(x)) : x;
        if (++inputCount_ % uint64_t(decimation_) == 0) {
            ring_[ringWrite_] = decimated;
            ringWrite_ = (ringWrite_ + 1) % kRingSize;
            ++ringWritten_;
        }
        const float weighted = kShelf_.process(kHighPass_.process(x));
        const float high = highBand_.process(x);
        hopInputSum_ += double(x) * x;
        hopWeightedSum_ += double(weighted) * weighted;
        hopHighSum_ += double(high) * high;
        if ((x >= 0.0f) != (previousSample_ >= 0.0f))
            ++hopCrossings_;
        previousSample_ = x;
        if (++hopPos_ >= hopSize_) {
            hop();
            hopPos_ = 0;
        }
    }
    publish();
#ifdef QM_HAVE_MXCSR
    _mm_setcsr(savedCsr);
#endif
}

double VoiceAnalyser::detectPitch(double& clarity) {
    clarity = 0.0;
    const int needed = window_ + maxLag_ + 1;
    if (ringWritten_ < uint64_t(needed))
        return -1.0; // not enough history yet

    float x[kMaxWindow + kMaxLag + 1];
    const int start = (ringWrite_ - needed + kRingSize) % kRingSize;
    for (int i = 0; i < needed; ++i)
        x[i] = ring_[(start + i) % kRingSize];

    double norm[kMaxLag + 2];
    norm[0] = 1.0;
    double running = 0.0;
    for (int tau = 1; tau <= maxLag_; ++tau) {
        double d = 0.0;
        for (int j = 0; j < window_; ++j) {
            const double diff = double(x[j]) - double(x[j + tau]);
            d += diff * diff;
        }
        running += d;
        norm[tau] = running > 1e-12 ? tau * d / running : 1.0;
    }

    int tau = -1;
    for (int t = minLag_; t <= maxLag_; ++t) {
        if (norm[t] < kPitchThreshold) {
            tau = t;
            while (tau + 1 <= maxLag_ && norm[tau + 1] < norm[tau])
                ++tau;
            break;
        }
    }
    if (tau < 0) {
        tau = minLag_;
        for (int t = minLag_ + 1; t <= maxLag_; ++t)
            if (norm[t] < norm[tau])
                tau = t;
    }

    double refined = tau;
    if (tau > 1 && tau < maxLag_) {
        const double s0 = norm[tau - 1], s1 = norm[tau], s2 = norm[tau + 1];
        const double curvature = s0 - 2.0 * s1 + s2;
        if (std::fabs(curvature) > 1e-9)
            refined = tau + 0.5 * (s0 - s2) / curvature;
    }
    clarity = limit01(1.0 - norm[tau]);
    const double frequency = analysisRate_ / refined;
    if (frequency >= kLowestPitch && frequency <= kHighestPitch && clarity >= kLeastPitchClarity)
        return frequency;
    return 0.0;
}

void VoiceAnalyser::hop() {
    const double inputMean = hopInputSum_ / hopSize_;
    meter_.addHop(inputMean, hopWeightedSum_ / hopSize_);
    const double zcr = double(hopCrossings_) / hopSize_;
    const double highShare = hopInputSum_ > 1e-12 ? std::min(hopHighSum_ / hopInputSum_, 1.0) : 0.0;
    hopInputSum_ = hopWeightedSum_ = hopHighSum_ = 0.0;
    hopCrossings_ = 0;

    double clarity = 0.0;
    double pitch = detectPitch(clarity);
    if (pitch < 0.0) {
        pitch = 0.0;
    } else {
        pitchHistory_[0] = pitchHistory_[1];
        pitchHistory_[1] = pitchHistory_[2];
        pitchHistory_[2] = pitch;
        pitchCount_ = std::min(pitchCount_ + 1, 3);
        if (pitch == 0.0) {
            pitchCount_ = std::min(pitchCount_, 2);
        } else if (pitchCount_ == 3 && pitchHistory_[0] > 0.0 && pitchHistory_[1] > 0.0) {
            const double a = pitchHistory_[0], b = pitchHistory_[1], c = pitchHistory_[2];
            pitch = std::max(std::min(a, b), std::min(std::max(a, b), c));
        }
    }

    const double level = meter_.level;
    int voicing = 1;
    if (level < kVoicingLeastLevel)
        voicing = 0;
    else if (clarity >= kVoicingLeastClarity && zcr < kVoicingZcrLimit && highShare < kVoicingHighShareLimit)
        voicing = 2;

    bool rangeLearned = false;
    const double fry = fry_.update(pitch, clarity, voicing, level, zcr, highShare, rangeLearned);
    if (rangeLearned) {
        rangeLow_ = fry_.learnedLow;
        rangeHigh_ = fry_.learnedHigh;
    }

    const double span = std::max(rangeHigh_ - rangeLow_, 1.0);
    auto norm = [&](double v) { return float(limit01((v - rangeLow_) / span)); };
    VoiceAnalysis r;
    r.pitchHz = float(std::max(pitch, 0.0));
    r.clarity = float(clarity);
    r.voicing = voicing;
    r.levelNorm = norm(level);
    r.momentaryLoudness = float(meter_.momentaryLoudness);
    r.shortTermLoudness = float(meter_.shortTermLoudness);
    r.momentaryNorm = norm(meter_.momentaryLoudness);
    r.shortTermNorm = norm(meter_.shortTermLoudness);
    r.fry = float(fry);
    if (pitch > 0.0) {
        const double midi = 69.0 + 12.0 * std::log2(pitch / 440.0);
        r.midiNote = float(midi);
        r.cents = float(100.0 * (midi - std::round(midi)));
        r.pitchPosition = float(limit01((std::log2(pitch) - std::log2(60.0)) / (std::log2(600.0) - std::log2(60.0))));
    }
    r.zeroCrossingRate = float(zcr);
    r.highBandShare = float(highShare);
    current_ = r;
}

void VoiceAnalyser::publish() {
    const VoiceAnalysis& r = current_;
    const uint32_t words[14] = {bitsOf(r.pitchHz), bitsOf(r.clarity), uint32_t(r.voicing), bitsOf(r.levelNorm),
                                bitsOf(r.momentaryLoudness), bitsOf(r.shortTermLoudness), bitsOf(r.fry),
                                bitsOf(r.cents), bitsOf(r.midiNote), bitsOf(r.pitchPosition),
                                bitsOf(r.momentaryNorm), bitsOf(r.shortTermNorm), bitsOf(r.zeroCrossingRate),
                                bitsOf(r.highBandShare)};
    const uint32_t seq = sequence_.load(std::memory_order_relaxed);
    sequence_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < 14; ++i)
        published_[i].store(words[i], std::memory_order_relaxed);
    sequence_.store(seq + 2, std::memory_order_release);
}

bool VoiceAnalyser::readSnapshot(VoiceAnalysis& out) const {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const uint32_t before = sequence_.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        uint32_t words[14];
        for (int i = 0; i < 14; ++i)
            words[i] = published_[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) != before)
            continue;
        out.pitchHz = floatOf(words[0]);
        out.clarity = floatOf(words[1]);
        out.voicing = int32_t(words[2]);
        out.levelNorm = floatOf(words[3]);
        out.momentaryLoudness = floatOf(words[4]);
        out.shortTermLoudness = floatOf(words[5]);
        out.fry = floatOf(words[6]);
        out.cents = floatOf(words[7]);
        out.midiNote = floatOf(words[8]);
        out.pitchPosition = floatOf(words[9]);
        out.momentaryNorm = floatOf(words[10]);
        out.shortTermNorm = floatOf(words[11]);
        out.zeroCrossingRate = floatOf(words[12]);
        out.highBandShare = floatOf(words[13]);
        return true;
    }
    return false;
}

} // namespace qm
