// Recording passes: starting one writer per armed track, feeding them from the block
// processing, and turning the finished takes into clips when the pass stops.

#include "core/daw_engine.h"
#include "core/engine_graph.h"
#include "core/recorded_clips.h"

#include "base/data_paths.h"
#include "base/qmlog.h"
#include "storage/take_paths.h"

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace daw {

namespace {

constexpr std::size_t kMaxTakeBaseBytes = 96;
constexpr float kGainFloor = 0.00001f;
constexpr std::size_t kEnvelopeCapacity = 262144;

}  // namespace

void captureTakePoint(std::vector<TakePoint>& points, std::atomic<std::size_t>& published, double t, float v,
                      double interval) noexcept {
    std::size_t count = published.load(std::memory_order_relaxed);
    while (count > 0 && points[count - 1].seconds >= t) --count;
    if (count >= 2 && ((points[count - 1].value == v && points[count - 2].value == v) ||
                       points[count - 1].seconds - points[count - 2].seconds < interval)) {
        points[count - 1] = {t, v};
    } else {
        points[count++] = {t, v};
    }
    published.store(count, std::memory_order_release);
}

std::string takeBaseNameFor(const std::string& title) {
    std::string name = title.empty() ? std::string() : sanitizeFileNameComponent(title);
    const std::size_t firstKept = name.find_first_not_of('.');
    name.erase(0, firstKept == std::string::npos ? name.size() : firstKept);
    if (name.size() > kMaxTakeBaseBytes) {
        std::size_t cut = kMaxTakeBaseBytes;
        // Step back over continuation bytes so a multi-byte character is kept whole or dropped.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name.empty() ? std::string("session") : name;
}

float interpolateCurve(const std::vector<TakePoint>& curve, double x) {
    if (curve.empty()) return 0.0f;
    if (x <= curve.front().seconds) return curve.front().value;
    if (x >= curve.back().seconds) return curve.back().value;
    const auto next = std::upper_bound(curve.begin(), curve.end(), x,
                                       [](double at, const TakePoint& p) { return at < p.seconds; });
    const TakePoint& a = *(next - 1);
    const TakePoint& b = *next;
    const double span = b.seconds - a.seconds;
    if (!(span > 0.0)) return b.value;
    return static_cast<float>(a.value + (b.value - a.value) * ((x - a.seconds) / span));
}

namespace {

std::vector<TakePoint> envelopeOver(const std::vector<TakePoint>& curve, double offset, double length) {
    std::vector<TakePoint> points;
    if (curve.empty()) return points;
    points.push_back({0.0, interpolateCurve(curve, offset)});
    for (const TakePoint& p : curve)
        if (p.seconds > offset && p.seconds < offset + length) points.push_back({p.seconds - offset, p.value});
    points.push_back({length, interpolateCurve(curve, offset + length)});
    return points;
}

}  // namespace

bool buildRecordedClips(const std::vector<TakeRegion>& regions, std::uint64_t framesCaptured, double sampleRate,
                        double startOffset, const std::vector<TakePoint>& volumeCurve,
                        const std::vector<TakePoint>& panCurve, std::vector<RecordedClip>& clips, std::string& error) {
    clips.clear();
    if (!std::isfinite(sampleRate) || !(sampleRate > 0.0)) {
        error = "Invalid recording sample rate";
        return false;
    }
    for (const TakeRegion& region : regions) {
        if (region.hidden) continue;
        const std::uint64_t end = std::min(framesCaptured, region.srcEnd);
        if (region.srcStart >= end) continue;
        RecordedClip clip;
        clip.sourceOffset = static_cast<double>(region.srcStart) / sampleRate;
        clip.length = static_cast<double>(end - region.srcStart) / sampleRate;
        clip.timelineStart = static_cast<double>(region.timelineStart) / sampleRate + startOffset;
        clip.fadeIn = std::min(static_cast<double>(region.fadeIn) / sampleRate, clip.length);
        clip.fadeOut = end == region.srcEnd ? std::min(static_cast<double>(region.fadeOut) / sampleRate, clip.length) : 0.0;
        clip.volumeEnvelope = envelopeOver(volumeCurve, clip.sourceOffset, clip.length);
        clip.panEnvelope = envelopeOver(panCurve, clip.sourceOffset, clip.length);
        clips.push_back(std::move(clip));
    }
    return true;
}

std::string DawEngine::takeBaseName() const { return takeBaseNameFor(audioTitle()); }

void DawEngine::setRecordingFolder(const fs::path& folder) {
    std::lock_guard<std::mutex> lock(recordingFolderMutex_);
    recordingFolder_ = folder;
}

void DawEngine::relocateProjectFolder(const fs::path& oldFolder, const fs::path& newFolder) {
    {
        std::lock_guard<std::recursive_mutex> lock(modelMutex_);
        syncWithRenderThread();
        for (auto& track : tracks_) {
            for (auto& clip : track.clips) {
                if (clip.sourcePath.empty()) continue;
                const fs::path relative = fs::path(clip.sourcePath).lexically_relative(oldFolder);
                if (relative.empty() || *relative.begin() == "..") continue;
                clip.sourcePath = (newFolder / relative).string();
            }
        }
        sampleLibrary_.relocate(oldFolder, newFolder);
        mixerRevision_.fetch_add(1);
    }
    setRecordingFolder(newFolder / "takes");
}

fs::path DawEngine::recordingFolder() const {
    std::lock_guard<std::mutex> lock(recordingFolderMutex_);
    return recordingFolder_;
}

std::string DawEngine::sessionStamp() const {
    std::lock_guard<std::mutex> lock(recordingFolderMutex_);
    return sessionStamp_;
}

bool DawEngine::startRecording(std::string& reason) {
    if (recording_.load() || countInPending_.load()) {
        reason = "already recording";
        return false;
    }
    auto* metronome = graph_ ? static_cast<MetronomeNode*>(graph_->metronome) : nullptr;
    if (metronome != nullptr && metronomeSettings().countInBars > 0 && audioRunning() && !foleySourceTakeActive_.load()) {
        countInStarted_ = std::chrono::steady_clock::now();
        metronome->startCountIn(playhead_.load());
        countInPending_.store(true);
        return true;
    }
    return startRecordingNow(reason);
}

int DawEngine::pollCountIn(std::string& reason) {
    if (!countInPending_.load()) return 0;
    auto* metronome = graph_ ? static_cast<MetronomeNode*>(graph_->metronome) : nullptr;
    // The metronome reports the count-in a little after it is asked for, so the first 200 ms
    // never count as finished.
    if (std::chrono::steady_clock::now() - countInStarted_ < std::chrono::milliseconds(200) ||
        (metronome != nullptr && metronome->countInRunning()))
        return 0;
    countInPending_.store(false);
    if (startRecordingNow(reason)) return 1;
    pendingInsert_.store(false);
    return 2;
}

bool DawEngine::restartForAutoSplit() {
    if (!autoSplitRequest_.exchange(false)) return true;
    if (!recording_.load() || foleySourceTakeActive_.load() || badTakeState_.load() != 0) return true;
    stopRecording(false);
    std::string reason;
    if (startRecordingNow(reason)) return true;
    recordingStorageError_.store(true);
    return false;
}

std::vector<DawEngine::LiveSegmentPreview> DawEngine::liveSegmentPreviews() {
    std::vector<LiveSegmentPreview> out;
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    if (!recording_.load() || foleySourceTakeActive_.load()) return out;
    const auto add = [&](const RecordingWriter& writer, std::size_t position) {
        const TakeTimeline timeline = writer.timeline();
        if (timeline.recordedFrames == 0) return;
        out.push_back({static_cast<std::uint32_t>(position), recordingGeneration_.load(), timeline.regions,
                       timeline.recordedFrames, timeline.cursor});
    };
    const std::uint64_t armed = armedIndex_.load();
    if (primaryWriter_ && armed < tracks_.size() && tracks_[armed].armed) add(*primaryWriter_, armed);
    for (std::size_t j = 0; j < trackWriters_.size(); ++j)
        if (trackWriters_[j]) add(*trackWriters_[j], j);
    if (ambienceWriter_) add(*ambienceWriter_, ambiencePos_);
    if (fxWriter_) add(*fxWriter_, foleyPos_);
    return out;
}

bool DawEngine::insertAndRecord(std::string& reason) {
    // Taken by the pass when it starts, which may be after a count-in.
    pendingInsert_.store(true);
    if (startRecording(reason)) return true;
    pendingInsert_.store(false);
    return false;
}

void DawEngine::closeTakeWriters() {
    if (primaryWriter_) primaryWriter_->closeFile();
    for (auto& writer : trackWriters_)
        if (writer) writer->closeFile();
    if (ambienceWriter_) ambienceWriter_->closeFile();
    if (fxWriter_) fxWriter_->closeFile();
}

bool DawEngine::startRecordingNow(std::string& reason) {
    if (recording_.load()) {
        reason = "already recording";
        return false;
    }
    if (!audioRunning()) {
        reason = "the audio engine is not running";
        return false;
    }
    ensureArmedTrack();
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    const std::uint64_t armed = armedIndex_.load();
    if (armed >= tracks_.size() || !tracks_[armed].armed) {
        reason = "no track is armed for recording";
        return false;
    }

    fs::path folder = recordingFolder();
    if (folder.empty()) folder = engineDataDir() / "takes";
    const std::string base = takeBaseName();
    const std::string stamp = sessionStamp();
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate_));
    const auto channelsOf = [&](std::size_t position) { return tracks_[position].inputKind == kInputGenerator ? 2 : 1; };
    const auto startWriter = [&](std::unique_ptr<RecordingWriter>& writer, const std::string& name, int channels) {
        writer = std::make_unique<RecordingWriter>();
        try {
            return writer->init(folder.string(), name, stamp, channels, rate);
        } catch (const std::exception& e) {
            qmlog::LogStream(qmlog::Warning) << "Take file could not be created: " << e.what();
            return false;
        }
    };

    if (!startWriter(primaryWriter_, base, channelsOf(armed))) {
        primaryWriter_->closeFile();
        reason = "failed to start a new take for \"" + base + "\"";
        return false;
    }
    trackWriters_.clear();
    trackWriters_.resize(tracks_.size());
    for (std::size_t j = 0; j < tracks_.size(); ++j) {
        const EngineAudioTrack& track = tracks_[j];
        if (j == armed || !track.armed || track.ambience || track.foley) continue;
        if (!startWriter(trackWriters_[j], base + "_track" + std::to_string(j), channelsOf(j))) {
            closeTakeWriters();
            reason = "failed to start track take";
            return false;
        }
    }
    // The bed and pad writers start on hold: they place audio only while their source sounds.
    const auto startHeld = [&](std::unique_ptr<RecordingWriter>& writer, const std::string& suffix) {
        if (!startWriter(writer, base + suffix, 2)) return false;
        writer->pause();
        return true;
    };
    if (!startHeld(ambienceWriter_, "_ambience")) {
        closeTakeWriters();
        reason = "Failed to start ambience recording";
        return false;
    }
    if (!startHeld(fxWriter_, "_fx")) {
        closeTakeWriters();
        reason = "Failed to start Foley recording";
        return false;
    }
    ambienceWriterOn_ = false;
    fxWriterOn_ = false;

    recordScratch_.assign(2 * static_cast<std::size_t>(std::max<std::uint32_t>(blockSize_, 1)), 0.0f);
    primaryPosition_ = armed;
    primaryGainAtStart_ = tracks_[armed].gain;
    panAtStart_ = tracks_[armed].pan;
    volumeEnvelope_.assign(kEnvelopeCapacity, TakePoint{});
    panEnvelope_.assign(kEnvelopeCapacity, TakePoint{});
    volumePointCount_.store(0);
    panPointCount_.store(0);
    // Loop recording starts at the loop start; otherwise where the playhead stands.
    passOptions_ = recordingOptions();
    if (passOptions_.loop && passOptions_.loopEnd > passOptions_.loopStart) {
        recordStart_ = std::max(0.0, passOptions_.loopStart);
        seekRequest_.store(recordStart_);
    } else {
        recordStart_ = playhead_.load();
    }
    insertMode_ = pendingInsert_.exchange(false);
    capturedSamples_.store(0);
    autoSplitRequest_.store(false);
    {
        std::lock_guard<std::mutex> words(transcriptMutex_);
        recordingTranscript_.clear();
    }
    takeRequests_.store(0);
    takeUndoRequest_.store(false);
    goodTakeRequest_.store(false);
    badTakeState_.store(0);
    pendingCrossfade_.store(false);
    redoPoint_.store(0);
    cursorPosition_.store(0);
    lastCommittedPoint_.store(0);
    transportMode_.store(2);
    recordingStorageError_.store(false);
    recordingGeneration_.fetch_add(1);
    takeRecording_.store(true);
    recording_.store(true);
    return true;
}

void DawEngine::recordBlock(std::int32_t frames) noexcept {
    if (!recording_.load(std::memory_order_acquire) || frames <= 0) return;
    serveTakeRequests();
    const auto count = static_cast<std::size_t>(frames);
    // Held after a roll-back, the writers keep writing the file but the take does not move on;
    // during the preroll only the playhead moves, towards the redo point.
    const std::uint8_t redoState = badTakeState_.load(std::memory_order_acquire);
    if (!recordingStorageError_.load(std::memory_order_relaxed) && count * 2 <= recordScratch_.size()) {
        const auto feed = [&](RecordingWriter& writer, std::size_t position) {
            const float* input = trackInputBuffer(position);
            const bool stereoInput = position < generatorOutputs_.size() && generatorOutputs_[position] != nullptr;
            const float* samples = input;
            if (writer.channels() == 2 && !stereoInput) {
                for (std::size_t m = 0; m < count; ++m) recordScratch_[2 * m] = recordScratch_[2 * m + 1] = input[m];
                samples = recordScratch_.data();
            } else if (writer.channels() == 1 && stereoInput) {
                for (std::size_t m = 0; m < count; ++m) recordScratch_[m] = 0.5f * (input[2 * m] + input[2 * m + 1]);
                samples = recordScratch_.data();
            }
            writer.append(samples, count);
        };
        // The pads are not played during a pass, so the Foley writer only ever holds.
        if (ambienceWriter_)
            followSource(*ambienceWriter_, ambienceBed_.current() != nullptr || ambienceBed_.transitioning(),
                         ambienceWriterOn_, ambienceMix_.data(), count);
        if (fxWriter_) followSource(*fxWriter_, false, fxWriterOn_, foleyPadMix_.data(), count);
        if (primaryWriter_) feed(*primaryWriter_, primaryPosition_);
        for (std::size_t j = 0; j < trackWriters_.size(); ++j)
            if (trackWriters_[j]) feed(*trackWriters_[j], j);
        // The kept windows that a preroll plays catch up; small blocks by a fixed amount.
        const std::uint64_t catchUp = count <= 512 ? 2048 : 4 * count;
        bool faulty = false;
        const auto check = [&](RecordingWriter& writer) {
            writer.prerender(catchUp);
            faulty = faulty || writer.failed() || writer.overflow() || writer.writeError();
        };
        if (primaryWriter_) check(*primaryWriter_);
        if (ambienceWriter_) check(*ambienceWriter_);
        if (fxWriter_) check(*fxWriter_);
        for (auto& writer : trackWriters_)
            if (writer) check(*writer);
        if (faulty) recordingStorageError_.store(true, std::memory_order_release);
        if (redoState == 0) {
            const std::uint64_t before = capturedSamples_.fetch_add(count, std::memory_order_release);
            cursorPosition_.store(static_cast<std::int64_t>(before + count), std::memory_order_relaxed);
            captureEnvelopes(static_cast<double>(before) / sampleRate_);
            // A long take whose envelope lists grew large is split into a new take.
            constexpr std::size_t kAutoSplitPoints = 100000;
            if ((volumePointCount_.load(std::memory_order_relaxed) >= kAutoSplitPoints ||
                 panPointCount_.load(std::memory_order_relaxed) >= kAutoSplitPoints) &&
                primaryWriter_ && static_cast<double>(primaryWriter_->timelineLength()) / sampleRate_ > 60.0)
                autoSplitRequest_.store(true, std::memory_order_release);
        }
    }
    if (redoState == 1) return;
    if (redoState == 2) {
        const std::uint64_t redo = redoPoint_.load(std::memory_order_relaxed);
        const std::uint64_t at = prerollPosition_.load(std::memory_order_relaxed) + count;
        if (redo <= at || redo - at <= count) {
            // The preroll has reached the redo point: the next block records again from there.
            badTakeState_.store(0, std::memory_order_release);
            pendingCrossfade_.store(true, std::memory_order_release);
            playhead_.store(recordStart_ + static_cast<double>(redo) / sampleRate_);
            cursorPosition_.store(static_cast<std::int64_t>(redo), std::memory_order_relaxed);
            transportMode_.store(2, std::memory_order_relaxed);
            return;
        }
        prerollPosition_.store(at, std::memory_order_relaxed);
        cursorPosition_.store(static_cast<std::int64_t>(at), std::memory_order_relaxed);
    }
    const double step = static_cast<double>(frames) / sampleRate_;
    double at = playhead_.load();
    while (!playhead_.compare_exchange_weak(at, at + step)) {
    }
}

void DawEngine::followSource(RecordingWriter& writer, bool on, bool& wasOn, const float* stereo,
                             std::size_t frames) noexcept {
    if (on != wasOn) {
        if (on) {
            // The source starts sounding where the pass stands now.
            writer.holdUntil(capturedSamples_.load(std::memory_order_relaxed));
            writer.resume(recordingPreferences_[2].load(std::memory_order_relaxed) * 0.001);
        } else {
            writer.commitGoodPoint();
            writer.pause();
        }
        wasOn = on;
    }
    if (on) writer.append(stereo, frames);
}

void DawEngine::captureEnvelopes(double t) noexcept {
    if (recordingStorageError_.load(std::memory_order_relaxed) || primaryPosition_ >= tracks_.size()) return;
    if (volumePointCount_.load(std::memory_order_relaxed) >= volumeEnvelope_.size() ||
        panPointCount_.load(std::memory_order_relaxed) >= panEnvelope_.size()) {
        recordingStorageError_.store(true, std::memory_order_release);
        return;
    }
    const EngineAudioTrack& track = tracks_[primaryPosition_];
    const double interval = recordingPreferences_[3].load(std::memory_order_relaxed) * 0.001;
    captureTakePoint(volumeEnvelope_, volumePointCount_, t, 20.0f * std::log10(std::max<float>(track.gain, kGainFloor)),
                 interval);
    captureTakePoint(panEnvelope_, panPointCount_, t, track.pan - panAtStart_, interval);
}

void DawEngine::commitTake(RecordingWriter& writer, std::size_t position, float trackGain, bool withCurves) {
    const TakeTimeline timeline = writer.timeline();
    const std::uint64_t frames = std::min(writer.durableFrames(), timeline.recordedFrames);
    if (frames == 0 || position >= tracks_.size()) return;
    std::string error;
    const std::uint32_t source = RecordingReadAhead::open(sampleLibrary_, writer.path(), error);
    if (source == 0) {
        qmlog::LogStream(qmlog::Warning) << "Recorded take could not be read back: " << error;
        recordingStorageError_.store(true);
        return;
    }
    std::vector<RecordedClip> clips;
    std::vector<TakePoint> volume;
    std::vector<TakePoint> pan;
    if (withCurves) {
        volume.assign(volumeEnvelope_.begin(), volumeEnvelope_.begin() + volumePointCount_.load());
        pan.assign(panEnvelope_.begin(), panEnvelope_.begin() + panPointCount_.load());
    }
    if (!buildRecordedClips(timeline.regions, frames, writer.sampleRate(), recordStart_, volume, pan, clips, error)) {
        qmlog::LogStream(qmlog::Warning) << "Recorded take could not be placed: " << error;
        recordingStorageError_.store(true);
        return;
    }
    // The pass's clips, with the words recognised in the part of the take each one plays.
    const std::vector<TranscriptWord> words = withCurves ? recordingTranscript() : std::vector<TranscriptWord>{};
    std::vector<EngineClip> pieces;
    for (const RecordedClip& clip : clips) {
        EngineClip piece;
        piece.timelineStart = clip.timelineStart;
        piece.duration = clip.length;
        piece.sourceOffset = clip.sourceOffset;
        piece.fadeIn = Fade{clip.fadeIn, 1};
        piece.fadeOut = Fade{clip.fadeOut, 1};
        for (const TakePoint& p : clip.volumeEnvelope) piece.volumeEnvelope.push_back({p.seconds, p.value});
        for (const TakePoint& p : clip.panEnvelope) piece.panEnvelope.push_back({p.seconds, p.value});
        for (const TranscriptWord& w : words)
            if (w.s >= clip.sourceOffset && w.s < clip.sourceOffset + clip.length) piece.words.push_back(w);
        pieces.push_back(std::move(piece));
    }
    // Punch and loop cycles; without keeping the other cycles, the takes replace what lay there.
    TakeList takes;
    const TakeSplitSettings split = withCurves ? passOptions_ : TakeSplitSettings{};
    splitLoopTakes(takes, pieces, split);
    if (!split.keepUnchosenCycles && !takes.entries.empty() && takes.cycles > 0)
        deleteTimeRange(position, takes.spanStart, takes.spanEnd, false);
    for (const TakeEntry& take : takes.entries) {
        const EngineClip& clip = take.clip;
        TimelineEdit edit;
        edit.type = TimelineEditType::InsertClip;
        edit.trackIndex = position;
        edit.index = source;
        edit.sourcePath = writer.path().string();
        edit.time = clip.timelineStart;
        edit.value = clip.duration;
        edit.sourceOffset = clip.sourceOffset;
        edit.fadeIn = clip.fadeIn;
        edit.fadeOut = clip.fadeOut;
        edit.gain = take.weight / std::max(trackGain, kGainFloor);
        edit.volumePoints = clip.volumeEnvelope;
        edit.panPoints = clip.panEnvelope;
        edit.words = clip.words;
        applyTimelineEdit(edit);
    }
}

void DawEngine::setRecordingOptions(const TakeSplitSettings& options) {
    std::lock_guard<std::mutex> lock(transportStateMutex_);
    recordingOptions_ = options;
}

TakeSplitSettings DawEngine::recordingOptions() {
    std::lock_guard<std::mutex> lock(transportStateMutex_);
    return recordingOptions_;
}

bool DawEngine::stopRecording(bool discard) {
    if (!recording_.exchange(false)) return !recordingStorageError_.load();
    takeRecording_.store(false);
    waitRenderTick();
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    badTakeState_.store(0);
    pendingCrossfade_.store(false);
    takeRequests_.store(0);

    if (primaryPosition_ < tracks_.size()) tracks_[primaryPosition_].gain = primaryGainAtStart_;
    if (discard) {
        // The audio after the last good point stays in the files but never becomes a clip.
        if (primaryWriter_ && !primaryWriter_->held()) primaryWriter_->pause();
        for (auto& writer : trackWriters_)
            if (writer && !writer->held()) writer->pause();
        if (primaryWriter_) capturedSamples_.store(primaryWriter_->goodPoint());
    }
    const std::uint64_t length = capturedSamples_.load();
    playhead_.store(recordStart_ + static_cast<double>(length) / sampleRate_);

    const bool insert = std::exchange(insertMode_, false);
    const auto finish = [&](std::unique_ptr<RecordingWriter>& writer) {
        if (writer && !writer->finish()) recordingStorageError_.store(true);
    };
    finish(primaryWriter_);
    for (auto& writer : trackWriters_) finish(writer);
    finish(ambienceWriter_);
    finish(fxWriter_);
    if (insert && length > 0) rippleInsertAllTracks(recordStart_, static_cast<double>(length) / sampleRate_);

    if (primaryWriter_ && primaryPosition_ < tracks_.size() && tracks_[primaryPosition_].armed)
        commitTake(*primaryWriter_, primaryPosition_, primaryGainAtStart_);
    for (std::size_t j = 0; j < trackWriters_.size(); ++j)
        if (trackWriters_[j] && j < tracks_.size()) commitTake(*trackWriters_[j], j, tracks_[j].gain);
    if (ambienceWriter_ && ambiencePos_ < tracks_.size() && tracks_[ambiencePos_].ambience)
        commitTake(*ambienceWriter_, ambiencePos_, 1.0f, false);
    if (fxWriter_ && foleyPos_ < tracks_.size() && tracks_[foleyPos_].foley)
        commitTake(*fxWriter_, foleyPos_, 1.0f, false);
    mixerRevision_.fetch_add(1);
    return !recordingStorageError_.load();
}

std::vector<TakeRecord> DawEngine::activeTakeReports() {
    std::vector<TakeRecord> reports;
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    if (!recording_.load()) return reports;
    // The audio thread may still move the latest point of each curve; the ones before it stay.
    const auto stable = [](const std::vector<TakePoint>& points, const std::atomic<std::size_t>& count) {
        const std::size_t n = count.load(std::memory_order_acquire);
        return std::vector<TakePoint>(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(n > 0 ? n - 1 : 0));
    };
    const std::vector<TakePoint> volume = stable(volumeEnvelope_, volumePointCount_);
    const std::vector<TakePoint> pan = stable(panEnvelope_, panPointCount_);
    const auto report = [&](const RecordingWriter& writer, std::size_t position, bool withCurves = true) {
        TakeRecord record = withCurves ? writer.takeRecord(recordStart_, volume, pan) : writer.takeRecord(recordStart_, {}, {});
        record.trackIndex = static_cast<int>(position);
        reports.push_back(std::move(record));
    };
    if (primaryWriter_) report(*primaryWriter_, primaryPosition_);
    for (std::size_t j = 0; j < trackWriters_.size(); ++j)
        if (trackWriters_[j]) report(*trackWriters_[j], j);
    // The bed and pad takes once their source has sounded; they carry no envelopes.
    if (ambienceWriter_ && ambienceWriter_->timeline().recordedFrames > 0) report(*ambienceWriter_, ambiencePos_, false);
    if (fxWriter_ && fxWriter_->timeline().recordedFrames > 0) report(*fxWriter_, foleyPos_, false);
    return reports;
}

}  // namespace daw
