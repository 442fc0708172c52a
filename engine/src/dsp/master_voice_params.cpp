#include "dsp/master_voice_params.h"

#include <cmath>

namespace qm {
namespace {

constexpr std::array<float, MasterVoiceParams::kSettingCount> kDefaults = {
    1, 2.5f, 1, 70, 4,                       // dc, dcHz, hpf, hpfHz, hpfOrder
    0, 400, 0, 0.7f,                         // eq, eqHz, eqDb, eqQ
    0, 0.5f, 4,                              // spectral, wet, spectralRange
    1, -55, 1.3f, 3, 6, 2, 80, 180, 2,       // expMode .. hysteresis
    -55, -55, -60,                           // band thresholds
    1.5f, 1.3f, 1.3f,                        // band ratios
    6, 3, 3,                                 // band ranges
    1, 6500, 2, 4500, -35, 0.22f, 4, 0.5f, 50, // de-esser
    0,                                       // diagnostic
    1, -22, 2, 6, 10, 80, 250, 1,            // compressor
    0, -45, -30, 500,                        // assist
    0,                                       // trim
    0, -26, 9, -60, 2500,                    // agc
    0, 6,                                    // plosive
    1,                                       // deSelectivity
    40,                                      // transitionMs
    0, 0, 0, -2, -5, 2.5f, 100,              // app output stage settings
    0,                                       // bypass
};

MasterVoiceParams makeDefaults() {
    MasterVoiceParams p;
    for (std::size_t i = 0; i < kDefaults.size(); ++i)
        p.values[i] = kDefaults[i];
    return p;
}

} // namespace

const MasterVoiceParams& MasterVoiceParams::defaults() {
    static const MasterVoiceParams d = makeDefaults();
    return d;
}

float MasterVoiceParams::defaultValue(MasterVoiceSetting s) {
    return kDefaults[std::size_t(s)];
}

MasterVoiceParams MasterVoiceParams::sanitised() const {
    MasterVoiceParams p = *this;
    bool allZero = true;
    for (std::size_t i = 0; i < kSettingCount; ++i)
        allZero = allZero && p.values[i] == 0.0f;
    for (std::size_t i = 0; i < kSettingCount; ++i)
        if (allZero || !std::isfinite(p.values[i]))
            p.values[i] = kDefaults[i];
    for (auto s : {MasterVoiceSetting::eqQ, MasterVoiceSetting::deQ, MasterVoiceSetting::compRatio})
        if (p[s] <= 0.0f)
            p[s] = defaultValue(s);
    // A broken print must not turn into NaN or huge bin gains downstream.
    float* noise = p.noisePrint();
    for (std::size_t k = 0; k < kNoiseBins; ++k)
        if (!std::isfinite(noise[k]) || noise[k] < 0.0f)
            noise[k] = 0.0f;
    return p;
}

} // namespace qm
