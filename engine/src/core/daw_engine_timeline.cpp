// Timeline edits: while audio runs they change a copy of the track's list and hand it to the audio
// thread, which swaps it in; while audio is stopped they change the model directly.

#include "base/qmlog.h"
#include "core/daw_engine.h"
#include "core/timeline_edits.h"

#include <algorithm>
#include <cmath>

namespace daw {

namespace {

void moveClipBetween(std::vector<EngineClip>& from, std::vector<EngineClip>& to, std::size_t at, double start) {
    EngineClip clip = std::move(from[at]);
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(at));
    clip.timelineStart = std::max(0.0, start);
    to.push_back(std::move(clip));
    std::stable_sort(to.begin(), to.end(),
                     [](const EngineClip& a, const EngineClip& b) { return a.timelineStart < b.timelineStart; });
}

std::size_t clipPosition(const std::vector<EngineClip>& clips, std::uint64_t id) {
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (clips[i].id == id) return i;
    return clips.size();
}

}  // namespace

void DawEngine::applyTimelineEdit(const TimelineEdit& edit) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (!audioRunning()) {
        applyTimelineEditDirect(edit);
        return;
    }
    if (edit.trackIndex >= tracks_.size()) return;
    const auto& track = tracks_[edit.trackIndex];
    TimelineUpdate update;
    update.kind = TimelineUpdate::Clips;
    update.trackIndex = edit.trackIndex;
    update.trackId = static_cast<std::uint32_t>(track.id);
    update.clips = track.clips;
    if (edit.type == TimelineEditType::MoveClipToTrack) {
        if (edit.targetTrackIndex >= tracks_.size() || edit.targetTrackIndex == edit.trackIndex) return;
        const std::size_t at = clipPosition(update.clips, edit.clipId);
        if (at >= update.clips.size()) return;
        const auto& target = tracks_[edit.targetTrackIndex];
        update.hasTarget = 1;
        update.targetIndex = edit.targetTrackIndex;
        update.targetId = static_cast<std::uint32_t>(target.id);
        update.targetClips = target.clips;
        moveClipBetween(update.clips, update.targetClips, at, edit.time);
    } else {
        std::uint64_t next = nextClipId_.load();
        applyEditToClips(update.clips, edit, next);
        nextClipId_.store(next);
    }
    if (timelineUpdates_.tryEnqueue(std::move(update))) {
        editsPosted_.fetch_add(1);
    } else {
        editsLost_.fetch_add(1);
        qmlog::LogStream(qmlog::Warning) << "[engine] timeline edit lost: its queue could not grow";
    }
}

void DawEngine::applyTimelineEditDirect(const TimelineEdit& edit) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    mixerRevision_.fetch_add(1);
    if (edit.trackIndex >= tracks_.size()) return;
    auto& track = tracks_[edit.trackIndex];
    if (edit.type != TimelineEditType::MoveClipToTrack) {
        std::uint64_t next = nextClipId_.load();
        applyEditToClips(track.clips, edit, next);
        nextClipId_.store(next);
        postNotice(clipNotices_, static_cast<std::uint32_t>(edit.trackIndex));
        return;
    }
    if (edit.targetTrackIndex >= tracks_.size() || edit.targetTrackIndex == edit.trackIndex) return;
    const std::size_t at = clipPosition(track.clips, edit.clipId);
    if (at >= track.clips.size()) return;
    moveClipBetween(track.clips, tracks_[edit.targetTrackIndex].clips, at, edit.time);
    postNotice(clipNotices_, static_cast<std::uint32_t>(edit.trackIndex));
    postNotice(clipNotices_, static_cast<std::uint32_t>(edit.targetTrackIndex));
}

void DawEngine::editAutomation(const AutomationEdit& edit, std::uint8_t kind) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (edit.trackIndex >= tracks_.size()) return;
    // The take being recorded writes this track's automation itself.
    if (takeRecording_.load() && edit.trackIndex == armedIndex_.load()) return;
    auto& track = tracks_[edit.trackIndex];
    if (audioRunning()) {
        TimelineUpdate update;
        update.kind = kind;
        update.trackIndex = edit.trackIndex;
        update.trackId = static_cast<std::uint32_t>(track.id);
        if (kind == TimelineUpdate::PanAutomation) {
            update.panPoints = track.panAutomation;
            applyAutomationEdit(update.panPoints, edit);
        } else {
            update.volumePoints = track.volumeAutomation;
            applyAutomationEdit(update.volumePoints, edit);
        }
        if (timelineUpdates_.tryEnqueue(std::move(update))) {
            editsPosted_.fetch_add(1);
        } else {
            editsLost_.fetch_add(1);
            qmlog::LogStream(qmlog::Warning) << "[engine] automation edit lost: its queue could not grow";
        }
        return;
    }
    mixerRevision_.fetch_add(1);
    if (kind == TimelineUpdate::PanAutomation) {
        applyAutomationEdit(track.panAutomation, edit);
        postNotice(panNotices_, static_cast<std::uint32_t>(edit.trackIndex));
    } else {
        applyAutomationEdit(track.volumeAutomation, edit);
        postNotice(volumeNotices_, static_cast<std::uint32_t>(edit.trackIndex));
    }
}

void DawEngine::editPanAutomation(const AutomationEdit& edit) { editAutomation(edit, TimelineUpdate::PanAutomation); }

void DawEngine::editVolumeAutomation(const AutomationEdit& edit) {
    editAutomation(edit, TimelineUpdate::VolumeAutomation);
}

namespace {

TimelineEdit clipEdit(TimelineEditType type, std::uint64_t track, std::uint64_t clipId = 0) {
    TimelineEdit edit;
    edit.type = type;
    edit.trackIndex = track;
    edit.clipId = clipId;
    return edit;
}

}  // namespace

void DawEngine::splitClipAt(std::uint64_t track, double time) {
    auto edit = clipEdit(TimelineEditType::SplitAt, track);
    edit.time = time;
    applyTimelineEdit(edit);
}

void DawEngine::joinClipsAt(std::uint64_t track, double time) {
    auto edit = clipEdit(TimelineEditType::JoinAt, track);
    edit.time = time;
    applyTimelineEdit(edit);
}

void DawEngine::slipClip(std::uint64_t track, std::uint64_t clipId, double sourceOffset, double sourceLength,
                         bool absolute) {
    auto edit = clipEdit(TimelineEditType::SlipClip, track, clipId);
    edit.time = sourceOffset;
    edit.value = sourceLength;
    edit.absolute = absolute ? 1 : 0;
    applyTimelineEdit(edit);
}

void DawEngine::moveClip(std::uint64_t track, std::uint64_t clipId, double start, bool absolute) {
    auto edit = clipEdit(TimelineEditType::MoveClip, track, clipId);
    edit.time = start;
    edit.absolute = absolute ? 1 : 0;
    applyTimelineEdit(edit);
}

void DawEngine::moveClipToTrack(std::uint64_t track, std::uint64_t clipId, std::uint64_t targetTrack, double start) {
    auto edit = clipEdit(TimelineEditType::MoveClipToTrack, track, clipId);
    edit.targetTrackIndex = targetTrack;
    edit.time = start;
    applyTimelineEdit(edit);
}

void DawEngine::trimClipLeft(std::uint64_t track, std::uint64_t clipId, double start, bool absolute) {
    auto edit = clipEdit(TimelineEditType::TrimClipLeft, track, clipId);
    edit.time = start;
    edit.absolute = absolute ? 1 : 0;
    applyTimelineEdit(edit);
}

void DawEngine::trimClipRight(std::uint64_t track, std::uint64_t clipId, double length, bool absolute) {
    auto edit = clipEdit(TimelineEditType::TrimClipRight, track, clipId);
    edit.time = length;
    edit.absolute = absolute ? 1 : 0;
    applyTimelineEdit(edit);
}

void DawEngine::toggleClipLoop(std::uint64_t track, std::uint64_t clipId) {
    applyTimelineEdit(clipEdit(TimelineEditType::ToggleClipLoop, track, clipId));
}

void DawEngine::deleteTimeRange(std::uint64_t track, double start, double end, bool ripple) {
    auto edit = clipEdit(TimelineEditType::DeleteTimeRange, track);
    edit.time = start;
    edit.value = end;
    edit.flag = ripple ? 1 : 0;
    applyTimelineEdit(edit);
}

void DawEngine::deleteClip(std::uint64_t track, std::uint64_t clipId) {
    applyTimelineEdit(clipEdit(TimelineEditType::DeleteClip, track, clipId));
}

void DawEngine::rippleInsertAllTracks(double time, double length) {
    for (std::uint64_t i = 0;; ++i) {
        {
            std::lock_guard<std::recursive_mutex> lock(modelMutex_);
            syncWithRenderThread();
            if (i >= tracks_.size()) return;
            if (tracks_[i].ambience) continue;
        }
        auto edit = clipEdit(TimelineEditType::RippleInsert, i);
        edit.time = time;
        edit.value = length;
        applyTimelineEdit(edit);
    }
}

void DawEngine::setClipVolume(std::uint64_t track, std::uint64_t clipId, double gainDb) {
    auto edit = clipEdit(TimelineEditType::SetClipGain, track, clipId);
    edit.time = gainDb;
    applyTimelineEdit(edit);
}

void DawEngine::applyClipFade(std::uint64_t track, std::uint64_t clipId, bool fadeIn, double length) {
    auto edit = clipEdit(TimelineEditType::SetClipFade, track, clipId);
    edit.time = length;
    edit.flag = fadeIn ? 1 : 0;
    applyTimelineEdit(edit);
}

void DawEngine::crossfadeClips(std::uint64_t track, std::uint64_t clipA, std::uint64_t clipB, double overlap) {
    auto edit = clipEdit(TimelineEditType::CrossfadeClips, track, clipA);
    edit.otherClipId = clipB;
    edit.time = overlap;
    applyTimelineEdit(edit);
}

void DawEngine::setClipVolumeEnvelopePoint(std::uint64_t track, std::uint64_t clipId, std::uint32_t pointIndex,
                                           double time, double decibels) {
    auto edit = clipEdit(TimelineEditType::SetClipVolumePoint, track, clipId);
    edit.index = pointIndex;
    edit.time = time;
    edit.value = decibels;
    applyTimelineEdit(edit);
}

void DawEngine::removeClipVolumeEnvelopePoint(std::uint64_t track, std::uint64_t clipId, std::uint32_t pointIndex) {
    auto edit = clipEdit(TimelineEditType::RemoveClipVolumePoint, track, clipId);
    edit.index = pointIndex;
    applyTimelineEdit(edit);
}

void DawEngine::setClipPanEnvelopePoint(std::uint64_t track, std::uint64_t clipId, std::uint32_t pointIndex,
                                        double time, double pan) {
    auto edit = clipEdit(TimelineEditType::SetClipPanPoint, track, clipId);
    edit.index = pointIndex;
    edit.time = time;
    edit.value = pan;
    applyTimelineEdit(edit);
}

void DawEngine::removeClipPanEnvelopePoint(std::uint64_t track, std::uint64_t clipId, std::uint32_t pointIndex) {
    auto edit = clipEdit(TimelineEditType::RemoveClipPanPoint, track, clipId);
    edit.index = pointIndex;
    applyTimelineEdit(edit);
}

void DawEngine::clearTrackClipPanEnvelopes(std::uint64_t track) {
    applyTimelineEdit(clipEdit(TimelineEditType::ClearClipPanEnvelopes, track));
}

void DawEngine::setPanAutomationPoint(std::uint64_t track, std::uint32_t pointIndex, double time, float pan) {
    editPanAutomation(AutomationEdit{AutomationEdit::SetPoint, track, pointIndex, time, pan});
}

void DawEngine::removePanAutomationPoint(std::uint64_t track, std::uint32_t pointIndex) {
    editPanAutomation(AutomationEdit{AutomationEdit::RemovePoint, track, pointIndex, 0.0, 0.0});
}

void DawEngine::clearPanAutomation(std::uint64_t track) {
    editPanAutomation(AutomationEdit{AutomationEdit::Clear, track, kAppendPoint, 0.0, 0.0});
}

void DawEngine::setVolumeAutomationPoint(std::uint64_t track, std::uint32_t pointIndex, double time, double decibels) {
    editVolumeAutomation(AutomationEdit{AutomationEdit::SetPoint, track, pointIndex, time, decibels});
}

void DawEngine::removeVolumeAutomationPoint(std::uint64_t track, std::uint32_t pointIndex) {
    editVolumeAutomation(AutomationEdit{AutomationEdit::RemovePoint, track, pointIndex, 0.0, 0.0});
}

void DawEngine::clearVolumeAutomation(std::uint64_t track) {
    editVolumeAutomation(AutomationEdit{AutomationEdit::Clear, track, kAppendPoint, 0.0, 0.0});
}

void DawEngine::setTimelinePlayhead(double seconds) {
    const double at = std::isnan(seconds) ? 0.0 : std::max(0.0, seconds);
    // The next block moves the playhead; until then (and while no audio runs) it reads as set.
    playhead_.store(at);
    seekRequest_.store(at);
}

void DawEngine::undo() {
    if (!foleySourceTakeActive_.load()) takeUndoRequest_.store(true);
}

void DawEngine::insertClipFromBuffer(std::uint64_t track, std::uint32_t bufferId, double timelineStart,
                                     double duration) {
    if (!std::isfinite(timelineStart) || !std::isfinite(duration) || !(duration > 0.0)) return;
    auto edit = clipEdit(TimelineEditType::InsertClip, track);
    edit.index = bufferId;
    edit.time = timelineStart;
    edit.value = duration;
    edit.gain = 1.0f;
    edit.sourceOffset = 0.0;
    edit.fadeIn = Fade{0.0, 1};
    edit.fadeOut = Fade{0.0, 1};
    if (const SampleEntry* entry = sampleLibrary_.find(bufferId)) edit.sourcePath = entry->path;
    applyTimelineEdit(edit);
}

}  // namespace daw
