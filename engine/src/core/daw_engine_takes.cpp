// Take decisions during a recording pass: good takes with their markers, roll-backs to the last
// good point, redo with or without a preroll, undo of a roll-back, and the take cursor.
//
// The session thread raises requests; the audio thread serves them at the top of the next block
// of the pass, so the writers' timelines are only ever changed by the thread that feeds them.

#include "core/daw_engine.h"

#include "base/data_paths.h"
#include "base/qmlog.h"

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace daw {

namespace {

constexpr std::uint8_t kRollBack = 1;
constexpr std::uint8_t kRelease = 2;
constexpr double kPrerollSeconds = 3.0;
constexpr double kRollCrossfadeSeconds = 0.01;

}  // namespace

DawEngine::TakeCursor DawEngine::takeCursor() const {
    return {cursorPosition_.load(), lastCommittedPoint_.load(), transportMode_.load()};
}

void DawEngine::goodTake() {
    if (!recording_.load() || foleySourceTakeActive_.load() || badTakeState_.load() != 0) return;
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    const auto start = static_cast<std::uint64_t>(std::llround(recordStart_ * sampleRate_));
    const auto previous = static_cast<std::uint64_t>(std::max<std::int64_t>(0, lastCommittedPoint_.load()));
    const std::uint64_t now = capturedSamples_.load();
    cursorPosition_.store(static_cast<std::int64_t>(now));
    lastCommittedPoint_.store(static_cast<std::int64_t>(now));
    transportMode_.store(0);
    fs::path folder = recordingFolder();
    if (folder.empty()) folder = engineDataDir() / "takes";
    const fs::path path = folder / ("daw_session_" + sessionStamp() + ".takes.json");
    if (!takeMarkers_ || takeMarkers_->path() != path) {
        takeMarkers_ = std::make_unique<TakeMarkerList>(path);
        takeMarkers_->load();
    }
    takeMarkers_->add(start + previous, start + now, "");
    goodTakeRequest_.store(true);
}

void DawEngine::badTakeDown() {
    if (foleySourceTakeActive_.load()) return;
    rollChoice_.store(1);
    takeRequests_.fetch_or(kRollBack);
}

void DawEngine::badTakeUp() {
    if (foleySourceTakeActive_.load()) return;
    takeRequests_.fetch_or(kRelease);
}

void DawEngine::redoTake(bool roll) {
    if (!recording_.load() || foleySourceTakeActive_.load()) return;
    rollChoice_.store(roll ? 1 : 0);
    takeRequests_.fetch_or(kRollBack);
}

bool DawEngine::redoTakeAndStop() {
    if (!recording_.load() || foleySourceTakeActive_.load()) return false;
    return stopRecording(true);
}

void DawEngine::gotoEndAndRecord() {
    if (foleySourceTakeActive_.load()) return;
    const auto end = static_cast<std::int64_t>(capturedSamples_.load());
    cursorPosition_.store(end);
    lastCommittedPoint_.store(end);
    transportMode_.store(2);
}

std::vector<TakeMarker> DawEngine::takeMarkers() {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    return takeMarkers_ ? takeMarkers_->markers() : std::vector<TakeMarker>{};
}

void DawEngine::serveTakeRequests() noexcept {
    const std::uint8_t requests = takeRequests_.exchange(0);
    const bool good = goodTakeRequest_.exchange(false);
    const bool undo = takeUndoRequest_.exchange(false);
    const bool pendingBefore = pendingCrossfade_.load(std::memory_order_acquire);
    if (foleySourceTakeActive_.load() || !primaryWriter_) return;
    RecordingWriter& primary = *primaryWriter_;
    const auto eachTrackWriter = [&](auto&& fn) {
        for (auto& writer : trackWriters_)
            if (writer) fn(*writer);
    };
    const auto eachSourceWriter = [&](auto&& fn) {
        if (ambienceWriter_) fn(*ambienceWriter_);
        if (fxWriter_) fn(*fxWriter_);
    };
    const auto noteFailures = [&] {
        bool failed = primary.failed();
        eachTrackWriter([&](RecordingWriter& w) { failed = failed || w.failed(); });
        if (failed) recordingStorageError_.store(true, std::memory_order_release);
    };

    if (good) {
        primary.commitGoodPoint();
        eachTrackWriter([](RecordingWriter& w) { w.commitGoodPoint(); });
        eachSourceWriter([](RecordingWriter& w) { w.commitGoodPoint(); });
    }

    const auto rate = sampleRate_;
    if ((requests & kRollBack) != 0) {
        if (!primary.held()) primary.pause();
        eachTrackWriter([](RecordingWriter& w) {
            if (!w.held()) w.pause();
        });
        noteFailures();
        const std::uint64_t redo = primary.timelineLength();
        redoPoint_.store(redo);
        capturedSamples_.store(redo, std::memory_order_release);
        pendingCrossfade_.store(false);
        playhead_.store(recordStart_ + static_cast<double>(redo) / rate);
        cursorPosition_.store(static_cast<std::int64_t>(redo));
        badTakeState_.store(1, std::memory_order_release);
    }

    if ((requests & kRelease) != 0 && badTakeState_.load() == 1) {
        const std::uint64_t redo = redoPoint_.load();
        if (rollChoice_.load() == 1) {
            crossfadeSeconds_.store(kRollCrossfadeSeconds);
            const auto preroll = static_cast<std::uint64_t>(kPrerollSeconds * rate);
            const std::uint64_t from = redo > preroll ? redo - preroll : 0;
            prerollPosition_.store(from);
            playhead_.store(recordStart_ + static_cast<double>(from) / rate);
            cursorPosition_.store(static_cast<std::int64_t>(from));
            transportMode_.store(1);
            badTakeState_.store(2, std::memory_order_release);
        } else {
            const double crossfade = recordingPreferences_[2].load(std::memory_order_relaxed) * 0.001;
            crossfadeSeconds_.store(crossfade);
            eachTrackWriter([&](RecordingWriter& w) { w.resume(crossfade); });
            pendingCrossfade_.store(true, std::memory_order_release);
            cursorPosition_.store(static_cast<std::int64_t>(redo));
            transportMode_.store(2);
            badTakeState_.store(0, std::memory_order_release);
        }
    }

    if (undo) {
        const bool restored = primary.restore();
        if (restored) {
            eachTrackWriter([](RecordingWriter& w) { w.restore(); });
            eachSourceWriter([](RecordingWriter& w) { w.restore(); });
            const std::uint64_t length = primary.timelineLength();
            capturedSamples_.store(length, std::memory_order_release);
            cursorPosition_.store(static_cast<std::int64_t>(length));
            badTakeState_.store(0, std::memory_order_release);
            pendingCrossfade_.store(false);
        }
        takeUndoResult_.store(restored);
    } else if (pendingBefore && pendingCrossfade_.load() && !recordingStorageError_.load()) {
        const double crossfade = crossfadeSeconds_.load();
        primary.resume(crossfade);
        eachTrackWriter([&](RecordingWriter& w) { w.resume(crossfade); });
        pendingCrossfade_.store(false);
        noteFailures();
    }
}

}  // namespace daw
