#pragma once
// One complete copy of the master voice strip: settings, coefficients, filter states, envelopes
// and the spectral denoiser. Plain data, so the processor can copy the running chain into the
// spare one and let both continue from the same state during a crossfade.

#include "dsp/biquad.h"
#include "dsp/master_voice_params.h"
#include "dsp/spectral_denoiser.h"

#include <array>
#include <cstdint>

namespace qm {

struct MasterVoiceChain {
    static constexpr int kChannels = 2;

    // One expander band (wideband or low, mid, high).
    struct ExpanderBand {
        double envelope = 0.0;
        double gain = 1.0;
        int64_t holdLeft = 0;
        bool open = false;
    };

    struct ChannelFilters {
        Biquad<double> hpf1, hpf2, eq, plosive, sibilance, reference;
        Biquad<double> lowA, lowB, restA, restB;             // 300 Hz crossover
        Biquad<double> midA, midB, highA, highB;             // 4000 Hz crossover of the rest
        Biquad<double> lowAllLpA, lowAllLpB, lowAllHpA, lowAllHpB; // 4000 Hz pair on the low band
        Biquad<double> deLowA, deLowB, deHighA, deHighB;     // de-esser split
        double dcPrevIn = 0.0, dcPrevOut = 0.0;
    };

    MasterVoiceParams params;
    double sampleRate = 48000.0;
    int channels = 2; // the strip always runs a pair; a mono track's second input is silent

    // Settings read per frame, in the form the frame needs them.
    bool dcOn = true, hpfOn = true, hpfFourth = true, eqOn = false, plosiveOn = false;
    bool compOn = true, adaptiveOn = true, agcOn = false, deSelectivityOn = true;
    int expMode = 1, deMode = 1;
    double dcPole = 0.0;
    double expThreshold[3]{}, expRatio[3]{}, expRange[3]{};
    double expKnee = 6.0, hysteresis = 2.0;
    double deThreshold = -35.0, deRatio = 0.22, deRange = 4.0;
    double compThreshold = -22.0, compRatio = 2.0, compKnee = 6.0;
    double assist = 0.0, assistFloor = -45.0, assistCeil = -30.0;
    double agcTarget = -26.0, agcMax = 9.0, agcNoise = -60.0;
    double plosiveRange = 6.0;
    double trimTarget = 1.0;
    double bypass = 0.0;

    // Smoothing coefficients c of y = (1 - c) x + c y.
    double cDeAttack = 0, cDeRelease = 0, cCompAttack = 0, cCompRelease = 0, cCompSlow = 0;
    double cAssist = 0, cExpOpen = 0, cExpClose = 0, cAgcRise = 0;
    double c5ms = 0, c8ms = 0, c3ms = 0, c180ms = 0, c2ms = 0, c100ms = 0, c1500ms = 0, c400ms = 0,
           c1s = 0, c1ms = 0, c150ms = 0;
    int64_t holdWide = 0, holdBands = 0;

    std::array<ChannelFilters, kChannels> filters{};

    // Detector and gain states.
    double plosiveBandFast = 0, plosiveBandSlow = 0, plosiveWholeFast = 0, plosiveGain = 1;
    std::array<ExpanderBand, 3> bands{};
    double deSibilance = 0, deWhole = 0, deReference = 0, deLongRatio = 0, deGain = 1;
    double dynEnvelope = 0, compGain = 0, compDepth = 0, assistGain = 0;
    double agcEnvelope = 0, agcGain = 0;
    int64_t speechCount = 0, agcHold = 0;
    double trimGain = 1.0;

    SpectralDenoiser denoiser;

    // Takes the block (sanitised), recomputes settings and coefficients and keeps the states;
    // with reset also sets up the denoiser and starts the trim, band and de-esser gains afresh.
    void configure(const MasterVoiceParams& block, double rate, int channelCount, int latencyFrames, bool reset);

    // Frames of both channels, in place, in double precision. Every stage keeps state of its
    // own only, so running the block stage by stage gives exactly the frame-by-frame result.
    void processBlock(double* left, double* right, int frames);

private:
    void filterStage(double* left, double* right, int frames);
    void expandStage(double* left, double* right, int frames);
    void deEssStage(double* left, double* right, int frames);
    void dynamicsStage(double* left, double* right, int frames);
};

} // namespace qm
