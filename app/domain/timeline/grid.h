#pragma once
// The musical grid: divisions (bar, beat, note values, adaptive), the arrangement's grid and snap
// settings with their compact JSON, snapping a tick to the grid, and ruler marks.

#include "timeline/time_maps.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qm::timeline {

enum class GridKind { bar, beat, fraction, adaptive };
enum class GridFlavor { straight, triplet, dotted };

struct GridDivision {
    GridKind kind = GridKind::adaptive;
    int value = 0;  // the n of a 1/n note value; 0 for the other kinds
    GridFlavor flavor = GridFlavor::straight;

    static GridDivision barDivision() { return {GridKind::bar, 0, GridFlavor::straight}; }
    static GridDivision beatDivision() { return {GridKind::beat, 0, GridFlavor::straight}; }
    static GridDivision adaptiveDivision() { return {GridKind::adaptive, 0, GridFlavor::straight}; }
    static GridDivision fraction(int n, GridFlavor flavor = GridFlavor::straight) { return {GridKind::fraction, n, flavor}; }

    std::int64_t ticksFor(const MeterPoint& meter) const;
    GridDivision resolve(int den, double pixelsPerBeat) const;
    std::string label() const;
    bool operator==(const GridDivision&) const = default;
};

// The twelve divisions of the grid choice list.
const std::vector<GridDivision>& gridChoices();

enum class RulerMode { minutesSeconds, barsBeats };

struct GridTimeSettings {
    bool snap = false;
    GridDivision grid = GridDivision::adaptiveDivision();
    RulerMode rulerMode = RulerMode::minutesSeconds;
    bool snapToGrid = true;
    bool snapToMarkers = true;
    bool snapToClipEdges = true;
    bool snapToPlayhead = true;
    bool showTempoLane = false;
    bool showBand = false;
    bool showChordTrack = false;

    nlohmann::ordered_json toJson() const;
    static GridTimeSettings fromJson(const nlohmann::json& value);
    bool operator==(const GridTimeSettings&) const = default;
};

std::string gridCode(const GridDivision& division);
GridDivision gridFromCode(const nlohmann::json& code);

std::int64_t snapToGrid(std::int64_t tick, const GridDivision& division, const MeterMap& meters, bool override = false,
                        double pxPerBeat = 0.0, double swing = 0.0);

enum class RulerLevel { bar, beat, sub };

struct RulerMark {
    std::int64_t tick;
    double x;
    RulerLevel level;
    std::string label;
};

std::vector<RulerMark> rulerMarks(const MeterMap& meters, std::int64_t startTick, std::int64_t endTick, double widthPixels);

}  // namespace qm::timeline
