// The playout buffer's arithmetic: targets in samples, quiet-stretch removal by the best lag,
// concealment fades and the adaptive target.
#include "playout_buffer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace qm::callcore {
namespace {

constexpr uint32_t kFade = 960;
constexpr uint32_t kSplice = 240;

uint32_t wrap(uint32_t index) { return index % PlayoutBuffer::kCapacity; }

}  // namespace

uint32_t msToSamples(double ms) { return static_cast<uint32_t>(std::floor(ms * 48.0 + 0.5)); }

uint32_t RoomToneSampler::length48k() const {
  return rate == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(length) * 48000 / rate);
}

float RoomToneSampler::at(uint32_t position) const {
  if (!usable() || position >= length48k()) return 0.0f;
  return samples[static_cast<uint64_t>(position) * rate / 48000 % length];
}

uint32_t PlayoutBuffer::targetSamples() const {
  const uint32_t t = msToSamples(targetMs_);
  return capAtMax_ ? std::min(t, maxSamples()) : t;
}

uint32_t PlayoutBuffer::maxSamples() const { return msToSamples(maxMs_); }

void PlayoutBuffer::configure(bool adaptive, float baseMs, float maxMs, bool capAtMax) {
  if (hasData_ && adaptive == (adaptive_ != 0) && capAtMax == (capAtMax_ != 0) && baseMs == baseMs_ &&
      maxMs == maxMs_)
    return;
  adaptive_ = adaptive ? 1 : 0;
  double b = (!std::isfinite(baseMs) || baseMs == 0.0f) ? 40.0 : baseMs;
  double c = (!std::isfinite(maxMs) || maxMs == 0.0f) ? 100.0 : maxMs;
  baseMs_ = std::max(std::min(b, 500.0), 5.0);
  maxMs_ = std::max(std::min(c, 600.0), baseMs_);
  targetMs_ = baseMs_;
  capAtMax_ = capAtMax ? 1 : 0;
  if (adaptive_ && baseMs_ < floorMs_) targetMs_ = std::min(floorMs_, maxMs_);
  trim();
}

void PlayoutBuffer::setFloor(float ms) {
  floorMs_ = std::isfinite(ms) ? std::max(static_cast<double>(ms), 0.0) : 0.0;
  if (adaptive_ && floorMs_ > targetMs_) targetMs_ = std::min(floorMs_, maxMs_);
}

void PlayoutBuffer::push(const int16_t* mid, uint32_t count, uint8_t speech, uint8_t dtxGap, const int16_t* side) {
  if (pendingUndo_) {
    pendingUndo_ = 0;
    if (dtxGap == 1) {
      // The underrun that raised the target was a pause inside a DTX gap, not lost speech.
      if (speechUnderruns_ > 0) --speechUnderruns_;
      ++silenceUnderruns_;
      lastUnderrunSilent_ = 1;
      targetMs_ = std::max(targetMs_ - undoStepMs_, std::min(baseMs_, 80.0));
    }
  }
  hasData_ = 1;
  for (uint32_t i = 0; i < count && fill_ < kCapacity; ++i) {
    mid_[writePos_] = mid[i] / 32768.0f;
    speechFlags_[writePos_] = speech;
    side_[writePos_] = side ? side[i] : 0;
    writePos_ = wrap(writePos_ + 1);
    ++fill_;
  }
  trim();
}

void PlayoutBuffer::trim() {
  const uint32_t t = targetSamples();
  const uint32_t m = maxSamples();
  if (started_ && !concealing_ && fill_ > t + 1440) removeQuiet(fill_ - t);
  if (fill_ > m) {
    for (int round = 0; round < 32 && fill_ > t; ++round)
      if (removeQuiet(fill_ - t) == 0) break;
  }
  if (fill_ <= m) return;
  if (speechFlags_[readPos_] && fill_ <= std::max<uint32_t>(m, 19200)) return;
  const uint32_t excess = fill_ - m;
  fill_ = m;
  readPos_ = wrap(readPos_ + excess);
  dropFadeLeft_ = kFade;
  overflowDrops_ += (excess + 479) / 480;
  heldOut_ = lastOut_;
  heldSide_ = lastSideOut_;
}

uint32_t PlayoutBuffer::removeQuiet(uint32_t limit) {
  if (fill_ < kSplice || fadeLeft_ > 0) return 0;
  uint32_t n = std::min({limit, kFade, fill_ - kSplice});
  if (n < kSplice) return 0;
  uint32_t quiet = 0;
  const uint32_t look = std::min(n + kSplice, fill_);
  while (quiet < look && speechFlags_[wrap(readPos_ + quiet)] == 0) ++quiet;
  if (quiet < 2 * kSplice) return 0;
  n = std::min(n, quiet - kSplice);
  const uint32_t r = readPos_;
  double best = std::numeric_limits<double>::infinity();
  uint32_t lag = 0;
  for (uint32_t d = kSplice; d <= n; d += 4) {
    double sum = 0.0;
    for (uint32_t j = 0; j < kSplice; j += 4) {
      const double diff = static_cast<double>(mid_[wrap(r + j)]) - mid_[wrap(r + j + d)];
      sum += 2.0 * diff * diff;
    }
    if (sum <= best) {
      best = sum;
      lag = d;
    }
  }
  for (uint32_t j = 0; j < kSplice; ++j) {
    const double h = 0.5 - 0.5 * std::cos(std::numbers::pi * j / (kSplice - 1));
    const uint32_t a = wrap(r + j), b = wrap(r + lag + j);
    mid_[b] = static_cast<float>(mid_[a] * (1.0 - h) + mid_[b] * h);
    side_[b] = static_cast<int16_t>(std::lround(side_[a] * (1.0 - h) + side_[b] * h));
  }
  fill_ -= lag;
  readPos_ = wrap(readPos_ + lag);
  return lag;
}

float PlayoutBuffer::pop() {
  if (fill_ == 0) return 0.0f;
  const float x = mid_[readPos_];
  lastPulledSpeech_ = speechFlags_[readPos_];
  poppedSide_ = side_[readPos_] / 32768.0f;
  readPos_ = wrap(readPos_ + 1);
  --fill_;
  return x;
}

float PlayoutBuffer::roomTone(const RoomToneSampler* tone) {
  if (!tone || !tone->usable()) return 0.0f;
  const float k = tone->at(roomTonePos_);
  roomTonePos_ = (roomTonePos_ + 1) % 384000;
  return k;
}

void PlayoutBuffer::pull(float* out, uint32_t count, const RoomToneSampler* tone, float* sideOut) {
  if (sideOut) std::fill(sideOut, sideOut + count, 0.0f);
  if (!hasData_) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  if (!started_) {
    const double startMs = std::min(std::max(targetMs_, 120.0), maxMs_);
    if (fill_ < msToSamples(startMs)) {
      std::fill(out, out + count, 0.0f);
      return;
    }
    started_ = 1;
  }
  uint32_t t = targetSamples();
  const uint32_t m = maxSamples();
  sinceSpeechUnderrun_ += count;
  if (adaptive_) {
    double v = std::min(floorMs_, maxMs_);
    if (sinceSpeechUnderrun_ > 192000) {
      v = std::max(v, 80.0);
      if (targetMs_ > v) targetMs_ = std::max(targetMs_ - count * 1.5 / 48000.0, v);
    }
  }
  if (fill_ > t + kFade && !concealing_ && fadeLeft_ == 0) removeQuiet(fill_ - t);
  uint32_t resume = std::min(m, std::max<uint32_t>(t, 1088));
  if (lastUnderrunSilent_) resume = std::min<uint32_t>(resume, 1920);

  for (uint32_t i = 0; i < count; ++i) {
    if (!concealing_ && fill_ == 0) {
      if (lastPulledSpeech_) {
        ++speechUnderruns_;
        sinceSpeechUnderrun_ = 0;
        if (adaptive_ && maxMs_ - 20.0 > targetMs_) {
          const double raised = std::min(targetMs_ + 40.0, maxMs_ - 10.0);
          undoStepMs_ = static_cast<float>(raised - targetMs_);
          targetMs_ = raised;
        } else {
          undoStepMs_ = 0.0f;
        }
        pendingUndo_ = 1;
        lastUnderrunSilent_ = 0;
      } else {
        ++silenceUnderruns_;
        lastUnderrunSilent_ = 1;
      }
      concealing_ = 1;
      fadeLeft_ = kFade;
      fadeToConceal_ = 1;
    } else if (concealing_ && fadeLeft_ == 0 && fill_ >= resume) {
      concealing_ = 0;
      fadeLeft_ = kFade;
      fadeToConceal_ = 0;
    }
    ++pulledSamples_;
    if (fill_ == 0 || (concealing_ && fadeLeft_ == 0)) ++starvedSamples_;

    float value, side;
    if (fadeLeft_ == 0) {
      if (concealing_) {
        value = roomTone(tone);
        side = 0.0f;
      } else {
        value = pop();
        side = poppedSide_;
      }
    } else {
      const double phase = (1.0 - static_cast<double>(fadeLeft_) / kFade) * std::numbers::pi / 2.0;
      const float g = static_cast<float>(std::sin(phase)), h = static_cast<float>(std::cos(phase));
      const bool had = fill_ > 0;
      const float a = had ? pop() : 0.0f;
      const float k = roomTone(tone);
      if (fadeToConceal_) {
        value = (had ? a : lastOut_) * h + k * g;
        side = (had ? poppedSide_ : lastSideOut_) * h;
      } else {
        value = k * h + a * g;
        side = had ? poppedSide_ * g : 0.0f;
      }
      --fadeLeft_;
    }
    if (dropFadeLeft_ > 0) {
      const float w = static_cast<float>(dropFadeLeft_) / kFade;
      value = value * (1.0f - w) + heldOut_ * w;
      side = side * (1.0f - w) + heldSide_ * w;
      --dropFadeLeft_;
    }
    out[i] = value;
    if (sideOut) sideOut[i] = side;
    lastOut_ = value;
    lastSideOut_ = sideOut ? side : 0.0f;
  }
}

void PlayoutBuffer::reset() {
  targetMs_ = baseMs_;
  if (adaptive_ && baseMs_ < floorMs_) targetMs_ = std::min(floorMs_, maxMs_);
  writePos_ = readPos_ = fill_ = roomTonePos_ = 0;
  poppedSide_ = lastSideOut_ = heldSide_ = 0.0f;
  overflowDrops_ = 0;
  concealing_ = 0;
  fadeLeft_ = 0;
  fadeToConceal_ = 1;
  dropFadeLeft_ = 0;
  lastOut_ = heldOut_ = 0.0f;
  hasData_ = started_ = 0;
  sinceSpeechUnderrun_ = 0;
  speechUnderruns_ = silenceUnderruns_ = 0;
  lastPulledSpeech_ = lastUnderrunSilent_ = pendingUndo_ = 0;
  undoStepMs_ = 0.0f;
  pulledSamples_ = starvedSamples_ = 0;
}

PlayoutStats PlayoutBuffer::stats() const {
  return {static_cast<float>(fill_ * 1000.0 / 48000.0),
          static_cast<float>(targetMs_),
          speechUnderruns_,
          silenceUnderruns_,
          overflowDrops_,
          concealing_,
          pulledSamples_,
          starvedSamples_};
}

}  // namespace qm::callcore
