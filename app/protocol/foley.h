#pragma once
// Foley workflow helpers that the message rules rely on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/messages.h"

namespace qm::protocol {

// Programs: the key under which a catalog task travels: "task-" and the first 12
// lowercase hex digits of the SHA-256 of the task id.
std::string foleyTaskKey(std::string_view catalogTaskId);

// Whether a program ref may be played: a named asset revision, a non-empty frame range
// that the fades fit into, a fade length matching its mode, and a sustain exactly when
// it loops.
bool foleyProgramRefOk(const FoleyProgramRefDto& ref);

inline constexpr size_t kFoleyEnvelopeBins = 512;

// The waveform envelope of a take (workflow operation 8): 512 bins over the whole
// take, each the lowest and the highest sample of all channels as round(x * 127) in a
// signed byte (samples clamped to -1..1, non-finite samples count as 0; an empty bin
// is 0, 0).
Bytes foleyWaveformEnvelope(const float* interleaved, size_t frames, size_t channels);

}  // namespace qm::protocol
