#include "ambient/engine.h"

#include "ambient/dsp/convolution_reverb.h"
#include "ambient/dsp/code_path.h"
#include "ambient/dsp/fdn_reverb.h"
#include "ambient/dsp/spectral_freeze.h"
#include "ambient/dsp/stereo_effects.h"
#include "ambient/dsp/tape_limiter.h"
#include "ambient/noise_bed.h"
#include "ambient/voice_bank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE__)
#include <xmmintrin.h>
#define QM_AMBIENT_MXCSR 1
#endif

namespace ambient {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kSqrt2 = 1.41421356237f;
constexpr float kFifthRatio = 1.4983f;
constexpr double kMaxEventSeconds = 10000000.0;
constexpr int kMaxRecordedSubBlocks = 64;

using namespace param;

// Flush-to-zero and denormals-are-zero for the duration of one render; the caller's bits come back
// however the render ends.
class DenormalGuard {
public:
#ifdef QM_AMBIENT_MXCSR
    DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
    ~DenormalGuard() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};

struct ShimmerLine {
    std::vector<float> samples;
    std::uint32_t mask = 0;
    std::uint32_t counter = 0;

    void write(float x) { samples[counter++ & mask] = x; }
    float tap(double d) const {
        const int whole = static_cast<int>(d);
        const float frac = static_cast<float>(d - whole);
        const float a = samples[(counter - static_cast<std::uint32_t>(whole)) & mask];
        const float b = samples[(counter - static_cast<std::uint32_t>(whole) - 1u) & mask];
        return a + (b - a) * frac;
    }
};

inline float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

struct alignas(32) AmbientDsp {
    VoiceBank voices;
    NoiseBed noise;
    StereoWidener widener;
    ReverbSend send;
    FdnReverb fdn;
    Chorus chorus;
    ShimmerLine shimmerLines[4];
    double shimmerWindow = 4096.0;
    float octavePhase = 0.0f, fifthPhase = 0.0f, octavePhase2 = 0.5f, fifthPhase2 = 0.5f;
    bool shimmerLowCpu = false;
    float shimmerOut[2] = {};
    ConvolutionReverb convolution;
    SpectralFreeze spectralFreeze;
    TapeStage tape;
    float crossoverState[2][6] = {};
    float crossA1 = 0.0f, crossA2 = 0.0f, crossA3 = 0.0f;
    OutputLimiter limiter;
    float dcIn[2][2] = {};   // channel, (x1, y1)
    float dcOut[2][2] = {};
    VoiceControls controls;
    float shimmerFeedback = 0.0f, shimmerReturn = 0.0f, chorusDepth = 0.15f, loudnessTrim = 1.2f, reverbWet = 0.35f;
    float convMix = 0.0f, specFreezeMix = 0.0f;
    Route routes[kMaxRoutes];
    int routeCount = 0;
    bool routesDirty = false;
    bool convActive = false, specFreezeActive = false, lowCpu = false;
    // Voice chunk of the current sub-block.
    float voiceLeft[kControlBlock] = {}, voiceRight[kControlBlock] = {};
};

void AmbientEngine::DspDeleter::operator()(AmbientDsp* dsp) const { delete dsp; }

AmbientEngine::AmbientEngine() {
    subBlocks_.reserve(kMaxRecordedSubBlocks);
    prepare(48000.0, 512);
}

AmbientEngine::~AmbientEngine() = default;

int AmbientEngine::routeCount() const { return dsp_ ? dsp_->routeCount : 0; }
const VoiceBank& AmbientEngine::voices() const { return dsp_->voices; }
float AmbientEngine::loudnessTrim() const { return dsp_ ? dsp_->loudnessTrim : 0.0f; }
bool AmbientEngine::lowCpu() const { return dsp_ && dsp_->lowCpu; }

// ---- Producer side ----

bool AmbientEngine::queueEvent(const Event& event) {
    const std::uint64_t write = writeIndex_.load(std::memory_order_relaxed);
    const std::uint64_t next = (write + 1) % kRingSize;
    if (next == readIndex_.load(std::memory_order_acquire)) return false;
    ring_[write] = event;
    writeIndex_.store(next, std::memory_order_release);
    return true;
}

bool AmbientEngine::queueParam(int index, float value, double time) {
    if (index < 0 || index >= kParamCount) return false;
    Event e;
    e.type = Event::Parameter;
    e.index = static_cast<std::uint16_t>(index);
    e.value = value;
    e.time = time;
    return queueEvent(e);
}

bool AmbientEngine::queueMacro(int index, float value, bool jump, double time) {
    if (index < 0 || index >= kMacroCount) return false;
    Event e;
    e.type = Event::Macro;
    e.index = static_cast<std::uint16_t>(index);
    e.value = value;
    e.flag = jump ? 1 : 0;
    e.time = time;
    return queueEvent(e);
}

bool AmbientEngine::queueReset(std::uint32_t seed, bool resetParameters) {
    Event e;
    e.type = Event::Reset;
    e.seed = seed;
    e.index = resetParameters ? 1 : 0;
    return queueEvent(e);
}

bool AmbientEngine::queueEnding(int kind, double startSeconds, double endSeconds) {
    Event e;
    e.type = Event::Ending;
    e.index = static_cast<std::uint16_t>(std::clamp(kind, 0, 65535));
    e.value = static_cast<float>(startSeconds);
    e.value2 = static_cast<float>(endSeconds);
    return queueEvent(e);
}

bool AmbientEngine::queueClearRoutes() {
    Event e;
    e.type = Event::ClearRoutes;
    return queueEvent(e);
}

bool AmbientEngine::queueRoute(int macro, int parameter, int curve, float minimum, float maximum) {
    if (macro < 0 || macro >= kMacroCount || parameter < 0 || parameter >= kParamCount) return false;
    Event e;
    e.type = Event::AddRoute;
    e.bar = macro;
    e.index = static_cast<std::uint16_t>(parameter);
    e.controller = static_cast<std::uint8_t>(std::clamp(curve, 0, 255));
    e.value = minimum;
    e.value2 = maximum;
    return queueEvent(e);
}

int AmbientEngine::feedSchedule(EventSchedule& pending, double lookaheadSeconds) {
    int moved = 0;
    while (!pending.empty()) {
        auto first = pending.begin();
        if (static_cast<double>(publishedPosition()) / sampleRate_ + lookaheadSeconds < first->first) break;
        if (!queueEvent(first->second)) break;
        pending.erase(first);
        ++moved;
    }
    return moved;
}

// ---- Consumer side ----

void AmbientEngine::drainCommands() {
    std::uint64_t read = readIndex_.load(std::memory_order_relaxed);
    while (read != writeIndex_.load(std::memory_order_acquire)) {
        const Event e = ring_[read];
        read = (read + 1) % kRingSize;
        readIndex_.store(read, std::memory_order_release);
        if (e.type == Event::Reset) {
            reset(e.seed, e.index != 0);
        } else if (std::isnan(e.time)) {
            droppedEvents_.fetch_add(1, std::memory_order_relaxed);
        } else if (e.time < 0.0) {
            apply(e, clock_);
        } else if (e.time > kMaxEventSeconds) {
            droppedEvents_.fetch_add(1, std::memory_order_relaxed);
        } else {
            schedule(std::llround(e.time * sampleRate_), e);
        }
    }
}

void AmbientEngine::schedule(std::int64_t sample, const Event& event) {
    if (scheduleCount_ == kScheduleSize) {
        if (scheduleRead_ == 0) {
            droppedEvents_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::move(schedule_.begin() + scheduleRead_, schedule_.begin() + scheduleCount_, schedule_.begin());
        scheduleCount_ -= scheduleRead_;
        scheduleRead_ = 0;
    }
    auto first = schedule_.begin() + scheduleRead_;
    auto last = schedule_.begin() + scheduleCount_;
    auto at = std::upper_bound(first, last, sample, [](std::int64_t s, const ScheduleEntry& e) { return s < e.sample; });
    std::move_backward(at, last, last + 1);
    *at = ScheduleEntry{sample, event};
    ++scheduleCount_;
}

void AmbientEngine::apply(const Event& e, std::int64_t position) {
    AmbientDsp& d = *dsp_;
    switch (e.type) {
        case Event::NoteOn: {
            if (!(e.velocity > 0.0f)) {
                d.voices.noteOff(std::min<int>(e.note, 127), e.layer > 5 ? 1 : e.layer);
                break;
            }
            Event on = e;
            on.note = static_cast<std::uint8_t>(std::min<int>(e.note, 127));
            d.voices.noteOn(on, d.controls, randomState_);
            if (e.duration > 0.0f && e.duration < kMaxEventSeconds) {
                Event off;
                off.type = Event::NoteOff;
                off.note = on.note;
                off.layer = e.layer;
                const std::int64_t offSample = position + std::llround(static_cast<double>(e.duration) * sampleRate_);
                off.time = static_cast<double>(offSample) / sampleRate_;
                schedule(std::llround(off.time * sampleRate_), off);
            }
            break;
        }
        case Event::NoteOff:
            d.voices.noteOff(std::min<int>(e.note, 127), e.layer > 5 ? 1 : e.layer);
            break;
        case Event::Controller:
            if (!std::isfinite(e.value)) break;
            controllers_[e.controller % 128] = e.value;
            if (e.controller == 1 || e.controller == 11) {
                macros_[e.controller == 1 ? 0 : 2].target = std::clamp(e.value, 0.0f, 1.0f);
                smoothing_ = true;
            }
            break;
        case Event::SectionMarker:
            sectionKind_ = e.index;
            if (std::isfinite(e.value)) sectionEnergy_ = e.value;
            break;
        case Event::Macro:
            smoothing_ = true;
            if (e.index >= kMacroCount || !std::isfinite(e.value)) break;
            macros_[e.index].target = std::clamp(e.value, 0.0f, 1.0f);
            if (e.flag == 1) macros_[e.index].current = macros_[e.index].target;
            break;
        case Event::Parameter: {
            smoothing_ = true;
            if (e.index >= kParamCount || !std::isfinite(e.value)) break;
            const ParamSpec& spec = ambientParamSpec(e.index);
            params_[e.index].target = std::clamp(e.value, spec.minimum, spec.maximum);
            if (e.index == kQualityParam) setQuality(params_[e.index].target);
            break;
        }
        case Event::ClearRoutes:
            d.routeCount = 0;
            break;
        case Event::AddRoute:
            if (d.routeCount >= kMaxRoutes || e.index >= kParamCount || e.bar < 0 || e.bar >= kMacroCount ||
                !std::isfinite(e.value) || !std::isfinite(e.value2))
                break;
            d.routes[d.routeCount++] = Route{e.index, static_cast<std::uint16_t>(e.bar), e.controller, e.value, e.value2};
            d.routesDirty = true;
            break;
        case Event::Ending:
            if (e.index <= 4 && std::isfinite(e.value) && std::isfinite(e.value2)) {
                endingKind_ = e.index;
                endingStart_ = e.value;
                endingEnd_ = e.value2;
                endingTriggered_ = false;
                endingGain_ = 1.0f;
            } else {
                endingKind_ = 0;
            }
            break;
        case Event::PitchBend:
            if (!std::isfinite(e.value)) break;
            smoothing_ = true;
            bend_.target = std::clamp(e.value, -1.0f, 1.0f);
            if (e.flag == 1) bend_.current = bend_.target;
            break;
        default:
            break;
    }
}

void AmbientEngine::render(float* left, float* right, int frames) {
    DenormalGuard guard;
    subBlocks_.clear();
    drainCommands();
    int done = 0;
    while (done < frames) {
        const std::int64_t b = clock_ + done;
        while (scheduleRead_ < scheduleCount_ && schedule_[scheduleRead_].sample <= b) {
            const Event e = schedule_[scheduleRead_].event;
            ++scheduleRead_;
            apply(e, b);
        }
        if (scheduleRead_ >= scheduleCount_) scheduleRead_ = scheduleCount_ = 0;
        std::int64_t length = frames - done;
        if (scheduleRead_ < scheduleCount_) length = std::min<std::int64_t>(length, schedule_[scheduleRead_].sample - b);
        length = std::max<std::int64_t>(length, 1);
        if (static_cast<int>(subBlocks_.size()) < kMaxRecordedSubBlocks) subBlocks_.push_back(static_cast<int>(length));
        renderSamples(left + done, right + done, static_cast<int>(length), b);
        done += static_cast<int>(length);
    }
    clock_ += frames;
    publishedPosition_.store(clock_, std::memory_order_release);
}

void AmbientEngine::smoothStep() {
    bool moving = false;
    auto step = [&moving](Smoother& s) {
        if (s.current == s.target) return;
        const float next = s.current + (s.target - s.current) * (1.0f - s.coefficient);
        // A step too small to change the float (large values, long glides) would leave the
        // smoother short of its target for ever: it arrives instead.
        s.current = next == s.current || std::fabs(s.target - next) < 1e-9f ? s.target : next;
        if (s.current != s.target) moving = true;
    };
    for (auto& s : params_) step(s);
    for (auto& s : macros_) step(s);
    step(bend_);
    smoothing_ = moving;
}

void AmbientEngine::evaluateRoutes() {
    AmbientDsp& d = *dsp_;
    bool changed = false;
    for (int m = 0; m < kMacroCount; ++m) {
        const float current = macros_[m].current;
        if (current != macroSeen_[m] || std::isnan(current)) {
            macroSeen_[m] = current;
            changed = true;
        }
    }
    if (!(changed || d.routesDirty) || d.routeCount == 0) return;
    d.routesDirty = false;
    smoothing_ = true;
    float sum[kParamCount] = {};
    int count[kParamCount] = {};
    for (int r = 0; r < d.routeCount; ++r) {
        const Route& route = d.routes[r];
        float b = macros_[route.macro].current;
        b = std::isnan(b) ? 0.0f : std::clamp(b, 0.0f, 1.0f);
        float c = b;
        switch (route.curve) {
            case 1: c = b * b; break;
            case 2: c = std::sqrt(b); break;
            case 3: c = 1.0f - b; break;
            case 4: c = b * b * (3.0f - 2.0f * b); break;
            default: break;
        }
        sum[route.parameter] += route.minimum + (route.maximum - route.minimum) * c;
        ++count[route.parameter];
    }
    for (int p = 0; p < kParamCount; ++p) {
        if (count[p] == 0) continue;
        const ParamSpec& spec = ambientParamSpec(p);
        const float average = sum[p] / static_cast<float>(count[p]);
        if (std::isfinite(average)) params_[p].target = std::clamp(average, spec.minimum, spec.maximum);
    }
}

void AmbientEngine::updateEnding(std::int64_t position) {
    if (endingKind_ == 0) return;
    const double t = static_cast<double>(position) / sampleRate_;
    if (!endingTriggered_ && t >= endingStart_) {
        endingTriggered_ = true;
        smoothing_ = true;
        if (endingKind_ == 3) params_[Freeze].target = 1.0f;
        if (endingKind_ == 4) params_[ShimmerGain].target = std::min(2.0f * params_[ShimmerGain].target + 0.1f, 1.0f);
    }
    const double start = endingStart_, end = endingEnd_;
    const double length = std::max(end - start, 0.1);
    double g;
    if (endingKind_ == 1)
        g = start + 0.15 * length;
    else if (endingKind_ == 3)
        g = end - std::min(0.4 * length, 4.0);
    else
        g = end - std::min(0.25 * length, 2.0);
    if (t <= g)
        endingGain_ = 1.0f;
    else if (t >= end)
        endingGain_ = 0.0f;
    else
        endingGain_ = static_cast<float>(0.5 + 0.5 * std::cos(kPi * (t - g) / (end - g)));
}

void AmbientEngine::controlUpdate(std::int64_t position) {
    AmbientDsp& d = *dsp_;
    updateEnding(position);
    evaluateRoutes();
    auto p = [this](int i) { return params_[i].current; };
    VoiceControls& c = d.controls;
    c.layerGains[0] = p(BassGain);
    c.layerGains[1] = 2.0f * p(PadGain);
    c.layerGains[2] = std::min(4.0f * p(MelodyGain) + 0.4f, 1.0f);
    c.layerGains[3] = 2.0f * p(PianoGain);
    c.layerGains[4] = 2.0f * p(ChoirGain);
    c.layerGains[5] = 0.8f;
    c.padFilterCoefficient =
        static_cast<float>(std::tan(kPi * std::max(5.0, std::min<double>(p(PadCutoff), 0.45 * sampleRate_)) / sampleRate_));
    c.padFilterDamping = 1.4f;
    c.padDetuneDepth = p(PadDetuneDepth);
    c.subGain = p(SubGain);
    c.choirTimbre = p(ChoirTimbre);
    c.tuningMode = static_cast<std::int32_t>(std::lround(p(TuningMode)));
    c.tonicPc = static_cast<std::int32_t>(std::lround(p(TonicPc)));
    c.pitchRatio = bend_.current != 0.0f ? std::pow(2.0, bend_.current / 6.0) : 1.0;
    d.voices.updateVoices(c);
    d.noise.update(p(BreathBpm), p(BreathDepth), p(BreathPattern));
    d.widener.updateModulation();
    d.fdn.setParams(p(ReverbDecay), (1.0f - 0.8f * p(ReverbDamp)) * 12000.0f, p(FdnMatrix) > 0.5f, p(Freeze));
    d.send.setParams(p(PreDelayMs), p(ReverbLowCut));
    d.tape.setParams(p(TapeAmt), p(TapeWow));
    d.shimmerFeedback = std::min(0.45f * p(ShimmerGain), 0.06f);
    d.shimmerReturn = 0.9f * p(ShimmerGain);
    d.chorusDepth = p(TapeWow) + 0.15f;
    d.reverbWet = p(ReverbWet);
    d.loudnessTrim = static_cast<float>(std::pow(10.0, (p(StyleLoudness) + 18.0) / 20.0) * 1.2);
    d.convMix = p(ConvMix);
    d.specFreezeMix = p(SpecFreezeMix);
    d.spectralFreeze.setFreeze(p(SpecFreeze) > 0.5f, p(SpecBlur));
    // A send that starts playing begins from an empty processor, not from what it held when it stopped.
    auto follow = [](float mix, bool& active, auto&& clear) {
        if (mix <= 0.001f) {
            active = false;
        } else if (!active) {
            clear();
            active = true;
        }
    };
    follow(d.specFreezeMix, d.specFreezeActive, [&d] { d.spectralFreeze.clear(); });
    follow(d.convMix, d.convActive, [&d] { d.convolution.clear(); });
}

void AmbientEngine::setQuality(float value) {
    AmbientDsp& d = *dsp_;
    const bool low = value < 0.5f;
    if (low == d.lowCpu) return;
    d.lowCpu = low;
    if (low)
        d.voices.setLimits(16, 6, 2);
    else
        d.voices.setLimits(48, 32, 3);
    d.fdn.setLineCount(low ? 8 : 16);
    d.shimmerLowCpu = low;
    for (auto& line : d.shimmerLines) {
        std::fill(line.samples.begin(), line.samples.end(), 0.0f);
        line.counter = 0;
    }
    d.octavePhase = d.fifthPhase = 0.0f;
    d.octavePhase2 = d.fifthPhase2 = 0.5f;
    d.convolution.setLowCpu(low);
    d.tape.setLowCpu(low);
}

void AmbientEngine::shimmerProcess(float inLeft, float inRight, float& outLeft, float& outRight) {
    AmbientDsp& d = *dsp_;
    const double w = d.shimmerWindow;
    auto advance = [w](float& phase, float& partner, float ratio) {
        phase -= static_cast<float>((ratio - 1.0) / w);
        if (phase < 0.0f) phase += 1.0f;
        partner = phase + 0.5f;
        if (partner >= 1.0f) partner -= 1.0f;
    };
    advance(d.octavePhase, d.octavePhase2, 2.0f);
    if (!d.shimmerLowCpu) advance(d.fifthPhase, d.fifthPhase2, kFifthRatio);
    const float phases[4] = {d.octavePhase, d.octavePhase2, d.fifthPhase, d.fifthPhase2};
    float windows[4];
    currentKernels().sinPi4(phases, windows);
    d.shimmerLines[0].write(inLeft);
    d.shimmerLines[1].write(inRight);
    auto shifter = [&](const ShimmerLine& line, float a, float b, float wa, float wb) {
        return line.tap(w * a + 2.0) * wa * wa + line.tap(w * b + 2.0) * wb * wb;
    };
    const float octL = shifter(d.shimmerLines[0], phases[0], phases[1], windows[0], windows[1]);
    const float octR = shifter(d.shimmerLines[1], phases[0], phases[1], windows[0], windows[1]);
    if (d.shimmerLowCpu) {
        outLeft = 0.8f * octL;
        outRight = 0.8f * octR;
        return;
    }
    d.shimmerLines[2].write(inLeft);
    d.shimmerLines[3].write(inRight);
    const float fifthL = shifter(d.shimmerLines[2], phases[2], phases[3], windows[2], windows[3]);
    const float fifthR = shifter(d.shimmerLines[3], phases[2], phases[3], windows[2], windows[3]);
    outLeft = 0.4f * fifthL + 0.6f * octL;
    outRight = 0.4f * fifthR + 0.6f * octR;
}

void AmbientEngine::crossoverProcess(int channel, float x, float& low, float& high) {
    AmbientDsp& d = *dsp_;
    float* s = d.crossoverState[channel];
    auto section = [&d](float in, float& s1, float& s2, float& lp, float& hp) {
        const float diff = in - s2;
        const float band = d.crossA1 * s1 + d.crossA2 * diff;
        const float lo = s2 + d.crossA2 * s1 + d.crossA3 * diff;
        s1 = 2.0f * band - s1;
        s2 = 2.0f * lo - s2;
        lp = lo;
        hp = in - kSqrt2 * band - lo;
    };
    float aLow, aHigh, unused;
    section(x, s[0], s[1], aLow, aHigh);
    section(aLow, s[2], s[3], low, unused);
    section(aHigh, s[4], s[5], unused, high);
}

void AmbientEngine::renderSamples(float* left, float* right, int frames, std::int64_t start) {
    AmbientDsp& d = *dsp_;
    int chunkUsed = 0, chunkLength = 0;
    for (int i = 0; i < frames; ++i) {
        const std::int64_t p = start + i;
        if (smoothing_) smoothStep();
        if (controlCounter_ == 0) controlUpdate(p);
        if (chunkUsed == chunkLength) {
            chunkLength = std::min(kControlBlock - controlCounter_, frames - i);
            d.voices.renderVoices(d.controls, chunkLength, d.voiceLeft, d.voiceRight);
            chunkUsed = 0;
        }
        float l = d.voiceLeft[chunkUsed], r = d.voiceRight[chunkUsed];
        ++chunkUsed;
        controlCounter_ = (controlCounter_ + 1) % kControlBlock;

        float bl, br;
        d.noise.sample(params_[NoiseBedGain].current, params_[BinauralGain].current, params_[BinauralCarrier].current,
                       params_[BinauralDelta].current, bl, br);
        l += bl;
        r += br;
        const float tone = params_[TestTone].current;
        if (tone > 0.000001f) {
            testTonePhase_ += params_[TestToneHz].current / sampleRate_;
            if (testTonePhase_ >= 1.0) testTonePhase_ -= 1.0;
            const float s = static_cast<float>(std::sin(2.0 * kPi * testTonePhase_)) * tone * 0.2f;
            l += s;
            r += s;
        }
        auto dcBlock = [](float x, float* state) {
            const float y = x - state[0] + 0.9995f * state[1];
            state[0] = x;
            state[1] = y;
            return y;
        };
        l = dcBlock(finiteOrZero(l), d.dcIn[0]);
        r = dcBlock(finiteOrZero(r), d.dcIn[1]);
        d.widener.process(l, r);
        float sl, sr;
        d.send.process(l, r, sl, sr);
        auto feed = [&d](float s, float shimmer) {
            const float t = std::clamp(d.shimmerFeedback * shimmer / 0.15f, -3.0f, 3.0f);
            return s + 0.15f * t * (27.0f + t * t) / (27.0f + 9.0f * t * t);
        };
        float wl, wr;
        d.fdn.process(feed(sl, d.shimmerOut[0]), feed(sr, d.shimmerOut[1]), wl, wr);
        d.chorus.process(d.chorusDepth, wl, wr, wl, wr);
        float hl, hr;
        shimmerProcess(wl, wr, hl, hr);
        d.shimmerOut[0] = hl = finiteOrZero(hl);
        d.shimmerOut[1] = hr = finiteOrZero(hr);
        if (d.convActive) {
            float cl, cr;
            d.convolution.process(sl, sr, cl, cr);
            const float theta = d.convMix * static_cast<float>(kPi / 2.0);
            const float cs = std::cos(theta), sn = std::sin(theta);
            wl = cs * wl + sn * cl;
            wr = cs * wr + sn * cr;
        }
        if (d.specFreezeActive) {
            float fl, fr;
            d.spectralFreeze.process(sl, sr, fl, fr);
            wl += d.specFreezeMix * fl;
            wr += d.specFreezeMix * fr;
        }
        wl += d.shimmerReturn * hl;
        wr += d.shimmerReturn * hr;
        float ml = wl * d.reverbWet * 1.6f + l * (1.0f - 0.35f * d.reverbWet);
        float mr = wr * d.reverbWet * 1.6f + r * (1.0f - 0.35f * d.reverbWet);
        d.tape.process(ml, mr);
        float lowL, highL, lowR, highR;
        crossoverProcess(0, ml, lowL, highL);
        crossoverProcess(1, mr, lowR, highR);
        const float mono = (lowL + lowR) * 0.5f;
        const float gain = (0.6f + 0.4f * macros_[0].current) * params_[MasterGain].current * d.loudnessTrim * endingGain_;
        float ol = dcBlock(finiteOrZero((highL + mono) * gain), d.dcOut[0]);
        float orr = dcBlock(finiteOrZero((highR + mono) * gain), d.dcOut[1]);
        d.limiter.process(ol, orr);
        left[i] = std::clamp(finiteOrZero(ol), -1.0f, 1.0f);
        right[i] = std::clamp(finiteOrZero(orr), -1.0f, 1.0f);
    }
}

// ---- Lifecycle ----

void AmbientEngine::prepare(double sampleRate, int /*maxBlockFrames*/) {
    sampleRate_ = sampleRate;
    schedule_.assign(kScheduleSize, ScheduleEntry{0, Event{}});
    scheduleRead_ = scheduleCount_ = 0;
    for (int i = 0; i < kParamCount; ++i) {
        const ParamSpec& spec = ambientParamSpec(i);
        params_[i].current = params_[i].target = spec.defaultValue;
        smoothingCoefficient(params_[i], spec.smoothingSeconds, sampleRate_);
    }
    bend_.current = bend_.target = 0.0f;
    smoothingCoefficient(bend_, 0.01f, sampleRate_);
    for (int m = 0; m < kMacroCount; ++m) {
        macros_[m].current = macros_[m].target = macroSeen_[m] = m == 5 ? 0.2f : 0.5f;
        smoothingCoefficient(macros_[m], 0.5f, sampleRate_);
    }
    smoothing_ = true;
    std::unique_ptr<AmbientDsp, DspDeleter> fresh(new AmbientDsp());
    dsp_ = std::move(fresh);
    prepareDsp();
    reset(0, true);
    controlUpdate(0);
}

void AmbientEngine::prepareDsp() {
    AmbientDsp& d = *dsp_;
    const double sr = sampleRate_;
    d.voices.prepare(sr);
    d.noise.prepare(sr);
    d.widener.prepare(sr);
    d.send.prepare(sr);
    d.fdn.prepare(sr);
    d.chorus.prepare(sr);
    d.convolution.prepare(sr);
    d.spectralFreeze.prepare(sr);
    d.tape.prepare(sr);
    d.limiter.prepare(sr);
    d.shimmerWindow = sr * 4096.0 / 48000.0;
    std::uint32_t length = 16;
    while (length < static_cast<std::uint32_t>(d.shimmerWindow) + 260u) length <<= 1;
    for (auto& line : d.shimmerLines) {
        line.samples.assign(length, 0.0f);
        line.mask = length - 1;
        line.counter = 0;
    }
    d.octavePhase = d.fifthPhase = 0.0f;
    d.octavePhase2 = d.fifthPhase2 = 0.5f;
    const double fc = std::max(std::min(0.45 * sr, 120.0), 5.0);
    const double g = std::tan(kPi * fc / sr);
    const double a1 = 1.0 / (1.0 + g * (g + std::sqrt(2.0)));
    d.crossA1 = static_cast<float>(a1);
    d.crossA2 = static_cast<float>(g * a1);
    d.crossA3 = static_cast<float>(g * g * a1);
}

void AmbientEngine::resetDsp(std::uint32_t seed) {
    AmbientDsp& d = *dsp_;
    d.voices.reset();
    d.noise.reseed(seed);
    d.widener.clear();
    d.send.clear();
    d.chorus.clear();
    d.fdn.clear();
    for (auto& line : d.shimmerLines) {
        std::fill(line.samples.begin(), line.samples.end(), 0.0f);
        line.counter = 0;
    }
    d.octavePhase = d.fifthPhase = 0.0f;
    d.octavePhase2 = d.fifthPhase2 = 0.5f;
    d.tape.clear();
    std::memset(d.crossoverState, 0, sizeof d.crossoverState);
    std::memset(d.dcIn, 0, sizeof d.dcIn);
    std::memset(d.dcOut, 0, sizeof d.dcOut);
    d.shimmerOut[0] = d.shimmerOut[1] = 0.0f;
    if (d.convActive) d.convolution.clear();
    d.spectralFreeze.clear();
    d.limiter.prepare(sampleRate_);
}

void AmbientEngine::reset(std::uint32_t seed, bool resetParameters) {
    randomState_ = seed;
    scheduleRead_ = scheduleCount_ = 0;
    clock_ = 0;
    testTonePhase_ = 0.0;
    publishedPosition_.store(0, std::memory_order_release);
    controlCounter_ = 0;
    sectionKind_ = 255;
    sectionEnergy_ = 0.0f;
    endingKind_ = 0;
    endingStart_ = endingEnd_ = 0.0f;
    endingGain_ = 1.0f;
    endingTriggered_ = false;
    if (dsp_) resetDsp(seed);
    smoothing_ = true;
    if (!resetParameters) return;
    for (int i = 0; i < kParamCount; ++i) {
        if (i == kQualityParam) continue;
        params_[i].current = params_[i].target = ambientParamSpec(i).defaultValue;
    }
    for (int m = 0; m < kMacroCount; ++m) macros_[m].current = macros_[m].target = macroSeen_[m] = m == 5 ? 0.2f : 0.5f;
    std::fill(std::begin(controllers_), std::end(controllers_), 0.0f);
    bend_.current = bend_.target = 0.0f;
    if (dsp_) {
        dsp_->routeCount = 0;
        dsp_->routesDirty = false;
    }
}

double AmbientEngine::tailSeconds(int endingKind, double resolveHint) const {
    const double f = dsp_ ? dsp_->fdn.decayTimeFor(params_[ReverbDecay].target, 70.0) : params_[ReverbDecay].target;
    const double r = dsp_ ? dsp_->convolution.decaySeconds() : 2.4;
    const double m = std::clamp<double>(params_[ConvMix].target, 0.0, 1.0);
    const double p = params_[PreDelayMs].target / 1000.0;
    const double base = (r * 70.0 / 60.0 + p) * m + (f + p) * (1.0 - m);
    double tail = base;
    switch (endingKind) {
        case 1: tail = std::max(0.6 * base, 4.0); break;
        case 2: tail = resolveHint > 0.0 ? base + 0.6 * resolveHint : base + 4.0; break;
        case 3: tail = 12.0; break;
        case 4: tail = std::min(base, 6.0); break;
        default: break;
    }
    if (!std::isfinite(tail)) tail = 90.0;
    return std::clamp(tail, 1.0, 90.0);
}

bool AmbientEngine::loadImpulseResponse(const float* left, const float* right, int frames) {
    if (!dsp_) return false;
    if (!dsp_->convolution.loadImpulse(left, right ? right : left, frames)) return false;
    dsp_->convolution.setLowCpu(dsp_->lowCpu);
    return true;
}

void AmbientEngine::clearImpulseResponse() {
    if (!dsp_) return;
    dsp_->convolution.resetDefaultImpulse();
    dsp_->convolution.setLowCpu(dsp_->lowCpu);
}

void AmbientEngine::release() {
    dsp_.reset();
    std::vector<ScheduleEntry>().swap(schedule_);
    scheduleRead_ = scheduleCount_ = 0;
}

}  // namespace ambient
