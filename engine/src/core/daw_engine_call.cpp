// The engine's Friends call audio: binding and starting the call bridge with the remote guest
// ring as its room buffer, and the call step of each block.

#include "core/daw_engine.h"

#include "graph/rt_event_queue.h"

#include <algorithm>

namespace daw {

bool DawEngine::startCallAudioBridge(std::string& error) {
    CallCoreFunctions functions{};
    if (!CallBridge::bindLoadedAudioPlugin(functions) && !CallBridge::bindCoreLibrary(functions, error)) return false;
    if (takeRecording_.load()) {
        error = "Stop recording before starting the call audio; announce the recording to the call, then record.";
        return false;
    }
    auto sink = [this](const float* samples, std::size_t count) {
        const std::size_t size = remoteGuestRing_.size();
        if (size == 0) return;
        std::uint64_t total = remoteGuestWritten_.load();
        for (std::size_t i = 0; i < count; ++i, ++total) remoteGuestRing_[total % size] = samples[i];
        remoteGuestWritten_.store(total);
    };
    auto backlog = [this]() -> std::int64_t {
        if (!audioIO_.isRunning()) return -1;
        return static_cast<std::int64_t>(remoteGuestWritten_.load() - remoteGuestFeedReader_.load());
    };
    if (!callBridge_.start(functions, std::move(sink), error, sampleRate_, std::move(backlog))) return false;
    // The engine keeps no room session of its own, so a call never belongs to one.
    callState_.setAudioBridge(true, false);
    return true;
}

void DawEngine::stopCallAudioBridge() {
    callBridge_.stop();
    callState_.setAudioBridge(false, false);
}

bool DawEngine::playCallAnnouncement(const float* samples, std::uint64_t count, std::uint64_t& id, std::string& error) {
    return callBridge_.playAnnouncement(samples, count, id, error);
}

// Audio thread, after the block's output: the call microphone goes to the bridge (and, for
// stereo send, the program mix with it). The microphone is the configured call input channel, or
// without one the input of the first armed track that takes device input; it carries music when
// a music track takes that channel, and then the bridge bypasses the call's voice processing.
// No livestream reads the remote guest ring, so its feed reader follows the writer.
void DawEngine::feedCallBridge(const float* const* inputs, std::int32_t frames) noexcept {
    remoteGuestFeedReader_.store(remoteGuestWritten_.load());
    if (!callBridge_.active() || frames <= 0) return;
    const auto count = static_cast<std::size_t>(frames);
    const float* mic = nullptr;
    bool music = false;
    if (inputs != nullptr && inputChannelCount_ > 0) {
        const std::uint32_t last = inputChannelCount_ - 1;
        const std::int32_t configured = callInputChannel_.load();
        std::uint32_t channel = 0;
        if (configured >= 0) {
            channel = std::min(static_cast<std::uint32_t>(configured), last);
            for (const EngineAudioTrack& t : tracks_)
                music = music || (!t.isAmbienceOrFoley() && t.inputKind == kInputDevice && t.musicTrack &&
                                  std::min<std::uint32_t>(t.inputChannelIndex, last) == channel);
        } else {
            for (const EngineAudioTrack& t : tracks_) {
                if (!t.armed || t.isAmbienceOrFoley() || t.inputKind != kInputDevice) continue;
                channel = std::min<std::uint32_t>(t.inputChannelIndex, last);
                music = t.musicTrack;
                break;
            }
        }
        mic = inputs[channel] != nullptr ? inputs[channel] : inputs[0];
    }
    callBridge_.writeCaptureBlock(mic, count);
    callBridge_.setAutoBypass(music);
    if (callBridge_.stereoSend())
        callBridge_.writeStereoBlock(callProgramInput_.load() ? masterInterleave_.data() : nullptr, mic, nullptr, count);
}

std::size_t DawEngine::readRemoteGuestRing(std::uint64_t& p, float* destination, std::size_t n) noexcept {
    const std::size_t size = remoteGuestRing_.size();
    if (size == 0 || n > size) return 0;
    const std::uint64_t w = remoteGuestWritten_.load();
    if (p > w) p = w;
    if (w - p > size - n) {
        p = w - (size - n);
        const auto overruns = guestRingOverruns_.fetch_add(1) + 1;
        RtEventQueue::instance().post(RtEventQueue::kGuestRingOverrun, static_cast<std::int64_t>(overruns), 0);
    }
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(w - p, n));
    for (std::size_t i = 0; i < k; ++i) destination[i] = remoteGuestRing_[(p + i) % size];
    p += k;
    return k;
}

void DawEngine::fillProgramBuffer(std::int32_t frames) noexcept {
    const auto count = static_cast<std::size_t>(frames);
    bool wanted = false;
    for (const EngineAudioTrack& t : tracks_) wanted = wanted || (t.armed && t.inputKind == kInputLivestreamMix);
    std::size_t n = 0;
    if (wanted) n = readRemoteGuestRing(programGuestReader_, programBuffer_.data(), count);
    else programGuestReader_ = remoteGuestWritten_.load();
    std::fill(programBuffer_.begin() + static_cast<std::ptrdiff_t>(n), programBuffer_.begin() + static_cast<std::ptrdiff_t>(count), 0.0f);
}

}  // namespace daw
