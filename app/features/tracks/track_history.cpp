#include "tracks/track_history.h"

#include "history/history_manager.h"

namespace qm::tracks {

namespace Cmd = history::Cmd;

void TrackHistory::execute(std::vector<EngineCommand> forward, std::vector<EngineCommand> inverse, const std::string& label,
                           const std::string& type) {
    bool sent = true;
    for (const auto& c : forward) sent = commands_->sink().dispatch(c) && sent;
    if (sent) commands_->record(std::move(forward), std::move(inverse), label, type);
}

void TrackHistory::commitKnob(const Builder& build, const std::string& gestureKey, const std::string& label, const std::string& type,
                              double committed, double current, LocalApply apply) {
    auto& c = coalescer(gestureKey);
    c.begin(current);
    bool sent = true;
    for (const auto& cmd : build(committed)) sent = commands_->sink().dispatch(cmd) && sent;
    if (apply) apply(committed);
    c.commit(committed, [&](double start, double end) {
        if (start == end || !sent) return;
        auto* sink = &commands_->sink();
        auto step = [sink, build, apply](double v) {
            if (apply) apply(v);
            for (const auto& cmd : build(v)) sink->dispatch(cmd);
        };
        commands_->manager().push(std::make_shared<history::FnCommand>(
            type, label, [step, start] { step(start); }, [step, end] { step(end); }));
    });
}

void TrackHistory::setBool(bool value, bool old, const std::function<EngineCommand(bool)>& build, const std::string& label) {
    execute({build(value)}, {build(old)}, label, "track:" + label);
}

void TrackHistory::setBus(std::int64_t index, std::int64_t oldBus, std::int64_t newBus) {
    execute({Cmd::setTrackBus(index, newBus)}, {Cmd::setTrackBus(index, oldBus)}, "Change Track Bus", "track:Bus");
}

void TrackHistory::setInputSource(std::int64_t index, std::int64_t newChannel, std::int64_t oldChannel, std::int64_t oldSource,
                                  std::int64_t newSource) {
    execute({Cmd::setTrackInputSource(index, newSource, newChannel)}, {Cmd::setTrackInputSource(index, oldSource, oldChannel)},
            "Change Track Input Source", "track:InputSource");
}

void TrackHistory::armToggle(std::int64_t index, bool wasArmed, std::function<std::optional<ArmedTrack>()> lookup) {
    if (!commands_->sink().dispatch(Cmd::armTrack(index))) return;
    auto* sink = &commands_->sink();
    auto toward = [sink, lookup](bool wanted) {
        const auto track = lookup();
        if (track && track->armed != wanted) sink->dispatch(Cmd::armTrack(track->index));
    };
    commands_->manager().push(std::make_shared<history::FnCommand>(
        "track:Arm", "Record Arm", [toward, wasArmed] { toward(wasArmed); }, [toward, wasArmed] { toward(!wasArmed); }));
}

void TrackHistory::rename(std::int64_t index, const std::string& oldName, const std::string& newName) {
    execute({Cmd::setTrackName(index, newName)}, {Cmd::setTrackName(index, oldName)}, "Rename Track", "track:Rename");
}

void TrackHistory::resize(std::int64_t index, std::int64_t oldHeight, std::int64_t newHeight) {
    if (oldHeight == newHeight) {
        commands_->sink().dispatch(Cmd::setTrackHeight(index, newHeight));
        return;
    }
    execute({Cmd::setTrackHeight(index, newHeight)}, {Cmd::setTrackHeight(index, oldHeight)}, "Resize Track", "track:Height");
}

void TrackHistory::clearPan(const std::vector<TimedValue>& automation,
                            const std::vector<std::pair<std::int64_t, std::vector<TimedValue>>>& clipEnvelopes, std::int64_t index,
                            double oldPan) {
    std::vector<EngineCommand> forward{Cmd::clearTrackClipPanEnvelopes(index), Cmd::clearPanAutomation(index), Cmd::setTrackPan(index, 0.0)};
    std::vector<EngineCommand> inverse;
    for (const auto& p : automation)
        inverse.push_back(EngineCommand("C2S_SetPanAutomationPoint", {{"trackIndex", index},
                                                                      {"pointIndex", Cmd::kAddPoint},
                                                                      {"timeSeconds", p.timeSeconds},
                                                                      {"value", p.value}}));
    for (const auto& [clipId, points] : clipEnvelopes)
        for (const auto& p : points) inverse.push_back(Cmd::setClipPanEnvelopePoint(index, clipId, Cmd::kAddPoint, p.timeSeconds, p.value));
    inverse.push_back(Cmd::setTrackPan(index, oldPan));
    execute(std::move(forward), std::move(inverse), "Clear Pan", "track:ClearPan");
}

void TrackHistory::reorder(std::int64_t from, std::int64_t id, bool isBus, std::int64_t to) {
    execute({Cmd::reorderRow(isBus, id, to)}, {Cmd::reorderRow(isBus, id, from)}, isBus ? "Reorder Bus" : "Reorder Track", "row:Reorder");
}

void TrackHistory::recordLocal(const std::string& label, std::function<void()> redo, std::function<void()> undo) {
    commands_->recordLocal(label, std::move(redo), std::move(undo));
}

}  // namespace qm::tracks
