#include "tracks/tracks_actions.h"

#include "history/engine_command.h"
#include "history/history_manager.h"

#include <algorithm>
#include <cmath>

namespace qm::tracks {

namespace Cmd = history::Cmd;
using protocol::TrackInfoDto;

std::string ReorderPlan::text() const {
    return "ReorderPlan(" + std::string(isBus ? "bus" : "track") + " " + std::to_string(id) + ": " + std::to_string(from) + " -> " +
           std::to_string(to) + ")";
}

std::optional<std::string> sanitizeTrackName(const std::string& raw, const std::string& current) {
    std::string out;
    bool inRun = false;
    for (char c : raw) {
        if (c == '\r' || c == '\n' || c == '\t') {
            if (!inRun) out += ' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    const auto first = out.find_first_not_of(" \f\v");
    if (first == std::string::npos) return std::nullopt;
    out = out.substr(first, out.find_last_not_of(" \f\v") - first + 1);
    if (out == current || timeline::isBuiltInRowName(out)) return std::nullopt;
    return out;
}

int activeInputChannelCount(const state::DevicesState& devices) {
    const protocol::DeviceInfoDto* chosen = nullptr;
    for (const auto& d : *devices.devices)
        if (d.name == devices.lastUsedInputDeviceName) {
            chosen = &d;
            break;
        }
    if (!chosen)
        for (const auto& d : *devices.devices)
            if (d.inputChannels > 0) {
                chosen = &d;
                break;
            }
    return chosen && chosen->inputChannels > 0 ? int(chosen->inputChannels) : 1;
}

std::vector<int> tracksWithUnavailableInput(const std::vector<TrackInfoDto>& tracks, const state::DevicesState& devices) {
    const int count = activeInputChannelCount(devices);
    std::vector<int> out;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& t = tracks[i];
        if (t.supportsMicArm && (t.inputSource & 0x7F) == 0 && t.inputChannelIndex >= std::uint32_t(count)) out.push_back(int(i));
    }
    return out;
}

std::vector<InputSourceChoice> inputSourceChoices(int channelCount) {
    std::vector<InputSourceChoice> out;
    for (int i = 0; i < channelCount; ++i) out.push_back({"mic:" + std::to_string(i), "Line " + std::to_string(i + 1), 0, i});
    out.push_back({"live", "Livestream", 1, 0});
    out.push_back({"gen", "Ambient", 2, 0});
    return out;
}

InputSourceChoice currentInputChoice(const TrackInfoDto& track, int channelCount) {
    const auto choices = inputSourceChoices(channelCount);
    const int kind = track.inputSource & 0x7F;
    if (kind == 1) return choices[std::size_t(channelCount)];
    if (kind == 2) return choices[std::size_t(channelCount) + 1];
    const auto channel = std::min<std::int64_t>(track.inputChannelIndex, channelCount - 1);
    return choices[std::size_t(std::max<std::int64_t>(0, channel))];
}

int resizedHeight(int start, double travel) {
    return std::clamp(int(std::lround(start + travel)), kMinRowHeight, kMaxRowHeight);
}

std::vector<std::string> engineRowOrder(const timeline::RowEntries& entries) {
    std::vector<const timeline::RowEntry*> rows;
    for (const auto& e : entries)
        if (!e.pinned || (e.isBus && e.index == 1)) rows.push_back(&e);
    std::stable_sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->order < b->order; });
    std::vector<std::string> keys;
    for (auto* e : rows) keys.push_back(timeline::rowKey(e->isBus, e->id));
    return keys;
}

// ---------------------------------------------------------------------------------------------

TracksActions::TracksActions(std::shared_ptr<TrackHistory> history, ReadState readState, Update update, std::function<void()> beforeArm)
    : history_(std::move(history)), readState_(std::move(readState)), update_(std::move(update)), beforeArm_(std::move(beforeArm)) {}

const TrackInfoDto* TracksActions::trackAt(std::int64_t index) const {
    const auto s = readState_();
    const auto& tracks = *s->tracks->tracks;
    if (index < 0 || std::size_t(index) >= tracks.size()) return nullptr;
    return &tracks[std::size_t(index)];
}

void TracksActions::patchTrack(std::int64_t index, std::optional<double> gain, std::optional<double> pan, std::optional<std::uint32_t> height) {
    update_([&](const state::AppStatePtr& s) {
        const auto& tracks = *s->tracks->tracks;
        if (index < 0 || std::size_t(index) >= tracks.size()) return s;
        const auto& t = tracks[std::size_t(index)];
        if ((!gain || *gain == t.gainLinear) && (!pan || *pan == t.pan) && (!height || *height == t.heightPx)) return s;
        auto list = std::make_shared<std::vector<TrackInfoDto>>(tracks);
        auto& copy = (*list)[std::size_t(index)];
        if (gain) copy.gainLinear = *gain;
        if (pan) copy.pan = *pan;
        if (height) copy.heightPx = *height;
        return state::copyWith(s, [&](state::AppState& a) {
            a.tracks = state::copyWith(a.tracks, [&](state::TracksState& ts) { ts.tracks = list; });
        });
    });
}

void TracksActions::setBus(std::int64_t index, std::int64_t bus) {
    if (const auto* t = trackAt(index)) history_->setBus(index, t->busIndex, bus);
}

void TracksActions::setMusicTrack(std::int64_t index, bool on) {
    const auto* t = trackAt(index);
    if (!t) return;
    const std::int64_t old = t->inputSource;
    if (((old & kMusicFlag) != 0) == on) return;
    const std::int64_t next = on ? (old | kMusicFlag) : (old & 0x7F);
    history_->setInputSource(index, t->inputChannelIndex, t->inputChannelIndex, old, next);
}

namespace {
std::string gestureKey(bool gain, std::uint32_t id) { return (gain ? "gain:" : "pan:") + std::to_string(id); }
}  // namespace

void TracksActions::beginTrackGesture(std::int64_t index, bool gain) {
    if (const auto* t = trackAt(index)) history_->coalescer(gestureKey(gain, t->id)).begin(gain ? t->gainLinear : t->pan);
}

void TracksActions::liveTrackGain(std::int64_t index, double linear) {
    patchTrack(index, linear, std::nullopt, std::nullopt);
    history_->commands().sink().dispatch(Cmd::setTrackGain(index, linear));
}

void TracksActions::liveTrackPan(std::int64_t index, double pan) {
    patchTrack(index, std::nullopt, pan, std::nullopt);
    history_->commands().sink().dispatch(Cmd::setTrackPan(index, pan));
}

void TracksActions::commitTrack(std::int64_t index, bool gain, double value) {
    const auto* t = trackAt(index);
    if (!t) return;
    const std::uint32_t id = t->id;
    const double current = gain ? t->gainLinear : t->pan;
    auto resolve = [this, id, index] { return trackIndexForId(id).value_or(index); };
    auto build = [resolve, gain](double v) {
        const auto i = resolve();
        return std::vector<EngineCommand>{gain ? Cmd::setTrackGain(i, v) : Cmd::setTrackPan(i, v)};
    };
    auto apply = [this, id, gain](double v) {
        if (auto i = trackIndexForId(id)) {
            if (gain) patchTrack(*i, v, std::nullopt, std::nullopt);
            else patchTrack(*i, std::nullopt, v, std::nullopt);
        }
    };
    history_->commitKnob(build, gestureKey(gain, id), gain ? "Track Gain" : "Track Pan", gain ? "track:Gain" : "track:Pan", value, current,
                         apply);
}

void TracksActions::setMuted(std::int64_t index, bool was, bool muted) {
    history_->setBool(muted, was, [index](bool v) { return Cmd::setTrackMuted(index, v); }, "Mute Track");
}

void TracksActions::setSoloed(std::int64_t index, bool was, bool soloed) {
    history_->setBool(soloed, was, [index](bool v) { return Cmd::setTrackSoloed(index, v); }, "Solo Track");
}

void TracksActions::setMonitoring(std::int64_t index, bool was, bool monitoring) {
    history_->setBool(monitoring, was, [index](bool v) { return Cmd::setTrackMonitoring(index, v); }, "Track Monitoring");
}

void TracksActions::arm(std::int64_t index) {
    if (beforeArm_) beforeArm_();
    const auto* t = trackAt(index);
    const bool was = t && t->armed;
    const std::optional<std::uint32_t> id = t ? std::optional<std::uint32_t>(t->id) : std::nullopt;
    history_->armToggle(index, was, [this, id]() -> std::optional<TrackHistory::ArmedTrack> {
        if (!id) return std::nullopt;
        const auto i = trackIndexForId(*id);
        if (!i) return std::nullopt;
        return TrackHistory::ArmedTrack{*i, trackAt(*i)->armed};
    });
}

bool TracksActions::rename(std::int64_t index, const std::string& text) {
    const auto* t = trackAt(index);
    if (!t) return false;
    const auto name = sanitizeTrackName(text, t->name);
    if (!name) return false;
    history_->rename(index, t->name, *name);
    return true;
}

void TracksActions::commitHeight(std::int64_t index, int before, int after) {
    patchTrack(index, std::nullopt, std::nullopt, std::uint32_t(after));
    history_->resize(index, before, after);
}

void TracksActions::resetUnavailableTrackInputs() {
    const auto s = readState_();
    if (!s->connection->connected) return;
    // Only a listed selected device with inputs tells which lines exist; a passing empty or
    // partial list changes nothing.
    const auto& devices = *s->devices;
    const bool listed = std::any_of(devices.devices->begin(), devices.devices->end(), [&](const auto& d) {
        return d.name == devices.lastUsedInputDeviceName && d.inputChannels > 0;
    });
    if (!listed) return;
    const auto& tracks = *s->tracks->tracks;
    for (int i : tracksWithUnavailableInput(tracks, devices))
        history_->commands().sink().dispatch(Cmd::setTrackInputSource(i, tracks[std::size_t(i)].inputSource & kMusicFlag, 0));
}

void TracksActions::clearPan(std::int64_t index) {
    const auto* t = trackAt(index);
    if (!t) return;
    const auto s = readState_();
    std::vector<TimedValue> automation;
    if (const auto* points = s->timeline->panAutomationByTrack->find(index))
        for (const auto& p : **points) automation.push_back({p.timeSeconds, p.value});
    std::vector<std::pair<std::int64_t, std::vector<TimedValue>>> envelopes;
    if (const auto* clips = s->timeline->clipsByTrack->find(index))
        for (const auto& clip : **clips) {
            const auto id = std::int64_t(clip.id);
            std::vector<TimedValue> points;
            if (const auto* env = s->timeline->clipPanEnvelopeByClipId->find(id))
                for (const auto& p : **env) points.push_back({p.timeSeconds, p.value});
            envelopes.emplace_back(id, std::move(points));
        }
    history_->clearPan(automation, envelopes, index, t->pan);
    patchTrack(index, std::nullopt, 0.0, std::nullopt);
}

void TracksActions::deleteTrack(std::int64_t index) {
    history_->commands().sink().dispatch(EngineCommand("C2S_DeleteTrack", {{"trackIndex", index}}));
    history_->commands().manager().clear();
}

void TracksActions::reorder(const ReorderPlan& plan) {
    const auto s = readState_();
    const auto entries = timeline::buildRowEntries(*s->tracks->tracks, *s->buses->buses);
    std::vector<std::string> movable;
    for (const auto& e : entries)
        if (!e.pinned) movable.push_back(timeline::rowKey(e.isBus, e.id));
    const std::string key = timeline::rowKey(plan.isBus, std::uint32_t(plan.id));
    const auto at = std::find(movable.begin(), movable.end(), key);
    if (at == movable.end() || plan.to < 0 || std::size_t(plan.to) >= movable.size()) return;
    movable.erase(at);
    auto engine = engineRowOrder(entries);
    const auto engineFrom = std::find(engine.begin(), engine.end(), key);
    if (engineFrom == engine.end()) return;
    const std::int64_t from = engineFrom - engine.begin();
    engine.erase(engineFrom);
    // The row goes before the movable row that will follow it, or after the last one.
    std::int64_t to = 0;
    if (std::size_t(plan.to) < movable.size()) {
        to = std::find(engine.begin(), engine.end(), movable[std::size_t(plan.to)]) - engine.begin();
    } else if (!movable.empty()) {
        to = (std::find(engine.begin(), engine.end(), movable.back()) - engine.begin()) + 1;
    }
    if (to == from) return;
    history_->reorder(from, plan.id, plan.isBus, to);
}

void TracksActions::selectTarget(std::int64_t index) {
    if (readState_()->tracks->selectedIndex == index) return;
    history_->commands().sink().dispatch(EngineCommand("C2S_SelectTrack", {{"trackIndex", index}}));
}

void TracksActions::setInputSource(std::int64_t index, const InputSourceChoice& choice) {
    const auto* t = trackAt(index);
    if (!t) return;
    const std::int64_t old = t->inputSource;
    const bool music = choice.kind == 2 || ((old & kMusicFlag) && (old & 0x7F) != 2);
    const std::int64_t next = choice.kind | (music ? kMusicFlag : 0);
    history_->setInputSource(index, choice.channel, t->inputChannelIndex, old, next);
}

std::optional<std::int64_t> TracksActions::trackIndexForId(std::uint32_t id) const {
    const auto s = readState_();
    const auto& tracks = *s->tracks->tracks;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].id == id) return std::int64_t(i);
    return std::nullopt;
}

}  // namespace qm::tracks
