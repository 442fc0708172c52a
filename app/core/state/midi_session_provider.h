#pragma once
// The app's one MIDI editing session over the engine connection: its bridge carries the document
// to the engine process, pushes it before every save and again to a restarted engine, holds
// pushes across a project load, takes the engine's document when one arrives, and keeps the
// history from counting the project saved while the engine lacks the last document.

#include "connection/engine_connection.h"
#include "midi/midi_engine_bridge.h"
#include "midi/midi_session.h"
#include "state/provider.h"

#include <memory>

namespace qm::state {

// The engine connection as the MIDI bridge's road: an engine on a loopback address is local.
class ConnectionMidiChannel : public midi::MidiEngineChannel {
public:
    explicit ConnectionMidiChannel(connection::EngineConnection& connection) : connection_(connection) {}
    bool connected() const override { return connection_.isConnected(); }
    bool local() const override;
    bool send(const protocol::ProtocolMessage& message) override { return connection_.sendMessage(message); }

private:
    connection::EngineConnection& connection_;
};

extern const Provider<std::shared_ptr<midi::MidiSession>> midiSessionProvider;
// Saves the open project 15 s after the last MIDI edit of a burst, when the history has unsaved
// changes. Reading it starts it; it lives as long as the container keeps it.
extern const Provider<std::shared_ptr<void>> midiAutosaveProvider;

}  // namespace qm::state
