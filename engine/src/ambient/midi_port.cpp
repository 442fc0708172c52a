#include "ambient/midi_port.h"

#include <mutex>

namespace qm_ambient {

namespace {

class NoMidiPorts final : public MidiInput {
public:
    bool available() override { return false; }
    std::vector<std::string> inputPortNames() override { return {}; }
    std::vector<std::string> outputPortNames() override { return {}; }
    bool openInput(std::int32_t, MessageFn) override { return false; }
    void closeInput() override {}
    bool openOutput(std::int32_t) override { return false; }
    void closeOutput() override {}
    bool isOutputOpen() override { return false; }
    void send(const std::uint8_t*, std::size_t) override {}
    bool openVirtualOutput(const std::string&) override { return false; }
};

std::mutex& makerMutex() {
    static std::mutex m;
    return m;
}

MidiDeviceMaker& maker() {
    static MidiDeviceMaker m;
    return m;
}

}  // namespace

void MidiInput::noteOn(std::int32_t channel, std::int32_t note, std::int32_t velocity) {
    const std::uint8_t message[3] = {static_cast<std::uint8_t>(0x90 + (channel & 15)), static_cast<std::uint8_t>(note & 127),
                                     static_cast<std::uint8_t>(velocity & 127)};
    send(message, 3);
}

void MidiInput::noteOff(std::int32_t channel, std::int32_t note) {
    const std::uint8_t message[3] = {static_cast<std::uint8_t>(0x80 + (channel & 15)), static_cast<std::uint8_t>(note & 127), 0};
    send(message, 3);
}

bool sendableMidiMessage(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr) return false;
    if (length >= 1 && length <= 3) return true;
    return length >= 2 && length <= 4096 && bytes[0] == 0xF0 && bytes[length - 1] == 0xF7;
}

void setMidiDeviceMaker(MidiDeviceMaker m) {
    std::lock_guard<std::mutex> lock(makerMutex());
    maker() = std::move(m);
}

std::unique_ptr<MidiInput> makeMidiDevice() {
    MidiDeviceMaker m;
    {
        std::lock_guard<std::mutex> lock(makerMutex());
        m = maker();
    }
    std::unique_ptr<MidiInput> device = m ? m() : nullptr;
    if (!device) device = std::make_unique<NoMidiPorts>();
    return device;
}

}  // namespace qm_ambient
