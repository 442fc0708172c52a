#include "core/daw_engine.h"

#include "base/ascii_text.h"
#include "base/qmlog.h"
#include "core/engine_graph.h"
#include "core/timeline_edits.h"
#include "graph/rt_event_queue.h"
#include "base/data_paths.h"
#include "base/engine_config.h"
#include "storage/audio_preferences.h"
#include "stt/stt_export.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace daw {

namespace {

constexpr auto kGatePoll = std::chrono::microseconds(100);
constexpr auto kGateTimeout = std::chrono::milliseconds(250);
constexpr auto kRenderTickPoll = std::chrono::microseconds(50);
constexpr auto kReclaimPeriod = std::chrono::milliseconds(10);

bool isReservedName(const std::string& name) {
    const std::string lower = qm::asciiLower(name);
    for (const char* reserved : {"livestream", "fx", "ambience", "master"})
        if (lower == reserved) return true;
    return false;
}

std::uint64_t positionOrEnd(std::int64_t position) {
    return position < 0 ? kAtEnd : static_cast<std::uint64_t>(position);
}

}  // namespace

void MidiChannelStates::reset() {
    stripOfTrack.clear();
    strips.fill(Entry{});
    anySolo = false;
    armedStrip = -1;
    armedMonitor = true;
}

EngineBus EngineBus::create(std::int32_t id, std::string name) {
    EngineBus bus;
    bus.id = id;
    bus.name = std::move(name);
    return bus;
}

// ---------------------------------------------------------------------------------------------
// Construction and teardown

DawEngine::DawEngine(bool deviceAudioAllowed, const EngineConfig& config, CallState::Now clock)
    : audioIO_(deviceAudioAllowed),
      graph_(std::make_unique<EngineGraph>()),
      callState_(std::move(clock)),
      exportTranscript_(std::make_unique<std::vector<SttSegment>>()) {
    for (std::size_t i = 0; i < recordingPreferences_.size(); ++i)
        recordingPreferences_[i].store(AudioPreferences::kDefaults[i]);
    callInputChannel_.store(std::clamp(config.call_input, -1, 255));
    if (config.voice_lean) voiceEncoder_ = leanVoiceEncoderSettings(1, 20);
    midiChannelStates_.reset();
    sessionStamp_ = formatLocalTimestamp();
    installInstrumentTrackCodec();
    tracks_.reserve(kMaxAudioTracks);
    buses_.reserve(kMaxBuses);
    reclaimer_ = std::thread([this] { reclaimerMain(); });
    try {
        RtEventDrain::start(formatRtEvent, 50);
        drainRegistered_ = true;
        buildDefaultSession();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(reclaimerMutex_);
            reclaimerStop_ = true;
        }
        reclaimerWake_.notify_all();
        reclaimer_.join();
        if (drainRegistered_) RtEventDrain::stop();
        throw;
    }
}

DawEngine::~DawEngine() {
    // A running pass keeps what it captured: its takes are committed before the audio stops.
    try {
        stopRecording();
    } catch (const std::exception& e) {
        qmlog::LogStream(qmlog::Error) << "Recording could not be stopped at teardown: " << e.what();
    }
    audioIO_.stop();
    stopCallAudioBridge();
    {
        std::lock_guard<std::mutex> lock(reclaimerMutex_);
        reclaimerStop_ = true;
    }
    reclaimerWake_.notify_all();
    if (reclaimer_.joinable()) reclaimer_.join();
    if (drainRegistered_) RtEventDrain::stop();
}

VoiceEncoderSettings DawEngine::voiceEncoderSettings() {
    std::lock_guard<std::mutex> lock(voiceEncoderMutex_);
    return voiceEncoder_;
}

void DawEngine::buildDefaultSession() {
    buses_.push_back(EngineBus::create(nextBusId_++, "Master"));
    buses_.back().order = kMasterOrder;
    for (int n = 1; n <= 3; ++n) {
        tracks_.push_back(makeTrack(nextTrackId_++, "Track " + std::to_string(n)));
        if (n == 1) tracks_.back().armed = true;
    }
    ensureSpecialTracks();
    normalizeRowOrder(0, 0, kAtEnd);
}

EngineAudioTrack DawEngine::makeTrack(std::int32_t id, const std::string& name) {
    EngineAudioTrack track;
    track.id = id;
    track.name = name;
    track.fxChain.prepare(2, static_cast<std::int32_t>(blockSize_));
    return track;
}

void DawEngine::reclaimerMain() {
    std::unique_lock<std::mutex> lock(reclaimerMutex_);
    while (!reclaimerStop_) {
        if (!reclaimerPaused_.load()) {
            lock.unlock();
            reclaimRetired();
            lock.lock();
        }
        reclaimerWake_.wait_until(lock, std::chrono::steady_clock::now() + kReclaimPeriod,
                                  [this] { return reclaimerStop_; });
    }
    lock.unlock();
    reclaimRetired();
}

void DawEngine::reclaimRetired() {
    for (;;) {
        RetiredEdit retired;
        if (!retiredEdits_.tryDequeue(retired)) break;
    }
}

// ---------------------------------------------------------------------------------------------
// Audio

namespace {

using StartClock = std::chrono::steady_clock;
StartClock::time_point gStartTimer = StartClock::now();

// Reads one "Key:   123 kB" figure of a procfs file, in bytes; false when it is missing.
bool procfsKilobytes(const char* file, const char* key, double& bytes) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, keyLength, key) != 0 || line.size() <= keyLength || line[keyLength] != ':') continue;
        bytes = std::strtod(line.c_str() + keyLength + 1, nullptr) * 1024.0;
        return true;
    }
    return false;
}

}  // namespace

void logAudioStartStep(const std::string& text) {
    const auto ms = std::chrono::duration_cast<std::chrono::nanoseconds>(StartClock::now() - gStartTimer).count() /
                    1000000;
    qmlog::LogStream(qmlog::Info) << "[asio-start +" << ms << "ms] " << text;
}

void logProcessMemory(const std::string& label) {
    double resident = 0.0, peak = 0.0, privateClean = 0.0, privateDirty = 0.0;
    errno = 0;
    const bool ok = procfsKilobytes("/proc/self/status", "VmRSS", resident) &&
                    procfsKilobytes("/proc/self/status", "VmHWM", peak) &&
                    procfsKilobytes("/proc/self/smaps_rollup", "Private_Clean", privateClean) &&
                    procfsKilobytes("/proc/self/smaps_rollup", "Private_Dirty", privateDirty);
    char line[256];
    if (!ok) {
        std::snprintf(line, sizeof line, "[mem] %-28s reading /proc/self memory figures failed (err=%d)", label.c_str(),
                      errno);
        qmlog::LogStream(qmlog::Warning) << line;
        return;
    }
    constexpr double kMiB = 1048576.0;
    std::snprintf(line, sizeof line, "[mem] %-28s working_set=%8.1f MB  private=%8.1f MB  peak_ws=%8.1f MB",
                  label.c_str(), resident / kMiB, (privateClean + privateDirty) / kMiB, peak / kMiB);
    qmlog::LogStream(qmlog::Info) << line;
}

bool DawEngine::start(std::uint32_t inputDeviceId, std::uint32_t outputDeviceId, std::uint32_t outputChannel,
                      const std::string& inputName, const std::string& outputName, std::uint32_t blockSize,
                      double sampleRate) {
    gStartTimer = StartClock::now();
    logAudioStartStep("DawEngine::start entered");
    audioIO_.stop();
    stopCallAudioBridge();
    stopTranscription();
    logAudioStartStep("stopped previous audio/STT state");
    if (blockSize != 0) blockSize_ = std::min<std::uint32_t>(blockSize, 4096);
    if (sampleRate > 0.0) sampleRate_ = sampleRate;
    inputChannelCount_ = 1;
    if (!audioIO_.headless()) {
        for (const auto& device : audioIO_.probeDevices())
            if (device.name == inputName && device.inputChannels != 0) {
                inputChannelCount_ = device.inputChannels;
                break;
            }
    }
    transcriptOffset_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    framesRendered_ = 0;
    logProcessMemory("before prepareGraph");
    prepareGraph();
    logAudioStartStep("prepareGraph complete");
    logProcessMemory("after prepareGraph");
    if (transcriptionEnabled_.load()) {
        startTranscription(sampleRate_);
        logAudioStartStep("transcriber start complete");
    }
    const bool ok = audioIO_.start(
        inputDeviceId, outputDeviceId, static_cast<std::int32_t>(inputChannelCount_), 2, sampleRate_, blockSize_,
        [this](const float* const* in, float* const* out, std::int32_t frames) { render(in, out, frames); }, 0,
        outputChannel, inputName, outputName);
    logAudioStartStep(ok ? "audioIO start complete" : "audioIO start failed");
    logProcessMemory("after audioIO_.start");
    if (ok) logAudioStartStep("engine started");
    else stopTranscription();
    return ok;
}

void DawEngine::stop() {
    audioIO_.stop();
    stopCallAudioBridge();
    // A pass does not outlive the audio that feeds it; what it captured is committed.
    stopRecording();
    stopTranscription();
}

void DawEngine::hostTick() {
    std::unique_lock<std::recursive_mutex> lock(modelMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    syncWithRenderThread();
    if (!graph_ || graph_->graph.nodeCount() == 0) return;
    bool changed = false;
    for (auto& track : tracks_) changed = track.fxChain.refreshLatency() || changed;
    for (auto& bus : buses_) changed = bus.fxChain.refreshLatency() || changed;
    if (changed) flushPendingEdits([this] { sizeCompensationDelays(); });
}

// ---------------------------------------------------------------------------------------------
// Session model

bool DawEngine::isValidTrackId(std::uint64_t index) const {
    if (index < kFirstBusTarget) return index < tracks_.size();
    if (index < kFirstStripTarget) return index - kFirstBusTarget < buses_.size();
    return index < kEndStripTarget;
}

bool DawEngine::hasTrackLocked(std::uint64_t index) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    return isValidTrackId(index);
}

std::size_t DawEngine::trackCount() {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    return tracks_.size();
}

std::size_t DawEngine::busCount() {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    return buses_.size();
}

std::uint64_t DawEngine::armedTrackIndex() {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    const std::uint64_t armed = armedIndex_.load();
    if (armed < tracks_.size() && tracks_[armed].armed) return armed;
    for (std::size_t i = 0; i < tracks_.size(); ++i)
        if (tracks_[i].armed && !tracks_[i].isAmbienceOrFoley()) return i;
    return armed < tracks_.size() ? armed : 0;
}

std::uint32_t DawEngine::midiStripTarget(std::uint64_t midiTrackId) {
    std::lock_guard<std::mutex> lock(midiStripMutex_);
    const auto it = midiChannelStates_.stripOfTrack.find(midiTrackId);
    if (it == midiChannelStates_.stripOfTrack.end()) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(kFirstStripTarget) + it->second;
}

std::array<std::uint64_t, kMidiStripCount> DawEngine::midiStripOwners() {
    std::lock_guard<std::mutex> lock(midiStripMutex_);
    return midiStripOwners_;
}

std::string DawEngine::midiProjectText() {
    std::lock_guard<std::mutex> lock(midiProjectMutex_);
    return midiProjectText_;
}

void DawEngine::setMidiProjectText(std::string text) {
    std::lock_guard<std::mutex> lock(midiProjectMutex_);
    midiProjectText_ = std::move(text);
}

std::size_t DawEngine::regularTrackCount() const { return std::min({ambiencePos_, foleyPos_, livestreamPos_}); }

// ---------------------------------------------------------------------------------------------
// Reset and adoption

void DawEngine::refreshSpecialTrackIndices() {
    const std::size_t n = tracks_.size();
    ambiencePos_ = foleyPos_ = livestreamPos_ = n;
    for (std::size_t i = n; i-- > 0;) {
        if (tracks_[i].ambience) ambiencePos_ = i;
        if (tracks_[i].foley) foleyPos_ = i;
        if (tracks_[i].livestream) livestreamPos_ = i;
    }
}

void DawEngine::ensureSpecialTracks() {
    for (auto& track : tracks_) {
        if (track.foley) track.order = kFoleyOrder;
        else if (track.ambience) track.order = kAmbienceOrder;
        else if (track.livestream) track.order = kLivestreamOrder;
    }
    if (!buses_.empty()) buses_.front().order = kMasterOrder;
    refreshSpecialTrackIndices();
    if (foleyPos_ >= tracks_.size()) {
        EngineAudioTrack fx = makeTrack(nextTrackId_++, "FX");
        fx.foley = true;
        fx.monitoring = true;
        fx.order = kFoleyOrder;
        tracks_.push_back(std::move(fx));
        refreshSpecialTrackIndices();
    }
    if (ambiencePos_ >= tracks_.size()) {
        EngineAudioTrack ambience = makeTrack(nextTrackId_++, "Ambience");
        ambience.ambience = true;
        ambience.monitoring = false;
        ambience.order = kAmbienceOrder;
        tracks_.push_back(std::move(ambience));
        refreshSpecialTrackIndices();
    }
    if (livestreamPos_ < tracks_.size()) {
        tracks_[livestreamPos_].monitoring = true;
        tracks_[livestreamPos_].inputKind = kInputLivestreamMix;
        return;
    }
    EngineAudioTrack live = makeTrack(nextTrackId_++, "Livestream");
    live.livestream = true;
    live.inputKind = kInputLivestreamMix;
    live.monitoring = true;
    live.muted = false;
    live.order = kLivestreamOrder;
    tracks_.push_back(std::move(live));
    refreshSpecialTrackIndices();
}

// Runs on the render side too: fixed-size tables, no allocation.
void DawEngine::normalizeRowOrder(std::int32_t rowKind, std::int32_t rowId, std::uint64_t position) {
    struct Row {
        std::int32_t kind;
        std::int32_t id;
        std::int32_t* order;
    };
    std::array<Row, kMaxOrderedRows> rows{};
    std::size_t count = 0;
    const std::size_t regular = std::min(regularTrackCount(), tracks_.size());
    for (std::size_t i = 0; i < regular && count < kMaxOrderedRows; ++i)
        rows[count++] = Row{0, tracks_[i].id, &tracks_[i].order};
    for (std::size_t i = 1; i < buses_.size() && count < kMaxOrderedRows; ++i)
        rows[count++] = Row{1, buses_[i].id, &buses_[i].order};
    // Insertion sort: stable, and fine for twenty rows.
    for (std::size_t i = 1; i < count; ++i) {
        const Row row = rows[i];
        std::size_t j = i;
        while (j > 0 && *rows[j - 1].order > *row.order) {
            rows[j] = rows[j - 1];
            --j;
        }
        rows[j] = row;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (rows[i].kind != rowKind || rows[i].id != rowId) continue;
        const Row row = rows[i];
        for (std::size_t j = i; j + 1 < count; ++j) rows[j] = rows[j + 1];
        const std::size_t to = std::min<std::uint64_t>(position, count - 1);
        for (std::size_t j = count - 1; j > to; --j) rows[j] = rows[j - 1];
        rows[to] = row;
        break;
    }
    for (std::size_t i = 0; i < count; ++i) *rows[i].order = static_cast<std::int32_t>(i);
}

void DawEngine::discardPendingEdits() {
    for (;;) {
        TrackListEditItem item;
        if (!trackListEdits_.tryDequeue(item)) break;
    }
    for (;;) {
        TimelineUpdate update;
        if (!timelineUpdates_.tryDequeue(update)) break;
    }
    for (;;) {
        FxChainEdit edit;
        if (!fxChainEdits_.tryDequeue(edit)) break;
    }
    for (;;) {
        MasterVoiceUpdate update;
        if (!masterVoiceUpdates_.tryDequeue(update)) break;
    }
    editsApplied_.store(editsPosted_.load());
    voiceUpdatesApplied_.store(voiceUpdatesPosted_.load());
}

void DawEngine::resetMidiStrips() {
    std::lock_guard<std::mutex> lock(midiStripMutex_);
    midiStripOwners_.fill(0);
    midiChannelStates_.reset();
    for (auto& strip : midiStrips_) {
        strip.fxChain.slots.clear();
        strip.gain = 1.0f;
        strip.pan = 0.0f;
        strip.muted = false;
        strip.soloed = false;
    }
    midiAnySolo_.store(false);
}

void DawEngine::setGeneratorTracks(std::shared_ptr<GeneratorTracks> generators) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    generators_ = std::move(generators);
}

namespace {
constexpr const char* kNoGenerator = "the ambient generator is not available";
}  // namespace

bool DawEngine::createGeneratorTrack(std::int32_t trackId, const GeneratorSpec& spec, std::string& error) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    if (!generators_) {
        error = kNoGenerator;
        return false;
    }
    return generators_->create(trackId, spec, sampleRate_, blockSize_, error);
}

bool DawEngine::generatorStateForTrack(std::uint64_t track, GeneratorSpec& spec) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (track >= tracks_.size() || tracks_[track].inputKind != kInputGenerator || !generators_) return false;
    return generators_->find(tracks_[track].id, spec);
}

bool DawEngine::resetToEmptySession() {
    timelinePlaying_.store(false);
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    if (audioRunning()) return false;
    resetMidiStrips();
    if (generators_) {
        for (const auto id : generators_->trackIds()) generators_->remove(id);
        generators_->releaseRetired();
    }
    discardPendingEdits();
    if (micInput_ != nullptr) micInput_->gain.store(1.0f);
    takeUndoRequest_.store(false);
    playhead_.store(0.0);
    tracks_.clear();
    refreshSpecialTrackIndices();
    buses_.clear();
    {
        std::lock_guard<std::mutex> stampLock(recordingFolderMutex_);
        sessionStamp_ = formatLocalTimestamp();
    }
    nextBusId_ = 1;
    nextTrackId_ = 1;
    clearInstrumentTrack();
    buildDefaultSession();
    selectedIndex_.store(0);
    armedIndex_.store(0);
    mixerRevision_.fetch_add(1);
    return true;
}

bool DawEngine::adoptTrackList(std::vector<EngineAudioTrack>&& tracks, std::string* error) {
    std::vector<EngineAudioTrack> list = std::move(tracks);
    tracks.clear();
    const auto refuse = [&](std::string why) {
        if (error != nullptr) *error = std::move(why);
        return false;
    };
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    if (audioRunning()) return refuse("the session cannot be replaced while audio runs; stop audio first");
    std::size_t ambience = 0, foley = 0, livestream = 0, regular = 0;
    for (const auto& t : list) {
        ambience += t.ambience ? 1 : 0;
        foley += t.foley ? 1 : 0;
        livestream += t.livestream ? 1 : 0;
        regular += t.isAmbienceOrFoley() ? 0 : 1;
    }
    if (ambience > 1 || foley > 1)
        return refuse("a project can hold only one Ambience track and one FX track");
    // The FX, Ambience and Livestream tracks are added when missing; all of them must fit the
    // engine's track table.
    const std::size_t total = list.size() + (ambience == 0) + (foley == 0) + (livestream == 0);
    if (total > kMaxAudioTracks)
        return refuse("the project needs " + std::to_string(total) +
                      " audio tracks including the FX, Ambience and Livestream tracks; the engine holds at most " +
                      std::to_string(kMaxAudioTracks));
    if (regular == 0) return refuse("the project holds no audio track besides the Ambience and FX tracks");

    discardPendingEdits();
    tracks_ = std::move(list);
    tracks_.reserve(kMaxAudioTracks);
    refreshSpecialTrackIndices();
    std::int32_t largestTrackId = 0;
    std::uint64_t largestClipId = 0;
    for (const auto& t : tracks_) {
        largestTrackId = std::max(largestTrackId, t.id);
        for (const auto& c : t.clips) largestClipId = std::max(largestClipId, c.id);
    }
    nextTrackId_ = std::max(1, largestTrackId + 1);
    if (largestClipId + 1 > nextClipId_.load()) nextClipId_.store(largestClipId + 1);
    ensureSpecialTracks();
    normalizeRowOrder(0, 0, kAtEnd);

    std::uint64_t armed = 0;
    bool foundEligible = false, foundArmed = false, anyArmed = false;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        const auto& t = tracks_[i];
        anyArmed = anyArmed || t.armed;
        if (t.isAmbienceOrFoley()) continue;
        if (!foundEligible) {
            foundEligible = true;
            armed = i;
        }
        if (!foundArmed && t.armed) {
            foundArmed = true;
            armed = i;
        }
    }
    if (!anyArmed) tracks_[armed].armed = true;
    armedIndex_.store(armed);
    selectedIndex_.store(armed);
    timelinePlaying_.store(false);
    mixerRevision_.fetch_add(1);
    if (error != nullptr) error->clear();
    return true;
}

void DawEngine::setMidiStripOwners(const std::vector<std::uint64_t>& owners) {
    std::lock_guard<std::mutex> lock(midiStripMutex_);
    for (std::size_t i = 0; i < kMidiStripCount; ++i) midiStripOwners_[i] = i < owners.size() ? owners[i] : 0;
}

void DawEngine::endLiveActivity() {
    // The live lanes (room session, livestream, server link) hold nothing yet.
}

// ---------------------------------------------------------------------------------------------
// Render gate

bool DawEngine::isRenderThread() const { return renderGateThread_.load() == std::this_thread::get_id(); }

bool DawEngine::pendingEdits() const {
    return editsApplied_.load() != editsPosted_.load() || voiceUpdatesApplied_.load() != voiceUpdatesPosted_.load();
}

void DawEngine::syncWithRenderThread() {
    if (!pendingEdits()) return;
    if (isRenderThread()) {
        applyPendingToRenderer();
        return;
    }
    if (audioRunning()) {
        const auto deadline = std::chrono::steady_clock::now() + kGateTimeout;
        for (;;) {
            if (!pendingEdits()) return;
            if (std::chrono::steady_clock::now() >= deadline) {
                gateTimeouts_.fetch_add(1);
                break;
            }
            std::this_thread::sleep_until(std::chrono::steady_clock::now() + kGatePoll);
        }
    }
    std::lock_guard<std::mutex> lock(renderMutex_);
    renderGate_.store(1);
    waitRenderTick();
    applyPendingToRenderer();
    renderGate_.store(0);
}

void DawEngine::waitRenderTick() {
    const std::uint64_t first = renderSequence_.load();
    if ((first & 1u) == 0) return;
    while (renderSequence_.load() == first) std::this_thread::sleep_until(std::chrono::steady_clock::now() + kRenderTickPoll);
}

void DawEngine::flushPendingEdits(const std::function<void()>& fn) {
    if (!fn) throw std::bad_function_call();
    if (isRenderThread()) {
        applyPendingToRenderer();
        fn();
        return;
    }
    std::lock_guard<std::recursive_mutex> model(modelMutex_);
    std::lock_guard<std::mutex> render(renderMutex_);
    renderGate_.store(1);
    waitRenderTick();
    renderGateThread_.store(std::this_thread::get_id());
    struct Release {
        DawEngine& e;
        ~Release() {
            e.renderGateThread_.store(std::thread::id{});
            e.renderGate_.store(0);
        }
    } release{*this};
    applyPendingToRenderer();
    fn();
}

void DawEngine::retire(RetiredEdit&& retired) noexcept {
    if (retiredEdits_.tryEnqueueNoAlloc(std::move(retired))) return;
    const auto n = editsNotRetired_.fetch_add(1) + 1;
    RtEventQueue::instance().post(RtEventQueue::kRetireQueueFull, static_cast<std::int64_t>(n), 0);
}

void DawEngine::postNotice(daw::BlockQueue<std::uint32_t>& queue, std::uint32_t track) noexcept {
    std::uint32_t value = track;
    if (!queue.tryEnqueueNoAlloc(std::move(value)))
        RtEventQueue::instance().post(RtEventQueue::kNoticeQueueFull, static_cast<std::int64_t>(track), 0);
}

void DawEngine::applyPendingToRenderer() noexcept {
    bool trackListChanged = false;
    for (;;) {
        RetiredEdit retired;
        if (!trackListEdits_.tryDequeue(retired.trackEdit)) break;
        applyTrackListEditOnRender(retired.trackEdit);
        retire(std::move(retired));
        editsApplied_.fetch_add(1);
        trackListChanged = true;
    }
    if (trackListChanged) trackListDirty_.store(1);
    for (;;) {
        RetiredEdit retired;
        if (!fxChainEdits_.tryDequeue(retired.fx)) break;
        applyFxChainEditOnRender(retired.fx);
        retire(std::move(retired));
        editsApplied_.fetch_add(1);
    }
    for (;;) {
        MasterVoiceUpdate update;
        if (!masterVoiceUpdates_.tryDequeue(update)) break;
        mixerRevision_.fetch_add(1);
        if (update.track < tracks_.size()) {
            auto& track = tracks_[update.track];
            if (update.kind == MasterVoiceUpdate::SetEnabled) {
                track.masterVoiceEnabled = update.enabled;
            } else {
                track.masterVoiceParams = update.params;
                if (update.track < kTrackStrips && graph_->strips[update.track].masterVoice != nullptr)
                    setMasterVoiceNodeParams(*graph_->strips[update.track].masterVoice, update.params);
            }
        }
        voiceUpdatesApplied_.fetch_add(1);
    }
    for (;;) {
        RetiredEdit retired;
        if (!timelineUpdates_.tryDequeue(retired.timeline)) break;
        applyTimelineUpdateOnRender(retired.timeline);
        retire(std::move(retired));
        editsApplied_.fetch_add(1);
    }
}

FxChain* DawEngine::fxChainOf(std::uint64_t target) noexcept {
    if (!isValidTrackId(target)) return nullptr;
    if (target < kFirstBusTarget) return fxEditMode_ ? &tracks_[target].secondFxChain : &tracks_[target].fxChain;
    if (target < kFirstStripTarget) return &buses_[target - kFirstBusTarget].fxChain;
    return &midiStrips_[target - kFirstStripTarget].fxChain;
}

bool DawEngine::editFxChain(FxChainEdit&& edit) {
    if (refuseOnEditorThread("DawEngine::editFxChain")) return false;
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    FxChainEdit record = std::move(edit);
    if (record.kind == FxChainEdit::Replace)
        record.slots.reserve(std::max(FxChain::kPreparedSlots, record.slots.size()));
    FxChain* chain = fxChainOf(record.target);
    if (record.kind == FxChainEdit::Insert && chain == nullptr) return false;
    if (audioRunning()) {
        if (record.kind == FxChainEdit::Insert && chain->slots.size() >= chain->slots.capacity()) return false;
        if (!fxChainEdits_.tryEnqueue(std::move(record))) {
            editsLost_.fetch_add(1);
            qmlog::LogStream(qmlog::Warning) << "[engine] effect-chain edit lost: its queue could not grow";
            return false;
        }
        editsPosted_.fetch_add(1);
        return true;
    }
    if (record.kind == FxChainEdit::Insert && chain->slots.size() >= chain->slots.capacity())
        chain->slots.reserve(chain->slots.capacity() + FxChain::kPreparedSlots);
    applyFxChainEditOnRender(record);
    return true;
}

void DawEngine::applyFxChainEditOnRender(FxChainEdit& edit) noexcept {
    mixerRevision_.fetch_add(1);
    FxChain* chain = fxChainOf(edit.target);
    if (chain == nullptr) return;
    auto& slots = chain->slots;
    switch (edit.kind) {
        case FxChainEdit::Insert:
            if (slots.size() >= slots.capacity()) return;
            if (edit.index >= slots.size()) slots.push_back(std::move(edit.slot));
            else slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(edit.index), std::move(edit.slot));
            return;
        case FxChainEdit::Remove:
            if (edit.index >= slots.size()) return;
            edit.slot = std::move(slots[edit.index]);
            slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(edit.index));
            return;
        case FxChainEdit::MoveUp:
            if (edit.index >= 1 && edit.index < slots.size()) std::swap(slots[edit.index], slots[edit.index - 1]);
            return;
        case FxChainEdit::MoveDown:
            if (edit.index + 1 < slots.size()) std::swap(slots[edit.index], slots[edit.index + 1]);
            return;
        case FxChainEdit::Replace: slots.swap(edit.slots); return;
        default: return;
    }
}

void DawEngine::applyTimelineUpdateOnRender(TimelineUpdate& update) noexcept {
    if (update.trackIndex >= tracks_.size()) return;
    auto& track = tracks_[update.trackIndex];
    if (static_cast<std::uint32_t>(track.id) != update.trackId) return;
    const auto position = static_cast<std::uint32_t>(update.trackIndex);
    switch (update.kind) {
        case TimelineUpdate::PanAutomation:
            track.panAutomation.swap(update.panPoints);
            postNotice(panNotices_, position);
            return;
        case TimelineUpdate::VolumeAutomation:
            track.volumeAutomation.swap(update.volumePoints);
            postNotice(volumeNotices_, position);
            return;
        default: break;
    }
    if (update.hasTarget != 0) {
        if (update.targetIndex >= tracks_.size()) return;
        auto& target = tracks_[update.targetIndex];
        if (static_cast<std::uint32_t>(target.id) != update.targetId) return;
        target.clips.swap(update.targetClips);
        postNotice(clipNotices_, static_cast<std::uint32_t>(update.targetIndex));
    }
    track.clips.swap(update.clips);
    postNotice(clipNotices_, position);
}

// ---------------------------------------------------------------------------------------------
// Track-list edits

void DawEngine::applyTrackListEdit(const TrackListEdit& edit) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    if (audioRunning()) {
        syncWithRenderThread();
        TrackListEditItem item = prepareTrackListEdit(edit, true);
        if ((edit.kind == TrackListEdit::AddTrack && !item.track) || (edit.kind == TrackListEdit::AddBus && !item.bus))
            return;
        if (trackListEdits_.tryEnqueue(std::move(item))) {
            editsPosted_.fetch_add(1);
        } else {
            editsLost_.fetch_add(1);
            qmlog::LogStream(qmlog::Warning) << "[engine] track-list edit lost: its queue could not grow";
        }
        return;
    }
    syncWithRenderThread();
    mixerRevision_.fetch_add(1);
    TrackListEditItem item = prepareTrackListEdit(edit, false);
    applyTrackListEditOnRender(item);
}

// Everything an edit needs that allocates is made here, on the editing thread: a new track or
// bus, and the slots a deleted row is moved into. Applying the item then only moves.
TrackListEditItem DawEngine::prepareTrackListEdit(const TrackListEdit& edit, bool whileAudioRuns) {
    TrackListEditItem item;
    item.edit = edit;
    switch (edit.kind) {
        case TrackListEdit::AddTrack: {
            if (tracks_.size() >= kMaxAudioTracks) break;
            auto track = std::make_unique<EngineAudioTrack>(makeTrack(nextTrackId_++, edit.name));
            if (whileAudioRuns) {
                track->monitoring = false;
                track->busIndex = 0;
            }
            item.track = std::move(track);
            break;
        }
        case TrackListEdit::Delete:
            item.track = std::make_unique<EngineAudioTrack>();
            item.bus = std::make_unique<EngineBus>();
            break;
        case TrackListEdit::AddBus: {
            if (buses_.size() >= kMaxBuses) break;
            auto bus = std::make_unique<EngineBus>(EngineBus::create(nextBusId_++, edit.name));
            bus->fxChain.prepare(2, static_cast<std::int32_t>(blockSize_));
            item.bus = std::move(bus);
            break;
        }
        default: break;
    }
    return item;
}

void DawEngine::fixIndicesAfterDelete(std::uint64_t deleted) noexcept {
    const std::uint64_t last = tracks_.empty() ? 0 : tracks_.size() - 1;
    std::uint64_t armed = armedIndex_.load();
    if (armed > deleted) --armed;
    armed = std::min(armed, last);
    if (armed < tracks_.size() && tracks_[armed].isAmbienceOrFoley()) {
        for (std::size_t i = 0; i < tracks_.size(); ++i)
            if (!tracks_[i].isAmbienceOrFoley()) {
                armed = i;
                break;
            }
    }
    armedIndex_.store(armed);
    std::uint64_t selected = selectedIndex_.load();
    if (selected < kFirstBusTarget) {
        if (selected > deleted) --selected;
        selectedIndex_.store(std::min(selected, last));
    }
    bool anyArmed = false;
    for (const auto& t : tracks_) anyArmed = anyArmed || t.armed;
    if (!anyArmed && armed < tracks_.size()) tracks_[armed].armed = true;
}

void DawEngine::rebindBusChains() noexcept {
    // The bus effect nodes follow the bus list once the graph binds them to positions.
}

namespace {

// Index that follows a row moved from `from` to `to`.
std::uint64_t followMove(std::uint64_t index, std::uint64_t from, std::uint64_t to) {
    if (index == from) return to;
    if (from < to && index > from && index <= to) return index - 1;
    if (to < from && index >= to && index < from) return index + 1;
    return index;
}

}  // namespace

void DawEngine::applyTrackListEditOnRender(TrackListEditItem& item) noexcept {
    const TrackListEdit& edit = item.edit;
    const std::size_t n = tracks_.size();
    switch (edit.kind) {
        case TrackListEdit::AddTrack: {
            // The track was made when the edit was prepared; the list has room for the limit.
            if (n >= kMaxAudioTracks || !item.track) return;
            const std::size_t at = regularTrackCount();
            tracks_.insert(tracks_.begin() + static_cast<std::ptrdiff_t>(at), std::move(*item.track));
            if (armedIndex_.load() >= at) armedIndex_.fetch_add(1);
            const std::uint64_t selected = selectedIndex_.load();
            if (selected < kFirstBusTarget && selected >= at) selectedIndex_.store(selected + 1);
            refreshSpecialTrackIndices();
            normalizeRowOrder(0, tracks_[at].id, edit.first);
            return;
        }
        case TrackListEdit::Delete: {
            const std::uint64_t index = edit.first;
            if (index < kFirstBusTarget) {
                if (index >= n || n <= 3 || tracks_[index].isSpecial()) return;
                if (item.track) *item.track = std::move(tracks_[index]);
                tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(index));
                refreshSpecialTrackIndices();
                fixIndicesAfterDelete(index);
                return;
            }
            if (index == kFirstBusTarget) return;
            const std::uint64_t bus = index - kFirstBusTarget;
            if (bus >= buses_.size()) return;
            if (item.bus) *item.bus = std::move(buses_[bus]);
            buses_.erase(buses_.begin() + static_cast<std::ptrdiff_t>(bus));
            for (auto& t : tracks_) {
                const std::uint64_t b = t.busIndex;
                if (b == bus) t.busIndex = 0;
                else if (b > bus) t.busIndex = b - 1;
            }
            for (std::size_t i = 1; i < buses_.size(); ++i) {
                const std::uint64_t out = buses_[i].outputBusIndex;
                if (out == bus) buses_[i].outputBusIndex = 0;
                else if (out > bus) buses_[i].outputBusIndex = out - 1;
            }
            rebindBusChains();
            return;
        }
        case TrackListEdit::ReorderTrack: {
            const std::uint64_t from = edit.first, to = edit.second;
            const std::size_t regular = regularTrackCount();
            if (from >= n || to >= n || from == to || from >= regular || to >= regular) return;
            if (from < to) std::rotate(tracks_.begin() + from, tracks_.begin() + from + 1, tracks_.begin() + to + 1);
            else std::rotate(tracks_.begin() + to, tracks_.begin() + from, tracks_.begin() + from + 1);
            armedIndex_.store(followMove(armedIndex_.load(), from, to));
            const std::uint64_t selected = selectedIndex_.load();
            if (selected < kFirstBusTarget) selectedIndex_.store(followMove(selected, from, to));
            refreshSpecialTrackIndices();
            return;
        }
        case TrackListEdit::AddBus: {
            if (buses_.size() >= kMaxBuses || !item.bus) return;
            buses_.push_back(std::move(*item.bus));
            rebindBusChains();
            normalizeRowOrder(1, buses_.back().id, edit.first);
            return;
        }
        case TrackListEdit::SetTrackBus: {
            if (edit.first >= n) return;
            auto& track = tracks_[edit.first];
            const std::uint64_t bus = track.isSpecial() ? 0 : edit.third;
            if (bus < buses_.size()) track.busIndex = bus;
            return;
        }
        case TrackListEdit::SetBusOutput: {
            const std::uint64_t p = edit.first, q = edit.third;
            if (p == 0 || p >= buses_.size() || q >= buses_.size() || !(p < q)) return;
            buses_[p].outputBusIndex = q;
            return;
        }
        case TrackListEdit::ReorderRow: {
            if (edit.rowIsBus != 0) {
                std::size_t at = buses_.size();
                for (std::size_t i = 0; i < buses_.size(); ++i)
                    if (buses_[i].id == edit.rowId) {
                        at = i;
                        break;
                    }
                if (at >= buses_.size() || at <= 1) return;
                normalizeRowOrder(1, edit.rowId, edit.second);
            } else {
                std::size_t at = n;
                for (std::size_t i = 0; i < n; ++i)
                    if (tracks_[i].id == edit.rowId) {
                        at = i;
                        break;
                    }
                if (at >= n || tracks_[at].isSpecial()) return;
                normalizeRowOrder(0, edit.rowId, edit.second);
            }
            return;
        }
        case TrackListEdit::Arm: {
            if (edit.first >= n || tracks_[edit.first].isAmbienceOrFoley()) return;
            tracks_[edit.first].armed = edit.flag != 0;
            if (edit.flag != 0) {
                armedIndex_.store(edit.first);
            } else if (armedIndex_.load() == edit.first) {
                std::uint64_t next = 0;
                for (std::size_t i = 0; i < n; ++i)
                    if (tracks_[i].armed && !tracks_[i].isAmbienceOrFoley()) {
                        next = i;
                        break;
                    }
                armedIndex_.store(next);
            }
            return;
        }
        case TrackListEdit::InputSource: {
            if (edit.first >= n || tracks_[edit.first].isAmbienceOrFoley()) return;
            tracks_[edit.first].inputKind = edit.source;
            if (edit.source == kInputDevice) tracks_[edit.first].inputChannelIndex = static_cast<std::uint32_t>(edit.channel);
            return;
        }
        case TrackListEdit::EnsureArmed: {
            std::uint64_t armed = armedIndex_.load();
            if (!(armed < n && tracks_[armed].armed)) {
                for (std::size_t i = 0; i < n; ++i)
                    if (tracks_[i].armed && !tracks_[i].isAmbienceOrFoley()) {
                        armed = i;
                        armedIndex_.store(armed);
                        break;
                    }
            }
            if (armed < n && tracks_[armed].armed) return;
            if (n > 0 && !tracks_[0].isAmbienceOrFoley()) {
                armedIndex_.store(0);
                tracks_[0].armed = true;
            }
            return;
        }
        case TrackListEdit::MusicTrack: {
            if (edit.first >= n || tracks_[edit.first].isAmbienceOrFoley()) return;
            tracks_[edit.first].musicTrack = edit.flag != 0;
            return;
        }
        default: return;
    }
}

// ---------------------------------------------------------------------------------------------
// Track list and mixer operations

void DawEngine::addTrack(const std::string& name, std::int64_t insertPosition) {
    TrackListEdit edit;
    edit.kind = TrackListEdit::AddTrack;
    edit.name = name;
    edit.first = positionOrEnd(insertPosition);
    applyTrackListEdit(edit);
}

void DawEngine::deleteTrack(std::uint64_t index) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    const bool wasRunning = audioRunning();
    TrackListEdit edit;
    edit.kind = TrackListEdit::Delete;
    edit.first = index;
    applyTrackListEdit(edit);
    if (!wasRunning) {
        syncWithRenderThread();
        std::uint32_t value = static_cast<std::uint32_t>(index);
        trackEditNotices_.tryEnqueue(std::move(value));
    }
}

void DawEngine::reorderTrack(std::uint64_t from, std::uint64_t to) {
    TrackListEdit edit;
    edit.kind = TrackListEdit::ReorderTrack;
    edit.first = from;
    edit.second = to;
    applyTrackListEdit(edit);
}

void DawEngine::addBus(const std::string& name, std::int64_t insertPosition) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    if (audioRunning()) {
        TrackListEdit edit;
        edit.kind = TrackListEdit::AddBus;
        edit.name = name;
        edit.first = positionOrEnd(insertPosition);
        applyTrackListEdit(edit);
        return;
    }
    syncWithRenderThread();
    if (buses_.size() >= kMaxBuses) return;
    buses_.push_back(EngineBus::create(nextBusId_++, name));
    normalizeRowOrder(1, buses_.back().id, positionOrEnd(insertPosition));
    mixerRevision_.fetch_add(1);
}

void DawEngine::setTrackBus(std::uint64_t track, std::uint64_t bus) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    if (audioRunning()) {
        TrackListEdit edit;
        edit.kind = TrackListEdit::SetTrackBus;
        edit.first = track;
        edit.third = bus;
        applyTrackListEdit(edit);
        return;
    }
    syncWithRenderThread();
    mixerRevision_.fetch_add(1);
    if (track >= tracks_.size()) return;
    auto& t = tracks_[track];
    const std::uint64_t target = t.isSpecial() ? 0 : bus;
    if (target < buses_.size()) t.busIndex = target;
}

void DawEngine::setBusOutput(std::uint64_t bus, std::uint64_t outputBus) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (bus == 0 || bus >= buses_.size() || outputBus >= buses_.size() || outputBus == 0 || !(bus < outputBus)) return;
    TrackListEdit edit;
    edit.kind = TrackListEdit::SetBusOutput;
    edit.first = bus;
    edit.third = outputBus;
    applyTrackListEdit(edit);
}

void DawEngine::reorderRow(bool isBus, std::int32_t rowId, std::uint64_t to) {
    TrackListEdit edit;
    edit.kind = TrackListEdit::ReorderRow;
    edit.rowIsBus = isBus ? 1 : 0;
    edit.rowId = rowId;
    edit.second = to;
    applyTrackListEdit(edit);
}

void DawEngine::armTrack(std::uint64_t track) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (track >= tracks_.size() || tracks_[track].isAmbienceOrFoley()) return;
    TrackListEdit edit;
    edit.kind = TrackListEdit::Arm;
    edit.first = track;
    edit.flag = tracks_[track].armed ? 0 : 1;
    applyTrackListEdit(edit);
    syncWithRenderThread();
    std::uint32_t value = static_cast<std::uint32_t>(track);
    trackEditNotices_.tryEnqueue(std::move(value));
}

void DawEngine::setTrackInputSource(std::uint64_t track, std::uint8_t source, std::uint32_t channel) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (track >= tracks_.size() || tracks_[track].isSpecial()) return;
    const std::uint8_t requested = source & 0x7F;
    const std::uint8_t kind = requested == kInputLivestreamMix || requested == kInputGenerator ? requested : kInputDevice;
    if (kind == kInputGenerator) {
        std::string reason;
        bool accepted = false;
        if (takeRecording_.load()) {
            reason = "a take is recording";
        } else if (!generators_) {
            reason = kNoGenerator;
        } else {
            accepted = generators_->setSpec(tracks_[track].id, sampleRate_, blockSize_, reason);
        }
        if (!accepted) {
            qmlog::LogStream(qmlog::Warning) << "Generator source refused: " << reason;
            return;
        }
    }
    TrackListEdit edit;
    edit.kind = TrackListEdit::InputSource;
    edit.first = track;
    edit.source = kind;
    edit.channel = static_cast<std::int32_t>(channel);
    applyTrackListEdit(edit);
    syncWithRenderThread();
    std::uint32_t value = static_cast<std::uint32_t>(track);
    trackEditNotices_.tryEnqueue(std::move(value));
}

void DawEngine::setMusicTrack(std::uint64_t track, bool on) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (track >= tracks_.size() || tracks_[track].isAmbienceOrFoley()) return;
    TrackListEdit edit;
    edit.kind = TrackListEdit::MusicTrack;
    edit.first = track;
    edit.flag = on ? 1 : 0;
    applyTrackListEdit(edit);
    syncWithRenderThread();
    std::uint32_t value = static_cast<std::uint32_t>(track);
    trackEditNotices_.tryEnqueue(std::move(value));
}

void DawEngine::ensureArmedTrack() {
    TrackListEdit edit;
    edit.kind = TrackListEdit::EnsureArmed;
    applyTrackListEdit(edit);
}

void DawEngine::selectTrack(std::uint64_t index) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (isValidTrackId(index)) selectedIndex_.store(index);
}

void DawEngine::setTrackGain(std::uint64_t index, float gain) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    mixerRevision_.fetch_add(1);
    if (!isValidTrackId(index)) return;
    if (index < kFirstBusTarget) tracks_[index].gain = gain;
    else if (index < kFirstStripTarget) buses_[index - kFirstBusTarget].gain = gain;
    else midiStrips_[index - kFirstStripTarget].gain = gain;
}

void DawEngine::setTrackPan(std::uint64_t index, float pan) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    mixerRevision_.fetch_add(1);
    if (!isValidTrackId(index)) return;
    if (index < kFirstBusTarget) tracks_[index].pan = pan;
    else if (index < kFirstStripTarget) buses_[index - kFirstBusTarget].pan = pan;
    else midiStrips_[index - kFirstStripTarget].pan = pan;
}

void DawEngine::setTrackMuted(std::uint64_t index, bool muted) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    mixerRevision_.fetch_add(1);
    if (!isValidTrackId(index)) return;
    if (index < kFirstBusTarget) tracks_[index].muted = muted;
    else if (index < kFirstStripTarget) buses_[index - kFirstBusTarget].muted = muted;
    else midiStrips_[index - kFirstStripTarget].muted = muted;
}

void DawEngine::setTrackSoloed(std::uint64_t index, bool soloed) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    mixerRevision_.fetch_add(1);
    if (!isValidTrackId(index)) return;
    if (index < kFirstBusTarget) tracks_[index].soloed = soloed;
    else if (index >= kFirstStripTarget) midiStrips_[index - kFirstStripTarget].soloed = soloed;
}

void DawEngine::setTrackMonitoring(std::uint64_t index, bool monitoring) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    mixerRevision_.fetch_add(1);
    if (!isValidTrackId(index)) return;
    if (index < kFirstBusTarget) tracks_[index].monitoring = monitoring;
    else if (index < kFirstStripTarget) buses_[index - kFirstBusTarget].monitoring = monitoring;
}

void DawEngine::setTrackName(std::uint64_t track, const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    mixerRevision_.fetch_add(1);
    if (track >= tracks_.size() || tracks_[track].isSpecial() || name.empty() || isReservedName(name)) return;
    tracks_[track].name = name;
}

void DawEngine::setTrackHeight(std::uint64_t track, std::uint32_t height) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    mixerRevision_.fetch_add(1);
    if (track >= tracks_.size()) return;
    tracks_[track].height = std::clamp(height, kMinTrackHeight, kMaxTrackHeight);
}

void DawEngine::setInputGainDb(float decibels) {
    inputGainDb_.store(decibels);
    if (micInput_ != nullptr) micInput_->gain.store(static_cast<float>(std::pow(10.0, decibels / 20.0)));
}

// ---------------------------------------------------------------------------------------------
// Master voice

bool DawEngine::postMasterVoiceUpdate(MasterVoiceUpdate&& update) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (update.track >= tracks_.size()) return false;
    if (!masterVoiceUpdates_.tryEnqueue(std::move(update))) {
        qmlog::LogStream(qmlog::Warning) << "[engine] master voice change lost: its queue could not grow";
        return false;
    }
    voiceUpdatesPosted_.fetch_add(1);
    return true;
}

bool DawEngine::setMasterVoiceEnabled(std::uint64_t track, bool enabled) {
    MasterVoiceUpdate update;
    update.kind = MasterVoiceUpdate::SetEnabled;
    update.track = track;
    update.enabled = enabled;
    return postMasterVoiceUpdate(std::move(update));
}

bool DawEngine::setMasterVoiceParams(std::uint64_t track, const qm::MasterVoiceParams& params) {
    MasterVoiceUpdate update;
    update.kind = MasterVoiceUpdate::SetParams;
    update.track = track;
    update.params = params;
    return postMasterVoiceUpdate(std::move(update));
}

}  // namespace daw
