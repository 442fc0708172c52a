#include "graph/float_audio_io.h"

#include "base/qmlog.h"
#include "graph/rt_event_queue.h"
#include "graph/rt_thread.h"

#include <RtAudio.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace daw {
namespace {

constexpr const char* kUnavailable = "[audio] selected device is unavailable; refusing to use a default device";

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

void logStep(Clock::time_point t0, const char* step) {
    qmlog::LogStream(qmlog::Info) << "[audio-start +" << millisecondsSince(t0) << "ms] " << step;
}

// RtAudio reports errors after openStream through this callback instead of throwing; the last one
// is kept so that a failed startStream can still name its reason.
struct LastDeviceError {
    std::mutex mutex;
    int type = 0;
    std::string text;
};

LastDeviceError& lastDeviceError() {
    static LastDeviceError e;
    return e;
}

void onRtAudioError(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    {
        auto& last = lastDeviceError();
        std::lock_guard lock(last.mutex);
        last.type = static_cast<int>(type);
        last.text = text;
    }
    qmlog::LogStream(qmlog::Error) << "[audio] " << text << "\n";
}

AudioDeviceEntry headlessEntry() {
    AudioDeviceEntry e;
    e.id = 1;
    e.name = FloatAudioIO::kHeadlessName;
    e.inputChannels = 2;
    e.outputChannels = 2;
    e.isDefaultInput = true;
    e.isDefaultOutput = true;
    e.sampleRates = {44100, 48000};
    e.preferredSampleRate = 48000;
    return e;
}

// Resolves a requested device to an id: a name wins over an id, and a name that the list lacks
// never falls back to the default device.
std::uint32_t resolveDevice(const std::string& name, std::uint32_t givenId, bool input,
                            const std::vector<AudioDeviceEntry>& cached, std::uint32_t defaultId) {
    if (name.empty()) return givenId != 0 ? givenId : defaultId;
    if (cached.empty()) return givenId;
    for (const auto& e : cached)
        if (e.name == name && (input ? e.inputChannels : e.outputChannels) > 0) return e.id;
    return 0;
}

}  // namespace

FloatAudioIO::FloatAudioIO(bool enabled) : enabled_(enabled) {}

FloatAudioIO::~FloatAudioIO() {
    try {
        stop();
    } catch (...) {
    }
    std::lock_guard lock(lock_);
    device_.reset();
}

std::chrono::nanoseconds FloatAudioIO::headlessPeriod(std::uint32_t blockFrames, double sampleRate) {
    return std::chrono::nanoseconds(static_cast<long long>(static_cast<double>(blockFrames) / sampleRate * 1e9));
}

std::vector<AudioDeviceEntry> FloatAudioIO::probeDevices() {
    if (!enabled_) {
        std::lock_guard lock(lock_);
        return devices_;
    }
    if (headless_) {
        std::lock_guard lock(lock_);
        if (devices_.empty()) devices_.push_back(headlessEntry());
        return devices_;
    }
    {
        std::lock_guard lock(lock_);
        if (device_ && device_->isStreamOpen()) return devices_;
        device_.reset();
    }
    qmlog::write(qmlog::Info, "[audio-probe] full device metadata probe started");
    const auto t0 = Clock::now();
    std::unique_ptr<RtAudio> fresh;
    std::vector<AudioDeviceEntry> found;
    try {
        fresh = std::make_unique<RtAudio>();
        fresh->showWarnings(false);
        const std::uint32_t defaultIn = fresh->getDefaultInputDevice() + 1;
        const std::uint32_t defaultOut = fresh->getDefaultOutputDevice() + 1;
        const unsigned int count = fresh->getDeviceCount();
        for (unsigned int i = 0; i < count; ++i) {
            RtAudio::DeviceInfo info;
            try {
                info = fresh->getDeviceInfo(i);
            } catch (const RtAudioError&) {
                continue;
            }
            if (info.inputChannels == 0 && info.outputChannels == 0) continue;
            AudioDeviceEntry e;
            e.id = i + 1;
            e.name = info.name;
            e.inputChannels = info.inputChannels;
            e.outputChannels = info.outputChannels;
            e.isDefaultInput = e.id == defaultIn;
            e.isDefaultOutput = e.id == defaultOut;
            e.sampleRates.assign(info.sampleRates.begin(), info.sampleRates.end());
            e.preferredSampleRate = info.preferredSampleRate;
            found.push_back(std::move(e));
        }
    } catch (const std::exception& e) {
        qmlog::LogStream(qmlog::Error) << "[audio] " << e.what();
    }
    std::size_t entries = 0;
    {
        std::lock_guard lock(lock_);
        if (device_ && device_->isStreamOpen()) return devices_;  // a stream opened meanwhile: keep its view
        device_ = std::move(fresh);
        deviceOwnerThread_ = std::this_thread::get_id();
        devices_ = std::move(found);
        entries = devices_.size();
    }
    qmlog::LogStream(qmlog::Info) << "[audio-probe] full device metadata probe complete: " << entries << " devices in "
                                  << millisecondsSince(t0) << "ms";
    std::lock_guard lock(lock_);
    return devices_;
}

bool FloatAudioIO::start(std::uint32_t inputDeviceId, std::uint32_t outputDeviceId, std::int32_t inputChannels,
                         std::int32_t outputChannels, double sampleRate, std::uint32_t bufferFrames, RenderFunction render,
                         std::uint32_t inputFirstChannel, std::uint32_t outputFirstChannel, const std::string& inputName,
                         const std::string& outputName) {
    const auto t0 = Clock::now();
    logStep(t0, "FloatAudioIO::start entered");
    if (!enabled_) return false;
    if (headless_) {
        stop();  // the old loop must end before its render function is replaced
        render_ = std::move(render);
        return startHeadless(inputChannels, outputChannels, sampleRate, bufferFrames, inputName, outputName);
    }

    stop();  // a stream still open would refuse the new one, and its callback still reads render_
    std::lock_guard lock(lock_);
    try {
        if (device_ && deviceOwnerThread_ != std::this_thread::get_id() && !device_->isStreamOpen()) {
            device_.reset();
            logStep(t0, "RtAudio instance rebuilt on the opening thread");
        }
        if (!device_) {
            device_ = std::make_unique<RtAudio>();
            device_->showWarnings(false);
            deviceOwnerThread_ = std::this_thread::get_id();
            logStep(t0, "RtAudio instance created (no device metadata probe)");
        }
    } catch (const std::exception& e) {
        qmlog::LogStream(qmlog::Error) << "[audio] " << e.what();
        return false;
    }

    render_ = std::move(render);
    problemCount_.store(0, std::memory_order_relaxed);
    inputChannels_ = inputChannels;
    outputChannels_ = outputChannels;
    capacityFrames_ = bufferFrames;

    std::uint32_t defaultIn = 0, defaultOut = 0;
    try {
        if (inputName.empty() && inputDeviceId == 0) defaultIn = device_->getDefaultInputDevice() + 1;
        if (outputName.empty() && outputDeviceId == 0) defaultOut = device_->getDefaultOutputDevice() + 1;
    } catch (const RtAudioError&) {
    }
    const std::uint32_t inId = resolveDevice(inputName, inputDeviceId, true, devices_, defaultIn);
    const std::uint32_t outId = resolveDevice(outputName, outputDeviceId, false, devices_, defaultOut);
    logStep(t0, "audio device selection complete");
    if ((inputChannels_ > 0 && inId == 0) || (outputChannels_ > 0 && outId == 0)) {
        qmlog::write(qmlog::Error, kUnavailable);
        return false;
    }

    RtAudio::StreamParameters outParams;
    outParams.deviceId = outId - (outId > 0 ? 1 : 0);
    outParams.nChannels = static_cast<unsigned int>(std::max(0, outputChannels_));
    outParams.firstChannel = outputFirstChannel;
    RtAudio::StreamParameters inParams;
    inParams.deviceId = inId - (inId > 0 ? 1 : 0);
    inParams.nChannels = static_cast<unsigned int>(std::max(0, inputChannels_));
    inParams.firstChannel = inputFirstChannel;
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_SCHEDULE_REALTIME;
    options.numberOfBuffers = 0;
    options.priority = 0;

    unsigned int granted = bufferFrames;
    try {
        device_->openStream(outputChannels_ > 0 ? &outParams : nullptr, inputChannels_ > 0 ? &inParams : nullptr,
                            RTAUDIO_FLOAT32, static_cast<unsigned int>(sampleRate), &granted, &FloatAudioIO::streamCallback,
                            this, &options, &onRtAudioError);
        logStep(t0, "RtAudio::openStream complete");
    } catch (const RtAudioError& e) {
        qmlog::LogStream(qmlog::Error) << "[audio] openStream failed (" << static_cast<int>(e.getType()) << "): " << e.what()
                                       << "\n";
        try {
            if (device_->isStreamOpen()) device_->closeStream();
        } catch (...) {
        }
        return false;
    }

    capacityFrames_ = std::max<std::uint32_t>(bufferFrames, granted);
    allocateBuffers();

    int failType = -1;
    std::string failText;
    {
        auto& last = lastDeviceError();
        std::lock_guard errorLock(last.mutex);
        last.type = 0;
        last.text.clear();
    }
    try {
        device_->startStream();
        logStep(t0, "RtAudio::startStream complete");
    } catch (const RtAudioError& e) {
        failType = static_cast<int>(e.getType());
        failText = e.what();
    }
    if (failType < 0 && !device_->isStreamRunning()) {
        // Once a stream is open RtAudio reports through the error callback instead of throwing.
        auto& last = lastDeviceError();
        std::lock_guard errorLock(last.mutex);
        failType = last.type;
        failText = last.text;
    }
    if (failType >= 0) {
        qmlog::LogStream(qmlog::Error) << "[audio] startStream failed (" << failType << "): " << failText << "\n";
        try {
            if (device_->isStreamOpen()) device_->closeStream();
        } catch (...) {
        }
        device_.reset();
        devices_.clear();
        return false;
    }
    logStep(t0, "audio stream running");
    const long latency = device_->getStreamLatency();
    streamLatencyFrames_ = latency > 0 ? static_cast<std::int32_t>(latency) : 0;
    inputDeviceId_ = inId;
    outputDeviceId_ = outId;
    return true;
}

void FloatAudioIO::allocateBuffers() {
    const auto in = static_cast<std::size_t>(std::max(0, inputChannels_));
    const auto out = static_cast<std::size_t>(std::max(0, outputChannels_));
    const auto cap = static_cast<std::size_t>(capacityFrames_);
    inputBuffer_.assign(in * cap, 0.0f);
    outputBuffer_.assign(out * cap, 0.0f);
    inputPlanes_.resize(in);
    outputPlanes_.resize(out);
    for (std::size_t c = 0; c < in; ++c) inputPlanes_[c] = inputBuffer_.data() + c * cap;
    for (std::size_t c = 0; c < out; ++c) outputPlanes_[c] = outputBuffer_.data() + c * cap;
}

bool FloatAudioIO::startHeadless(std::int32_t inputChannels, std::int32_t outputChannels, double sampleRate,
                                 std::uint32_t bufferFrames, const std::string& inputName, const std::string& outputName) {
    for (const std::string* name : {&inputName, &outputName}) {
        if (!name->empty() && *name != kHeadlessName) {
            qmlog::write(qmlog::Error, kUnavailable);
            return false;
        }
    }
    const std::uint32_t blockFrames = bufferFrames == 0 ? 512 : bufferFrames;
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    problemCount_.store(0, std::memory_order_relaxed);
    inputChannels_ = inputChannels;
    outputChannels_ = outputChannels;
    capacityFrames_ = blockFrames;
    allocateBuffers();
    inputDeviceId_ = 1;
    outputDeviceId_ = 1;
    streamLatencyFrames_ = 0;
    headlessRunning_.store(true, std::memory_order_release);
    const auto period = headlessPeriod(blockFrames, rate);
    try {
        headlessThread_ = std::thread([this, blockFrames, period] { headlessLoop(blockFrames, period); });
    } catch (const std::system_error& e) {
        headlessRunning_.store(false, std::memory_order_release);
        qmlog::LogStream(qmlog::Error) << "[audio] could not start the headless audio thread: " << e.what();
        return false;
    }
    return true;
}

void FloatAudioIO::headlessLoop(std::uint32_t blockFrames, std::chrono::nanoseconds period) {
    prepareRealtimeThread();
    auto deadline = Clock::now() + period;
    while (headlessRunning_.load(std::memory_order_acquire)) {
        std::fill(inputBuffer_.begin(), inputBuffer_.end(), 0.0f);
        renderInto(static_cast<std::int32_t>(blockFrames));
        std::this_thread::sleep_until(deadline);
        deadline += period;
        const auto now = Clock::now();
        if (now - deadline > 8 * period) {
            problemCount_.fetch_add(1, std::memory_order_relaxed);
            RtEventQueue::instance().post(RtEventQueue::kDeviceXrun, 0, 0);
            deadline = now + period;  // no catching up on missed blocks
        }
    }
}

void FloatAudioIO::renderInto(std::int32_t frames) noexcept {
    if (!render_) {
        std::fill(outputBuffer_.begin(), outputBuffer_.end(), 0.0f);
        return;
    }
    try {
        render_(inputPlanes_.data(), outputPlanes_.data(), frames);
    } catch (...) {
        std::fill(outputBuffer_.begin(), outputBuffer_.end(), 0.0f);
        const std::uint64_t n = problemCount_.fetch_add(1, std::memory_order_relaxed) + 1;
        RtEventQueue::instance().post(RtEventQueue::kRenderException, static_cast<std::int64_t>(n), 0);
    }
}

int FloatAudioIO::streamCallback(void* output, void* input, unsigned int frames, double, unsigned int status, void* user) {
    auto* self = static_cast<FloatAudioIO*>(user);
    prepareRealtimeThread();
    if (status != 0) {
        self->problemCount_.fetch_add(1, std::memory_order_relaxed);
        RtEventQueue::instance().post(RtEventQueue::kDeviceXrun, status, 0);
    }
    const auto inCh = static_cast<std::size_t>(std::max(0, self->inputChannels_));
    const auto outCh = static_cast<std::size_t>(std::max(0, self->outputChannels_));
    auto* out = static_cast<float*>(output);
    if (frames <= self->capacityFrames_) {
        if (!input) {
            std::fill(self->inputBuffer_.begin(), self->inputBuffer_.end(), 0.0f);
        } else {
            const auto* in = static_cast<const float*>(input);
            for (std::size_t i = 0; i < frames; ++i)
                for (std::size_t c = 0; c < inCh; ++c)
                    self->inputBuffer_[c * self->capacityFrames_ + i] = in[i * inCh + c];
        }
        self->renderInto(static_cast<std::int32_t>(frames));
        if (out)
            for (std::size_t i = 0; i < frames; ++i)
                for (std::size_t c = 0; c < outCh; ++c) out[i * outCh + c] = self->outputBuffer_[c * self->capacityFrames_ + i];
    } else if (out) {
        std::fill_n(out, static_cast<std::size_t>(frames) * outCh, 0.0f);
    }
    return 0;
}

void FloatAudioIO::stop() {
    if (headlessThread_.joinable()) {
        if (headlessThread_.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        headlessRunning_.store(false, std::memory_order_release);
        headlessThread_.join();
    }
    headlessRunning_.store(false, std::memory_order_release);
    std::lock_guard lock(lock_);
    if (!device_) return;
    try {
        if (device_->isStreamRunning()) device_->stopStream();
        if (device_->isStreamOpen()) device_->closeStream();
    } catch (const RtAudioError& e) {
        qmlog::LogStream(qmlog::Error) << "[audio] " << e.what();
    }
}

bool FloatAudioIO::isRunning() {
    if (headlessRunning_.load(std::memory_order_acquire)) return true;
    std::lock_guard lock(lock_);
    return device_ && device_->isStreamRunning();
}

}  // namespace daw
