#include "timeline/row_entries.h"

#include <algorithm>
#include <cctype>

namespace qm::timeline {

bool isBuiltInRowName(std::string_view name) {
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!name.empty() && isSpace(name.front())) name.remove_prefix(1);
    while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower == "livestream" || lower == "fx" || lower == "ambience" || lower == "master";
}

RowEntries buildRowEntries(const std::vector<protocol::TrackInfoDto>& tracks, const std::vector<protocol::BusInfoDto>& buses) {
    RowEntries rows;
    rows.reserve(tracks.size() + buses.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& t = tracks[i];
        const bool pinned = t.order > 999999u || isBuiltInRowName(t.name) || !t.supportsMicArm;
        rows.push_back({false, i, t.id, t.order, pinned});
    }
    for (std::size_t i = 0; i < buses.size(); ++i) rows.push_back({true, i, buses[i].id, buses[i].order, i < 2});
    std::stable_sort(rows.begin(), rows.end(), [](const RowEntry& a, const RowEntry& b) {
        if (a.pinned != b.pinned) return !a.pinned;
        return a.order < b.order;
    });
    return rows;
}

std::size_t midiInsertIndex(const RowEntries& entries) {
    auto it = std::find_if(entries.begin(), entries.end(), [](const RowEntry& e) { return e.pinned; });
    return std::size_t(it - entries.begin());
}

std::string rowKey(bool isBus, std::uint32_t id) { return (isBus ? "bus:" : "track:") + std::to_string(id); }

std::string midiRowKey(std::uint32_t midiTrackId) { return "midi:" + std::to_string(midiTrackId); }

}  // namespace qm::timeline
