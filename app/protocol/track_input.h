#pragma once
// The recording input of a track (TrackInfoDto::inputSource, C2S_SetTrackInputSource).

#include <cstdint>

namespace qm::protocol {

enum class TrackInputKind : uint8_t { deviceChannel = 0, livestream = 1, ambient = 2 };

// Bit 7 marks a music track: the engine applies no voice processing to it.
inline constexpr uint8_t kMusicTrackBit = 0x80;

constexpr uint8_t inputSourceKind(uint8_t source) { return source & 0x7F; }
constexpr bool isMusicTrack(uint8_t source) { return (source & kMusicTrackBit) != 0; }
constexpr uint8_t makeInputSource(TrackInputKind kind, bool music) {
  return static_cast<uint8_t>(static_cast<uint8_t>(kind) | (music ? kMusicTrackBit : 0));
}

}  // namespace qm::protocol
