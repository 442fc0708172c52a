#include "ambient/take.h"

#include "ambient/tables.h"

#include <algorithm>
#include <clocale>
#include <cstdio>

#include <locale.h>

namespace qm_ambient {

namespace {

constexpr std::size_t kBendLane = 134;

void appendPoint(std::vector<TrackLanePoint>& lane, double t, float v) {
    if (!lane.empty() && lane.back().t >= t) lane.pop_back();
    lane.push_back({t, v, 0});
}

// Numbers with a '.' decimal point whatever locale the host process chose.
std::string format(const char* pattern, auto... values) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = uselocale(cLocale);
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    uselocale(previous);
    return buffer;
}

std::string pointsJson(const std::vector<TrackLanePoint>& points, bool keepShape) {
    std::string out = "[";
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) out += ',';
        out += format("{\"t\":%.4f,\"v\":%.4f,\"shape\":\"%s\"}", points[i].t, static_cast<double>(points[i].v),
                      keepShape ? trackShapeName(points[i].shape) : "linear");
    }
    return out + "]";
}

}  // namespace

void AmbientTake::push(const TakeEvent& event) {
    if (recording_.load() == 0) return;
    const std::uint64_t write = write_.load(std::memory_order_relaxed);
    const std::uint64_t next = (write + 1) % kRingSize;
    if (next == read_.load(std::memory_order_acquire)) return;
    ring_[write] = event;
    write_.store(next, std::memory_order_release);
}

void AmbientTake::foldRing() {
    std::uint64_t read = read_.load(std::memory_order_relaxed);
    while (read != write_.load(std::memory_order_acquire)) {
        const TakeEvent event = ring_[read];
        read = (read + 1) % kRingSize;
        read_.store(read, std::memory_order_release);
        apply(event);
    }
}

void AmbientTake::start(double time, bool recordGenerated) {
    recording_.store(0);
    std::lock_guard<std::mutex> lock(mutex_);
    read_.store(write_.load(std::memory_order_acquire), std::memory_order_release);
    notes_.clear();
    held_.clear();
    for (auto& lane : lanes_) lane.clear();
    startSec_ = endSec_ = time;
    recordGenerated_ = recordGenerated;
    takeMade_ = true;
    recording_.store(1);
}

void AmbientTake::drain() {
    if (recording_.load() == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    foldRing();
}

void AmbientTake::stop(double time) {
    if (recording_.exchange(0) == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    foldRing();
    endSec_ = std::max(startSec_, time);
    for (const auto& [key, held] : held_) endNote(key, held, endSec_ - startSec_);
    held_.clear();
}

void AmbientTake::endNote(std::pair<int, int> key, const Held& held, double end) {
    TrackNote n;
    n.t = held.start;
    n.dur = std::max(0.0, end - held.start);
    n.note = static_cast<std::uint8_t>(key.second);
    n.vel = held.velocity;
    n.layer = static_cast<std::uint8_t>(std::min(key.first, 5));
    n.gen = held.generated;
    notes_.push_back(n);
}

void AmbientTake::apply(const TakeEvent& e) {
    const double d = std::max(0.0, e.time - startSec_);
    switch (e.kind) {
        case TakeEvent::Macro:
            if (e.index <= 5) appendPoint(lanes_[e.index], d, e.value);
            return;
        case TakeEvent::ControlChange:
        case TakeEvent::PitchBend: {
            if (e.time < startSec_) return;
            auto& lane = lanes_[e.kind == TakeEvent::PitchBend ? kBendLane : 6u + (e.index & 127u)];
            if (lane.empty() && lane.capacity() < 256) lane.reserve(256);
            appendPoint(lane, d, e.value);
            return;
        }
        default:
            break;
    }
    if (e.generated != 0 && !recordGenerated_) return;
    const std::pair<int, int> key{e.layer, e.note};
    const auto it = held_.find(key);
    if (e.kind == TakeEvent::NoteOff) {
        if (it == held_.end()) return;
        endNote(key, it->second, d);
        held_.erase(it);
        return;
    }
    if (e.time < startSec_) return;
    if (it != held_.end()) endNote(key, it->second, d);
    held_[key] = Held{d, e.value, e.generated != 0};
}

bool AmbientTake::hasTake() {
    std::lock_guard<std::mutex> lock(mutex_);
    return takeMade_ && recording_.load() == 0;
}

std::pair<double, std::vector<TrackNote>> AmbientTake::sortedNotes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TrackNote> notes = notes_;
    std::stable_sort(notes.begin(), notes.end(), [](const TrackNote& a, const TrackNote& b) { return a.t < b.t; });
    return {endSec_ - startSec_, std::move(notes)};
}

std::pair<double, std::vector<TrackLane>> AmbientTake::lanes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TrackLane> named;
    for (std::size_t i = 0; i < kLaneCount; ++i) {
        if (lanes_[i].empty()) continue;
        std::string name = i < 6 ? "macro." + std::string(ambient::kMacroNames[i]) : i < kBendLane ? "cc." + std::to_string(i - 6) : "bend";
        named.push_back({std::move(name), lanes_[i]});
    }
    return {endSec_ - startSec_, std::move(named)};
}

std::string AmbientTake::toJson() {
    const auto [duration, notes] = sortedNotes();
    const auto named = lanes().second;
    std::string out = format("{\"version\":1,\"duration\":%.4f,\"notes\":[", duration);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const TrackNote& n = notes[i];
        if (i > 0) out += ',';
        out += format("{\"t\":%.4f,\"dur\":%.4f,\"note\":%d,\"vel\":%.3f,\"layer\":\"%s\",\"gen\":%s}", n.t, n.dur, n.note,
                      static_cast<double>(n.vel), n.layer <= 5 ? trackLayerName(n.layer) : "pad", n.gen ? "true" : "false");
    }
    out += "],\"macros\":{";
    bool first = true;
    for (const TrackLane& lane : named) {
        if (lane.param.rfind("macro.", 0) != 0) continue;
        out += (first ? "\"" : ",\"") + lane.param.substr(6) + "\":" + pointsJson(lane.points, true);
        first = false;
    }
    out += "},\"cc\":{";
    first = true;
    for (const TrackLane& lane : named) {
        if (lane.param.rfind("cc.", 0) != 0) continue;
        out += (first ? "\"" : ",\"") + lane.param.substr(3) + "\":" + pointsJson(lane.points, false);
        first = false;
    }
    out += "},\"bend\":";
    std::string bend = "[]";
    for (const TrackLane& lane : named)
        if (lane.param == "bend") bend = pointsJson(lane.points, false);
    return out + bend + "}";
}

}  // namespace qm_ambient
