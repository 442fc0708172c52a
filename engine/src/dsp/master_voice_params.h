#pragma once
// The settings block of one track's master voice strip: 70 settings followed by a noise print
// of 257 power values per frequency bin, 327 floats in all. The project file stores it as it is,
// so the layout is fixed.

#include <array>
#include <cstddef>

namespace qm {

enum class MasterVoiceSetting : int {
    dc = 0, dcHz, hpf, hpfHz, hpfOrder,
    eq, eqHz, eqDb, eqQ,
    spectral, wet, spectralRange,
    expMode, expThreshold, expRatio, expRange, expKnee, expOpen, expHold, expClose, hysteresis,
    lowThreshold, midThreshold, highThreshold,
    lowRatio, midRatio, highRatio,
    lowRange, midRange, highRange,
    deMode, deHz, deQ, deSplit, deThreshold, deRatio, deRange, deAttack, deRelease,
    diagnostic,
    comp, compThreshold, compRatio, compKnee, compAttack, compRelease, compSlow, adaptive,
    assist, assistFloor, assistCeil, assistTime,
    trim,
    agc, agcTarget, agcMax, agcNoise, agcTime,
    plosive, plosiveRange,
    deSelectivity,
    transitionMs,
    // Carried for the studio app's own output stage; the strip does not apply them.
    clarityEnabled, speechClarity, peakMode, ceiling, limiterThreshold, limiterAttack, limiterRelease,
    bypass,
};

struct MasterVoiceParams {
    static constexpr std::size_t kSettingCount = 70;
    static constexpr std::size_t kNoiseBins = 257;
    static constexpr std::size_t kSize = kSettingCount + kNoiseBins;

    std::array<float, kSize> values{};

    float& operator[](MasterVoiceSetting s) { return values[std::size_t(s)]; }
    float operator[](MasterVoiceSetting s) const { return values[std::size_t(s)]; }
    float* noisePrint() { return values.data() + kSettingCount; }
    const float* noisePrint() const { return values.data() + kSettingCount; }

    // The 70 default settings and an empty noise print.
    static const MasterVoiceParams& defaults();
    static float defaultValue(MasterVoiceSetting s);

    // The block as the strip uses it: all-zero settings become the defaults; each setting that
    // is NaN or infinite becomes its default, and so do eqQ, deQ and compRatio at 0 or below.
    // Noise print entries that are not finite or below 0 become 0.
    MasterVoiceParams sanitised() const;
};

static_assert(sizeof(MasterVoiceParams) == 1308, "the block is 327 floats");

} // namespace qm

static_assert(int(qm::MasterVoiceSetting::transitionMs) == 61 && int(qm::MasterVoiceSetting::bypass) == 69,
              "setting indices are part of the stored block");
