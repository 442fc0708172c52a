#pragma once
// Clip operations behind the MIDI session's clip edits and the freeze cache: consolidate, split,
// merge, duplicate, and the content digest of everything that goes into rendering one track.

#include "midi/midi_model.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::midi {

MidiClipPtr consolidate(const MidiClip& clip, const MidiClip* source = nullptr);
std::optional<std::pair<MidiClipPtr, MidiClipPtr>> splitClip(const MidiClip& clip, std::int64_t at, std::int64_t newId,
                                                             const MidiClip* aliasSource);
MidiClipPtr mergedClips(const std::vector<MidiClipPtr>& clips, const std::map<std::int64_t, MidiClipPtr>& aliasSources);
MidiClipPtr duplicated(const MidiClip& clip, std::int64_t newId, std::int64_t newStartTick, bool linked);
std::string contentHash(const MidiProject& project, std::int64_t trackId, const std::string& fxSignature);

// 64-bit FNV-1a digests written as signed lower-case hexadecimal ("-" and the magnitude when negative).
std::string digestText(std::uint64_t hash);
std::string fnv1aUtf16(std::string_view utf8Text);
std::string stateDigest(const std::vector<std::uint8_t>& bytes);

}  // namespace qm::midi
