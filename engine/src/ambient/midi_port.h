#pragma once
// The MIDI ports the ambient instrument reads (a player's keyboard) and writes (its generated
// notes, for an outside synthesiser). The instrument reaches them through this interface only;
// the program that embeds the instrument installs the maker of its system's ports, and without one
// every list is empty and every open fails.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm_ambient {

class MidiInput {
public:
    using MessageFn = std::function<void(const std::uint8_t* bytes, std::size_t length)>;
    virtual ~MidiInput() = default;
    virtual bool available() = 0;
    virtual std::vector<std::string> inputPortNames() = 0;
    virtual std::vector<std::string> outputPortNames() = 0;
    // Closes any open input first; false (and no port open) for an index that is not listed.
    virtual bool openInput(std::int32_t port, MessageFn onMessage) = 0;
    virtual void closeInput() = 0;
    virtual bool openOutput(std::int32_t port) = 0;
    virtual void closeOutput() = 0;
    virtual bool isOutputOpen() = 0;
    void noteOn(std::int32_t channel, std::int32_t note, std::int32_t velocity);
    void noteOff(std::int32_t channel, std::int32_t note);
    // Sends what `sendableMidiMessage` accepts; drops anything else. Errors are swallowed.
    virtual void send(const std::uint8_t* bytes, std::size_t length) = 0;
    // Closes any open output; no virtual ports are offered.
    virtual bool openVirtualOutput(const std::string& name) = 0;
};

// A message of 1 to 3 bytes, or a system-exclusive message of 2 to 4096 bytes from 0xF0 to 0xF7.
bool sendableMidiMessage(const std::uint8_t* bytes, std::size_t length);

using MidiDeviceMaker = std::function<std::unique_ptr<MidiInput>()>;
// Installed once by the embedding program, before the first instrument uses MIDI.
void setMidiDeviceMaker(MidiDeviceMaker maker);
// A device with no port open: the installed maker's, or one without ports.
std::unique_ptr<MidiInput> makeMidiDevice();

}  // namespace qm_ambient
