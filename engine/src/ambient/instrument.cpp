#include "ambient/instrument.h"

#include "ambient/pitch_tracker.h"

#include "ambient/composer.h"
#include "ambient/engine_settings.h"
#include "ambient/random.h"
#include "ambient/style.h"
#include "ambient/styles_dir.h"
#include "ambient/tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qm_ambient {

namespace {

constexpr std::uint32_t kFollowSeedIndex = 61457;  // 0xF011
// Streams 0 (key), 1 (chord arrangement) and 6 (form): what a layer lock keeps of the lockSeed plan.
constexpr std::uint32_t kLayerLockStreams = 67;

std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

double queueKey(double time) { return time >= 0.0 ? time : -1.0; }  // NaN compares false: -1 as well

bool planOnce(const ambient::PlanRequest& plan, PlannedPiece& out, std::string& error) {
    std::string text;
    if (!ambient::Composer::planPiece(plan, text, error)) return false;
    if (!ambient::parseJson(text, out.document, error)) return false;
    return ambient::GeneratedTrack::fromJson(out.document, out.track, error);
}

}  // namespace

GenerationRequest requestFromParams(const _TrackParams& params) {
    GenerationRequest r;
    const std::string style = textOf(params.style);
    if (!style.empty()) r.style = style;
    r.ending = textOf(params.ending);
    r.form = textOf(params.form);
    r.stylesDir = textOf(params.stylesDir);
    r.seed = params.seed;
    r.seconds = params.seconds > 0.0 ? params.seconds : 600.0;
    r.loop = params.loop != 0;
    return r;
}

bool planWithLocks(const GenerationRequest& request, const std::string& stylesDir, PlannedPiece& out, std::string& error) {
    ambient::PlanRequest plan;
    plan.seed = request.seed;
    plan.style = request.style;
    plan.duration = request.seconds;
    plan.ending = request.ending;
    plan.form = request.form;
    plan.loop = request.loop;
    plan.chordCandidates = 16;
    plan.chordLookahead = 4;
    plan.stylesDir = stylesDir;
    const auto lockSeed = static_cast<std::uint32_t>(request.lockSeed);
    const bool locked = (request.lockMask != 0 || request.lockLayerMask != 0) && request.seed != lockSeed;
    if (locked) {
        plan.lockMask = request.lockMask & 0x7Fu;
        if (request.lockLayerMask != 0) plan.lockMask |= kLayerLockStreams;
        for (std::uint32_t i = 0; i < 7; ++i)
            if (plan.lockMask & (1u << i)) plan.lockedSeeds[i] = ambient::mixSeed(lockSeed, i + 1);
    }
    PlannedPiece first;
    if (!planOnce(plan, first, error)) return false;
    if (locked && request.lockLayerMask != 0) {
        ambient::PlanRequest second = plan;
        second.seed = lockSeed;
        second.lockMask = 0;
        second.lockedSeeds = {};
        PlannedPiece kept;
        if (!planOnce(second, kept, error)) return false;
        const auto lockedLayer = [&](const ambient::Event& e) {
            return e.type == ambient::Event::NoteOn && e.layer < 32 && (request.lockLayerMask >> e.layer) & 1u;
        };
        std::vector<ambient::Event> merged;
        merged.reserve(first.track.events.size() + kept.track.events.size());
        for (const auto& e : first.track.events)
            if (!lockedLayer(e)) merged.push_back(e);
        for (const auto& e : kept.track.events)
            if (lockedLayer(e)) merged.push_back(e);
        std::stable_sort(merged.begin(), merged.end(),
                         [](const ambient::Event& a, const ambient::Event& b) { return queueKey(a.time) < queueKey(b.time); });
        first.track.events = std::move(merged);
    }
    out = std::move(first);
    return true;
}

std::string sectionsJsonOf(const ambient::JsonValue& document) {
    const ambient::JsonValue* sections = document.find("sections");
    if (sections == nullptr || !sections->isArray()) return "[]";
    std::string out = "[";
    bool firstItem = true;
    for (const ambient::JsonValue& s : sections->items) {
        std::string name;
        double t = 0.0, energy = 0.0;
        if (s.isObject()) {
            if (const auto* v = s.find("name"); v != nullptr && v->isString()) name = v->text;
            if (const auto* v = s.find("t"); v != nullptr && v->isNumber()) t = v->number;
            if (const auto* v = s.find("energy"); v != nullptr && v->isNumber()) energy = v->number;
        }
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, ",\"t\":%.3f,\"energy\":%.3f}", t, energy);
        if (!firstItem) out += ',';
        firstItem = false;
        out += "{\"name\":";
        out += ambient::jsonEscape(name);
        out += numbers;
    }
    out += ']';
    return out;
}

// ---- Life ----

std::shared_ptr<AmbientInstrument> AmbientInstrument::create(const std::string& stylesDir) {
    return std::shared_ptr<AmbientInstrument>(new AmbientInstrument(stylesDir));
}

AmbientInstrument::AmbientInstrument(const std::string& stylesDir) : stylesDir_(stylesDir), engine_(std::make_unique<ambient::AmbientEngine>()) {
    createdAt_ = std::chrono::steady_clock::now();
    for (auto& e : pendingEvents_) {
        e.time = -1.0;
        e.layer = 1;
        e.generated = 1;
    }
    stylesDir_ = findStylesDir(stylesDir);
    seed_ = 0x9E3779B9u;
    prepare(48000.0, 1024);
    housekeeping_ = std::thread([this] { housekeepingLoop(); });
}

AmbientInstrument::~AmbientInstrument() {
    stop();
    followInputStop();
    if (midi_) {
        midi_->closeInput();
        midi_->closeOutput();
    }
    stopHousekeeping_.exchange(1);
    if (housekeeping_.joinable()) housekeeping_.join();
    playing_.exchange(0);
}

void AmbientInstrument::housekeepingLoop() {
    while (stopHousekeeping_.load() == 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (clipPlayback_.load() == 0 && planActive_.load() == 0) {
                if (playing_.load() != 0) dispatchLive();
                followTick(engineSeconds());
            }
            trackPlayer_.freeRetired();
            take_.drain();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- Render hold ----

void AmbientInstrument::holdRender() {
    holdRender_.exchange(1);
    while (inRender_.load() != 0) std::this_thread::yield();
}

void AmbientInstrument::releaseRender() { holdRender_.exchange(0); }

bool AmbientInstrument::enterRender() {
    inRender_.exchange(1);
    if (holdRender_.load() != 0) {
        inRender_.exchange(0);
        return false;
    }
    return true;
}

void AmbientInstrument::prepare(double sampleRate, std::int32_t maxBlock) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdRender();
    sampleRate_ = sampleRate;
    maxBlock_ = std::max<std::int32_t>(maxBlock, 16);
    leftScratch_.assign(static_cast<std::size_t>(maxBlock_), 0.0f);
    rightScratch_.assign(static_cast<std::size_t>(maxBlock_), 0.0f);
    engine_->prepare(sampleRate, maxBlock_);
    releaseRender();
}

double AmbientInstrument::engineSeconds() const {
    return static_cast<double>(engine_->publishedPosition()) / engine_->sampleRate();
}

// ---- Audio thread ----

void AmbientInstrument::renderChunks(float* left, float* right, std::int32_t frames) {
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = std::min(maxBlock_, frames - done);
        engine_->render(left + done, right + done, n);
        engineCalls_.fetch_add(1, std::memory_order_relaxed);
        done += n;
    }
}

void AmbientInstrument::process(float* left, float* right, std::int32_t frames) {
    if (!enterRender()) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    renderChunks(left, right, frames);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double seconds = frames / sampleRate_;
    const float load = seconds > 0.0 ? static_cast<float>(elapsed / seconds) : 0.0f;
    cpuLoad_.store(load * 0.1f + cpuLoad_.load(std::memory_order_relaxed) * 0.9f, std::memory_order_relaxed);
    inRender_.exchange(0);
}

void AmbientInstrument::drainPending() {
    std::uint64_t read = pendingRead_.load(std::memory_order_relaxed);
    while (read != pendingWrite_.load(std::memory_order_acquire)) {
        engine_->queueEvent(pendingEvents_[read % kPendingSize]);
        read = (read + 1) % kPendingSize;
        pendingRead_.store(read, std::memory_order_release);
    }
}

std::int32_t AmbientInstrument::renderBlock(float* left, float* right, std::int32_t frames, bool enabled) {
    inRender_.exchange(1);
    const std::vector<ambient::Event>* plan = planView_.load(std::memory_order_acquire);
    if (!enabled || holdRender_.load() != 0 || planActive_.load() == 0 || planReady_.load() == 0 || plan == nullptr) {
        inRender_.exchange(0);
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        return 0;
    }
    drainPending();
    constexpr std::uint64_t kFnvPrime = 1099511628211ull;
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = std::min(maxBlock_, frames - done);
        const double horizon = static_cast<double>(engine_->clock()) / engine_->sampleRate() + 2.0;
        while (planCursor_ < plan->size()) {
            const ambient::Event& e = (*plan)[planCursor_];
            if (queueKey(e.time) > horizon || !engine_->queueEvent(e)) break;
            ++planCursor_;
        }
        engine_->render(left + done, right + done, n);
        engineCalls_.fetch_add(1, std::memory_order_relaxed);
        for (std::int32_t i = done; i < done + n; ++i) {
            std::uint32_t l = 0, r = 0;
            std::memcpy(&l, &left[i], 4);
            std::memcpy(&r, &right[i], 4);
            renderFingerprint_ = (renderFingerprint_ ^ l) * kFnvPrime;
            renderFingerprint_ = (renderFingerprint_ ^ r) * kFnvPrime;
        }
        done += n;
    }
    framesRendered_.fetch_add(static_cast<std::uint64_t>(frames));
    inRender_.exchange(0);
    return frames;
}

bool AmbientInstrument::pushEngineEvent(const ambient::Event& event) { return engine_->queueEvent(event); }

bool AmbientInstrument::sinkToEngine(void* user, const ambient::Event& event) {
    return static_cast<AmbientInstrument*>(user)->pushEngineEvent(event);
}

void AmbientInstrument::processTimeline(float* left, float* right, std::int32_t frames, double timelineSeconds, bool playing) {
    inRender_.exchange(1);
    if (holdRender_.load() != 0 || clipPlayback_.load() == 0) {
        inRender_.exchange(0);
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
        return;
    }
    const bool took = pendingRead_.load(std::memory_order_relaxed) != pendingWrite_.load(std::memory_order_acquire);
    drainPending();
    const double engineTime = static_cast<double>(engine_->clock()) / engine_->sampleRate();
    trackPlayer_.process(timelineSeconds, frames, sampleRate_, playing, engineTime, &AmbientInstrument::sinkToEngine, this);
    if (playing || took) {
        tailSeconds_ = 15.0f;
    } else {
        tailSeconds_ -= static_cast<float>(frames / sampleRate_);
        if (tailSeconds_ <= 0.0f) {
            tailSeconds_ = 0.0f;
            inRender_.exchange(0);
            std::fill_n(left, frames, 0.0f);
            std::fill_n(right, frames, 0.0f);
            return;
        }
    }
    renderChunks(left, right, frames);
    inRender_.exchange(0);
}

// ---- Event route ----

bool AmbientInstrument::postEvent(const ambient::Event& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return postLocked(event);
}

bool AmbientInstrument::postLocked(const ambient::Event& event) {
    if (clipPlayback_.load() != 0 || planActive_.load() != 0) {
        const std::uint64_t write = pendingWrite_.load(std::memory_order_relaxed);
        const std::uint64_t next = (write + 1) % kPendingSize;
        if (next == pendingRead_.load(std::memory_order_acquire)) return false;
        pendingEvents_[write] = event;
        pendingWrite_.store(next, std::memory_order_release);
        return true;
    }
    return engine_->queueEvent(event);
}

void AmbientInstrument::playLive(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (on) leaveClipPlayback();
    playing_.exchange(on ? 1 : 0);
}

void AmbientInstrument::feedLive() {
    std::lock_guard<std::mutex> lock(mutex_);
    feedLiveLocked();
}

void AmbientInstrument::feedLiveLocked() {
    // Only while the control side owns the engine's ring (not in clip playback or the plan lane).
    if (clipPlayback_.load() == 0 && planActive_.load() == 0) engine_->feedSchedule(liveQueue_, 2.0);
}

// ---- Generation ----

bool AmbientInstrument::generate(const GenerationRequest& request, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string folder = !request.stylesDir.empty() ? request.stylesDir : stylesDir_;
    if (folder.empty()) {
        error = "styles directory not found";
        return false;
    }
    leaveClipPlayback();
    take_.stop(engineSeconds());
    lastRequest_ = request;
    PlannedPiece piece;
    if (!planWithLocks(request, folder, piece, error)) return false;

    tonic_ = piece.track.tonic;
    modeName_ = "aeolian";
    {
        ambient::Style style;
        std::string ignored;
        if (ambient::Style::fromJson(folder, request.style, style, ignored) && !style.modes.empty()) modeName_ = style.modes.front();
    }

    const std::uint8_t wasPlaying = playing_.exchange(0);
    holdRender();
    liveQueue_.clear();
    midiOutQueue_.clear();
    midiOutNoteOffs_.clear();
    captureQueue_.clear();
    captureNoteOffs_.clear();
    engine_->queueReset(request.seed, true);
    bool ok = ambient::StyleLibrary::applyEngineSettings(*engine_, folder, request.style, error);
    if (ok) {
        styleName_ = request.style;
        engine_->queueParam(ambient::kTonicParam, static_cast<float>(piece.track.tonic), -1.0);
        engine_->queueParam(ambient::kStyleLoudnessParam, static_cast<float>(piece.track.loudness), -1.0);
        engine_->queueParam(ambient::kQualityParam, quality_.load() != 0 ? 1.0f : 0.0f, -1.0);
        engine_->drainCommands();

        const int kind = ambient::ambientTransitionIndex(piece.track.ending);
        endingName_ = piece.track.ending;
        const double bodyEnd = piece.track.duration;
        const double length = engine_->tailSeconds(kind, piece.track.tail);
        engine_->queueEnding(kind, bodyEnd, bodyEnd + length);
        engine_->drainCommands();

        for (const ambient::Event& e : piece.track.events) {
            liveQueue_.emplace(queueKey(e.time), e);
            if (e.type == ambient::Event::NoteOn && e.generated != 0) {
                midiOutQueue_.emplace(e.time, e);
                captureQueue_.emplace(e.time, e);
            }
        }
        sectionsJson_ = sectionsJsonOf(piece.document);
        bodySec_.store(bodyEnd);
        totalSec_.store(bodyEnd + length);
        seed_ = ambient::mixSeed(request.seed, kFollowSeedIndex);
        followSectionsValid_ = false;
        lastFollowMacros_.fill(-1.0f);
    }
    releaseRender();
    playing_.exchange(wasPlaying);
    return ok;
}

// ---- Clip playback ----

std::string AmbientInstrument::trackKeyOf(const AmbientTrack& track) const {
    return track.style + "|" + std::to_string(track.seed) + "|" + std::to_string(track.tonicPc) + "|" + std::to_string(quality_.load());
}

void AmbientInstrument::publishTrack() {
    trackPlayer_.publish(new TrackSchedule(buildTrackSchedule(track_)));
    trackPlayer_.muted.store(track_.muted);
}

void AmbientInstrument::leaveClipPlayback() {
    if (clipPlayback_.exchange(0) == 0) return;
    while (inRender_.load() != 0) std::this_thread::yield();
    drainPending();
    trackPlayer_.releaseAll(&AmbientInstrument::sinkToEngine, this);
}

bool AmbientInstrument::setClipPlayback(bool on, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = trackKeyOf(track_);
    if (on && clipPlayback_.load() != 0 && key == trackKey_) {
        publishTrack();
        return true;
    }
    leaveClipPlayback();
    trackKey_.clear();
    if (!on) return true;
    if (playing_.load() != 0) {
        error = "a generated track is playing; stop it first";
        return false;
    }
    if (!track_.style.empty()) {
        const std::string folder = !stylesDir_.empty() ? stylesDir_ : track_.stylesDir;
        if (folder.empty()) {
            error = "styles directory not found";
            return false;
        }
        holdRender();
        liveQueue_.clear();
        engine_->queueReset(track_.seed, true);
        if (!ambient::StyleLibrary::applyEngineSettings(*engine_, folder, track_.style, error)) {
            releaseRender();
            return false;
        }
        styleName_ = track_.style;
        engine_->queueParam(ambient::kTonicParam, static_cast<float>(track_.tonicPc), -1.0);
        engine_->queueParam(ambient::kQualityParam, quality_.load() != 0 ? 1.0f : 0.0f, -1.0);
        engine_->drainCommands();
        releaseRender();
    }
    publishTrack();
    trackKey_ = key;
    clipPlayback_.exchange(1);
    return true;
}

void AmbientInstrument::setTrack(const AmbientTrack& track) {
    std::lock_guard<std::mutex> lock(mutex_);
    track_ = track;
    track_.present = true;
    publishTrack();
}

void AmbientInstrument::resetTrack() {
    std::lock_guard<std::mutex> lock(mutex_);
    track_ = AmbientTrack{};
    publishTrack();
}

bool AmbientInstrument::setTrackJson(const std::string& json, std::string& error) {
    AmbientTrack local;
    if (!json.empty() && !AmbientTrack::fromJson(json, local, error)) return false;
    setTrack(local);
    return true;
}

void AmbientInstrument::setQuality(std::int32_t quality) {
    std::lock_guard<std::mutex> lock(mutex_);
    quality_.store(quality);
    const bool wasOn = clipPlayback_.load() != 0;
    leaveClipPlayback();
    engine_->queueParam(ambient::kQualityParam, quality != 0 ? 1.0f : 0.0f, -1.0);
    if (wasOn) {
        publishTrack();
        clipPlayback_.exchange(1);
    }
}

AmbientTrack AmbientInstrument::track() {
    std::lock_guard<std::mutex> lock(mutex_);
    return track_;
}

std::string AmbientInstrument::trackJson() { return AmbientTrack::toJson(track()); }

std::string AmbientInstrument::endingName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return endingName_;
}

std::string AmbientInstrument::styleName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return styleName_;
}

std::string AmbientInstrument::sectionsJson() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sectionsJson_;
}

std::string AmbientInstrument::modeName() {
    std::lock_guard<std::mutex> lock(mutex_);
    return modeName_;
}

std::int32_t AmbientInstrument::tonic() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tonic_;
}

std::uint32_t AmbientInstrument::followSeed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seed_;
}

std::size_t AmbientInstrument::liveQueueSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return liveQueue_.size();
}

}  // namespace qm_ambient
