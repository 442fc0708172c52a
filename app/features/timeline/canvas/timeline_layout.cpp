#include "timeline_canvas/timeline_layout.h"

#include <algorithm>
#include <cmath>

namespace qm::timeline_canvas {

void TimelineLayout::setRowOrder(std::vector<Row> order, int midiInsertIndex) {
    ordered_.clear();
    for (const auto& r : order) {
        if (r) ordered_.push_back(*r);
    }
    order_ = std::move(order);
    midiInsertIndex_ = midiInsertIndex;
}

void TimelineLayout::setTrackHeights(const std::map<std::int64_t, double>& heights) {
    heights_.clear();
    for (const auto& [track, h] : heights) heights_[track] = std::max(h, kMinRowHeight);
}

double TimelineLayout::heightFor(std::int64_t track) const {
    auto it = heights_.find(track);
    return it == heights_.end() ? defaultRowHeight_ : it->second;
}

std::vector<TimelineLayout::Row> TimelineLayout::baseRows(std::int64_t trackCount) const {
    if (order_) return *order_;
    std::vector<Row> rows;
    for (std::int64_t t = 0; t < trackCount; ++t) rows.emplace_back(t);
    return rows;
}

std::vector<TimelineLayout::Row> TimelineLayout::withMidi(std::vector<Row> rows) const {
    if (midiRows_ <= 0) return rows;
    const bool inside = midiInsertIndex_ >= 0 && static_cast<size_t>(midiInsertIndex_) <= rows.size();
    const auto at = inside ? rows.begin() + midiInsertIndex_ : rows.end();
    rows.insert(at, static_cast<size_t>(midiRows_), std::nullopt);
    return rows;
}

std::vector<TimelineLayout::Row> TimelineLayout::rowList(std::int64_t trackCount) const {
    auto rows = withMidi(order_ ? *order_ : baseRows(std::max<std::int64_t>(trackCount, 1)));
    if (instrumentRow_) rows.emplace_back(std::nullopt);
    return rows;
}

double TimelineLayout::sum(const std::vector<Row>& rows, size_t count) const {
    double total = 0;
    for (size_t i = 0; i < count && i < rows.size(); ++i) total += heightOf(rows[i]) + kGap;
    return total;
}

double TimelineLayout::rowTop(std::int64_t track) const {
    if (!order_) {
        double top = 0;
        for (std::int64_t t = 0; t < track; ++t) top += rowHeight(t) + kGap;
        return top;
    }
    const auto rows = withMidi(*order_);
    const auto it = std::find(rows.begin(), rows.end(), Row(track));
    return sum(rows, static_cast<size_t>(it - rows.begin()));
}

std::int64_t TimelineLayout::visualPosition(std::int64_t track) const {
    if (!order_) return track;
    const auto it = std::find(ordered_.begin(), ordered_.end(), track);
    return it == ordered_.end() ? track : static_cast<std::int64_t>(it - ordered_.begin());
}

std::optional<std::int64_t> TimelineLayout::trackAtOffset(std::int64_t track, std::int64_t offset, std::int64_t trackCount) const {
    if (!order_) {
        const auto t = track + offset;
        if (t >= 0 && t < trackCount) return t;
        return std::nullopt;
    }
    const auto it = std::find(ordered_.begin(), ordered_.end(), track);
    if (it == ordered_.end()) return std::nullopt;
    const auto i = (it - ordered_.begin()) + offset;
    if (i < 0 || i >= static_cast<std::int64_t>(ordered_.size())) return std::nullopt;
    return ordered_[static_cast<size_t>(i)];
}

double TimelineLayout::midiRowsTop(std::int64_t trackCount) const {
    const auto rows = baseRows(trackCount);
    const bool inside = midiInsertIndex_ >= 0 && static_cast<size_t>(midiInsertIndex_) <= rows.size();
    return sum(rows, inside ? static_cast<size_t>(midiInsertIndex_) : rows.size());
}

double TimelineLayout::instrumentRowTop(std::int64_t trackCount) const {
    const auto rows = withMidi(baseRows(trackCount));
    return sum(rows, rows.size());
}

double TimelineLayout::totalHeight(std::int64_t trackCount) const {
    return instrumentRowTop(trackCount) + (instrumentRow_ ? kOtherRowHeight + kGap : 0.0);
}

std::int64_t TimelineLayout::rowForY(std::int64_t trackCount, double y) const {
    const auto rows = rowList(trackCount);
    double top = 0;
    std::optional<std::int64_t> lastPassed;
    for (const auto& row : rows) {
        const double h = heightOf(row);
        if (std::isnan(y) || y >= top + h) {
            if (row) lastPassed = row;
            top += h + kGap;
            continue;
        }
        if (row) return *row;
        if (lastPassed) return *lastPassed;
        for (const auto& r : rows) {
            if (r) return *r;
        }
        return 0;
    }
    if (lastPassed) return *lastPassed;
    return std::max<std::int64_t>(trackCount - 1, 0);
}

std::optional<std::int64_t> TimelineLayout::trackAtY(std::int64_t trackCount, double y) const {
    double top = 0;
    for (const auto& row : rowList(trackCount)) {
        const double h = heightOf(row);
        if (std::isnan(y) || y >= top + h) {
            top += h + kGap;
            continue;
        }
        return row;
    }
    return std::nullopt;
}

}  // namespace qm::timeline_canvas
