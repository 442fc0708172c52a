// The system's MIDI ports for the ambient instrument: the engine's one RtMidi device behind the
// instrument's port interface, installed when the library first hands out an ambient handle.

#include "host/ambient_midi_ports.h"

#include "ambient/midi_port.h"
#include "instruments/rtmidi_device.h"

#include <mutex>

namespace engine_host {

namespace {

class SystemMidiPorts final : public qm_ambient::MidiInput {
public:
    SystemMidiPorts() : device_(makeRtMidiDevice()) {}
    ~SystemMidiPorts() override {
        closeInput();
        closeOutput();
    }

    bool available() override { return true; }
    std::vector<std::string> inputPortNames() override { return device_->listInputs(); }
    std::vector<std::string> outputPortNames() override { return device_->listOutputs(); }

    bool openInput(std::int32_t port, MessageFn onMessage) override {
        closeInput();
        if (port < 0 || static_cast<std::size_t>(port) >= device_->listInputs().size()) return false;
        return device_->openInput(static_cast<unsigned>(port), std::move(onMessage));
    }
    void closeInput() override { device_->closeInput(); }

    bool openOutput(std::int32_t port) override {
        std::lock_guard<std::mutex> lock(outputMutex_);
        device_->closeOutput();
        if (port < 0 || static_cast<std::size_t>(port) >= device_->listOutputs().size()) return false;
        if (device_->openOutput(static_cast<unsigned>(port))) return true;
        device_->closeOutput();
        return false;
    }
    void closeOutput() override {
        std::lock_guard<std::mutex> lock(outputMutex_);
        device_->closeOutput();
    }
    bool isOutputOpen() override {
        std::lock_guard<std::mutex> lock(outputMutex_);
        return device_->isOutputOpen();
    }
    void send(const std::uint8_t* bytes, std::size_t length) override {
        if (!qm_ambient::sendableMidiMessage(bytes, length)) return;
        std::lock_guard<std::mutex> lock(outputMutex_);
        device_->send(bytes, length);
    }
    bool openVirtualOutput(const std::string&) override {
        closeOutput();
        return false;
    }

private:
    std::unique_ptr<RtMidiDevice> device_;
    std::mutex outputMutex_;
};

}  // namespace

void installAmbientMidiPorts() {
    static std::once_flag once;
    std::call_once(once, [] { qm_ambient::setMidiDeviceMaker([] { return std::make_unique<SystemMidiPorts>(); }); });
}

}  // namespace engine_host
