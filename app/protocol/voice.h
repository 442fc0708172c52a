#pragma once
// Readings of the voice effects telemetry and the network hint for the voice encoder.

#include <cstdint>
#include <vector>

#include "protocol/messages.h"

namespace qm::protocol {

// The slots of S2C_VoiceFxTelemetry::values by name. A missing slot reads as 0; flags
// are true above 0.5, counts are rounded.
class VoiceTelemetryView {
 public:
  explicit VoiceTelemetryView(const std::vector<float>& values) : values_(values) {}
  VoiceTelemetryView(std::vector<float>&&) = delete;  // it only looks at the values

  // A telemetry of more than 74 values comes from a running voice effects engine.
  bool live() const { return values_.size() > 74; }
  double slot(size_t index) const { return index < values_.size() ? values_[index] : 0.0; }
  bool flag(size_t index) const { return slot(index) > 0.5; }
  int64_t count(size_t index) const;

  double f0Hz() const { return slot(0); }
  double loud() const { return slot(2); }
  double fry() const { return slot(4); }
  double breath() const { return slot(5); }
  double rhythm() const { return slot(7); }
  bool voiced() const { return slot(8) >= 2.0; }
  double pitch() const { return slot(11); }
  double latencyMs() const { return slot(18) / 48.0; }
  double cpuLoad() const { return slot(20); }
  int64_t activeTier() const { return count(21); }
  bool calibrating() const { return flag(22); }
  bool calibrated() const { return flag(23); }
  double medianHz() const { return slot(24); }
  // 1 applying, 2 bypassed, 3 blocked, anything else off.
  int64_t tapState() const { return count(27); }
  bool engineFxOn() const { return flag(32); }
  bool engineFxAfter() const { return flag(51); }
  // The voice level in dB: silence (-90) when not live or unvoiced and quiet, otherwise
  // placed in the calibrated loudness range (-60 to -6 dB before calibration).
  double levelDb() const;

 private:
  const std::vector<float>& values_;
};

enum class VoiceLinkChoice { automatic, wifi, wired, mobile };

// What the lean transport controller tells the voice encoder about the link: the link
// class of the user's choice, "expensive" for mobile, nothing measured.
C2S_VoiceNetworkInput voiceNetworkInputFor(VoiceLinkChoice choice);

}  // namespace qm::protocol
