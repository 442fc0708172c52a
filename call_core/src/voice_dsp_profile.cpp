// The voice DSP profile: its 70 values with their ranges and defaults, the startup profile,
// the refusal rules of a sent profile and the values the Refine controls derive.
#include <algorithm>
#include <cmath>

#include "voice_dsp.h"

namespace qm::callcore {
namespace {

constexpr VoiceValueRange kRanges[kVoiceValues] = {
    {0, 1, 1, true},          {1, 10, 2.5f, false},     {0, 1, 1, true},           {40, 150, 70, false},
    {2, 4, 4, false},         {0, 1, 0, true},          {100, 8000, 400, false},   {-3, 2, 0, false},
    {0.3f, 2, 0.7f, false},   {0, 1, 0, true},          {0, 1, 0.5f, false},       {0, 24, 4, false},
    {0, 2, 1, true},          {-100, -10, -55, false},  {1, 2, 1.3f, false},       {0, 6, 3, false},
    {0, 12, 6, false},        {0.5f, 20, 2, false},     {0, 300, 80, false},       {50, 600, 180, false},
    {0, 6, 2, false},         {-100, -10, -55, false},  {-100, -10, -55, false},   {-100, -10, -60, false},
    {1, 2, 1.5f, false},      {1, 2, 1.3f, false},      {1, 2, 1.3f, false},       {0, 6, 6, false},
    {0, 6, 3, false},         {0, 6, 3, false},         {0, 2, 1, true},           {2000, 12000, 6500, false},
    {1, 4, 2, false},         {1500, 8000, 4500, false}, {-90, -5, -35, false},    {0.01f, 0.9f, 0.22f, false},
    {0, 6, 4, false},         {0.1f, 10, 0.5f, false},  {20, 200, 50, false},      {0, 2, 0, true},
    {0, 1, 1, true},          {-60, 0, -22, false},     {1, 8, 2, false},          {0, 18, 6, false},
    {1, 100, 10, false},      {40, 400, 80, false},     {80, 800, 250, false},     {0, 1, 1, true},
    {0, 18, 0, false},        {-100, -10, -45, false},  {-80, 0, -30, false},      {300, 800, 500, false},
    {-18, 36, 0, false},      {0, 1, 0, true},          {-42, -20, -26, false},    {0, 9, 9, false},
    {-100, -20, -60, false},  {1000, 10000, 2500, false}, {0, 1, 0, true},         {0, 9, 6, false},
    {0, 1, 1, true},          {40, 1000, 40, false},    {0, 1, 0, true},           {0, 100, 0, false},
    {0, 1, 0, true},          {-12, -0.3f, -2, false},  {-24, -1, -5, false},      {2, 3, 2.5f, false},
    {50, 150, 100, false},    {0, 1, 0, true},
};

}  // namespace

const VoiceValueRange& voiceValueRange(int index) { return kRanges[index]; }

void defaultVoiceDspProfile(VoiceDspProfile& p) {
  for (int i = 0; i < kVoiceValues; ++i) p.v[i] = kRanges[i].def;
  std::fill(p.v + kVoiceValues, p.v + kStoredProfileFloats, 0.0f);
  p.v[kLoudBaselineThreshold] = -22.0f;
  p.v[kLoudBaselineRatio] = 2.0f;
}

void startupVoiceDspProfile(VoiceDspProfile& p) {
  defaultVoiceDspProfile(p);
  p.v[vCompThreshold] = -14.8f;
  p.v[vCompRatio] = 1.4f;
  p.v[vAssist] = 6.0f;
  p.v[vPlosive] = 1.0f;
  p.v[vClarityEnabled] = 1.0f;
  p.v[vCeiling] = -0.3f;
}

bool voiceDspProfileValid(uint32_t version, const float* values, uint32_t valueCount, const float* noise,
                          uint32_t noiseCount, float loudThreshold, float loudRatio) {
  if (version != 1 || !values || !noise || valueCount != kVoiceValues || noiseCount != kNoiseBins) return false;
  if (!std::isfinite(loudThreshold) || !std::isfinite(loudRatio)) return false;
  if (loudThreshold < -60.0f || loudThreshold > 0.0f || loudRatio < 1.0f || loudRatio > 8.0f) return false;
  for (int i = 0; i < kVoiceValues; ++i)
    if (!std::isfinite(values[i]) || values[i] < kRanges[i].min || values[i] > kRanges[i].max) return false;
  for (int k = 0; k < kNoiseBins; ++k)
    if (!std::isfinite(noise[k]) || noise[k] < 0.0f || noise[k] > 1000000.0f) return false;
  for (int i = 0; i < kVoiceValues; ++i)
    if (kRanges[i].integer && values[i] != std::floor(values[i])) return false;
  const float order = values[vHpfOrder];
  if (order != std::floor(order) || (order != 2.0f && order != 4.0f)) return false;
  if (values[vAssistFloor] >= values[vAssistCeil] || values[vClipKnee] >= values[vCeiling]) return false;
  return true;
}

void deriveRefineProfile(VoiceDspProfile& p, float trim, float assist, float loud, float clarity, float noise) {
  p.v[vTrim] = std::clamp(trim, -18.0f, 36.0f);
  p.v[vAssist] = std::clamp(assist, 0.0f, 18.0f);
  p.v[vSpeechClarity] = std::clamp(clarity, 0.0f, 100.0f);
  p.v[vClarityEnabled] = 1.0f;
  p.v[vComp] = 1.0f;
  const float l = std::clamp(loud, 0.0f, 40.0f) / 50.0f;
  p.v[vCompThreshold] = std::clamp(p.v[kLoudBaselineThreshold] + 12.0f * (1.0f - l), -60.0f, 0.0f);
  p.v[vCompRatio] = 1.0f + (p.v[kLoudBaselineRatio] - 1.0f) * l;
  const float n = std::clamp(noise, 0.0f, 100.0f);
  p.v[vSpectral] = 1.0f;
  p.v[vWet] = 1.0f;
  double s = 0;
  for (int k = 0; k < kNoiseBins; ++k) s += std::max(0.0, static_cast<double>(p.v[kVoiceValues + k]));
  const double d = s > 0 ? 10.0 * std::log10(s) : -80.0;
  const double q = std::clamp((d + 80.0) / 40.0, 0.0, 1.0);
  const double base = 12.0 + 8.0 * q;
  p.v[vSpectralRange] = static_cast<float>(base + (24.0 - base) * n / 100.0);
}

}  // namespace qm::callcore
