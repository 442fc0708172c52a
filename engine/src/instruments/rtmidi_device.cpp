#include "instruments/rtmidi_device.h"

#include <RtMidi.h>
#include <jack/jack.h>

#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace {

std::mutex& ownNamesMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& ownNames() {
    static std::vector<std::string> names;
    return names;
}

void quietJack(const char*) {}

// Whether a JACK server runs; never starts one.
bool jackServerRuns() {
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("Quillmere Vuduvu probe", JackNoStartServer, &status);
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}

// The first of the ALSA sequencer and a running JACK server that answers; none when neither does.
template <class Port>
std::unique_ptr<Port> openLayer(std::string& api) {
    for (const RtMidi::Api candidate : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK}) {
        // Without the sequencer's device node ALSA can only fail, and says so on standard error.
        if (candidate == RtMidi::LINUX_ALSA && ::access("/dev/snd/seq", R_OK | W_OK) != 0) continue;
        if (candidate == RtMidi::UNIX_JACK && !jackServerRuns()) break;
        try {
            auto port = std::make_unique<Port>(candidate, "Quillmere Vuduvu");
            port->setErrorCallback([](RtMidiError::Type, const std::string&, void*) {}, nullptr);
            api = candidate == RtMidi::LINUX_ALSA ? "alsa" : "jack";
            return port;
        } catch (const RtMidiError&) {
        } catch (const std::exception&) {
        }
    }
    api = "none";
    return nullptr;
}

template <class Port>
std::vector<std::string> portNamesOf(Port* port) {
    std::vector<std::string> names;
    if (port == nullptr) return names;
    try {
        const unsigned count = port->getPortCount();
        for (unsigned i = 0; i < count; ++i) names.push_back(port->getPortName(i));
    } catch (const RtMidiError&) {
        names.clear();
    }
    return names;
}

class RtMidiPorts final : public RtMidiDevice {
public:
    RtMidiPorts() {
        out_ = openLayer<RtMidiOut>(api_);
        if (out_) {
            std::string inputApi;
            in_ = openLayer<RtMidiIn>(inputApi);
        }
    }
    ~RtMidiPorts() override {
        closeInput();
        closeOutput();
    }
    std::vector<std::string> listInputs() override { return portNamesOf(in_.get()); }
    std::vector<std::string> listOutputs() override { return portNamesOf(out_.get()); }
    bool openInput(unsigned port, InputCallback callback) override {
        if (!in_) return false;
        closeInput();
        try {
            callback_ = std::move(callback);
            in_->setCallback(&RtMidiPorts::onInput, this);
            in_->ignoreTypes(false, true, true);
            in_->openPort(port, "Quillmere Vuduvu in");
            return in_->isPortOpen();
        } catch (const RtMidiError&) {
            return false;
        }
    }
    void closeInput() override {
        if (!in_) return;
        try {
            if (in_->isPortOpen()) in_->closePort();
            in_->cancelCallback();
        } catch (const RtMidiError&) {
        }
    }
    bool openOutput(unsigned port) override {
        if (!out_) return false;
        closeOutput();
        try {
            out_->openPort(port, "Quillmere Vuduvu out");
            return out_->isPortOpen();
        } catch (const RtMidiError&) {
            return false;
        }
    }
    void closeOutput() override {
        if (!out_) return;
        try {
            if (out_->isPortOpen()) out_->closePort();
        } catch (const RtMidiError&) {
        }
    }
    bool isOutputOpen() const override { return out_ && out_->isPortOpen(); }
    bool openVirtualOutput(const std::string&) override {
        closeInput();
        closeOutput();
        return false;
    }
    void send(const std::uint8_t* bytes, std::size_t length) override {
        if (!isOutputOpen() || bytes == nullptr || length == 0) return;
        try {
            out_->sendMessage(bytes, length);
        } catch (const RtMidiError&) {
        }
    }
    std::string api() const override { return api_; }

private:
    static void onInput(double, std::vector<unsigned char>* message, void* self) {
        auto* ports = static_cast<RtMidiPorts*>(self);
        if (message != nullptr && !message->empty() && ports->callback_) ports->callback_(message->data(), message->size());
    }

    std::unique_ptr<RtMidiOut> out_;
    std::unique_ptr<RtMidiIn> in_;
    InputCallback callback_;
    std::string api_ = "none";
};

}  // namespace

void RtMidiDevice::sendNoteOn(int channel, int key, int velocity) {
    const std::uint8_t message[3] = {static_cast<std::uint8_t>(0x90 | (channel & 15)), static_cast<std::uint8_t>(key & 127),
                                     static_cast<std::uint8_t>(velocity & 127)};
    send(message, 3);
}

void RtMidiDevice::sendNoteOff(int channel, int key) {
    const std::uint8_t message[3] = {static_cast<std::uint8_t>(0x80 | (channel & 15)), static_cast<std::uint8_t>(key & 127), 0};
    send(message, 3);
}

std::unique_ptr<RtMidiDevice> makeRtMidiDevice() { return std::make_unique<RtMidiPorts>(); }

bool isOwnStudioPortName(const std::string& name) {
    if (name == "Quillmere Vuduvu") return true;
    std::lock_guard<std::mutex> lock(ownNamesMutex());
    const auto& names = ownNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

void registerOwnVirtualPortName(const std::string& name) {
    std::lock_guard<std::mutex> lock(ownNamesMutex());
    ownNames().push_back(name);
}
