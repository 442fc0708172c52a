#pragma once
// The engine's one connection to audio hardware: one duplex 32-bit float stream through RtAudio
// (JACK, PulseAudio or ALSA, whichever RtAudio picks), or the headless device "Null Audio
// (headless)", a timer thread that clocks the render function when there is no hardware.
//
// Device ids are RtAudio's device numbers plus one, so 0 always means "no id given".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RtAudio;

namespace daw {

struct AudioDeviceEntry {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    bool isDefaultInput = false;
    bool isDefaultOutput = false;
    std::vector<std::uint32_t> sampleRates;
    std::uint32_t preferredSampleRate = 0;
};

class FloatAudioIO {
public:
    // inputs: one pointer per input channel; outputs: one per output channel; planar, `frames` long.
    using RenderFunction = std::function<void(const float* const* inputs, float* const* outputs, std::int32_t frames)>;
    static constexpr const char* kHeadlessName = "Null Audio (headless)";

    explicit FloatAudioIO(bool enabled);
    ~FloatAudioIO();
    FloatAudioIO(const FloatAudioIO&) = delete;
    FloatAudioIO& operator=(const FloatAudioIO&) = delete;

    // Set right after construction, before the first start.
    void setHeadless(bool on) { headless_ = on; }
    bool headless() const { return headless_; }

    // A copy of the device list; enumerates unless a stream is open. Any thread.
    std::vector<AudioDeviceEntry> probeDevices();
    // True when audio runs. Never throws for device problems; the outcome is logged.
    bool start(std::uint32_t inputDeviceId, std::uint32_t outputDeviceId, std::int32_t inputChannels,
               std::int32_t outputChannels, double sampleRate, std::uint32_t bufferFrames, RenderFunction render,
               std::uint32_t inputFirstChannel, std::uint32_t outputFirstChannel, const std::string& inputName,
               const std::string& outputName);
    // Ends the headless loop or stops and closes the stream; keeps the instance and the device list.
    void stop();
    bool isRunning();

    std::uint32_t inputDeviceId() const { return inputDeviceId_; }
    std::uint32_t outputDeviceId() const { return outputDeviceId_; }
    std::int32_t streamLatencyFrames() const { return streamLatencyFrames_; }
    std::uint32_t capacityFrames() const { return capacityFrames_; }
    std::uint64_t problemCount() const { return problemCount_.load(std::memory_order_relaxed); }
    // The headless clock's period for a block (512 frames at 48000 Hz: 10,666,666 ns).
    static std::chrono::nanoseconds headlessPeriod(std::uint32_t blockFrames, double sampleRate);

    // The RtAudio stream callback (interleaved buffers); public so that its handling can be driven
    // directly. Returns 0: keep streaming.
    static int streamCallback(void* output, void* input, unsigned int frames, double streamTime, unsigned int status,
                              void* user);

private:
    bool startHeadless(std::int32_t inputChannels, std::int32_t outputChannels, double sampleRate,
                       std::uint32_t bufferFrames, const std::string& inputName, const std::string& outputName);
    void allocateBuffers();
    void headlessLoop(std::uint32_t blockFrames, std::chrono::nanoseconds period);
    void renderInto(std::int32_t frames) noexcept;

    const bool enabled_;
    bool headless_ = false;
    std::thread headlessThread_;
    std::atomic<bool> headlessRunning_{false};
    std::unique_ptr<RtAudio> device_;
    std::mutex lock_;
    std::thread::id deviceOwnerThread_;
    std::vector<AudioDeviceEntry> devices_;
    RenderFunction render_;
    std::int32_t inputChannels_ = 1;
    std::int32_t outputChannels_ = 2;
    std::uint32_t capacityFrames_ = 0;
    std::vector<float> inputBuffer_;
    std::vector<float> outputBuffer_;
    std::vector<const float*> inputPlanes_;
    std::vector<float*> outputPlanes_;
    std::atomic<std::uint64_t> problemCount_{0};
    std::int32_t streamLatencyFrames_ = 0;
    std::uint32_t inputDeviceId_ = 0;
    std::uint32_t outputDeviceId_ = 0;
};

}  // namespace daw
