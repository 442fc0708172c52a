// Command handlers: the app's MIDI project document and its live notes. The app keeps the MIDI
// project; the engine plays it through its built-in instruments and saves it with the project.

#include "commands/control_session.h"
#include "commands/handler_table.h"

#include "core/daw_engine.h"
#include "instruments/midi_instrument_node.h"
#include "net/messages.h"

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

void ControlSession::sendMidiProject() {
    wire::S2C_MidiProject m;
    const std::string text = engine_.midiProjectText();
    m.json.assign(text.begin(), text.end());
    sendFrame(wire::encodeMidiProject(m));
}

// A refused document answers with the reason and leaves the stored text as it was.
bool ControlSession::handleSetMidiProject(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetMidiProject m;
    if (!wire::decodeSetMidiProject(p, n, m)) return false;
    std::string error;
    if (!engine_.setMidiProjectJson(std::string(m.json.begin(), m.json.end()), error))
        sendError(kErrorFailed, error.empty() ? "the MIDI project was refused" : error);
    return true;
}

bool ControlSession::handleRequestMidiProject(const std::uint8_t*, std::size_t) {
    sendMidiProject();
    return true;
}

// Live notes reach the instrument node once the engine has prepared its graph; before that there
// is nothing to play them on and they are dropped. A preset is remembered either way.
bool ControlSession::handleMidiLive(const std::uint8_t* p, std::size_t n) {
    wire::C2S_MidiLive m;
    if (!wire::decodeMidiLive(p, n, m)) return false;
    if (m.op == 3) {
        engine_.setMidiPreset(m.value);
        return true;
    }
    ::MidiInstrumentNode* node = engine_.midiInstrument();
    if (node == nullptr) return true;
    switch (m.op) {
        case 0: node->liveNoteOn(m.channel, m.note, m.value); break;
        case 1: node->liveNoteOff(m.channel, m.note); break;
        default: node->panic(); break;
    }
    return true;
}

void registerMidiHandlers(HandlerTable& table) {
    table.add(MT::C2S_SetMidiProject, &ControlSession::handleSetMidiProject);
    table.add(MT::C2S_RequestMidiProject, &ControlSession::handleRequestMidiProject);
    table.add(MT::C2S_MidiLive, &ControlSession::handleMidiLive);
}

}  // namespace daw::commands
