#pragma once
// MIDI input and output ports of the system: over RtMidi on the ALSA sequencer, else on a running
// JACK server, else no ports at all (every list empty, every open false). Port errors never leave
// the device as exceptions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class RtMidiDevice {
public:
    using InputCallback = std::function<void(const std::uint8_t* bytes, std::size_t length)>;
    virtual ~RtMidiDevice() = default;
    virtual std::vector<std::string> listInputs() = 0;
    virtual std::vector<std::string> listOutputs() = 0;
    virtual bool openInput(unsigned port, InputCallback callback) = 0;
    virtual void closeInput() = 0;
    virtual bool openOutput(unsigned port) = 0;
    virtual void closeOutput() = 0;
    virtual bool isOutputOpen() const = 0;
    // Always false: the system makes no virtual output ports.
    virtual bool openVirtualOutput(const std::string& name) = 0;
    virtual void send(const std::uint8_t* bytes, std::size_t length) = 0;
    void sendNoteOn(int channel, int key, int velocity);
    void sendNoteOff(int channel, int key);
    // Which MIDI layer the device uses: "alsa", "jack" or "none".
    virtual std::string api() const = 0;
};

using MidiDeviceFactory = std::function<std::unique_ptr<RtMidiDevice>()>;

// A new device with no port open; never null (a device without a MIDI layer lists nothing).
std::unique_ptr<RtMidiDevice> makeRtMidiDevice();

// True for "Quillmere Vuduvu" and for the names of virtual ports this program opened itself.
bool isOwnStudioPortName(const std::string& name);
void registerOwnVirtualPortName(const std::string& name);
