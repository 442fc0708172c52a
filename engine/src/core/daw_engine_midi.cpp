// Applying a new MIDI project document: the stored text and the loop region the instrument
// slots follow.

#include "core/daw_engine.h"

#include "midi/engine_midi_project.h"

#include <nlohmann/json.hpp>

namespace daw {

namespace {

struct LoopRegion {
    double start = 0.0;
    double end = 0.0;
    bool enabled = false;
};

// The document's loop region: its ux object's "l" = [start tick, end tick, on]; off in every
// other case.
LoopRegion loopRegionOf(const std::string& text) {
    EngineMidiProject project;
    std::string error;
    try {
        if (text.empty() || !EngineMidiProject::fromJson(text, project, error) || project.uxJson.empty()) return {};
    } catch (const std::exception&) {
        return {};  // a document the MIDI side cannot read has no loop region
    }
    const auto ux = nlohmann::json::parse(project.uxJson, nullptr, false);
    if (!ux.is_object()) return {};
    const auto it = ux.find("l");
    if (it == ux.end() || !it->is_array() || it->size() < 3) return {};
    const auto& l = *it;
    if (!l[0].is_number() || !l[1].is_number() || !(l[2].is_boolean() || l[2].is_number())) return {};
    const EngineTempoMap map = project.tempoMap();
    LoopRegion region;
    region.start = map.secondsAtTick(static_cast<std::int64_t>(l[0].get<double>()));
    region.end = map.secondsAtTick(static_cast<std::int64_t>(l[1].get<double>()));
    const long long on = l[2].is_boolean() ? (l[2].get<bool>() ? 1 : 0) : static_cast<long long>(l[2].get<double>());
    region.enabled = on != 0 && region.start < region.end;
    if (!region.enabled) return {};
    return region;
}

}  // namespace

bool DawEngine::setMidiProjectJson(const std::string& text, std::string& error) {
    error.clear();
    setMidiProjectText(text);
    const LoopRegion region = loopRegionOf(text);
    midiLoopStart_.store(region.start);
    midiLoopEnd_.store(region.end);
    midiLoopEnabled_.store(region.enabled);
    return true;
}

}  // namespace daw
