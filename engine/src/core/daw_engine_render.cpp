// The engine's real-time path: the device callback cut into sub-blocks, the fixed order of one
// sub-block's work, the per-block binding of the graph's nodes to the session, the sources the
// block processing runs itself, the meters and the mix the device plays.
//
// Nothing here locks, allocates, logs or blocks; problems become counters and real-time events.

#include "core/daw_engine.h"

#include "base/qmlog.h"
#include "core/engine_graph.h"
#include "graph/rt_event_queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace daw {

namespace {

void flushDenormals() noexcept {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040u);  // flush to zero, denormals are zero
#endif
}

void zeroOutputs(float* const* outputs, std::int32_t from, std::int32_t frames) noexcept {
    for (int c = 0; c < 2; ++c)
        if (outputs[c] != nullptr && frames > from) std::fill(outputs[c] + from, outputs[c] + frames, 0.0f);
}

float meterView(qm::PeakMeter& meter, const ChannelView& view, std::int32_t frames) noexcept {
    return meter.update(view.channels, view.count, frames);
}

}  // namespace

float DawEngine::micGain() const {
    const float db = inputGainDb_.load();
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

void DawEngine::setLoop(bool enabled, double start, double end) {
    if (!std::isfinite(start) || !std::isfinite(end)) return;
    loopStart_.store(std::max(0.0, start));
    loopEnd_.store(std::max(0.0, end));
    loopEnabled_.store(enabled);
}

void DawEngine::setMetronomeSettings(const MetronomeSettings& settings) {
    std::lock_guard<std::mutex> lock(metronomeMutex_);
    metronomeSettings_ = settings;
    if (graph_ && graph_->metronome != nullptr)
        static_cast<MetronomeNode*>(graph_->metronome)->applySettings(clampMetronomeSettings(settings));
}

MetronomeSettings DawEngine::metronomeSettings() {
    std::lock_guard<std::mutex> lock(metronomeMutex_);
    return metronomeSettings_;
}

bool DawEngine::refuseOnEditorThread(const char* operation) {
    const std::thread::id editor = editorThread_.load();
    if (editor == std::thread::id{} || editor != std::this_thread::get_id()) return false;
    refusedCalls_.fetch_add(1);
    qmlog::LogStream(qmlog::Error) << "[engine] " << operation
                                   << " called on the plug-in editor UI thread: refused (it would wait for the edit "
                                      "lock while the thread that holds it waits for this one). Use a control thread.";
    return true;
}

// ---------------------------------------------------------------------------------------------
// Device callback

void DawEngine::render(const float* const* inputs, float* const* outputs, std::int32_t frames) noexcept {
    const auto started = std::chrono::steady_clock::now();
    if (frames > 0 && outputs != nullptr) {
        renderSequence_.fetch_add(1);
        if (renderGate_.load() != 0 || !graphPrepared_.load(std::memory_order_acquire)) {
            if (renderGate_.load() == 0) applyPendingToRenderer();
            renderSequence_.fetch_add(1);
            zeroOutputs(outputs, 0, frames);
        } else {
            flushDenormals();
            const auto n = static_cast<std::int32_t>(std::max<std::uint32_t>(1, blockSize_));
            std::int32_t offset = 0;
            try {
                if (frames <= n) {
                    processBlock(inputs, outputs, frames);
                } else {
                    for (; offset < frames; offset += n) {
                        const std::int32_t piece = std::min(n, frames - offset);
                        for (std::size_t c = 0; c < deviceInputs_.size(); ++c)
                            deviceInputs_[c] = inputs != nullptr && c < inputChannelCount_ && inputs[c] != nullptr
                                                   ? inputs[c] + offset
                                                   : nullptr;
                        subOutputs_[0] = outputs[0] != nullptr ? outputs[0] + offset : nullptr;
                        subOutputs_[1] = outputs[1] != nullptr ? outputs[1] + offset : nullptr;
                        processBlock(inputs != nullptr ? deviceInputs_.data() : nullptr, subOutputs_.data(), piece);
                    }
                }
            } catch (...) {
                const auto count = callbackFaults_.fetch_add(1) + 1;
                RtEventQueue::instance().post(RtEventQueue::kRenderException, static_cast<std::int64_t>(count), 0);
                zeroOutputs(outputs, frames <= n ? 0 : offset, frames);
            }
            latencyProbe_.process(inputs, outputs, frames, sampleRate_);
            renderSequence_.fetch_add(1);
        }
    }
    if (frames > 0 && sampleRate_ > 0.0) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double load = elapsed / (frames / sampleRate_);
        cpuLoad_.store(static_cast<float>(0.9 * cpuLoad_.load() + 0.1 * load));
        lastCallbackFrames_.store(frames);
    }
}

// ---------------------------------------------------------------------------------------------
// Block processing

void DawEngine::captureRoomTone(const float* const* inputs, std::int32_t frames) noexcept {
    const std::int32_t request = roomToneRequest_.exchange(0);
    if (request != 0) {
        roomToneWrite_ = 0;
        roomToneCapturing_.store(request > 0 ? 1 : 0);
    }
    if (roomToneCapturing_.load() == 0 || inputs == nullptr || inputs[0] == nullptr) return;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(frames), roomToneCapture_.size() - roomToneWrite_);
    std::copy_n(inputs[0], n, roomToneCapture_.begin() + static_cast<std::ptrdiff_t>(roomToneWrite_));
    roomToneWrite_ += n;
    if (roomToneWrite_ >= roomToneCapture_.size()) {
        roomToneCapture_.swap(roomToneReady_);
        roomToneCapturing_.store(0);
        roomToneIsReady_.store(1);
    }
}

void DawEngine::renderGeneratorLanes(bool playback, bool recording, std::int32_t frames) noexcept {
    generatorOutputs_.fill(nullptr);
    const auto b = static_cast<std::size_t>(std::max<std::uint32_t>(blockSize_, 1));
    const std::size_t n = std::min<std::size_t>(tracks_.size(), kGeneratorSlots);
    for (std::size_t j = 0; j < n; ++j) {
        const EngineAudioTrack& track = tracks_[j];
        if (track.inputKind != kInputGenerator || track.isSpecial()) continue;
        const bool live = !playback && recording && track.armed;
        const auto count = static_cast<std::size_t>(frames);
        if (!generators_ || !generators_->renderBlock(track.id, generatorLeft_.data(), generatorRight_.data(), frames, live)) {
            std::fill_n(generatorLeft_.begin(), count, 0.0f);
            std::fill_n(generatorRight_.begin(), count, 0.0f);
        }
        float* slot = generatorInterleave_.data() + j * 2 * b;
        for (std::size_t i = 0; i < count; ++i) {
            slot[2 * i] = generatorLeft_[i];
            slot[2 * i + 1] = generatorRight_[i];
        }
        generatorOutputs_[j] = slot;
    }
}

const float* DawEngine::trackInputBuffer(std::size_t position) const noexcept {
    if (position < generatorOutputs_.size() && generatorOutputs_[position] != nullptr) return generatorOutputs_[position];
    if (position >= tracks_.size()) return silence_.data();
    const EngineAudioTrack& track = tracks_[position];
    if (track.inputKind == kInputLivestreamMix) return programBuffer_.data();
    if (blockInputs_ == nullptr || inputChannelCount_ == 0) return silence_.data();
    const std::uint32_t channel = std::min<std::uint32_t>(track.inputChannelIndex, inputChannelCount_ - 1);
    return blockInputs_[channel] != nullptr ? blockInputs_[channel] : silence_.data();
}

bool DawEngine::isTrackAudible(std::size_t position, bool forced) const noexcept {
    if (position >= tracks_.size()) return false;
    bool anySolo = false;
    for (const auto& t : tracks_) anySolo = anySolo || t.soloed;
    const EngineAudioTrack& track = tracks_[position];
    return !track.muted && (track.monitoring || forced) && (!anySolo || track.soloed);
}

void DawEngine::bindTrackStrips(bool playback, bool recording, bool realtime, const float* const* inputs) noexcept {
    EngineGraph& g = *graph_;
    bool anySolo = midiAnySolo_.load();
    for (const auto& t : tracks_) anySolo = anySolo || t.soloed;
    const auto audible = [&](const EngineAudioTrack* t) { return t != nullptr && !t->muted && (!anySolo || t->soloed); };
    const bool rolling = playback;
    const double position = playhead_.load();
    const bool toneReady = roomToneIsReady_.load() != 0 && roomToneCapturing_.load() == 0 && !roomToneReady_.empty();
    const bool fillGaps = fillGaps_.load();
    const bool haveInputs = inputs != nullptr && inputChannelCount_ > 0;
    const float micGainNow = g.micInput != nullptr ? g.micInput->gain.load(std::memory_order_relaxed) : 1.0f;

    for (std::size_t i = 0; i < kTrackStrips; ++i) {
        TrackStrip& strip = g.strips[i];
        EngineAudioTrack* track = i < tracks_.size() ? &tracks_[i] : nullptr;
        ClipPlaybackNode& clip = *strip.clip;
        clip.track = track;

        const float* generated = i < generatorOutputs_.size() ? generatorOutputs_[i] : nullptr;
        const float* feed = nullptr;
        if (realtime && !playback) {
            if (track != nullptr && track->foley) feed = foleyPadMix_.data();
            else if (track != nullptr && track->ambience) feed = ambienceMix_.data();
            if (feed == nullptr) feed = generated;
        } else if (!playback) {
            feed = track != nullptr && track->ambience ? ambienceMix_.data() : generated;
        }
        clip.directFeed = feed;

        strip.voiceEnabled.store(track != nullptr && track->masterVoiceEnabled ? 1 : 0, std::memory_order_relaxed);
        strip.musicFlag.store(track != nullptr && track->musicTrack ? 1 : 0, std::memory_order_relaxed);
        strip.fx->setChain(track != nullptr ? &track->fxChain : nullptr);

        clip.monitorInput = track != nullptr && track->armed && !playback && track->inputKind == kInputDevice;
        clip.monitorSource = nullptr;
        clip.monitorGain = micGainNow;
        if (clip.monitorInput && haveInputs && g.micInput != nullptr && !g.micInput->hasProvider()) {
            const std::uint32_t channel = std::min<std::uint32_t>(track->inputChannelIndex, inputChannelCount_ - 1);
            clip.monitorSource = inputs[channel];
        }

        const bool isAudible = audible(track);
        clip.playing = playback;
        clip.playheadSeconds = position;
        clip.audible = isAudible;

        const bool fill = fillGaps && track != nullptr && toneReady && playback;
        strip.fillActive = fill;
        if (fill) {
            const std::uint64_t count = roomToneReady_.size();
            clip.roomTone = roomToneReady_.data();
            clip.roomToneFrames = count;
            clip.roomToneFill = true;
            clip.roomToneOffset = (static_cast<std::uint64_t>(i) * 7919u) % (count <= 1 ? 1 : count);
        } else {
            clip.roomToneFill = false;
            clip.roomToneLevel = 0.0f;
        }

        GainPanNode& gain = *strip.gain;
        float gainValue = 0.0f;
        if (track != nullptr) {
            if (track->ambience && (track->muted || !isAudible)) gainValue = 0.0f;
            else if (rolling && !track->volumeAutomation.empty()) gainValue = 1.0f;
            else gainValue = track->gain;
        }
        gain.gain.store(gainValue, std::memory_order_relaxed);
        gain.bindVolumeLane(VolumeLane{rolling && track != nullptr ? &track->volumeAutomation : nullptr}, position,
                            sampleRate_);
        gain.bindPanLane(PanLane{rolling && !playback && track != nullptr ? &track->panAutomation : nullptr, nullptr},
                         position, sampleRate_);
        const float pan = track != nullptr && !playback ? track->pan.load() : 0.0f;
        gain.panFrom.store(pan, std::memory_order_relaxed);
        gain.panTo.store(pan, std::memory_order_relaxed);

        const auto destination =
            isAudible ? static_cast<std::int32_t>(std::min<std::uint64_t>(track->busIndex, RouteNode::kNoDestination))
                      : RouteNode::kNoDestination;
        for (RouteNode* route : strip.routes) route->selectedDestination.store(destination, std::memory_order_relaxed);
        const bool tapped = track != nullptr && !track->foley && !track->ambience;
        strip.tapRoute->selectedDestination.store(tapped ? strip.tapRoute->destination() : RouteNode::kNoDestination,
                                                  std::memory_order_relaxed);
    }

    for (std::size_t k = 0; k < kMidiStripCount; ++k) {
        GainPanNode* gain = g.midiChains[k].gain;
        if (gain == nullptr) continue;
        const MidiStrip& strip = midiStrips_[k];
        const bool silenced = strip.muted || (anySolo && !strip.soloed);
        gain->gain.store(silenced ? 0.0f : strip.gain.load(), std::memory_order_relaxed);
        gain->panFrom.store(strip.pan, std::memory_order_relaxed);
        gain->panTo.store(strip.pan, std::memory_order_relaxed);
    }

    const std::uint64_t armed = armedIndex_.load();
    if (armed < kTrackStrips) {
        g.armedFx = g.strips[armed].fx;
        g.armedGain = g.strips[armed].gain;
    }
    if (g.ambient != nullptr) {
        g.ambient->timelineSeconds.store(position, std::memory_order_relaxed);
        g.ambient->transportPlaying.store(playback, std::memory_order_relaxed);
    }
    if (g.midi != nullptr) {
        ::MidiInstrumentNode& midi = g.midi->node();
        midi.transportSeconds.store(position, std::memory_order_relaxed);
        midi.transportPlaying.store(playback, std::memory_order_relaxed);
        midi.transportIdle.store(!playback, std::memory_order_relaxed);
    }
    const double loopFrom = midiLoopStart_.load(), loopTo = midiLoopEnd_.load();
    const bool useLoop = midiLoopEnabled_.load();
    for (Vst3InstrumentSlotNode* slot : g.instrumentSlots) {
        if (slot == nullptr) continue;
        slot->positionSeconds.store(position, std::memory_order_relaxed);
        slot->playing.store(playback, std::memory_order_relaxed);
        slot->capturing.store(recording, std::memory_order_relaxed);
        slot->rangeStart.store(useLoop ? loopFrom : 0.0, std::memory_order_relaxed);
        slot->rangeEnd.store(useLoop ? loopTo : 0.0, std::memory_order_relaxed);
        slot->rangeActive.store(useLoop && loopTo > loopFrom, std::memory_order_relaxed);
    }
    if (g.metronome != nullptr)
        static_cast<MetronomeNode*>(g.metronome)->setTransport(position, playback || recording, recording);
}

void DawEngine::meterTracks(bool playback, std::int32_t frames) noexcept {
    EngineGraph& g = *graph_;
    const std::size_t n = std::min(tracks_.size(), kTrackStrips);
    for (std::size_t l = 0; l < n; ++l) {
        const EngineAudioTrack& track = tracks_[l];
        const bool input = track.armed && !playback;
        const bool playbackLike = track.foley || track.ambience || playback;
        const std::int32_t mode = input ? 1 : playbackLike ? 2 : 0;
        if (mode != trackMeterModes_[l]) {
            trackLevels_[l].reset();
            trackMeterModes_[l] = mode;
        }
        const ChannelView& gainOut = g.graph.outputView(g.strips[l].gainId);
        if (mode == 1) {
            if (track.inputKind == kInputGenerator) {
                meterView(trackLevels_[l], gainOut, frames);
            } else if (track.inputKind == kInputLivestreamMix) {
                const float* program = programBuffer_.data();
                trackLevels_[l].update(&program, 1, frames);
            } else {
                meterView(trackLevels_[l], g.graph.outputView(g.micInputId), frames);
            }
        } else if (mode == 2) {
            meterView(trackLevels_[l], gainOut, frames);
        } else {
            trackLevels_[l].update(gainOut.channels, 0, frames);
        }
    }
}

void DawEngine::mixMonitor(bool playback, std::int32_t frames) noexcept {
    EngineGraph& g = *graph_;
    const auto count = static_cast<std::size_t>(frames);
    std::fill_n(monitorMix_.begin(), 2 * count, 0.0f);
    bool anySolo = false;
    for (const auto& t : tracks_) anySolo = anySolo || t.soloed;
    const bool fxMonitor = fxMonitorEnabled_.load();
    const std::size_t n = std::min(tracks_.size(), kTrackStrips);
    for (std::size_t l = 0; l < n; ++l) {
        const EngineAudioTrack& track = tracks_[l];
        const bool forced = playback || track.inputKind == kInputGenerator;
        if (track.muted || !(track.monitoring || forced) || (anySolo && !track.soloed)) continue;
        const TrackStrip& strip = g.strips[l];
        const ChannelView& gainOut = g.graph.outputView(strip.gainId);
        if (!fxMonitor) strip.gain->process(g.graph.outputView(strip.fxId), gainOut, frames);
        if (gainOut.count < 2) continue;
        for (std::size_t m = 0; m < count; ++m) {
            monitorMix_[2 * m] += gainOut.channels[0][m];
            monitorMix_[2 * m + 1] += gainOut.channels[1][m];
        }
    }
    if (!buses_.empty() && buses_[0].monitoring) {
        const ChannelView& master = g.graph.outputView(g.outputGainId);
        for (std::size_t m = 0; m < count && master.count >= 2; ++m) {
            monitorMix_[2 * m] += master.channels[0][m];
            monitorMix_[2 * m + 1] += master.channels[1][m];
        }
    }
}

void DawEngine::bindBusStrips() noexcept {
    EngineGraph& g = *graph_;
    const std::size_t busCount = std::min(buses_.size(), kBusSlots);
    for (std::size_t j = 0; j < busCount; ++j) {
        const EngineBus& bus = buses_[j];
        BusStrip& strip = g.buses[j];
        strip.gain->gain.store(bus.muted ? 0.0f : bus.gain.load(), std::memory_order_relaxed);
        strip.gain->panFrom.store(bus.pan, std::memory_order_relaxed);
        strip.gain->panTo.store(bus.pan, std::memory_order_relaxed);
        const auto output = static_cast<std::int32_t>(std::min<std::uint64_t>(bus.outputBusIndex, RouteNode::kNoDestination));
        for (RouteNode* route : strip.routes) route->selectedDestination.store(output, std::memory_order_relaxed);
    }
}

void DawEngine::processBlock(const float* const* inputs, float* const* outputs, std::int32_t frames) {
    EngineGraph& g = *graph_;
    const auto count = static_cast<std::size_t>(frames);
    blockInputs_ = inputs;

    applyPendingToRenderer();
    captureRoomTone(inputs, frames);

    const double seek = seekRequest_.exchange(-1.0);
    if (seek >= 0.0) playhead_.store(seek);
    const bool playing = timelinePlaying_.load();
    const double loopFrom = loopStart_.load(), loopTo = loopEnd_.load();
    if (loopTo > 0.0 && loopEnabled_.load() && playing) {
        const double at = playhead_.load();
        if (at >= loopTo && loopTo > loopFrom) playhead_.store(std::fmod(at - loopTo, loopTo - loopFrom) + loopFrom);
    }
    const bool recording = takeRecording_.load();
    const bool playback = playing && !recording;

    renderGeneratorLanes(playback, recording, frames);

    // The Foley pads, the ambience bed and the simulation stems add into these two mixes.
    std::fill_n(padLeft_.begin(), count, 0.0f);
    std::fill_n(padRight_.begin(), count, 0.0f);
    for (std::size_t m = 0; m < count; ++m) {
        foleyPadMix_[2 * m] = padLeft_[m];
        foleyPadMix_[2 * m + 1] = padRight_[m];
    }
    {
        // The ambience bed, with the transition lengths of the recording preferences.
        AmbienceBedPlayer::Timing timing;
        timing.fadeOut = recordingPreferences_[4].load(std::memory_order_relaxed);
        timing.gap = recordingPreferences_[5].load(std::memory_order_relaxed);
        timing.fadeIn = recordingPreferences_[6].load(std::memory_order_relaxed);
        timing.loopCrossfade = recordingPreferences_[1].load(std::memory_order_relaxed) * 0.001;
        ambienceBed_.render(ambienceMix_.data(), frames, sampleRate_, timing);
    }
    fillProgramBuffer(frames);

    bindTrackStrips(playback, recording, true, inputs);

    g.micInput->setInput(inputs, inputs != nullptr ? 1 : 0);
    bindBusStrips();

    g.graph.process(frames);

    const ChannelView& tap = g.graph.outputView(g.tapSumId);
    for (std::size_t m = 0; m < count; ++m)
        tapFold_[m] = tap.count < 2 ? tap.channels[0][m] : (tap.channels[0][m] + tap.channels[1][m]) * 0.5f;
    if (transcriptionEnabled_.load()) {
        const double time = static_cast<double>(framesRendered_) / sampleRate_ + transcriptOffset_;
        // While a take records without a storage error, the audio is tagged with its pass and its
        // place in the take, so the words it yields land in that take.
        const bool tagged = recording_.load(std::memory_order_acquire) && primaryWriter_ &&
                            !recordingStorageError_.load(std::memory_order_relaxed);
        const std::uint64_t generation = tagged ? recordingGeneration_.load(std::memory_order_relaxed) : 0;
        const std::uint64_t position = tagged ? primaryWriter_->framesRecorded() : 0;
        if (transcriptFeed_ != nullptr) transcriptFeed_->push(tapFold_.data(), frames, generation, position, 0, time);
        else feedTranscriber(tapFold_.data(), frames, generation, position, 0, time);
    }
    framesRendered_ += count;
    recordBlock(frames);

    meterView(tapMeter_, tap, frames);
    meterView(busLevels_[0], g.graph.outputView(g.outputGainId), frames);
    for (std::size_t j = 1; j < kBusSlots; ++j) meterView(busLevels_[j], g.graph.outputView(g.buses[j].gainId), frames);
    for (std::size_t k = 0; k < kMidiStripCount; ++k)
        if (g.midiChains[k].gainId >= 0) meterView(stripLevels_[k], g.graph.outputView(g.midiChains[k].gainId), frames);

    if (playback) {
        const double step = static_cast<double>(frames) / sampleRate_;
        double at = playhead_.load();
        while (!playhead_.compare_exchange_weak(at, at + step)) {
        }
    }
    meterView(micMeter_, g.graph.outputView(g.micInputId), frames);
    meterTracks(playback, frames);
    const ChannelView& master = g.graph.outputView(g.outputGainId);
    meterView(masterMeter_, master, frames);

    mixMonitor(playback, frames);
    for (std::size_t m = 0; m < count; ++m) {
        masterInterleave_[2 * m] = master.channels[0][m];
        masterInterleave_[2 * m + 1] = master.channels[1][m];
    }
    for (int c = 0; c < 2; ++c) {
        if (outputs[c] == nullptr) continue;
        for (std::size_t m = 0; m < count; ++m) outputs[c][m] = monitorMix_[2 * m + static_cast<std::size_t>(c)];
    }
    masterLoudness_.addFrames(masterInterleave_.data(), count);
    feedCallBridge(inputs, frames);
    blockInputs_ = nullptr;
}

}  // namespace daw
