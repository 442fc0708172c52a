#include "protocol/voice.h"

#include <cmath>

namespace qm::protocol {

int64_t VoiceTelemetryView::count(size_t index) const {
  const double v = slot(index);
  return std::isfinite(v) ? std::llround(v) : 0;
}

double VoiceTelemetryView::levelDb() const {
  if (!live() || (slot(8) < 1.0 && loud() == 0.0)) return -90.0;
  const double lo = calibrated() ? slot(25) : -60.0;
  const double hi = calibrated() ? slot(26) : -6.0;
  return lo + (hi - lo) * loud();
}

C2S_VoiceNetworkInput voiceNetworkInputFor(VoiceLinkChoice choice) {
  C2S_VoiceNetworkInput m;
  switch (choice) {
    case VoiceLinkChoice::wired: m.linkClass = 0; break;
    case VoiceLinkChoice::mobile: m.linkClass = 2; break;
    case VoiceLinkChoice::automatic:
    case VoiceLinkChoice::wifi: m.linkClass = 1; break;
  }
  m.expensive = choice == VoiceLinkChoice::mobile;
  return m;
}

}  // namespace qm::protocol
