#pragma once
// The app's musical time base at 960 ticks per quarter note. Both maps are immutable values whose
// constructors normalise any input, so no map can be invalid; every lookup is a binary search.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qm::timeline {

inline constexpr int kTicksPerQuarter = 960;
inline constexpr int kTicksPerWhole = 3840;

enum class TempoCurve { step, linear };

struct TempoPoint {
    std::int64_t tick = 0;
    double bpm = 120.0;
    TempoCurve curve = TempoCurve::step;
    bool operator==(const TempoPoint& o) const { return tick == o.tick && bpm == o.bpm && curve == o.curve; }
};

class TempoMap {
public:
    explicit TempoMap(std::vector<TempoPoint> points = {});
    static TempoMap constant() { return TempoMap(); }

    double tickToSeconds(std::int64_t tick) const { return tickToSecondsD(static_cast<double>(tick)); }
    double tickToSecondsD(double tick) const;
    double secondsToTickD(double seconds) const;
    std::int64_t secondsToTick(double seconds) const;  // nearest, halves away from zero
    double bpmAtTick(std::int64_t tick) const;
    TempoMap withPoint(const TempoPoint& point) const;
    TempoMap withoutPointAt(std::int64_t tick) const;
    nlohmann::json toJson() const;

    const std::vector<TempoPoint>& points() const { return points_; }
    const std::vector<double>& pointSeconds() const { return pointSeconds_; }
    bool operator==(const TempoMap& o) const { return points_ == o.points_; }

private:
    static double segSeconds(const TempoPoint& p, double ticks, double nextBpm);
    size_t indexForTick(double tick) const;
    size_t indexForSeconds(double seconds) const;

    std::vector<TempoPoint> points_;
    std::vector<double> pointSeconds_;
};

struct MeterPoint {
    std::int64_t bar = 1;
    int num = 4;
    int den = 4;
    std::int64_t beatTicks() const { return kTicksPerWhole / den; }
    std::int64_t barTicks() const { return beatTicks() * num; }
    bool operator==(const MeterPoint&) const = default;
};

struct BarBeat {
    std::int64_t bar = 1;
    std::int64_t beat = 1;
    std::int64_t tick = 0;
    bool operator==(const BarBeat&) const = default;
    std::string text() const;  // "2.3.5"
};

class MeterMap {
public:
    explicit MeterMap(std::vector<MeterPoint> points = {});
    static MeterMap constant() { return MeterMap(); }

    const MeterPoint& meterAtTick(std::int64_t tick) const;
    std::int64_t barStartTick(std::int64_t bar) const;
    std::int64_t barAtTick(std::int64_t tick) const;
    BarBeat tickToBarBeat(std::int64_t tick) const;
    std::string formatBarBeatTick(std::int64_t tick) const;  // "1.2.040"
    nlohmann::json toJson() const;

    const std::vector<MeterPoint>& points() const { return points_; }
    const std::vector<std::int64_t>& pointTicks() const { return pointTicks_; }
    bool operator==(const MeterMap& o) const { return points_ == o.points_; }

private:
    size_t indexForTick(std::int64_t tick) const;
    size_t indexForBar(std::int64_t bar) const;

    std::vector<MeterPoint> points_;
    std::vector<std::int64_t> pointTicks_;
};

}  // namespace qm::timeline
