// The per-track ambient generator operations with their recording locks and JSON form, and the
// ambient instrument's follow mode.

#include "core/daw_engine.h"

#include "storage/project_document.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace daw {

namespace {
constexpr const char* kNotGeneratorTrack = "this track is not an ambient generator track";
constexpr const char* kLockedWhileRecording =
    "style, seed, ending and length are locked while recording (they regenerate the piece)";
}  // namespace

std::string normalizeFollowMode(const std::string& mode) {
    for (const char* known : {"free", "bass", "chords", "key", "steer"})
        if (mode == known) return mode;
    return "free";
}

void DawEngine::setAmbientFollowMode(const std::string& mode) {
    const std::string follow = normalizeFollowMode(mode);
    std::lock_guard<std::mutex> lock(instrumentMutex_);
    ambientFollowMode_ = follow;
}

std::string DawEngine::ambientFollowMode() {
    std::lock_guard<std::mutex> lock(instrumentMutex_);
    return ambientFollowMode_;
}

bool DawEngine::generatorTrackAt(std::uint64_t track) const {
    return track < tracks_.size() && tracks_[track].inputKind == kInputGenerator;
}

bool DawEngine::setGeneratorTrack(std::uint64_t track, const GeneratorSpec& spec, std::string& error) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (!generatorTrackAt(track)) {
        error = kNotGeneratorTrack;
        return false;
    }
    if (takeRecording_.load() || recording_.load()) {
        error = kLockedWhileRecording;
        return false;
    }
    if (!generators_) {
        error = "the ambient generator is not available";
        return false;
    }
    for (const auto id : generators_->trackIds())
        if (std::none_of(tracks_.begin(), tracks_.end(), [&](const EngineAudioTrack& t) { return t.id == id; }))
            generators_->remove(id);
    waitRenderTick();
    generators_->releaseRetired();
    if (!generators_->create(tracks_[track].id, spec, sampleRate_, blockSize_, error)) return false;
    mixerRevision_.fetch_add(1);
    return true;
}

bool DawEngine::auditionGenerator(std::uint64_t track, bool on, std::string& error) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (!generatorTrackAt(track)) {
        error = kNotGeneratorTrack;
        return false;
    }
    if (on && (takeRecording_.load() || recording_.load())) {
        error = "a take is recording";
        return false;
    }
    if (!generators_ || !generators_->audition(tracks_[track].id, on)) {
        error = "no generator on this track";
        return false;
    }
    return true;
}

bool DawEngine::setGeneratorMacro(std::uint64_t track, std::uint32_t macro, float value) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (!generatorTrackAt(track) || !generators_ || macro > 5) return false;
    const float clamped = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    return generators_->setMacro(tracks_[track].id, macro, clamped);
}

std::string DawEngine::generatorTracksJson() {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        GeneratorSpec spec;
        if (tracks_[i].inputKind != kInputGenerator || !generators_ || !generators_->find(tracks_[i].id, spec)) continue;
        list.push_back({{"index", i}, {"id", tracks_[i].id}, {"spec", ambientGeneratorToJson(spec)}});
    }
    return list.dump();
}

}  // namespace daw
