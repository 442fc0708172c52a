#pragma once
// The vertical geometry of the arrangement canvas: which row sits where, how tall each row is,
// where a track row's clip body and automation lane lie, and which track a y position hits.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace qm::timeline_canvas {

class TimelineLayout {
public:
    static constexpr double kMinRowHeight = 165.0;
    static constexpr double kOtherRowHeight = 165.0;  // bus, MIDI and instrument rows
    static constexpr double kGap = 2.0;
    static constexpr double kCollapsedLane = 20.0;
    static constexpr double kExpandedLane = 72.0;
    using Row = std::optional<std::int64_t>;  // empty: a row that is not an audio track

    void setRowOrder(std::vector<Row> order, int midiInsertIndex);
    void setTrackHeights(const std::map<std::int64_t, double>& heights);
    void setExpandedAutomationTracks(std::set<std::int64_t> tracks) { expanded_ = std::move(tracks); }
    void setInstrumentRow(bool shown) { instrumentRow_ = shown; }
    void setMidiRowCount(int count) { midiRows_ = count; }

    bool isAutomationExpanded(std::int64_t track) const { return expanded_.count(track) > 0; }
    double heightFor(std::int64_t track) const;
    double laneHeight(std::int64_t track) const { return isAutomationExpanded(track) ? kExpandedLane : kCollapsedLane; }
    double rowHeight(std::int64_t track) const { return heightFor(track) + laneHeight(track) - kCollapsedLane; }
    double rowTop(std::int64_t track) const;
    double laneTop(std::int64_t track) const { return rowTop(track) + rowHeight(track) - laneHeight(track); }
    double clipAreaHeight(std::int64_t track) const { return rowHeight(track) - laneHeight(track); }
    double clipBodyTop(std::int64_t track) const { return rowTop(track) + 4; }
    double clipBodyHeight(std::int64_t track) const { return clipAreaHeight(track) - 8; }
    std::int64_t visualPosition(std::int64_t track) const;
    std::optional<std::int64_t> trackAtOffset(std::int64_t track, std::int64_t offset, std::int64_t trackCount) const;

    double midiRowsTop(std::int64_t trackCount) const;
    double instrumentRowTop(std::int64_t trackCount) const;
    double totalHeight(std::int64_t trackCount) const;
    std::int64_t rowForY(std::int64_t trackCount, double y) const;
    std::optional<std::int64_t> trackAtY(std::int64_t trackCount, double y) const;

private:
    std::vector<Row> baseRows(std::int64_t trackCount) const;
    std::vector<Row> withMidi(std::vector<Row> rows) const;
    std::vector<Row> rowList(std::int64_t trackCount) const;
    double heightOf(const Row& row) const { return row ? rowHeight(*row) : kOtherRowHeight; }
    double sum(const std::vector<Row>& rows, size_t count) const;

    double defaultRowHeight_ = kMinRowHeight;
    std::map<std::int64_t, double> heights_;
    std::set<std::int64_t> expanded_;
    std::optional<std::vector<Row>> order_;
    std::vector<std::int64_t> ordered_;
    bool instrumentRow_ = false;
    int midiRows_ = 0;
    int midiInsertIndex_ = -1;
};

}  // namespace qm::timeline_canvas
