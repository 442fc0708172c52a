// Command handlers: the live switches of the session: speech transcription and gap filling.

#include "commands/control_session.h"
#include "commands/handler_table.h"

namespace daw::commands {

using MT = daw::wire::MessageType;

// The engine starts or stops the live transcriber itself when audio runs, and follows the switch
// at its next start otherwise.
bool ControlSession::handleToggleTranscriptionEnabled(const std::uint8_t*, std::size_t) {
    engine_.setTranscriptionEnabled(!engine_.transcriptionEnabled());
    return true;
}

bool ControlSession::handleToggleFillGaps(const std::uint8_t*, std::size_t) {
    engine_.setFillGaps(!engine_.fillGaps());
    return true;
}

void registerLiveSwitchHandlers(HandlerTable& table) {
    table.add(MT::C2S_ToggleTranscriptionEnabled, &ControlSession::handleToggleTranscriptionEnabled);
    table.add(MT::C2S_ToggleFillGaps, &ControlSession::handleToggleFillGaps);
}

}  // namespace daw::commands
