#pragma once
// Name tables of the ambient generator. Files and exported functions name macros, layers,
// section kinds, ending kinds and render parameters by text; the planner and the render engine
// use the indexes, which are stored in commands and arrays, so their order never changes.

#include <array>
#include <cstdint>
#include <string_view>

namespace ambient {

inline constexpr std::array<std::string_view, 6> kMacroNames = {"energy", "brightness", "space", "density", "motion", "tension"};
inline constexpr std::array<std::string_view, 6> kLayerNames = {"bass", "pad", "melody", "arp", "choir", "texture"};
inline constexpr std::array<std::string_view, 5> kSectionNames = {"intro", "build", "plateau", "break", "outro"};
inline constexpr std::array<std::string_view, 5> kEndingNames = {"none", "fade", "resolve", "freeze", "transition"};

struct ParamSpec {
    std::string_view name;
    float defaultValue;
    float minimum;
    float maximum;
    float smoothingSeconds;
};

inline constexpr int kParamCount = 45;

// Indexes of the render parameters, in table order.
namespace param {
enum Index : int {
    PadCutoff, PadDetuneDepth, PadDecay, MasterGain, PadGain, HeartbeatGain, HeartbeatBpm, BinauralGain, BinauralCarrier,
    BinauralDelta, ReverbWet, ReverbDecay, DuckDepthDb, IntimacyMacro, NoiseBedGain, ShimmerGain, MelodyGain, BellDensity,
    ArcDepth, BassGain, ChoirGain, ChoirTimbre, PianoGain, TapeWow, BreathDepth, BreathPattern, BreathBpm, SessionBright,
    TestTone, TestToneHz, TuningMode, TonicPc, SubGain, TapeAmt, PreDelayMs, ReverbLowCut, ReverbDamp, FdnMatrix, ConvMix,
    Freeze, StyleLoudness, Quality, SpecFreezeMix, SpecFreeze, SpecBlur,
};
static_assert(SpecBlur == kParamCount - 1);
}  // namespace param
extern const std::array<ParamSpec, kParamCount> kParamTable;

int ambientMacroIndex(std::string_view name);           // -1 when unknown
std::uint8_t ambientLayerIndex(std::string_view name);  // unknown names play on the pad layer (1)
std::uint8_t ambientSectionIndex(std::string_view name);  // 255 when unknown
std::uint8_t ambientTransitionIndex(std::string_view name);  // 0 for "none" and unknown texts
int ambientParamIndex(std::string_view name);           // -1 when unknown
// The row for an index the caller has already checked to be 0..44.
const ParamSpec& ambientParamSpec(int index);

// One-pole glide of the render engine: current value, target, coefficient.
struct Smoother {
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 0.0f;
};

// Stores exp(-1 / (time * sampleRate)) as the smoother's coefficient and returns it.
float smoothingCoefficient(Smoother& smoother, float timeSeconds, double sampleRate);

}  // namespace ambient
