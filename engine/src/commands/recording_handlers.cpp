// Command handlers: the recording start and stop, the take decisions of a running pass and the
// recording preferences.

#include "commands/control_session.h"
#include "commands/handler_table.h"
#include "base/qmlog.h"
#include "core/daw_engine.h"
#include "instruments/midi_instrument_node.h"

#include "net/messages.h"
#include "storage/audio_preferences.h"

#include <algorithm>
#include <cmath>

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

void ControlSession::answerStartRecording(bool ok, const std::string& reason) {
    wire::S2C_StartRecordingResult r;
    r.ok = ok;
    r.error = reason;
    controlSink_.broadcast(wire::encodeStartRecordingResult(r));
    broadcastTransport();
}

bool ControlSession::handleStartRecording(const std::uint8_t*, std::size_t) {
    std::string reason;
    const bool ok = engine_.startRecording(reason);
    startMidiTake(ok);
    answerStartRecording(ok, reason);
    return true;
}

// A MIDI take runs with the engine's recording while the MIDI document arms a track.
void ControlSession::startMidiTake(bool recordingStarted) {
    ::MidiInstrumentNode* node = engine_.midiInstrument();
    if (!recordingStarted || node == nullptr || !node->recorder().armed()) return;
    std::string error;
    if (!engine_.startMidiRecording(error))
        qmlog::LogStream(qmlog::Warning) << "MIDI take not started: " << error;
}

bool ControlSession::handleInsertAndRecord(const std::uint8_t*, std::size_t) {
    std::string reason;
    const bool ok = engine_.insertAndRecord(reason);
    startMidiTake(ok);
    answerStartRecording(ok, reason);
    return true;
}

bool ControlSession::handleStopRecording(const std::uint8_t*, std::size_t) {
    engine_.stopMidiRecording();
    if (!engine_.stopRecording())
        sendError(kErrorFailed, "Recording encountered a storage error. The recoverable source audio was retained.");
    broadcastTransport();
    sendTakeList();
    return true;
}

bool ControlSession::handleGoodTake(const std::uint8_t*, std::size_t) {
    try {
        engine_.goodTake();
    } catch (const std::exception& e) {
        sendError(kErrorFailed, e.what());
    }
    broadcastTransport();
    sendTakeList();
    return true;
}

bool ControlSession::handleBadTakeDown(const std::uint8_t*, std::size_t) {
    engine_.badTakeDown();
    return true;
}

bool ControlSession::handleBadTakeUp(const std::uint8_t*, std::size_t) {
    engine_.badTakeUp();
    return true;
}

bool ControlSession::handleRedoTake(const std::uint8_t*, std::size_t) {
    engine_.redoTake(false);
    return true;
}

bool ControlSession::handleRedoTakeWithRoll(const std::uint8_t*, std::size_t) {
    engine_.redoTake(true);
    return true;
}

bool ControlSession::handleRedoTakeAndStop(const std::uint8_t*, std::size_t) {
    if (engine_.recording() && !engine_.redoTakeAndStop())
        sendError(kErrorFailed, "Recording encountered a storage error. The recoverable source audio was retained.");
    broadcastTransport();
    sendTakeList();
    return true;
}

bool ControlSession::handleGotoEndAndRecord(const std::uint8_t*, std::size_t) {
    engine_.gotoEndAndRecord();
    broadcastTransport();
    return true;
}

bool ControlSession::handleSetRecordingPreferences(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetRecordingPreferences m;
    if (!wire::decodeSetRecordingPreferences(p, n, m)) return false;
    onSetRecordingPreferences(m.values);
    return true;
}

void registerRecordingHandlers(HandlerTable& table) {
    table.add(MT::C2S_StartRecording, &ControlSession::handleStartRecording);
    table.add(MT::C2S_InsertAndRecord, &ControlSession::handleInsertAndRecord);
    table.add(MT::C2S_StopRecording, &ControlSession::handleStopRecording);
    table.add(MT::C2S_GoodTake, &ControlSession::handleGoodTake);
    table.add(MT::C2S_BadTakeDown, &ControlSession::handleBadTakeDown);
    table.add(MT::C2S_BadTakeUp, &ControlSession::handleBadTakeUp);
    table.add(MT::C2S_RedoTake, &ControlSession::handleRedoTake);
    table.add(MT::C2S_RedoTakeWithRoll, &ControlSession::handleRedoTakeWithRoll);
    table.add(MT::C2S_RedoTakeAndStop, &ControlSession::handleRedoTakeAndStop);
    table.add(MT::C2S_GotoEndAndRecord, &ControlSession::handleGotoEndAndRecord);
    table.add(MT::C2S_SetRecordingPreferences, &ControlSession::handleSetRecordingPreferences);
}

}  // namespace daw::commands
