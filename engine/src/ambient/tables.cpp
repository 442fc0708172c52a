#include "ambient/tables.h"

#include <cmath>

namespace ambient {

const std::array<ParamSpec, kParamCount> kParamTable = {{
    {"padCutoff", 2200.0f, 80.0f, 12000.0f, 0.02f},
    {"padDetuneDepth", 5.0f, 0.0f, 50.0f, 0.02f},
    {"padDecay", 0.5f, 0.0f, 1.0f, 0.02f},
    {"masterGain", 0.8f, 0.0f, 1.5f, 0.02f},
    {"padGain", 0.5f, 0.0f, 1.5f, 0.02f},
    {"heartbeatGain", 0.4f, 0.0f, 1.0f, 0.02f},
    {"heartbeatBpm", 58.0f, 30.0f, 140.0f, 0.5f},
    {"binauralGain", 0.0f, 0.0f, 1.0f, 0.02f},
    {"binauralCarrier", 136.1f, 50.0f, 500.0f, 0.02f},
    {"binauralDelta", 6.0f, 0.5f, 40.0f, 0.02f},
    {"reverbWet", 0.35f, 0.0f, 1.0f, 0.02f},
    {"reverbDecay", 4.0f, 0.2f, 30.0f, 0.02f},
    {"duckDepthDb", 2.0f, 0.0f, 24.0f, 0.02f},
    {"intimacyMacro", 0.3f, 0.0f, 1.0f, 0.5f},
    {"noiseBedGain", 0.05f, 0.0f, 1.0f, 0.02f},
    {"shimmerGain", 0.18f, 0.0f, 1.0f, 0.02f},
    {"melodyGain", 0.1f, 0.0f, 1.0f, 0.02f},
    {"bellDensity", 1.0f, 0.25f, 2.0f, 0.02f},
    {"arcDepth", 1.0f, 0.0f, 1.0f, 0.02f},
    {"bassGain", 1.0f, 0.0f, 1.6f, 0.02f},
    {"choirGain", 0.5f, 0.0f, 1.0f, 0.02f},
    {"choirTimbre", 0.0f, 0.0f, 1.0f, 0.02f},
    {"pianoGain", 0.5f, 0.0f, 1.0f, 0.02f},
    {"tapeWow", 0.0f, 0.0f, 1.0f, 0.02f},
    {"breathDepth", 0.07f, 0.0f, 1.0f, 0.02f},
    {"breathPattern", 0.0f, 0.0f, 1.0f, 0.02f},
    {"breathBpm", 7.06f, 2.0f, 20.0f, 0.02f},
    {"sessionBright", 1.0f, 0.0f, 1.0f, 0.02f},
    {"testTone", 0.0f, 0.0f, 1.0f, 0.05f},
    {"testToneHz", 220.0f, 20.0f, 2000.0f, 0.05f},
    {"tuningMode", 0.0f, 0.0f, 2.0f, 0.02f},
    {"tonicPc", 0.0f, 0.0f, 11.0f, 0.02f},
    {"subGain", 0.35f, 0.0f, 1.0f, 0.02f},
    {"tapeAmt", 0.15f, 0.0f, 1.0f, 0.05f},
    {"preDelayMs", 30.0f, 0.0f, 200.0f, 0.1f},
    {"reverbLowCut", 150.0f, 20.0f, 600.0f, 0.1f},
    {"reverbDamp", 0.5f, 0.0f, 1.0f, 0.1f},
    {"fdnMatrix", 0.0f, 0.0f, 1.0f, 0.02f},
    {"convMix", 0.0f, 0.0f, 1.0f, 0.4f},
    {"freeze", 0.0f, 0.0f, 1.0f, 0.9f},
    {"styleLoudness", -18.0f, -40.0f, -6.0f, 0.05f},
    {"quality", 1.0f, 0.0f, 1.0f, 0.02f},
    {"specFreezeMix", 0.0f, 0.0f, 1.0f, 0.3f},
    {"specFreeze", 0.0f, 0.0f, 1.0f, 0.02f},
    {"specBlur", 0.0f, 0.0f, 1.0f, 0.3f},
}};

namespace {

template <size_t N>
int indexIn(const std::array<std::string_view, N>& table, std::string_view name) {
    for (size_t i = 0; i < N; ++i) {
        if (table[i] == name) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

int ambientMacroIndex(std::string_view name) { return indexIn(kMacroNames, name); }

std::uint8_t ambientLayerIndex(std::string_view name) {
    const int i = indexIn(kLayerNames, name);
    return static_cast<std::uint8_t>(i < 0 ? 1 : i);
}

std::uint8_t ambientSectionIndex(std::string_view name) {
    const int i = indexIn(kSectionNames, name);
    return static_cast<std::uint8_t>(i < 0 ? 255 : i);
}

std::uint8_t ambientTransitionIndex(std::string_view name) {
    for (int i = 1; i < static_cast<int>(kEndingNames.size()); ++i) {
        if (kEndingNames[static_cast<size_t>(i)] == name) return static_cast<std::uint8_t>(i);
    }
    return 0;
}

int ambientParamIndex(std::string_view name) {
    for (int i = 0; i < kParamCount; ++i) {
        if (kParamTable[static_cast<size_t>(i)].name == name) return i;
    }
    return -1;
}

const ParamSpec& ambientParamSpec(int index) { return kParamTable[static_cast<size_t>(index)]; }

float smoothingCoefficient(Smoother& smoother, float timeSeconds, double sampleRate) {
    smoother.coefficient = static_cast<float>(std::exp(-1.0 / (static_cast<double>(timeSeconds) * sampleRate)));
    return smoother.coefficient;
}

}  // namespace ambient
