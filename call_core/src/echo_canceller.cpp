// The echo canceller's block processing and engagement rules, and the send-level reveal.
#include "echo_canceller.h"

#include <speex/speex_echo.h>

#include <algorithm>
#include <cmath>

namespace qm::callcore {
namespace {

constexpr uint32_t kBlockSamples = 960;
constexpr int kSpeexFrame = 240;
constexpr int kSpeexFilter = 14400;

int16_t roundClamp(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

void updateEchoEngagement(CallEchoCanceller& a, bool wanted, double c, bool run) {
  double inSum = 0.0, outSum = 0.0, far = -200.0;
  for (int i = 0; i < 10; ++i) {
    inSum += a.inputEnergy[i];
    outSum += a.outputEnergy[i];
    far = std::max(far, std::max(a.farEndLevels[i], -200.0));
  }
  const double j = 10.0 * std::log10(std::max(1e-20, inSum / 10.0 / 1073741824.0));
  const double k = j > -75.0 ? 1.0 - outSum / std::max(1e-20, inSum) : 0.0;
  const int32_t mode = a.mode.load(std::memory_order_acquire);
  if (!wanted) {
    a.engaged = 0;
    a.warmUp = 1;
    a.warmUpBlocks = 0;
    a.stall = 0;
    a.active = 0;
    a.hold = 0;
  } else if (mode == 2) {
    a.engaged = 1;
    a.active = a.quietBlocks < 10 ? 1 : 0;
    a.hold = 0;
  } else {
    if (a.quietBlocks >= 10) {
      ++a.farEndSilence;
      if (a.farEndSilence > 250 && a.engaged) {
        a.engaged = 0;
        std::fill(a.inputEnergy, a.inputEnergy + 10, 0.0);
        std::fill(a.outputEnergy, a.outputEnergy + 10, 0.0);
        std::fill(a.farEndLevels, a.farEndLevels + 10, -200.0);
        a.warmUp = 1;
        a.warmUpBlocks = 0;
      }
    } else {
      a.farEndSilence = 0;
      if (run) {
        bool engagedRules = !a.warmUp;
        bool notEngagedRules = false;
        if (a.warmUp) {
          if (!a.engaged) {
            a.engaged = 1;
            a.stall = a.candidate = 0;
            a.warmUpBlocks = 0;
          }
          ++a.warmUpBlocks;
          if (a.warmUpBlocks >= 150) {
            a.warmUp = 0;
            engagedRules = true;
          } else if (a.warmUpBlocks >= 25 && k <= 0.0) {
            a.engaged = 0;
            a.warmUp = 0;
            a.stall = 0;
            notEngagedRules = true;
          }
        }
        if ((engagedRules && !a.engaged) || notEngagedRules) {
          a.candidate = (far > -50.0 && k > 0.3) ? a.candidate + 1 : 0;
          if (a.blocksRun >= 10 && a.candidate >= 3) {
            a.engaged = 1;
            a.stall = a.candidate = 0;
          }
        } else if (engagedRules) {
          if (j > -75.0 && j > far - 6.0) {
            a.stall = 0;
          } else if (k < -0.05) {
            a.engaged = 0;
            a.stall = 0;
          } else if (k < 0.05) {
            if (++a.stall >= 50) {
              a.engaged = 0;
              a.stall = 0;
            }
          } else {
            a.stall = 0;
          }
        }
      }
    }
    const uint8_t wantedActive = a.engaged && a.quietBlocks < 10 ? 1 : 0;
    if (a.hold > 0) {
      a.active = a.previousActive;
      --a.hold;
    } else {
      if (wantedActive != a.previousActive) a.hold = 50;
      a.active = wantedActive;
    }
  }
  if (a.active != a.previousActive) a.switches.fetch_add(1);
  if (a.active && !a.previousActive) a.engagements.fetch_add(1);
  a.previousActive = a.active;
  a.engagedOrFading.store(a.active || a.wet > 0.0f ? 1 : 0);
  a.idle.store(wanted && a.quietBlocks >= 10 ? 1 : 0);
  a.farEndLevel.store(static_cast<float>(c));
  a.reductionRatio.store(static_cast<float>(k));
  a.reductionDb.store(inSum > 0.0 && outSum > 0.0 ? static_cast<float>(10.0 * std::log10(inSum / outSum)) : 0.0f);
}

void cancelEchoBlock(CallEchoCanceller& a, int16_t* p, bool wantedByCaller) {
  SpeexEchoState* state = a.state.load(std::memory_order_acquire);
  const bool wanted = wantedByCaller && a.mode.load(std::memory_order_acquire) != 0 && state;
  double farSum = 0.0;
  for (uint32_t i = 0; i < kBlockSamples; ++i) farSum += static_cast<double>(a.farEnd[i]) * a.farEnd[i];
  const double c = 10.0 * std::log10(std::max(1e-20, farSum / kBlockSamples / 1073741824.0));
  if (c > -60.0 || (a.farEndActive && c > -66.0)) {
    a.farEndActive = 1;
    a.quietBlocks = 0;
  } else {
    a.farEndActive = 0;
    ++a.quietBlocks;
  }
  const bool run = state && ((wanted && a.quietBlocks < 10) || a.wet > 0.0f);
  if (run) {
    int16_t capture[kBlockSamples];
    std::copy(p, p + kBlockSamples, capture);
    for (uint32_t f = 0; f < kBlockSamples; f += kSpeexFrame)
      speex_echo_cancellation(state, capture + f, a.farEnd + f, a.output + f);
    double in = 0.0, out = 0.0;
    for (uint32_t i = 0; i < kBlockSamples; ++i) {
      in += static_cast<double>(capture[i]) * capture[i];
      out += static_cast<double>(a.output[i]) * a.output[i];
    }
    a.inputEnergy[a.ringIndex] = in / kBlockSamples;
    a.outputEnergy[a.ringIndex] = out / kBlockSamples;
    a.farEndLevels[a.ringIndex] = c;
    a.ringIndex = (a.ringIndex + 1) % 10;
    if (a.blocksRun < 1000000) ++a.blocksRun;
  }
  updateEchoEngagement(a, wanted, c, run);
  if (a.wet == 0.0f && !a.active) return;
  for (uint32_t i = 0; i < kBlockSamples; ++i) {
    a.wet = a.active ? std::min(a.wet + 1.0f / 960.0f, 1.0f) : std::max(a.wet - 1.0f / 960.0f, 0.0f);
    if (a.wet >= 1.0f) p[i] = a.output[i];
    else if (a.wet > 0.0f) p[i] = roundClamp((a.output[i] - p[i]) * static_cast<double>(a.wet) + p[i]);
  }
}

}  // namespace

CallEchoCanceller::~CallEchoCanceller() {
  if (SpeexEchoState* s = state.exchange(nullptr)) speex_echo_state_destroy(s);
}

void setEchoCancellerMode(CallEchoCanceller& a, int32_t mode) {
  mode = std::clamp(mode, 0, 2);
  if (mode != 0 && !a.state.load(std::memory_order_acquire)) {
    std::lock_guard lock(a.creationLock);
    if (!a.state.load(std::memory_order_acquire)) {
      SpeexEchoState* s = speex_echo_state_init(kSpeexFrame, kSpeexFilter);
      if (!s) {
        a.mode.exchange(0);
        return;
      }
      int rate = 48000;
      speex_echo_ctl(s, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
      a.state.store(s, std::memory_order_release);
    }
  }
  a.mode.store(mode, std::memory_order_release);
}

void appendEchoReference(CallEchoCanceller& a, const int16_t* samples, uint32_t count) {
  if (!samples || a.mode.load(std::memory_order_acquire) == 0) return;
  const uint64_t written = a.referenceWritten.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; ++i) a.referenceRing[(written + i) & (kEchoRing - 1)] = samples[i];
  a.referenceWritten.store(written + count, std::memory_order_release);
}

void processEchoCanceller(CallEchoCanceller& a, int16_t* block, bool wanted) {
  if (a.mode.load(std::memory_order_acquire) == 0 && a.wet == 0.0f) {
    a.aligned = 0;
    a.previousActive = 0;
    return;
  }
  const uint64_t written = a.referenceWritten.load(std::memory_order_acquire);
  if (!a.aligned || written - a.referenceRead > 3840 || a.referenceRead > written) {
    a.referenceRead = written > kBlockSamples ? written - kBlockSamples : 0;
    a.aligned = 1;
  }
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(written - a.referenceRead, kBlockSamples));
  for (uint32_t i = 0; i < n; ++i) a.farEnd[i] = a.referenceRing[(a.referenceRead + i) & (kEchoRing - 1)];
  std::fill(a.farEnd + n, a.farEnd + kBlockSamples, int16_t{0});
  a.referenceRead += n;
  cancelEchoBlock(a, block, wanted);
}

EchoStatus readEchoCancellerStatus(const CallEchoCanceller& a) {
  return {a.mode.load(),         a.engagedOrFading.load(), a.idle.load(),        a.farEndLevel.load(),
          a.reductionRatio.load(), a.reductionDb.load(),   a.engagements.load(), a.switches.load()};
}

void clearSendReveal(SendReveal& r) {
  r.warmUpSamples = 0;
  r.fadeInSamples = 0;
  r.started = 0;
}

void completeSendReveal(SendReveal& r) {
  r.warmUpSamples = 0;
  r.fadeInSamples = 72000;
  r.gain = 1.0f;
  r.started = 0;
}

void runSendReveal(SendReveal& r, int16_t* block, bool farEndPresent, bool cancellerEngaged, int32_t duckCount,
                   int32_t howlCount) {
  if (r.warmUpSamples == 0 && r.fadeInSamples == 0 && !r.started) {
    r.duckCountSeen = duckCount;
    r.howlCountSeen = howlCount;
    r.levelDb = -15.0f;
    r.timer = 0.0f;
    r.elapsed = 0.0f;
    r.gain = 0.0f;
    r.started = 1;
  }
  if (!farEndPresent && r.warmUpSamples < 192000) {
    r.warmUpSamples += kBlockSamples;
    r.fadeInSamples = 0;
    std::fill(block, block + kBlockSamples, int16_t{0});
    return;
  }
  if (r.fadeInSamples < 72000) {
    for (uint32_t j = 0; j < kBlockSamples; ++j)
      block[j] = roundClamp(block[j] * (std::min<uint32_t>(r.fadeInSamples + j, 72000) / 72000.0));
    r.fadeInSamples += kBlockSamples;
  }
  r.elapsed += 0.02f;
  if (duckCount != r.duckCountSeen || howlCount != r.howlCountSeen) {
    r.duckCountSeen = duckCount;
    r.howlCountSeen = howlCount;
    r.levelDb = std::max(r.levelDb - 3.0f, -30.0f);
    r.timer = 0.0f;
  } else if (r.levelDb < 0.0f) {
    r.timer += 0.02f;
    if (r.timer >= 1.0f - 1e-6f && (cancellerEngaged || r.elapsed > 6.0f)) {
      r.levelDb = std::min(r.levelDb + 3.0f, 0.0f);
      r.timer = 0.0f;
    }
  }
  r.gain += (std::pow(10.0f, r.levelDb / 20.0f) - r.gain) * 0.02f;
  if (r.gain > 0.9999f && r.levelDb == 0.0f) r.gain = 1.0f;
  if (r.gain < 1.0f)
    for (uint32_t j = 0; j < kBlockSamples; ++j) block[j] = roundClamp(block[j] * static_cast<double>(r.gain));
}

}  // namespace qm::callcore
