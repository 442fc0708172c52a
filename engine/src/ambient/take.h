#pragma once
// The take recorder of an ambient instrument: what is played through it (notes, the generator's
// notes when asked, macros, controllers and bend) captured on the engine clock. Producers copy a
// small record into a ring without allocating or waiting; the housekeeping thread folds the ring
// into notes and lanes.

#include "ambient/ambient_track.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qm_ambient {

struct TakeEvent {
    enum Kind : std::uint8_t { NoteOn = 0, NoteOff = 1, Macro = 2, ControlChange = 3, PitchBend = 4 };
    double time = 0.0;
    float value = 0.0f;
    std::uint8_t kind = NoteOn;
    std::uint8_t note = 0;
    std::uint8_t layer = 1;
    std::uint8_t generated = 0;
    std::uint8_t index = 0;
};

class AmbientTake {
public:
    static constexpr std::size_t kRingSize = 16384;
    static constexpr std::size_t kLaneCount = 135;  // six macros, 128 controllers, bend

    // Any producer holding the instrument mutex; nothing unless recording, dropped when full.
    void push(const TakeEvent& event);
    void start(double time, bool recordGenerated);
    void drain();
    void stop(double time);

    bool recording() const { return recording_.load() != 0; }
    bool hasTake();
    // The take's duration and its notes sorted by start (stable).
    std::pair<double, std::vector<TrackNote>> sortedNotes();
    // The duration and the lanes that hold points, named as instrument-track lanes.
    std::pair<double, std::vector<TrackLane>> lanes();
    std::string toJson();

private:
    struct Held {
        double start = 0.0;
        float velocity = 0.0f;
        bool generated = false;
    };
    void apply(const TakeEvent& event);  // takeMutex held
    void foldRing();                      // takeMutex held
    void endNote(std::pair<int, int> key, const Held& held, double end);

    std::array<TakeEvent, kRingSize> ring_{};
    alignas(64) std::atomic<std::uint64_t> write_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint8_t> recording_{0};
    std::mutex mutex_;
    double startSec_ = 0.0;
    double endSec_ = 0.0;
    bool takeMade_ = false;
    bool recordGenerated_ = false;
    std::vector<TrackNote> notes_;
    std::map<std::pair<int, int>, Held> held_;
    std::array<std::vector<TrackLanePoint>, kLaneCount> lanes_;
};

}  // namespace qm_ambient
