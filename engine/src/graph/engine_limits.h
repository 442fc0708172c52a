#pragma once
// Process-wide timing values the engine's recording preferences set and the audio thread reads.

namespace daw {

// The longest effect tail in seconds (5 until the preferences set it). Lock-free to read.
double maxEffectTailSeconds() noexcept;
// Takes the preference in milliseconds, limited to 0..600000.
void setMaxEffectTailMilliseconds(double milliseconds) noexcept;

}  // namespace daw
