#pragma once
// A recording control connection and a fake in-process MIDI link for the session and bridge tests.

#include "midi/midi_engine_bridge.h"

#include <optional>
#include <string>
#include <vector>

namespace qm::midi::test {

class RecordingChannel : public MidiEngineChannel {
public:
    bool connected() const override { return isConnected; }
    bool local() const override { return isLocal; }
    bool send(const protocol::ProtocolMessage& message) override {
        if (!isConnected) return false;
        frames.push_back(message.encode());
        types.push_back(message.type());
        return true;
    }
    int count(protocol::MessageType type) const {
        int n = 0;
        for (auto t : types) n += t == type;
        return n;
    }
    bool isConnected = true;
    bool isLocal = true;
    std::vector<protocol::Frame> frames;
    std::vector<protocol::MessageType> types;
};

class FakeLink : public MidiLink {
public:
    bool available() const override { return isAvailable; }
    bool setProjectJson(const std::string& json) override {
        pushes.push_back(json);
        return true;
    }
    std::optional<std::string> getProjectJson() override { return engineText; }
    bool panic() override {
        ++panics;
        return true;
    }
    bool noteOn(int channel, int pitch, int velocity) override {
        notes.push_back({channel, pitch, velocity});
        return true;
    }
    bool noteOff(int channel, int pitch) override {
        notes.push_back({channel, pitch, 0});
        return true;
    }
    bool setPreset(int preset) override {
        presets.push_back(preset);
        return true;
    }
    bool exportFile(const std::string&, const std::string& path, const std::optional<std::string>& clipIds) override {
        exports.push_back({path, clipIds.value_or("")});
        return true;
    }
    std::optional<std::string> importFileJson(const std::string&) override { return engineText; }
    std::string lastError() override { return error; }

    struct Note {
        int channel, pitch, velocity;
        bool operator==(const Note&) const = default;
    };
    bool isAvailable = true;
    std::optional<std::string> engineText;
    std::string error;
    std::vector<std::string> pushes;
    std::vector<Note> notes;
    std::vector<int> presets;
    std::vector<std::pair<std::string, std::string>> exports;
    int panics = 0;
};

}  // namespace qm::midi::test
