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

void MasterVoiceChain::processBlock(double* left, double* right, int frames) {
    filterStage(left, right, frames);
    const SpectralDenoiserSettings ds{on(params[S::spectral]), params[S::wet], params[S::spectralRange],
                                      params.noisePrint()};
    for (int i = 0; i < frames; ++i) {
        double frame[2] = {left[i], right[i]};
        denoiser.processFrame(frame, 2, ds);
        left[i] = frame[0];
        right[i] = frame[1];
    }
    if (expMode != 0)
        expandStage(left, right, frames);
    deEssStage(left, right, frames);
    dynamicsStage(left, right, frames);
}

// Sanitising, plosive control, DC removal, high-pass and equaliser. State is worked on in
// locals and written back once, which keeps it in registers across the block.
void MasterVoiceChain::filterStage(double* left, double* right, int frames) {
    ChannelFilters f[2] = {filters[0], filters[1]};
    double bandFast = plosiveBandFast, bandSlow = plosiveBandSlow, wholeFast = plosiveWholeFast;
    double gain = plosiveGain;
    double* planes[2] = {left, right};
    for (int i = 0; i < frames; ++i) {
        double x[2] = {sanitiseSample(left[i]), sanitiseSample(right[i])};
        double band[2];
        double bandPeak = 0.0, wholePeak = 0.0;
        for (int c = 0; c < 2; ++c) {
            band[c] = f[c].plosive.process(x[c]);
            bandPeak = std::max(bandPeak, band[c] * band[c]);
            wholePeak = std::max(wholePeak, x[c] * x[c]);
        }
        bandFast = follow(bandFast, bandPeak, c3ms);
        bandSlow = follow(bandSlow, bandPeak, c180ms);
        wholeFast = follow(wholeFast, wholePeak, c3ms);
        double target = 1.0;
        if (plosiveOn) {
            const double share = bandFast / std::max(wholeFast, 1e-12);
            const double r = clamp01((share - 0.3) * 2.0);
            const double burst = clamp01((powerToDb(bandFast) - powerToDb(bandSlow) - 5.0) * 0.1);
            target = dbToGain(-plosiveRange * r * burst);
        }
        gain = follow(gain, target, target < gain ? c2ms : c100ms);
        for (int c = 0; c < 2; ++c) {
            double v = x[c] - (1.0 - gain) * band[c];
            const double y = (dcPole + 1.0) / 2.0 * (v - f[c].dcPrevIn) + dcPole * f[c].dcPrevOut;
            f[c].dcPrevIn = v;
            f[c].dcPrevOut = y;
            if (dcOn)
                v = y;
            if (hpfOn) {
                v = f[c].hpf1.process(v);
                if (hpfFourth)
                    v = f[c].hpf2.process(v);
            }
            if (eqOn)
                v = f[c].eq.process(v);
            planes[c][i] = v;
        }
    }
    filters[0] = f[0];
    filters[1] = f[1];
    plosiveBandFast = bandFast;
    plosiveBandSlow = bandSlow;
    plosiveWholeFast = wholeFast;
    plosiveGain = gain;
}

void MasterVoiceChain::expandStage(double* left, double* right, int frames) {
    const bool threeBands = expMode == 2;
    const int bandCount = threeBands ? 3 : 1;
    ChannelFilters f[2] = {filters[0], filters[1]};
    std::array<ExpanderBand, 3> b = bands;
    const double k = expKnee;
    double* planes[2] = {left, right};
    for (int i = 0; i < frames; ++i) {
        double split[2][3] = {};
        for (int c = 0; c < 2; ++c) {
            const double x = planes[c][i];
            if (threeBands) {
                const double low = f[c].lowB.process(f[c].lowA.process(x));
                const double rest = f[c].restB.process(f[c].restA.process(x));
                split[c][1] = f[c].midB.process(f[c].midA.process(rest));
                split[c][2] = f[c].highB.process(f[c].highA.process(rest));
                // The low band passes the same 4000 Hz pair as an all-pass, so its phase matches.
                split[c][0] = f[c].lowAllLpB.process(f[c].lowAllLpA.process(low)) +
                              f[c].lowAllHpB.process(f[c].lowAllHpA.process(low));
            } else {
                split[c][0] = x;
            }
        }

        double level[3] = {}, peak[3] = {};
        bool triggered = false;
        for (int n = 0; n < bandCount; ++n) {
            const double peakPower = std::max(split[0][n] * split[0][n], split[1][n] * split[1][n]);
            b[n].envelope = follow(b[n].envelope, peakPower, c5ms);
            level[n] = powerToDb(b[n].envelope);
            peak[n] = powerToDb(peakPower);
            if (threeBands && level[n] > expThreshold[n] + k / 2.0)
                triggered = true;
        }

        for (int n = 0; n < bandCount; ++n) {
            ExpanderBand& band = b[n];
            const double thr = expThreshold[n];
            double change = 0.0;
            bool closed = false;
            if (peak[n] > thr + k / 2.0 || level[n] > thr + k / 2.0 || triggered) {
                band.open = true;
                band.holdLeft = n == 0 ? holdWide : holdBands;
            } else if (band.open) {
                if (level[n] < thr - hysteresis) {
                    if (band.holdLeft > 0) {
                        --band.holdLeft;
                    } else {
                        band.open = false;
                        closed = true;
                    }
                }
            } else {
                closed = true;
            }
            if (closed) {
                const double d = level[n] - thr;
                const double ratio = expRatio[n] - 1.0;
                if (k <= 0.0)
                    change = ratio * std::min(d, 0.0);
                else if (d <= -k / 2.0)
                    change = ratio * d;
                else if (d >= k / 2.0)
                    change = 0.0;
                else
                    change = -0.5 / k * ratio * (d - k / 2.0) * (d - k / 2.0);
            }
            change = std::max(change, -expRange[n]);
            const double target = dbToGain(change);
            const double attack = n == 0 ? cExpOpen : c1ms;
            const double release = n == 1 ? c150ms : cExpClose;
            band.gain = follow(band.gain, target, target > band.gain ? attack : release);
        }

        for (int c = 0; c < 2; ++c) {
            double sum = 0.0;
            for (int n = 0; n < bandCount; ++n)
                sum += split[c][n] * b[n].gain;
            planes[c][i] = sum;
        }
    }
    filters[0] = f[0];
    filters[1] = f[1];
    bands = b;
}

void MasterVoiceChain::deEssStage(double* left, double* right, int frames) {
    ChannelFilters f[2] = {filters[0], filters[1]};
    double sibilance = deSibilance, whole = deWhole, reference = deReference, longRatio = deLongRatio;
    double gain = deGain;
    double* planes[2] = {left, right};
    for (int i = 0; i < frames; ++i) {
        double low[2], high[2];
        double sibPeak = 0.0, wholePeak = 0.0, refPeak = 0.0;
        for (int c = 0; c < 2; ++c) {
            const double x = planes[c][i];
            const double sib = f[c].sibilance.process(x);
            const double ref = f[c].reference.process(x);
            low[c] = f[c].deLowB.process(f[c].deLowA.process(x));
            high[c] = f[c].deHighB.process(f[c].deHighA.process(x));
            sibPeak = std::max(sibPeak, sib * sib);
            wholePeak = std::max(wholePeak, x * x);
            refPeak = std::max(refPeak, ref * ref);
        }
        sibilance = follow(sibilance, sibPeak, c5ms);
        whole = follow(whole, wholePeak, c5ms);
        reference = follow(reference, refPeak, c5ms);
        const double q = sibilance / std::max(whole, 1e-16);
        longRatio = follow(longRatio, q, c1500ms);

        const double sibDb = powerToDb(sibilance);
        double weight = 1.0;
        if (deSelectivityOn) {
            const double a = clamp01((sibDb - powerToDb(reference)) / 12.0 + 0.25);
            const double b = clamp01((q - longRatio) * 8.3333);
            weight = a * (b * 0.65 + 0.35);
        }
        const double t = clamp01((sibDb - deThreshold) / 12.0);
        const double u = clamp01((q - deRatio) * 5.0);
        const double target = dbToGain(-deRange * t * weight * u);
        gain = follow(gain, target, target < gain ? cDeAttack : cDeRelease);

        if (deMode == 1) {
            for (int c = 0; c < 2; ++c)
                planes[c][i] = low[c] + high[c] * gain;
        } else if (deMode != 0) {
            for (int c = 0; c < 2; ++c)
                planes[c][i] *= gain;
        }
    }
    filters[0] = f[0];
    filters[1] = f[1];
    deSibilance = sibilance;
    deWhole = whole;
    deReference = reference;
    deLongRatio = longRatio;
    deGain = gain;
}

void MasterVoiceChain::dynamicsStage(double* left, double* right, int frames) {
    double envelope = dynEnvelope, comp = compGain, depth = compDepth, assistDb = assistGain;
    double agcEnv = agcEnvelope, agcDb = agcGain, trim = trimGain;
    int64_t speech = speechCount, hold = agcHold;
    const auto rate = int64_t(sampleRate);
    const double slope = 1.0 / compRatio - 1.0;
    const double k = compKnee;
    const bool agcActive = agcOn && assist <= 0.0;
    for (int i = 0; i < frames; ++i) {
        const double peakPower = std::max(left[i] * left[i], right[i] * right[i]);
        envelope = follow(envelope, peakPower, c8ms);
        const double d = powerToDb(envelope);

        const double e = d - compThreshold;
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
        depth += (std::min(std::max(-change / 12.0, 0.0), 1.0) - depth) * 0.001;
        const double release = adaptiveOn ? cCompRelease + (cCompSlow - cCompRelease) * depth : cCompRelease;
        comp = follow(comp, change, change < comp ? cCompAttack : release);

        const double a = clamp01((d - assistFloor) / 3.0);
        const double b = clamp01((assistCeil - d) / 6.0);
        assistDb = follow(assistDb, a * b * assist, cAssist);

        agcEnv = follow(agcEnv, peakPower, c400ms);
        const double level = powerToDb(agcEnv);
        if (d > agcNoise + 10.0 && d > -75.0)
            speech = std::min(speech + 1, rate);
        else
            speech = std::max<int64_t>(speech - 2, 0);

        double target = 0.0;
        if (agcActive && double(speech) > 0.15 * sampleRate) {
            hold = int64_t(0.8 * sampleRate);
            target = std::min(std::max(agcTarget - level, -9.0), agcMax);
            if (target > 0.0)
                target *= clamp01((level - agcNoise - 10.0) / 15.0);
        } else if (agcActive && hold > 0) {
            --hold;
            target = agcDb;
        }
        agcDb = follow(agcDb, target, target > agcDb ? cAgcRise : c1s);

        trim += (trimTarget - trim) * 0.001;

        const double totalDb = (assist <= 0.0 ? agcDb : 0.0) + assistDb + (compOn ? comp : 0.0);
        const double g = trim * dbToGain(totalDb);
        left[i] *= g;
        right[i] *= g;
    }
    dynEnvelope = envelope;
    compGain = comp;
    compDepth = depth;
    assistGain = assistDb;
    agcEnvelope = agcEnv;
    agcGain = agcDb;
    trimGain = trim;
    speechCount = speech;
    agcHold = hold;
}

} // namespace qm
