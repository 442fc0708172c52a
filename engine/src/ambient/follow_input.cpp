// Following live audio: host blocks or the default input device, turned into notes by the pitch
// tracker and handed to the instrument as raw MIDI.

#include "ambient/audio_stream.h"
#include "ambient/instrument.h"
#include "ambient/pitch_tracker.h"

#include <RtAudio.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace qm_ambient {

namespace {
constexpr std::size_t kRingSamples = 65536;
constexpr std::size_t kBlockSamples = 4096;
}  // namespace

struct FollowInput {
    std::unique_ptr<RtAudio> audio;
    AmbientInstrument* instrument = nullptr;
    std::vector<float> ring = std::vector<float>(kRingSamples, 0.0f);
    std::atomic<std::uint64_t> write{0};
    std::atomic<std::uint64_t> read{0};
    std::atomic<std::uint8_t> stop{0};
    std::thread worker;
    std::int32_t channels = 1;
    std::int32_t sampleRate = 48000;
};

void FollowInputDeleter::operator()(FollowInput* input) const {
    if (input == nullptr) return;
    closeAudioStream(input->audio.get());
    input->stop.store(1);
    if (input->worker.joinable()) input->worker.join();
    delete input;
}

void AmbientInstrument::followAudio(const float* samples, std::int32_t count, double sampleRate) {
    if (samples == nullptr || count <= 0 || !(sampleRate >= 8000.0)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (follow_.settings().mode == "free") return;
    }
    std::lock_guard<std::mutex> lock(trackerMutex_);
    if (!tracker_) tracker_ = std::make_unique<PitchTracker>();
    tracker_->feed(samples, count, sampleRate, [this](const std::uint8_t* bytes, std::size_t length) { handleMidi(bytes, length); });
}

void AmbientInstrument::followAudioReset() {
    std::lock_guard<std::mutex> lock(trackerMutex_);
    if (!tracker_) return;
    tracker_->release([this](const std::uint8_t* bytes, std::size_t length) { handleMidi(bytes, length); });
    tracker_.reset();
}

int AmbientInstrument::inputCallback(void*, void* in, unsigned int frames, double, unsigned int, void* user) {
    auto* input = static_cast<FollowInput*>(user);
    if (in == nullptr) return 0;
    const auto* samples = static_cast<const float*>(in);
    const std::uint64_t read = input->read.load(std::memory_order_acquire);
    std::uint64_t write = input->write.load(std::memory_order_relaxed);
    const auto channels = static_cast<unsigned int>(input->channels);
    for (unsigned int f = 0; f < frames && write - read < kRingSamples; ++f) {
        float sum = 0.0f;
        for (unsigned int c = 0; c < channels; ++c) sum += samples[f * channels + c];
        input->ring[write % kRingSamples] = sum / static_cast<float>(channels);
        ++write;
    }
    input->write.store(write, std::memory_order_release);
    return 0;
}

void AmbientInstrument::followInputWorker(FollowInput& input) {
    std::vector<float> block(kBlockSamples);
    while (input.stop.load() == 0) {
        const std::uint64_t read = input.read.load(std::memory_order_relaxed);
        const std::uint64_t available = input.write.load(std::memory_order_acquire) - read;
        if (available == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(available, kBlockSamples));
        for (std::size_t i = 0; i < n; ++i) block[i] = input.ring[(read + i) % kRingSamples];
        input.read.store(read + n, std::memory_order_release);
        followAudio(block.data(), static_cast<std::int32_t>(n), input.sampleRate);
    }
    followAudioReset();
}

bool AmbientInstrument::followInputStart(std::string& error) {
    std::lock_guard<std::mutex> lock(followInputMutex_);
    if (followInput_) return true;
    std::unique_ptr<FollowInput, FollowInputDeleter> input(new FollowInput);
    input->instrument = this;
    try {
        input->audio = std::make_unique<RtAudio>();
        RtAudio& audio = *input->audio;
        const unsigned int device = audio.getDeviceCount() > 0 ? audio.getDefaultInputDevice() : 0;
        const RtAudio::DeviceInfo info = audio.getDeviceCount() > 0 ? audio.getDeviceInfo(device) : RtAudio::DeviceInfo{};
        if (audio.getDeviceCount() == 0 || !info.probed || info.inputChannels == 0) {
            error = "no audio input device";
            return false;
        }
        input->channels = static_cast<std::int32_t>(std::min(info.inputChannels, 2u));
        input->sampleRate = info.preferredSampleRate > 0 ? static_cast<std::int32_t>(info.preferredSampleRate) : 48000;
        RtAudio::StreamParameters parameters;
        parameters.deviceId = device;
        parameters.nChannels = static_cast<unsigned int>(input->channels);
        parameters.firstChannel = 0;
        unsigned int frames = 512;
        try {
            audio.openStream(nullptr, &parameters, RTAUDIO_FLOAT32, static_cast<unsigned int>(input->sampleRate), &frames,
                             reinterpret_cast<RtAudioCallback>(&AmbientInstrument::inputCallback), input.get());
        } catch (const RtAudioError& e) {
            error = e.getMessage();
            return false;
        }
        FollowInput* raw = input.get();
        input->worker = std::thread([this, raw] { followInputWorker(*raw); });
        try {
            audio.startStream();
        } catch (const RtAudioError& e) {
            error = e.getMessage();
            return false;  // the holder's deleter stops the worker and closes the stream
        }
    } catch (const std::exception&) {
        error = "audio input failed";
        return false;
    }
    followInput_ = std::move(input);
    return true;
}

void AmbientInstrument::followInputStop() {
    std::unique_ptr<FollowInput, FollowInputDeleter> input;
    {
        std::lock_guard<std::mutex> lock(followInputMutex_);
        input = std::move(followInput_);
    }
}

bool AmbientInstrument::followInputActive() {
    std::lock_guard<std::mutex> lock(followInputMutex_);
    return followInput_ != nullptr;
}

}  // namespace qm_ambient
