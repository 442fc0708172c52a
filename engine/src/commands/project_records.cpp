#include "commands/project_records.h"

#include "base/qmlog.h"

#include <algorithm>

namespace daw::commands {

ProjectClip projectClipFrom(const EngineClip& c) {
    ProjectClip p;
    p.id = c.id;
    p.bufferId = c.bufferId;
    p.sourcePath = c.sourcePath;
    p.timelineStart = c.timelineStart;
    p.duration = c.duration;
    p.sourceOffset = c.sourceOffset;
    p.loop = c.loop;
    p.gain = c.gain;
    p.fadeInDuration = c.fadeIn.length;
    p.fadeOutDuration = c.fadeOut.length;
    for (const auto& v : c.volumeEnvelope) p.volumeEnvelope.push_back({v.seconds, v.value});
    for (const auto& v : c.panEnvelope) p.panEnvelope.push_back({v.seconds, v.value});
    p.transcriptWords = c.words;
    return p;
}

EngineClip engineClipFrom(const ProjectClip& p) {
    EngineClip c;
    c.id = p.id;
    c.bufferId = p.bufferId;
    c.sourcePath = p.sourcePath;
    c.timelineStart = p.timelineStart;
    c.duration = p.duration;
    c.sourceOffset = p.sourceOffset;
    c.loop = p.loop;
    c.gain = p.gain;
    c.fadeIn = Fade{p.fadeInDuration, 1};
    c.fadeOut = Fade{p.fadeOutDuration, 1};
    for (const auto& v : p.volumeEnvelope) c.volumeEnvelope.push_back({v.t, v.v});
    for (const auto& v : p.panEnvelope) c.panEnvelope.push_back({v.t, v.v});
    c.words = p.transcriptWords;
    return c;
}

ProjectTrack mixerRecordFrom(const FxChain& chain) {
    ProjectTrack t;
    t.bypassAll = chain.bypassAll.load();
    for (const auto& slot : chain.slots) {
        ProjectFxEntry e;
        e.vst3Path = slot.vst3Path;
        e.enabled = slot.enabled;
        e.presetName = slot.presetName;
        e.presetModified = slot.presetModified();
        e.state.assign(slot.cachedState.begin(), slot.cachedState.end());
        t.fxChain.push_back(std::move(e));
    }
    return t;
}

ProjectTrack projectTrackFrom(const EngineAudioTrack& track) {
    ProjectTrack t = mixerRecordFrom(track.fxChain);
    t.name = track.name;
    t.gainLinear = track.gain;
    t.pan = track.pan;
    t.muted = track.muted;
    t.soloed = track.soloed;
    t.monitoring = track.monitoring;
    t.armed = track.armed;
    t.ambience = track.ambience;
    t.foley = track.foley;
    t.livestream = track.livestream;
    t.masterVoiceEnabled = track.masterVoiceEnabled;
    t.musicTrack = track.musicTrack;
    const auto& values = track.masterVoiceParams.values;
    std::copy_n(values.begin(), t.masterVoiceParams.size(), t.masterVoiceParams.begin());
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(t.masterVoiceParams.size()), t.masterVoiceNoise.size(),
                t.masterVoiceNoise.begin());
    for (const auto& c : track.clips) t.clips.push_back(projectClipFrom(c));
    for (const auto& p : track.panAutomation) t.panAutomation.push_back({p.seconds, p.value});
    for (const auto& p : track.volumeAutomation) t.volumeAutomation.push_back({p.seconds, p.decibels});
    t.busIndex = track.busIndex;
    t.heightPx = track.height;
    t.order = track.order;
    return t;
}

void restoreChain(const std::vector<ProjectFxEntry>& entries, bool bypassAll, FxChain& chain,
                  const FxSlotLoader& load) {
    chain.bypassAll.store(bypassAll);
    for (const auto& e : entries) {
        PluginSlot slot;
        std::string error;
        if (!load(e, slot, error)) {
            qmlog::LogStream(qmlog::Warning) << "FX restore failed: " << error;
            continue;
        }
        slot.presetName = e.presetName;
        slot.presetModifiedMark = e.presetModified;
        slot.presetChangeCounter = slot.instance ? slot.instance->editCount() : 0;
        slot.cachedState.assign(e.state.begin(), e.state.end());
        slot.cachedStateStamp = slot.presetChangeCounter;
        slot.cachedStateValid = true;
        chain.slots.push_back(std::move(slot));
    }
}

}  // namespace daw::commands
