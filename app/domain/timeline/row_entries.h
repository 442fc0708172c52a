#pragma once
// The arrangement's row order: audio tracks and buses as shown in the track column and on the
// timeline, with the built-in rows pinned below the ones a person can move.

#include "protocol/messages.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::timeline {

struct RowEntry {
    bool isBus = false;
    std::size_t index = 0;  // position in the engine's track or bus list
    std::uint32_t id = 0;
    std::uint32_t order = 0;
    bool pinned = false;

    bool operator==(const RowEntry&) const = default;
};

using RowEntries = std::vector<RowEntry>;

// "livestream", "fx", "ambience" or "master", ignoring case and surrounding white space.
bool isBuiltInRowName(std::string_view name);

// One entry per track and per bus; unpinned entries first, then by ascending order, ties in list
// order (tracks before buses).
RowEntries buildRowEntries(const std::vector<protocol::TrackInfoDto>& tracks, const std::vector<protocol::BusInfoDto>& buses);

// The position of the first pinned entry (where MIDI rows are shown), else the entry count.
std::size_t midiInsertIndex(const RowEntries& entries);

// "bus:<id>" or "track:<id>".
std::string rowKey(bool isBus, std::uint32_t id);
// "midi:<id>".
std::string midiRowKey(std::uint32_t midiTrackId);

}  // namespace qm::timeline
