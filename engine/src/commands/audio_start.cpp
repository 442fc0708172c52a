// Audio start and stop, the auto-start with its device probe, and the device list.

#include "commands/control_session.h"
#include "commands/device_choice.h"

#include "base/ascii_text.h"
#include "base/qmlog.h"
#include "net/messages.h"
#include "net/trace.h"
#include "storage/audio_preferences.h"

#include <cstdlib>

namespace daw::commands {

namespace wire = daw::wire;

// ---------------------------------------------------------------------------------------------
// Device choice

namespace {
bool hasDirection(const AudioDeviceEntry& d, Direction direction) {
    return (direction == Direction::Input ? d.inputChannels : d.outputChannels) > 0;
}
}  // namespace

std::vector<std::string> parseAvoidList(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(",;", start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        const auto first = word.find_first_not_of(" \t");
        const auto last = word.find_last_not_of(" \t");
        if (first != std::string::npos) words.push_back(qm::asciiLower(word.substr(first, last - first + 1)));
        start = end + 1;
    }
    return words;
}

bool isAvoided(const std::string& deviceName, const std::vector<std::string>& avoid) {
    const std::string lower = qm::asciiLower(deviceName);
    for (const auto& word : avoid) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

bool deviceListHas(const std::vector<AudioDeviceEntry>& devices, const std::string& name, Direction direction) {
    if (name.empty()) return false;
    for (const auto& d : devices) {
        if (d.name == name && hasDirection(d, direction)) return true;
    }
    return false;
}

std::vector<std::string> duplexCandidates(const std::vector<AudioDeviceEntry>& devices,
                                          const std::vector<std::string>& avoid) {
    std::vector<std::string> defaults;
    std::vector<std::string> others;
    for (const auto& d : devices) {
        if (d.inputChannels == 0 || d.outputChannels == 0 || isAvoided(d.name, avoid)) continue;
        (d.isDefaultInput || d.isDefaultOutput ? defaults : others).push_back(d.name);
    }
    defaults.insert(defaults.end(), others.begin(), others.end());
    return defaults;
}

std::string pickReplacementDevice(const std::vector<AudioDeviceEntry>& devices, Direction direction,
                                  const std::vector<std::string>& avoid) {
    for (const auto& d : devices) {
        const bool isDefault = direction == Direction::Input ? d.isDefaultInput : d.isDefaultOutput;
        if (isDefault && hasDirection(d, direction) && !isAvoided(d.name, avoid)) return d.name;
    }
    for (const auto& d : devices) {
        if (hasDirection(d, direction) && !isAvoided(d.name, avoid)) return d.name;
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Start and stop

namespace {
// Said once whenever the auto-start gives up: how to run the engine without any audio device.
void logHeadlessHint() {
    qmlog::LogStream(qmlog::Warning) << "[audio] no audio device pair could be opened; to run without audio "
                                        "devices, start the engine with --null-audio (the headless device)";
}
}  // namespace

bool ControlSession::startAudio(const EngineStartRequest& q) {
    daw::traceLogf("engine start requested in='%.60s' out='%.60s' buf=%u sr=%u", q.inputDeviceName.c_str(),
                   q.outputDeviceName.c_str(), q.bufferFrames, q.sampleRate);
    bool ok = false;
    try {
        ok = engine_.startWithDevices(q.inputDeviceName, q.outputDeviceName, q.inputChannel,
                                      static_cast<std::int32_t>(q.outputChannel),
                                      static_cast<std::int32_t>(q.bufferFrames), static_cast<double>(q.sampleRate));
    } catch (const std::exception& e) {
        qmlog::LogStream(qmlog::Warning) << "[audio] start threw: " << e.what() << "\n";
        ok = false;
    }
    daw::traceLogf("engine start %s", ok ? "succeeded" : "FAILED");
    if (!ok) {
        if (!audioRunning()) engine_.stop();
        return false;
    }
    auto prefs = daw::AudioPreferences::load();
    prefs.InputDeviceName = q.inputDeviceName;
    prefs.InputChannel = 0;
    prefs.OutputDeviceName = q.outputDeviceName;
    prefs.OutputChannel = static_cast<std::int32_t>(q.outputChannel);
    prefs.save();
    return true;
}

void ControlSession::onStartEngine(const EngineStartRequest& request) {
    if (deviceProbeBusy_.load()) {
        sendError(kErrorBusy, "device discovery is still running");
        return;
    }
    if (audioRunning()) {
        sendError(kErrorAlreadyRunning, "engine already running");
        return;
    }
    const bool ok = startAudio(request);
    sendEngineState(ok ? std::string_view() : kCouldNotOpenDeviceText);
    if (ok) {
        broadcastTrackList();
        broadcastTransport();
    }
}

void ControlSession::onStopEngine() {
    autoStartPending_ = false;
    daw::traceLogf("engine stop requested");
    engine_.stop();
    timelinePlaying_ = false;
    engine_.setTimelinePlaying(false);
    sendEngineState({});
    broadcastTransport();
}

void ControlSession::autoStartEngine() {
    if (!autoStartPending_) return;
    autoStartPending_ = false;
    const auto prefs = daw::AudioPreferences::load();
    EngineStartRequest q;
    q.inputDeviceName = prefs.InputDeviceName;
    q.outputDeviceName = prefs.OutputDeviceName;
    q.outputChannel = prefs.OutputChannel < 0 ? 0u : static_cast<std::uint32_t>(prefs.OutputChannel);
    if (!q.inputDeviceName.empty() && !q.outputDeviceName.empty()) {
        if (startAudio(q)) return;
    } else {
        qmlog::LogStream(qmlog::Warning) << "[audio] auto-start: no saved device pair, probing available devices...";
    }
    startDeviceProbe(true, q);
}

void ControlSession::finishAutoStart(const EngineStartRequest& q, const DeviceList& devices) {
    sendDeviceList(devices);
    const bool inOk = deviceListHas(devices, q.inputDeviceName, Direction::Input);
    const bool outOk = deviceListHas(devices, q.outputDeviceName, Direction::Output);
    const char* avoidText = std::getenv("DAW_AUDIO_AVOID");
    const auto avoid = parseAvoidList(avoidText ? avoidText : "");

    std::vector<EngineStartRequest> candidates;
    if (inOk && outOk) {
        candidates.push_back(q);
    } else {
        for (const auto& name : duplexCandidates(devices, avoid)) {
            if (candidates.size() == 3) break;
            EngineStartRequest c = q;
            c.inputDeviceName = name;
            c.outputDeviceName = name;
            candidates.push_back(std::move(c));
        }
        if (candidates.empty()) {
            const std::string in = inOk ? q.inputDeviceName : pickReplacementDevice(devices, Direction::Input, avoid);
            const std::string out =
                outOk ? q.outputDeviceName : pickReplacementDevice(devices, Direction::Output, avoid);
            if (!in.empty() && !out.empty()) {
                EngineStartRequest c = q;
                c.inputDeviceName = in;
                c.outputDeviceName = out;
                candidates.push_back(std::move(c));
            }
        }
    }

    if (candidates.empty()) {
        qmlog::LogStream(qmlog::Warning)
            << "[audio] failed to auto-start: saved devices are unavailable and no active replacement pair exists";
        logHeadlessHint();
        engine_.stop();
        sendEngineState(kSavedDevicesUnavailableText);
        return;
    }
    for (const auto& c : candidates) {
        qmlog::LogStream(qmlog::Warning) << "[audio] auto-start: trying in='" << c.inputDeviceName << "' out='"
                                         << c.outputDeviceName << "'\n";
        if (startAudio(c)) {
            sendEngineState({});
            broadcastTrackList();
            broadcastTransport();
            return;
        }
        qmlog::LogStream(qmlog::Warning) << "[audio] auto-start: open failed for '" << c.inputDeviceName << "'\n";
    }
    qmlog::LogStream(qmlog::Warning) << "[audio] failed to auto-start with the current active device list";
    logHeadlessHint();
    engine_.stop();
    sendEngineState(kCouldNotOpenDeviceText);
}

void ControlSession::sendDeviceList(const DeviceList& devices) {
    const auto prefs = daw::AudioPreferences::load();
    wire::S2C_DeviceList m;
    m.devices.reserve(devices.size());
    for (const auto& d : devices) {
        wire::DeviceInfoDto dto;
        dto.name = d.name;
        dto.inputChannels = d.inputChannels;
        dto.outputChannels = d.outputChannels;
        dto.isDefaultIn = d.isDefaultInput;
        dto.isDefaultOut = d.isDefaultOutput;
        dto.sampleRates = d.sampleRates;
        dto.preferredSampleRate = d.preferredSampleRate;
        m.devices.push_back(std::move(dto));
    }
    m.lastUsedInputDeviceName = prefs.InputDeviceName;
    m.lastUsedInputChannel = static_cast<std::uint32_t>(prefs.InputChannel);
    m.lastUsedOutputDeviceName = prefs.OutputDeviceName;
    m.lastUsedOutputChannel = static_cast<std::uint32_t>(prefs.OutputChannel);
    controlSink_.broadcast(wire::encodeDeviceList(m));
}

// ---------------------------------------------------------------------------------------------
// The device probe job

void ControlSession::onRequestDeviceList() { startDeviceProbe(false, {}); }

void ControlSession::startDeviceProbe(bool forAutoStart, const EngineStartRequest& request) {
    if (deviceProbeBusy_.exchange(true)) return;  // the running probe answers
    if (deviceProbeThread_.joinable()) deviceProbeThread_.join();
    deviceProbeThread_ = std::thread([this, forAutoStart, request] {
        DeviceList devices;
        try {
            devices = engine_.audio().probeDevices();
        } catch (const std::exception& e) {
            qmlog::LogStream(qmlog::Warning) << "[audio] device discovery failed: " << e.what() << "\n";
            devices.clear();
        }
        postCompletion([this, forAutoStart, request, devices = std::move(devices)] {
            deviceProbeBusy_ = false;
            if (forAutoStart) {
                finishAutoStart(request, devices);
            } else {
                sendDeviceList(devices);
            }
        });
    });
}

}  // namespace daw::commands
