// The scripted call audio core (fake_call_core.h). Variants leave out names by definition:
// FAKE_ABI (the version it reports), FAKE_NO_VERSION, FAKE_INCOMPLETE (no release_source),
// FAKE_NO_CORE (core creation fails), FAKE_PLUGIN (an audio plug-in's names: no packet entries and no core creation).

#include "fake_call_core.h"

#include <algorithm>
#include <cstring>

#ifndef FAKE_ABI
#define FAKE_ABI 2
#endif
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
FakeCallCore core;

void produce(std::uint64_t frames) {
    core.frameRemainder += frames;
    while (core.frameRemainder >= 960) {
        core.frameRemainder -= 960;
        ++core.produced;
        if (core.packetPerFrame) core.encoded.push_back({3, 0, 0, 0, 1, 2, 3});
    }
}
}  // namespace

EXPORT FakeCallCore* qm_fake_call_core() { return &core; }

#ifndef FAKE_NO_VERSION
EXPORT std::int32_t quillmere_audio_abi_version() { return FAKE_ABI; }
#endif
#ifndef FAKE_PLUGIN
#ifdef FAKE_NO_CORE
EXPORT std::int32_t quillmere_audio_host_ensure_core() { return 0; }
#else
EXPORT std::int32_t quillmere_audio_host_ensure_core() { return core.ensureResult; }
#endif
#endif
EXPORT std::int32_t quillmere_audio_host_start() { return core.startResult; }
EXPORT std::int32_t quillmere_audio_host_stop() {
    std::lock_guard<std::mutex> lock(core.mutex);
    ++core.hostStops;
    return 1;
}
EXPORT std::int32_t quillmere_audio_host_render(std::uint32_t frames) {
    std::lock_guard<std::mutex> lock(core.mutex);
    ++core.renders;
    core.renderedFrames += frames;
    if (core.roomFromRender)
        for (std::uint32_t i = 0; i < frames; ++i) core.room.push_back(core.nextRoom++);
    ++core.activity;
    core.changed.notify_all();
    return 1;
}
EXPORT std::int32_t quillmere_audio_capture_pcm(const std::int16_t* samples, std::uint32_t frames) {
    std::lock_guard<std::mutex> lock(core.mutex);
    ++core.captureCalls;
    core.chunks.push_back(frames);
    if (core.captureResult == 1) {
        core.captured.insert(core.captured.end(), samples, samples + frames);
        produce(frames);
    }
    ++core.activity;
    core.changed.notify_all();
    return core.captureResult;
}
EXPORT std::int32_t quillmere_audio_capture_stereo_pcm(const std::int16_t* samples, std::uint32_t frames) {
    std::lock_guard<std::mutex> lock(core.mutex);
    ++core.captureCalls;
    if (core.captureResult == 1) {
        core.capturedStereo.insert(core.capturedStereo.end(), samples, samples + 2 * frames);
        produce(frames);
    }
    ++core.activity;
    core.changed.notify_all();
    return core.captureResult;
}
EXPORT std::int32_t quillmere_audio_read_decoded_room_pcm(std::uint32_t, std::int16_t* out, std::int32_t capacity,
                                                         std::uint64_t*) {
    std::lock_guard<std::mutex> lock(core.mutex);
    const auto n = std::min<std::size_t>(core.room.size(), static_cast<std::size_t>(capacity));
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = core.room.front();
        core.room.pop_front();
    }
    return static_cast<std::int32_t>(n);
}
EXPORT std::int32_t quillmere_audio_get_encoder_stats(std::uint32_t* record) {
    std::lock_guard<std::mutex> lock(core.mutex);
    if (core.statsResult != 0) return core.statsResult;
    record[4] = core.frameMs;
    std::memcpy(reinterpret_cast<std::uint8_t*>(record) + 40, &core.produced, 8);
    return 0;
}
EXPORT std::int32_t quillmere_audio_set_encoder_profile(std::uint32_t profile) {
    std::lock_guard<std::mutex> lock(core.mutex);
    core.profiles.push_back(profile);
    return 0;
}
EXPORT std::int32_t quillmere_audio_set_encoder_bitrate(std::uint32_t, std::uint32_t) { return 0; }
EXPORT std::int32_t quillmere_audio_set_encoder_loss(std::uint32_t, std::int32_t) { return 0; }
EXPORT std::int32_t quillmere_audio_set_aec_mode(std::uint32_t) { return 0; }
EXPORT std::int32_t quillmere_audio_set_voice_dsp_bypass(std::uint32_t on) {
    std::lock_guard<std::mutex> lock(core.mutex);
    core.bypasses.push_back(on);
    return 0;
}
EXPORT std::int32_t quillmere_audio_set_drive_sender(std::int32_t) { return 1; }
EXPORT std::int32_t quillmere_audio_set_drive_listener(std::int32_t, std::int32_t) { return 1; }
EXPORT std::int32_t quillmere_audio_set_drive_params(float, float, float) { return 1; }
EXPORT std::int32_t quillmere_audio_set_encoder_channels(std::uint32_t channels) {
    std::lock_guard<std::mutex> lock(core.mutex);
    core.channels = static_cast<std::int32_t>(channels);
    return 0;
}
EXPORT std::int32_t quillmere_audio_host_start_session(std::uint64_t* id) {
    if (id == nullptr) return -4;
    if (core.startResult == 1) *id = 77;
    return core.startResult;
}
EXPORT std::int32_t quillmere_audio_host_stop_session(std::uint64_t) { return quillmere_audio_host_stop(); }

#ifndef FAKE_PLUGIN
EXPORT std::int32_t quillmere_audio_read_encoded_frames(std::uint8_t* buffer, std::int32_t capacity) {
    std::lock_guard<std::mutex> lock(core.mutex);
    core.readCapacities.push_back(capacity);
    if (core.encoded.empty()) return 0;
    const auto& packet = core.encoded.front();
    if (packet.size() > static_cast<std::size_t>(capacity)) return ~static_cast<std::int32_t>(packet.size());
    std::memcpy(buffer, packet.data(), packet.size());
    const auto n = static_cast<std::int32_t>(packet.size());
    core.encoded.pop_front();
    return n;
}
EXPORT std::int32_t quillmere_audio_enqueue_encoded_frames_for_source(std::uint32_t, const std::uint8_t*,
                                                                     std::int32_t length) {
    std::lock_guard<std::mutex> lock(core.mutex);
    ++core.enqueueCalls;
    return length;
}
#ifndef FAKE_INCOMPLETE
EXPORT std::int32_t quillmere_audio_release_source(std::uint32_t) {
    std::lock_guard<std::mutex> lock(core.mutex);
    ++core.releaseCalls;
    return 1;
}
#endif
EXPORT std::int32_t quillmere_audio_host_set_muted(std::int32_t muted) {
    std::lock_guard<std::mutex> lock(core.mutex);
    core.muted = muted;
    return 1;
}
#endif
