#include "dsp/master_voice_chain.h"

#include "dsp/level_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm {
namespace {

using S = MasterVoiceSetting;
constexpr double kPi = 3.14159265358979323846;
constexpr double kButterworthQ = 0.7071;

double timeCoefMs(double ms, double rate) {
    return std::exp(-1.0 / (std::max(ms, 0.01) * 0.001 * rate));
}
double timeCoefSeconds(double seconds, double rate) {
    return std::exp(-1.0 / (seconds * rate));
}
double follow(double y, double x, double c) {
    return (1.0 - c) * x + c * y;
}
double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}
bool on(float v) {
    return v >= 0.5f;
}
// Frame counts from settings; absurd but finite settings must not overflow the counters.
int64_t frames(double v) {
    if (!(v > 0.0))
        return 0;
    return int64_t(std::min(v, 1e15));
}
double sanitiseSample(double x) {
    if (!std::isfinite(x) || std::fabs(x) >= 1e30)
        return 0.0;
    return std::clamp(x, -32.0, 32.0);
}

} // namespace

void MasterVoiceChain::configure(const MasterVoiceParams& block, double rate, int channelCount, int latencyFrames,
                                 bool reset) {
    params = block.sanitised();
    sampleRate = rate;
    channels = channelCount;
    const MasterVoiceParams& p = params;

    dcOn = on(p[S::dc]);
    hpfOn = on(p[S::hpf]);
    hpfFourth = p[S::hpfOrder] == 4.0f;
    eqOn = on(p[S::eq]);
    plosiveOn = on(p[S::plosive]);
    compOn = on(p[S::comp]);
    adaptiveOn = on(p[S::adaptive]);
    agcOn = on(p[S::agc]);
    deSelectivityOn = on(p[S::deSelectivity]);
    expMode = int(std::lround(std::clamp(p[S::expMode], -1.0f, 3.0f)));
    deMode = int(std::lround(std::clamp(p[S::deMode], -1.0f, 3.0f)));

    const bool threeBands = expMode == 2;
    expThreshold[0] = threeBands ? p[S::lowThreshold] : p[S::expThreshold];
    expRatio[0] = threeBands ? p[S::lowRatio] : p[S::expRatio];
    expRange[0] = threeBands ? p[S::lowRange] : p[S::expRange];
    expThreshold[1] = p[S::midThreshold];
    expRatio[1] = p[S::midRatio];
    expRange[1] = p[S::midRange];
    expThreshold[2] = p[S::highThreshold];
    expRatio[2] = p[S::highRatio];
    expRange[2] = p[S::highRange];
    expKnee = p[S::expKnee];
    hysteresis = p[S::hysteresis];
    deThreshold = p[S::deThreshold];
    deRatio = p[S::deRatio];
    deRange = p[S::deRange];
    compThreshold = p[S::compThreshold];
    compRatio = p[S::compRatio];
    compKnee = p[S::compKnee];
    assist = p[S::assist];
    assistFloor = p[S::assistFloor];
    assistCeil = p[S::assistCeil];
    agcTarget = p[S::agcTarget];
    agcMax = p[S::agcMax];
    agcNoise = p[S::agcNoise];
    plosiveRange = p[S::plosiveRange];
    trimTarget = std::pow(10.0, double(p[S::trim]) / 20.0);
    bypass = p[S::bypass];

    cDeAttack = timeCoefMs(p[S::deAttack], rate);
    cDeRelease = timeCoefMs(p[S::deRelease], rate);
    cCompAttack = timeCoefMs(p[S::compAttack], rate);
    cCompRelease = timeCoefMs(p[S::compRelease], rate);
    cCompSlow = timeCoefMs(p[S::compSlow], rate);
    cAssist = timeCoefMs(p[S::assistTime], rate);
    cExpOpen = timeCoefMs(p[S::expOpen], rate);
    cExpClose = timeCoefMs(p[S::expClose], rate);
    cAgcRise = timeCoefMs(p[S::agcTime], rate);
    c5ms = timeCoefSeconds(0.005, rate);
    c8ms = timeCoefSeconds(0.008, rate);
    c3ms = timeCoefSeconds(0.003, rate);
    c180ms = timeCoefSeconds(0.180, rate);
    c2ms = timeCoefSeconds(0.002, rate);
    c100ms = timeCoefSeconds(0.100, rate);
    c1500ms = timeCoefSeconds(1.5, rate);
    c400ms = timeCoefSeconds(0.400, rate);
    c1s = timeCoefSeconds(1.0, rate);
    c1ms = timeCoefSeconds(0.001, rate);
    c150ms = timeCoefSeconds(0.150, rate);

    holdWide = frames(0.060 * rate);
    holdBands = frames(double(p[S::expHold]) * rate / 1000.0);
    dcPole = std::exp(-2.0 * kPi * double(p[S::dcHz]) / rate);

    for (auto& f : filters) {
        if (hpfFourth) {
            f.hpf1.highPass(p[S::hpfHz], 0.5412, rate);
            f.hpf2.highPass(p[S::hpfHz], 1.3066, rate);
        } else {
            f.hpf1.highPass(p[S::hpfHz], kButterworthQ, rate);
        }
        f.eq.peaking(p[S::eqHz], p[S::eqQ], p[S::eqDb], rate);
        f.plosive.lowPass(150.0, kButterworthQ, rate);
        f.sibilance.bandPass(p[S::deHz], p[S::deQ], rate);
        f.reference.bandPass(1500.0, 0.7, rate);
        for (auto* b : {&f.lowA, &f.lowB})
            b->lowPass(300.0, kButterworthQ, rate);
        for (auto* b : {&f.restA, &f.restB})
            b->highPass(300.0, kButterworthQ, rate);
        for (auto* b : {&f.midA, &f.midB, &f.lowAllLpA, &f.lowAllLpB})
            b->lowPass(4000.0, kButterworthQ, rate);
        for (auto* b : {&f.highA, &f.highB, &f.lowAllHpA, &f.lowAllHpB})
            b->highPass(4000.0, kButterworthQ, rate);
        for (auto* b : {&f.deLowA, &f.deLowB})
            b->lowPass(p[S::deSplit], kButterworthQ, rate);
        for (auto* b : {&f.deHighA, &f.deHighB})
            b->highPass(p[S::deSplit], kButterworthQ, rate);
    }

    if (reset) {
        denoiser.setup(latencyFrames, rate);
        trimGain = trimTarget;
        for (auto& b : bands)
            b.gain = 1.0;
        deGain = 1.0;
    }
}

void MasterVoiceChain::processFrame(double* frame) {
    const int nch = std::clamp(channels, 1, kChannels);
    for (int c = 0; c < nch; ++c)
        frame[c] = sanitiseSample(frame[c]);

    // Plosive control: a burst of low-frequency energy that dominates the signal is ducked.
    double band[kChannels] = {0.0, 0.0};
    double bandPeak = 0.0, wholePeak = 0.0;
    for (int c = 0; c < nch; ++c) {
        band[c] = filters[c].plosive.process(frame[c]);
        bandPeak = std::max(bandPeak, band[c] * band[c]);
        wholePeak = std::max(wholePeak, frame[c] * frame[c]);
    }
    plosiveBandFast = follow(plosiveBandFast, bandPeak, c3ms);
    plosiveBandSlow = follow(plosiveBandSlow, bandPeak, c180ms);
    plosiveWholeFast = follow(plosiveWholeFast, wholePeak, c3ms);
    double plosiveTarget = 1.0;
    if (plosiveOn) {
        const double share = plosiveBandFast / std::max(plosiveWholeFast, 1e-12);
        const double r = clamp01((share - 0.3) * 2.0);
        const double burst = clamp01((powerToDb(plosiveBandFast) - powerToDb(plosiveBandSlow) - 5.0) * 0.1);
        plosiveTarget = dbToGain(-plosiveRange * r * burst);
    }
    plosiveGain = follow(plosiveGain, plosiveTarget, plosiveTarget < plosiveGain ? c2ms : c100ms);
    for (int c = 0; c < nch; ++c)
        frame[c] -= (1.0 - plosiveGain) * band[c];

    for (int c = 0; c < nch; ++c) {
        auto& f = filters[c];
        const double y = (dcPole + 1.0) / 2.0 * (frame[c] - f.dcPrevIn) + dcPole * f.dcPrevOut;
        f.dcPrevIn = frame[c];
        f.dcPrevOut = y;
        if (dcOn)
            frame[c] = y;
        if (hpfOn) {
            frame[c] = f.hpf1.process(frame[c]);
            if (hpfFourth)
                frame[c] = f.hpf2.process(frame[c]);
        }
        if (eqOn)
            frame[c] = f.eq.process(frame[c]);
    }

    const SpectralDenoiserSettings ds{on(params[S::spectral]), params[S::wet], params[S::spectralRange],
                                      params.noisePrint()};
    denoiser.processFrame(frame, nch, ds);

    if (expMode != 0)
        expand(frame);
    deEss(frame);
    applyDynamics(frame);
}

void MasterVoiceChain::expand(double* frame) {
    const int nch = std::clamp(channels, 1, kChannels);
    const bool threeBands = expMode == 2;
    const int bandCount = threeBands ? 3 : 1;
    double split[kChannels][3] = {};
    for (int c = 0; c < nch; ++c) {
        auto& f = filters[c];
        if (threeBands) {
            const double low = f.lowB.process(f.lowA.process(frame[c]));
            const double rest = f.restB.process(f.restA.process(frame[c]));
            split[c][1] = f.midB.process(f.midA.process(rest));
            split[c][2] = f.highB.process(f.highA.process(rest));
            // The low band passes the same 4000 Hz pair as an all-pass, so its phase matches.
            split[c][0] = f.lowAllLpB.process(f.lowAllLpA.process(low)) + f.lowAllHpB.process(f.lowAllHpA.process(low));
        } else {
            split[c][0] = frame[c];
        }
    }

    double level[3] = {}, peak[3] = {};
    bool triggered = false;
    for (int b = 0; b < bandCount; ++b) {
        double peakPower = 0.0;
        for (int c = 0; c < nch; ++c)
            peakPower = std::max(peakPower, split[c][b] * split[c][b]);
        bands[b].envelope = follow(bands[b].envelope, peakPower, c5ms);
        level[b] = powerToDb(bands[b].envelope);
        peak[b] = powerToDb(peakPower);
        if (threeBands && level[b] > expThreshold[b] + expKnee / 2.0)
            triggered = true;
    }

    const double k = expKnee;
    for (int b = 0; b < bandCount; ++b) {
        ExpanderBand& band = bands[b];
        const double thr = expThreshold[b];
        const double attack = b == 0 ? cExpOpen : c1ms;
        const double release = b == 0 ? cExpClose : (b == 1 ? c150ms : cExpClose);
        const int64_t hold = b == 0 ? holdWide : holdBands;
        double change = 0.0;
        bool closedNow = false;
        if (peak[b] > thr + k / 2.0 || level[b] > thr + k / 2.0 || triggered) {
            band.open = true;
            band.holdLeft = hold;
        } else if (band.open) {
            if (level[b] < thr - hysteresis) {
                if (band.holdLeft > 0) {
                    --band.holdLeft;
                } else {
                    band.open = false;
                    closedNow = true;
                }
            }
        } else {
            closedNow = true;
        }
        if (closedNow) {
            const double d = level[b] - thr;
            const double ratio = expRatio[b] - 1.0;
            if (k <= 0.0)
                change = ratio * std::min(d, 0.0);
            else if (d <= -k / 2.0)
                change = ratio * d;
            else if (d >= k / 2.0)
                change = 0.0;
            else
                change = -0.5 / k * ratio * (d - k / 2.0) * (d - k / 2.0);
        }
        change = std::max(change, -expRange[b]);
        const double target = dbToGain(change);
        band.gain = follow(band.gain, target, target > band.gain ? attack : release);
    }

    for (int c = 0; c < nch; ++c) {
        double sum = 0.0;
        for (int b = 0; b < bandCount; ++b)
            sum += split[c][b] * bands[b].gain;
        frame[c] = sum;
    }
}

void MasterVoiceChain::deEss(double* frame) {
    const int nch = std::clamp(channels, 1, kChannels);
    double low[kChannels] = {}, high[kChannels] = {};
    double sibPeak = 0.0, wholePeak = 0.0, refPeak = 0.0;
    for (int c = 0; c < nch; ++c) {
        auto& f = filters[c];
        const double sib = f.sibilance.process(frame[c]);
        const double ref = f.reference.process(frame[c]);
        low[c] = f.deLowB.process(f.deLowA.process(frame[c]));
        high[c] = f.deHighB.process(f.deHighA.process(frame[c]));
        sibPeak = std::max(sibPeak, sib * sib);
        wholePeak = std::max(wholePeak, frame[c] * frame[c]);
        refPeak = std::max(refPeak, ref * ref);
    }
    deSibilance = follow(deSibilance, sibPeak, c5ms);
    deWhole = follow(deWhole, wholePeak, c5ms);
    deReference = follow(deReference, refPeak, c5ms);
    const double q = deSibilance / std::max(deWhole, 1e-16);
    deLongRatio = follow(deLongRatio, q, c1500ms);

    const double sibDb = powerToDb(deSibilance);
    double weight = 1.0;
    if (deSelectivityOn) {
        const double a = clamp01((sibDb - powerToDb(deReference)) / 12.0 + 0.25);
        const double b = clamp01((q - deLongRatio) * 8.3333);
        weight = a * (b * 0.65 + 0.35);
    }
    const double t = clamp01((sibDb - deThreshold) / 12.0);
    const double u = clamp01((q - deRatio) * 5.0);
    const double target = dbToGain(-deRange * t * weight * u);
    deGain = follow(deGain, target, target < deGain ? cDeAttack : cDeRelease);

    if (deMode == 1) {
        for (int c = 0; c < nch; ++c)
            frame[c] = low[c] + high[c] * deGain;
    } else if (deMode != 0) {
        for (int c = 0; c < nch; ++c)
            frame[c] *= deGain;
    }
}

void MasterVoiceChain::applyDynamics(double* frame) {
    const int nch = std::clamp(channels, 1, kChannels);
    double peakPower = 0.0;
    for (int c = 0; c < nch; ++c)
        peakPower = std::max(peakPower, frame[c] * frame[c]);
    dynEnvelope = follow(dynEnvelope, peakPower, c8ms);
    const double d = powerToDb(dynEnvelope);

    const double slope = 1.0 / compRatio - 1.0;
    const double e = d - compThreshold;
    const double k = compKnee;
    double change;
    if (k > 0.0) {
        if (e >= k / 2.0)
            change = slope * e;
        else if (e > -k / 2.0)
            change = 0.5 / k * (e + k / 2.0) * (e + k / 2.0) * slope;
        else
            change = 0.0;
    } else {
        change = slope * std::max(e, 0.0);
    }
    compDepth += (std::min(std::max(-change / 12.0, 0.0), 1.0) - compDepth) * 0.001;
    const double release = adaptiveOn ? cCompRelease + (cCompSlow - cCompRelease) * compDepth : cCompRelease;
    compGain = follow(compGain, change, change < compGain ? cCompAttack : release);

    const double a = clamp01((d - assistFloor) / 3.0);
    const double b = clamp01((assistCeil - d) / 6.0);
    assistGain = follow(assistGain, a * b * assist, cAssist);

    agcEnvelope = follow(agcEnvelope, peakPower, c400ms);
    const double f = powerToDb(agcEnvelope);
    const auto rate = int64_t(sampleRate);
    if (d > agcNoise + 10.0 && d > -75.0)
        speechCount = std::min(speechCount + 1, rate);
    else
        speechCount = std::max<int64_t>(speechCount - 2, 0);

    double agcTargetDb = 0.0;
    const bool agcActive = agcOn && assist <= 0.0;
    if (agcActive && double(speechCount) > 0.15 * sampleRate) {
        agcHold = int64_t(0.8 * sampleRate);
        agcTargetDb = std::min(std::max(agcTarget - f, -9.0), agcMax);
        if (agcTargetDb > 0.0)
            agcTargetDb *= clamp01((f - agcNoise - 10.0) / 15.0);
    } else if (agcActive && agcHold > 0) {
        --agcHold;
        agcTargetDb = agcGain;
    }
    agcGain = follow(agcGain, agcTargetDb, agcTargetDb > agcGain ? cAgcRise : c1s);

    trimGain += (trimTarget - trimGain) * 0.001;

    const double totalDb = (assist <= 0.0 ? agcGain : 0.0) + assistGain + (compOn ? compGain : 0.0);
    const double gain = trimGain * dbToGain(totalDb);
    for (int c = 0; c < nch; ++c)
        frame[c] *= gain;
}

} // namespace qm
