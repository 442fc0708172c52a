#include "state/engine_connection.h"

#include <array>

namespace qm::state {

bool RecordingStartGate::guards(const std::string& command) {
    static constexpr std::array<const char*, 12> kGuarded = {
        "C2S_StartRecording", "C2S_FoleySourceTakeStart", "C2S_GotoEndAndRecord", "C2S_InsertAndRecord",
        "C2S_RedoTake", "C2S_RedoTakeWithRoll", "C2S_RedoTakeAndStop", "C2S_ToggleFillGaps",
        "C2S_StartLivestream", "C2S_TestLivestream", "C2S_RequestParticipantSnapshot", "C2S_RequestParticipantRoomTone"};
    for (const char* g : kGuarded)
        if (command == g) return true;
    return false;
}

bool RecordingStartGate::allowsCommand(const std::string& command) {
    if (!policy_ || !guards(command) || policy_(command)) return true;
    refusals_.publish(command);
    return false;
}

}  // namespace qm::state
